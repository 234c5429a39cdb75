// Black-box runs of both programs: start-up, the command tree, help, the
// parser's error echo and the final error message.

#include "support.h"
#include "usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon {
namespace {

using testing::BaseEnv;
using testing::BuildUsage;
using testing::FullBuildUsage;
using testing::FullVersionText;
using testing::kGlobalFlags;
using testing::kMinimalRootUsage;
using testing::kRootUsage;
using testing::MinimalVersionText;
using testing::ProgramPath;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// Ends with a blank line, so the usage text can be appended directly to form the complete root
// help.
constexpr std::string_view kRootLong = R"(Create a bootable image from a Debian bootc container.

This tool builds bootable disk images from Debian bootc containers using APT
for package management and OSBuild for image generation.

Examples:
  # Build a qcow2 image
  tessellon build registry.tessellon.dev/tessellon/debian-bootc:latest

  # Build multiple image types
  tessellon build --type qcow2 --type ami registry.tessellon.dev/tessellon/debian-bootc:latest

  # Run system diagnostics
  tessellon diagnose

  # Show detailed help
  tessellon build --help

)";

// Stops after the command's own flags; the expected output adds the global flags block behind it.
constexpr std::string_view kDiagnoseHelp = R"(Run comprehensive system diagnostics to check if your system
is ready for building Debian bootc images.

This command checks:
- Required tools (apt-cache, podman, qemu-img, file)
- System resources (disk space, memory)
- File permissions
- Network connectivity
- Container runtime functionality

Usage:
  tessellon diagnose [flags]

Flags:
  -h, --help   help for diagnose
)";

// The two adjacent literals form one string of two complete lines, so other expected text can be
// appended without a separator.
constexpr std::string_view kNoConfigWarning = "Warning: Could not load configuration: no configuration file found\n"
                                              "Using default settings...\n";
// Computed once at start-up and shared by the rows that expect the full version text.
const std::string kFullVersion = FullVersionText();

// True when the line starts with the standard logger's "2025/01/31 14:05:09 ".
bool hasLogTime(std::string_view line) {
  // A 'd' stands for any digit and every other character for itself. Only the shape is tested, not
  // the ranges, so "9999/99/99 99:99:99 " matches too. The trailing space is part of the 20
  // characters.
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  // Keeps the indexing below within the line, and makes short or empty lines count as having no
  // time.
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// Standard error with the standard logger's date and time taken off each
// line that has them.
std::string withoutLogTimes(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Steps past the newline so that it stays with its line; a last line without one runs to the
    // end of the text. For "a\nb" the pieces are "a\n" and "b". The npos test has to come before
    // the addition: npos + 1 wraps to 0, which would send start back to the beginning and loop
    // forever.
    end = end == std::string::npos ? text.size() : end + 1;
    // A view into text, so removing the prefix moves only the view's start and leaves the caller's
    // string unchanged.
    std::string_view line = std::string_view(text).substr(start, end - start);
    // The 20 is the length of kShape in hasLogTime and must change along with it. A match
    // guarantees that many characters are there to remove. A time further along the line is kept.
    if (hasLogTime(line)) line.remove_prefix(20);
    out += line;
    start = end;
  }
  return out;
}

// Each run has an empty home and working directory, so no configuration
// file is found.
class ProgramsTest : public ::testing::Test {
protected:
  RunResult Run(std::string_view program, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = work_.Path();
    options.env = BaseEnv("/usr/bin:/bin", home_.Path());
    // The qualification is needed: a bare Run here would name this member function, not the helper
    // that starts the program.
    RunResult result = testing::Run(ProgramPath(program), args, options);
    // Only standard error is normalised, because log times differ from run to run. Standard output
    // is compared exactly as written.
    result.err = withoutLogTimes(result.err);
    return result;
  }

  // Both directories are new for each test but shared by all runs within it, so a file left behind
  // by one table row is still there for the next.
  TempDir home_;
  TempDir work_;
};

// One program run and its full expected result. Both texts must match entirely, so an empty string
// demands that nothing was written to that stream.
struct Row {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Uses expectations that do not stop the test, so one bad run reports all of its differences and
// the remaining rows still run. The caller's SCOPED_TRACE supplies the row name.
void check(const RunResult& result, const Row& row) {
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.status, row.status);
}

