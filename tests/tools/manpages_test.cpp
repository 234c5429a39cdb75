// The manual pages the build wrote: every flag the help shows, with its type
// and default, the sections of each page, and a clean check by mandoc and
// man where those are installed.

#include "black_box.h"
#include "support.h"
#include "version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon {
namespace {

using testing::Exists;
using testing::ReadFile;

std::string pagePath(std::string_view page) { return std::string(TESSELLON_MAN_DIR) + "/" + std::string(page) + ".1"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The text lines of a page as a reader sees them: requests dropped, font
// changes and escapes undone.
std::vector<std::string> textLines(const std::string& roff) {
  std::vector<std::string> text;
  for (std::string line : lines(roff)) {
    if (line.starts_with(".")) continue;
    for (const std::string_view font : {"\\fB", "\\fI", "\\fR", "\\&"}) replaceAll(line, font, "");
    replaceAll(line, "\\-", "-");
    replaceAll(line, "\\e", "\\");
    text.push_back(line);
  }
  return text;
}

// The section headings of a page, in order.
std::vector<std::string> headings(const std::string& roff) {
  std::vector<std::string> headings;
  for (const std::string& line : lines(roff)) {
    if (line.starts_with(".SH ")) headings.push_back(line.substr(4));
  }
  return headings;
}

struct HelpFlag {
  std::string names; // "-h, --help" or "--type stringArray"
  std::string usage; // "Image types to build (default [qcow2])"
};

// The flag lines under "Flags:" and "Global Flags:" of a help text. The
// help pads the flag names to a column at least three blanks past the longest.
std::vector<HelpFlag> flagsOfHelp(const std::string& help) {
  std::vector<HelpFlag> flags;
  bool inFlags = false;
  for (const std::string& line : lines(help)) {
    if (line == "Flags:" || line == "Global Flags:") {
      inFlags = true;
    } else if (line.empty()) {
      inFlags = false;
    } else if (inFlags) {
      const std::size_t start = line.find_first_not_of(' ');
      const std::size_t gap = line.find("   ", start);
      const std::size_t usage = line.find_first_not_of(' ', gap);
      flags.push_back({line.substr(start, gap - start), line.substr(usage)});
    }
  }
  return flags;
}

// The programs' help comes from the black-box world; mandoc and man run
// from the machine's PATH, at a fixed width.
class ManPagesTest : public testing::BlackBoxTest {
protected:
  [[nodiscard]] testing::RunOptions ManOptions() const {
    testing::RunOptions options = Options("/usr/local/bin:/usr/bin:/bin");
    options.env.emplace_back("MANWIDTH=80");
    return options;
  }
};

const std::vector<std::string> kPages = {"tessellon",         "tessellon-build",      "tessellon-diagnose",
                                         "tessellon-version", "tessellon-completion", "tessellon-minimal"};

// Each help a page covers, the page showing every flag of it the way the
// help does: the flag names on one line, the help text and default on the next.
TEST_F(ManPagesTest, ShowEveryFlagOfTheHelpWithItsTypeAndDefault) {
  struct Row {
    const char* program;
    std::vector<std::string> command;
    const char* page;
  };
  const Row rows[] = {
      {"tessellon", {}, "tessellon"},
      {"tessellon", {"build"}, "tessellon-build"},
      {"tessellon", {"diagnose"}, "tessellon-diagnose"},
      {"tessellon", {"version"}, "tessellon-version"},
      {"tessellon", {"completion"}, "tessellon-completion"},
      {"tessellon", {"completion", "bash"}, "tessellon-completion"},
      {"tessellon", {"completion", "powershell"}, "tessellon-completion"},
      {"tessellon-minimal", {}, "tessellon-minimal"},
      {"tessellon-minimal", {"build"}, "tessellon-minimal"},
      {"tessellon-minimal", {"version"}, "tessellon-minimal"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.command;
    args.emplace_back("--help");
    std::string trace = row.program;
    for (const std::string& word : args) trace += " " + word;
    SCOPED_TRACE(trace);
    const testing::RunResult help = RunProgram(row.program, args);
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<HelpFlag> flags = flagsOfHelp(help.out);
    ASSERT_FALSE(flags.empty()) << help.out;
    const std::vector<std::string> text = textLines(ReadFile(pagePath(row.page)));
    for (const HelpFlag& flag : flags) {
      SCOPED_TRACE(flag.names);
      bool found = false;
      for (std::size_t i = 0; i + 1 < text.size() && !found; ++i)
        found = text[i] == flag.names && text[i + 1] == flag.usage;
      EXPECT_TRUE(found) << "no \"" << flag.names << "\" followed by \"" << flag.usage << "\"";
    }
  }
}

// What the build page says of the manifest and OSBuild.
constexpr const char* kManifestCaveat =
    "Current OSBuild releases do not accept the manifest as it stands: org.osbuild.apt and "
    "org.osbuild.grub2.install are not stages OSBuild ships, org.osbuild.sfdisk and org.osbuild.mkfs.ext4 "
    "require a \"uuid\" option, and the loopback device takes no \"partitions\" option.";

TEST_F(ManPagesTest, HaveTheirSectionsAndSayWhatTheyMust) {
  const std::vector<std::string> kAll = {"NAME",  "SYNOPSIS",    "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                         "FILES", "ENVIRONMENT", "EXAMPLES",    "SEE ALSO"};
  struct Row {
    const char* page;
    std::vector<std::string> headings;
    std::vector<std::string> phrases; // what the page's text must hold
  };
  const Row rows[] = {
      {"tessellon", kAll, {"tessellon - create a bootable image from a Debian bootc container"}},
      {"tessellon-build",
       kAll,
       {"tessellon build IMAGE_NAME [flags]\n", kManifestCaveat,
        // Where the answers come from, and how a user who is not root builds.
        "apt-cache answers from the machine tessellon runs on, and nothing is downloaded.",
        "For trixie's names, run tessellon build on trixie or in a trixie container.",
        "A user who is not root passes --aptcache a directory of their own"}},
      {"tessellon-diagnose", kAll, {"tessellon diagnose [flags]"}},
      {"tessellon-version",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "SEE ALSO"},
       {"tessellon v" + std::string(kVersion), "Tessellon with APT integration"}},
      {"tessellon-completion",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"},
       {"tessellon completion zsh [flags]", "source <(tessellon completion bash)"}},
      {"tessellon-minimal",
       kAll,
       {"tessellon-minimal build IMAGE_NAME [flags]",
        // Its builds warn of missing packages as the full program's do.
        "When packages of the image type are missing from apt-cache's answer, the build still succeeds"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    const std::string roff = ReadFile(pagePath(row.page));
    EXPECT_EQ(headings(roff), row.headings);
    EXPECT_NE(roff.find(" \"tessellon " + std::string(kVersion) + "\" \"User Commands\"\n"), std::string::npos);
    std::string text;
    for (const std::string& line : textLines(roff)) text += line + "\n";
    for (const std::string& phrase : row.phrases) {
      EXPECT_NE(text.find(phrase), std::string::npos) << "no \"" << phrase << "\"";
    }
  }
}

// Where mandoc and man are installed, each page passes mandoc's check at
// the warning level and man renders it without a warning.
TEST_F(ManPagesTest, PassMandocAndMan) {
  const bool haveMandoc = Exists("/usr/bin/mandoc");
  const bool haveMan = Exists("/usr/bin/man");
  if (!haveMandoc && !haveMan) GTEST_SKIP() << "neither /usr/bin/mandoc nor /usr/bin/man is installed";
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    if (haveMandoc) {
      const auto lint = testing::Run("/usr/bin/mandoc", {"-T", "lint", "-W", "warning", pagePath(page)}, ManOptions());
      EXPECT_EQ(lint.status, 0);
      EXPECT_EQ(lint.out + lint.err, "");
    }
    if (haveMan) {
      const auto man = testing::Run("/usr/bin/man", {"--warnings", "-E", "UTF-8", "-l", pagePath(page)}, ManOptions());
      EXPECT_EQ(man.status, 0);
      EXPECT_EQ(man.err, "");
      EXPECT_NE(man.out.find("NAME"), std::string::npos) << man.out;
    }
  }
}

} // namespace
} // namespace tessellon