TEST_F(ProgramsTest, HelpGoesToStandardOutput) {
  const std::string rootHelp = std::string(kRootLong) + std::string(kRootUsage);
  // An unknown help topic is no failure: the message and the root usage go to standard error,
  // standard output stays empty and the status is still 0. The minimal program prints its
  // configuration warning even when it is only asked for help.
  const Row rows[] = {
      {"no arguments", "tessellon", {}, rootHelp, "", 0},
      {"root --help", "tessellon", {"--help"}, rootHelp, "", 0},
      {"help without a topic", "tessellon", {"help"}, rootHelp, "", 0},
      {"build --help",
       "tessellon",
       {"build", "--help"},
       "Build a bootable image from a Debian bootc container\n\n" + FullBuildUsage(),
       "",
       0},
      {"help diagnose",
       "tessellon",
       {"help", "diagnose"},
       std::string(kDiagnoseHelp) + std::string(kGlobalFlags),
       "",
       0},
      // The minimal root's long text is its short text, without a full stop.
      {"minimal root",
       "tessellon-minimal",
       {},
       "Create a bootable image from a Debian bootc container\n\n" + std::string(kMinimalRootUsage),
       std::string(kNoConfigWarning),
       0},
      {"minimal build -h",
       "tessellon-minimal",
       {"build", "-h"},
       "Build a bootable image from a Debian bootc container\n\n" + BuildUsage(),
       std::string(kNoConfigWarning),
       0},
      {"unknown help topic",
       "tessellon",
       {"help", "frob"},
       "",
       "Unknown help topic [`frob`]\n" + std::string(kRootUsage),
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, VersionAndConfigurationWarnings) {
  // In the full program the warning depends on the final flag values from the whole command line.
  // "--debug" after the command still enables it, and "-v version --verbose=false" ends with
  // verbose off and prints none. The minimal program warns without any flag.
  const Row rows[] = {
      {"arguments of version are ignored",
       "tessellon",
       {"version", "extra", "words"},
       std::string(kFullVersion),
       "",
       0},
      {"verbose reports the missing configuration",
       "tessellon",
       {"-v", "version"},
       std::string(kFullVersion),
       std::string(kNoConfigWarning),
       0},
      {"debug after the command too",
       "tessellon",
       {"version", "--debug"},
       std::string(kFullVersion),
       std::string(kNoConfigWarning),
       0},
      {"verbose switched off again",
       "tessellon",
       {"-v", "version", "--verbose=false"},
       std::string(kFullVersion),
       "",
       0},
      {"diagnose flag is not verbose", "tessellon", {"--diagnose", "version"}, std::string(kFullVersion), "", 0},
      {"minimal always reports it",
       "tessellon-minimal",
       {"version"},
       MinimalVersionText(),
       std::string(kNoConfigWarning),
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, WarningComesBeforeTheParserEcho) {
  const RunResult result = Run("tessellon", {"-v", "build", "--aptcache", work_ / "cache"});
  // Comparing the whole stream in one string is what checks the order: warning, error line, usage,
  // then a blank line. The final message goes to the other stream, so its timing relative to these
  // lines is not checked.
  EXPECT_EQ(result.err,
            std::string(kNoConfigWarning) + "Error: accepts 1 arg(s), received 0\n" + FullBuildUsage() + "\n");
  EXPECT_EQ(result.out, "❌ Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ProgramsTest, FailuresEchoOnErrorAndEndWithTheFinalMessage) {
  // Builds that the parser lets through by mistake keep their cache in the sandbox.
  const std::string cache = work_ / "cache";
  // The leading newlines end the error line and leave a blank one. The text also ends in a
  // newline, so the extra "\n" added after it in the rows produces another blank line.
  const std::string suggestion = "\n\nDid you mean this?\n\tbuild\n";
  // The programs differ in where the final message goes. The full one writes it to standard output
  // with the ❌ mark, after the parser's echo on standard error. The minimal one repeats it on
  // standard error without the mark, so the same message appears twice there and standard output
  // is empty.
  const Row rows[] = {
      {"misspelt command",
       "tessellon",
       {"buidl"},
       "❌ Error: unknown command \"buidl\" for \"tessellon\"" + suggestion + "\n",
       "Error: unknown command \"buidl\" for \"tessellon\"" + suggestion + "\nRun 'tessellon --help' for usage.\n",
       1},
      {"build without a reference",
       "tessellon",
       {"build", "--aptcache", cache},
       "❌ Error: accepts 1 arg(s), received 0\n",
       "Error: accepts 1 arg(s), received 0\n" + FullBuildUsage() + "\n",
       1},
      {"build with two references",
       "tessellon",
       {"build", "a", "b", "--aptcache", cache},
       "❌ Error: accepts 1 arg(s), received 2\n",
       "Error: accepts 1 arg(s), received 2\n" + FullBuildUsage() + "\n",
       1},
      {"unknown flag",
       "tessellon",
       {"build", "--frob", "ref", "--aptcache", cache},
       "❌ Error: unknown flag: --frob\n",
       "Error: unknown flag: --frob\n" + FullBuildUsage() + "\n",
       1},
      {"minimal has no verbose flag",
       "tessellon-minimal",
       {"-v", "version"},
       "",
       std::string(kNoConfigWarning) + "Error: unknown shorthand flag: 'v' in -v\n" + std::string(kMinimalRootUsage) +
           "\nError: unknown shorthand flag: 'v' in -v\n",
       1},
      {"minimal build without a reference",
       "tessellon-minimal",
       {"build", "--aptcache", cache},
       "",
       std::string(kNoConfigWarning) + "Error: accepts 1 arg(s), received 0\n" + BuildUsage() +
           "\nError: accepts 1 arg(s), received 0\n",
       1},
      {"minimal misspelt command",
       "tessellon-minimal",
       {"verison"},
       "",
       std::string(kNoConfigWarning) +
           "Error: unknown command \"verison\" for \"tessellon\"\n\nDid you mean this?\n\tversion\n\n"
           "Run 'tessellon --help' for usage.\n"
           "Error: unknown command \"verison\" for \"tessellon\"\n\nDid you mean this?\n\tversion\n",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, CompletionCommandWritesScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    const RunResult result = Run("tessellon", {"completion", shell});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Looks only for the call back into the program, with a space on each side, so the rest of
    // each shell's script may change without breaking the test.
    EXPECT_NE(result.out.find(" __complete "), std::string::npos);
  }
  // The last word is the unfinished one to complete. The reply lists one candidate per line, here
  // just the value beginning with "s", followed by a closing line that starts with a colon.
  const RunResult request = Run("tessellon", {"__complete", "build", "--target-arch", "s"});
  EXPECT_EQ(request.out, "s390x\n:nofiles\n");
  EXPECT_EQ(request.err, "");
  EXPECT_EQ(request.status, 0);
}

} // namespace
} // namespace tessellon
