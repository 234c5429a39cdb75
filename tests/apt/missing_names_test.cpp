// The missing-names warning and the reading of the host's package lists.

#include "apt/missing_names.h"

#include "base/log.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::apt {
namespace {

// Checks the warning about requested packages that apt-cache did not answer for, in three stages.
// The first table feeds MissingNamesWarning made-up host values and compares whole messages. The
// fixture's tables then run ReadHostPackageLists on small dpkg and APT files in a temporary
// directory, to show how such host values come about. The last test joins both halves through
// WarnMissingNames and captures what reaches the logger.
std::vector<PackageSpec> answered(const std::vector<std::string>& names) {
  std::vector<PackageSpec> packages;
  packages.reserve(names.size());
  // Version and architecture are fixed fillers. Rows that ask for arm64 still count these amd64
  // entries as answered, so the expected texts hold only if the comparison goes by name alone.
  for (const std::string& name : names) packages.push_back(PackageSpec{name, "1", "amd64"});
  return packages;
}

// A Debian machine whose lists are those of its native amd64 and whose
// sources stand in sources.list.d.
const HostPackageLists kPlainHost = {true, {"amd64"}, false};

// The remedy where the host's lists should answer for the architecture.
std::string definitionsRemedy(const std::string& arch) {
  // Expected when neither of the other remedies applies: the sources do not stand only in
  // sources.list, and dpkg either lists the architecture or was not found.
  return "The answer comes from this machine's package lists: check that the package definitions name " + arch +
         " packages (--distro-def-path), or build in the container image";
}
// Expected when dpkg was found but arm64 is not among its architectures. The sentence opening and
// the container ending are the same as in the other remedies.
constexpr const char* kDpkgArm64 = "The answer comes from this machine's package lists: add arm64 to its APT sources "
                                   "with dpkg --add-architecture arm64 and apt-get update, or build in the container "
                                   "image";

TEST(MissingNamesTest, WarnsWithTheCountTheFirstNamesAndTheRemediesThatFit) {
  const std::vector<std::string> kernelAndMore = {"base-files", "systemd", "linux-image-amd64"};
  // An empty `warning` means that no warning may be produced at all, which differs from an empty
  // text.
  struct Row {
    const char* name;
    std::vector<std::string> requested;
    std::vector<std::string> answered;
    std::string arch;
    HostPackageLists host;
    std::optional<std::string> warning;
  };
  // The host values are whether dpkg was found, its architectures, and whether the sources stand
  // only in sources.list. The last two each bring their own remedy, and when both apply they are
  // joined by a semicolon, the sources first. Counts are over distinct names, so systemd, bash,
  // systemd with bash answered gives "1 of 2". At most five names are listed, in the order
  // requested: with seven of eight unanswered, five are shown, followed by "and 2 more".
  const Row rows[] = {
      {"every name answered",
       kernelAndMore,
       {"linux-image-amd64", "bash", "systemd", "base-files"},
       "amd64",
       kPlainHost,
       std::nullopt},
      {"nothing requested", {}, {"bash"}, "amd64", kPlainHost, std::nullopt},
      {"one missing on the native architecture",
       kernelAndMore,
       {"base-files", "systemd", "bash"},
       "amd64",
       kPlainHost,
       "1 of 3 requested packages for amd64 are not in apt-cache's answer: [linux-image-amd64]. " +
           definitionsRemedy("amd64")},
      {"an architecture dpkg does not know",
       kernelAndMore,
       {"base-files"},
       "arm64",
       kPlainHost,
       "2 of 3 requested packages for arm64 are not in apt-cache's answer: [systemd linux-image-amd64]. " +
           std::string(kDpkgArm64)},
      // A name asked twice counts once, and is listed once.
      {"duplicates",
       {"systemd", "bash", "systemd"},
       {"bash"},
       "arm64",
       kPlainHost,
       "1 of 2 requested packages for arm64 are not in apt-cache's answer: [systemd]. " + std::string(kDpkgArm64)},
      {"a foreign architecture added to dpkg",
       kernelAndMore,
       {},
       "arm64",
       {true, {"arm64", "amd64"}, false},
       "3 of 3 requested packages for arm64 are not in apt-cache's answer: [base-files systemd linux-image-amd64]. " +
           definitionsRemedy("arm64")},
      // Without dpkg its --add-architecture cannot help.
      {"no dpkg",
       kernelAndMore,
       {},
       "arm64",
       {false, {}, false},
       "3 of 3 requested packages for arm64 are not in apt-cache's answer: [base-files systemd linux-image-amd64]. " +
           definitionsRemedy("arm64")},
      {"sources only in sources.list",
       kernelAndMore,
       {"bash"},
       "amd64",
       {true, {"amd64"}, true},
       "3 of 3 requested packages for amd64 are not in apt-cache's answer: [base-files systemd linux-image-amd64]. "
       "The answer comes from this machine's package lists: move the sources that stand only in "
       "/etc/apt/sources.list, which the generated configuration does not read, to /etc/apt/sources.list.d/, or "
       "build in the container image"},
      {"sources only in sources.list and an unknown architecture",
       {"systemd"},
       {},
       "s390x",
       {true, {"amd64"}, true},
       "1 of 1 requested packages for s390x are not in apt-cache's answer: [systemd]. The answer comes from this "
       "machine's package lists: move the sources that stand only in /etc/apt/sources.list, which the generated "
       "configuration does not read, to /etc/apt/sources.list.d/; add s390x to its APT sources with dpkg "
       "--add-architecture s390x and apt-get update, or build in the container image"},
      // A line break or escape in a definitions file must not break the line.
      {"names with control characters",
       {"bash", "evil\nname", "\x1b[31m"},
       {"bash"},
       "amd64",
       kPlainHost,
       "2 of 3 requested packages for amd64 are not in apt-cache's answer: [\"evil\\nname\" \"\\x1b[31m\"]. " +
           definitionsRemedy("amd64")},
      {"five missing are all shown",
       {"a", "b", "c", "d", "e", "f"},
       {"f"},
       "amd64",
       kPlainHost,
       "5 of 6 requested packages for amd64 are not in apt-cache's answer: [a b c d e]. " + definitionsRemedy("amd64")},
      {"more than five missing",
       {"a", "b", "c", "d", "e", "f", "g", "h"},
       {"b"},
       "amd64",
       kPlainHost,
       "7 of 8 requested packages for amd64 are not in apt-cache's answer: [a c d e f] and 2 more. " +
           definitionsRemedy("amd64")},
  };
  for (const Row& row : rows) {
    // The trace adds the row's name to a failure message, as all rows share one expectation.
    // EXPECT_EQ lets the remaining rows run after a failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MissingNamesWarning(row.requested, answered(row.answered), row.arch, row.host), row.warning);
  }
}

// dpkg's own files and APT's source lists in a directory of the test's own.
class HostPackageListsTest : public ::testing::Test {
protected:
  // The members are filled by position: dpkg's architecture list, its status file, the main source
  // list, then the directory of further lists. The names given to Write must match these relative
  // paths, or the reader will not find the file.
  [[nodiscard]] HostPackageListPaths Paths() const {
    return {dir_ / "dpkg/arch", dir_ / "dpkg/status", dir_ / "apt/sources.list", dir_ / "apt/sources.list.d"};
  }
  void Write(const std::string& name, const std::string& content) const { testing::WriteFile(dir_ / name, content); }

  // GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
  // The rows within one test do share this directory.
  testing::TempDir dir_;
};

// The neighbours are traps for a careless reader. Taking the first Architecture field would give
// i386, and matching "dpkg" as a mere prefix could pick up "all" from dpkg-dev; only the exact
// paragraph gives amd64.
constexpr const char* kStatus = "Package: dash\n"
                                "Status: install ok installed\n"
                                "Architecture: i386\n"
                                "\n"
                                "Package: dpkg\n"
                                "Essential: yes\n"
                                "Architecture: amd64\n"
                                "Multi-Arch: foreign\n"
                                "\n"
                                "Package: dpkg-dev\n"
                                "Architecture: all\n";

TEST_F(HostPackageListsTest, ReadsDpkgsArchitectures) {
  // An absent value means the file is not written at all, as opposed to written empty.
  struct Row {
    const char* name;
    std::optional<std::string> archList;
    std::optional<std::string> status;
    bool dpkgFound;
    std::vector<std::string> architectures;
  };
  // Either state of the result can stand alone: a status file without a dpkg paragraph still
  // counts as dpkg found, but yields no architecture. In the row with added architectures, blank
  // lines are dropped and spaces trimmed, then the native one from the status file follows. So
  // amd64 appears twice, which is expected and not merged.
  const Row rows[] = {
      {"neither file", std::nullopt, std::nullopt, false, {}},
      // The native one is that of the dpkg package, not of its neighbours.
      {"status only", std::nullopt, kStatus, true, {"amd64"}},
      {"added architectures", "amd64\narm64\n\n  s390x \n", kStatus, true, {"amd64", "arm64", "s390x", "amd64"}},
      {"a status without dpkg", std::nullopt, "Package: dash\nArchitecture: amd64\n", true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, the architecture list written by the third row would still be there for the
    // fourth, which expects no architectures. The directory is made again at once, so the first
    // row tests absent files in an existing directory.
    std::filesystem::remove_all(dir_ / "dpkg");
    std::filesystem::create_directories(dir_ / "dpkg");
    if (row.archList) Write("dpkg/arch", *row.archList);
    if (row.status) Write("dpkg/status", *row.status);
    const HostPackageLists host = ReadHostPackageLists(Paths());
    EXPECT_EQ(host.dpkgFound, row.dpkgFound);
    EXPECT_EQ(host.dpkgArchitectures, row.architectures);
  }
}

TEST_F(HostPackageListsTest, FindsSourcesThatStandOnlyInSourcesList) {
  struct Row {
    const char* name;
    std::optional<std::string> sourceList;
    std::vector<std::string> parts;
    bool only;
  };
  // The answer is true only when sources.list has an active "deb" line and the directory holds no
  // file ending in .list or .sources. A "deb-src" line or a commented one does not count as
  // active.
  const Row rows[] = {
      {"one-line sources only", "deb http://deb.debian.org/debian trixie main\n", {}, true},
      {"with options and indented",
       "# mirror\n  deb [arch=amd64] http://deb.debian.org/debian trixie main\n",
       {},
       true},
      {"a sources file beside", "deb http://deb.debian.org/debian trixie main\n", {"debian.sources"}, false},
      {"a list file beside", "deb\thttp://deb.debian.org/debian trixie main\n", {"extra.list"}, false},
      // Files apt does not read leave the one-line sources alone.
      {"only disabled files beside",
       "deb http://deb.debian.org/debian trixie main\n",
       {"old.list.disabled", "notes.txt"},
       true},
      {"source packages only", "deb-src http://deb.debian.org/debian trixie main\n", {}, false},
      {"commented out", "# deb http://deb.debian.org/debian trixie main\n", {}, false},
      {"empty", "", {}, false},
      {"no sources.list", std::nullopt, {"debian.sources"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A part left from an earlier row would change the verdict: debian.sources from the third row
    // would turn the fifth, which expects true, to false.
    std::filesystem::remove_all(dir_ / "apt");
    std::filesystem::create_directories(dir_ / "apt/sources.list.d");
    if (row.sourceList) Write("apt/sources.list", *row.sourceList);
    // The parts are written empty, so their names alone must decide whether they count.
    for (const std::string& part : row.parts) Write("apt/sources.list.d/" + part, "");
    EXPECT_EQ(ReadHostPackageLists(Paths()).sourcesOnlyInMainList, row.only);
  }
}

// The warning reaches the levelled logger as one line, only when names are
// missing, and with what the host files say.
TEST_F(HostPackageListsTest, WarnsOnceThroughTheLevelledLogger) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local `lines`, and the default logger outlives this test, so
  // the sink has to be taken out before the function returns.
  log::Default().SetSink([&lines](std::string_view line) { lines.emplace_back(line); });
  // Together these files describe a host with amd64 alone and its sources only in sources.list, so
  // a warning for arm64 must carry both remedies.
  Write("dpkg/status", kStatus);
  Write("apt/sources.list", "deb http://deb.debian.org/debian trixie main\n");

  // All names are answered, in another order than requested. The host files would call for both
  // remedies, yet they must not cause a warning by themselves.
  WarnMissingNames({"base-files", "systemd"}, answered({"systemd", "base-files"}), "arm64", Paths());
  EXPECT_TRUE(lines.empty());
  WarnMissingNames({"base-files", "systemd"}, answered({"systemd"}), "arm64", Paths());
  // This comes before the assertion because a failing ASSERT leaves the function at once, which
  // would leave the logger with a reference to a destroyed vector.
  log::Default().SetSink({});
  // The fatal form is needed here: with no line captured, lines[0] below would read past the end
  // of the vector.
  ASSERT_EQ(lines.size(), 1U);
  // A substring search leaves room for other fields ahead of the level. The expected text runs
  // through the closing quote and the line break, so nothing may follow the message on its line.
  EXPECT_NE(lines[0].find("level=warning msg=\"1 of 2 requested packages for arm64 are not in apt-cache's answer: "
                          "[base-files]. The answer comes from this machine's package lists: move the sources that "
                          "stand only in /etc/apt/sources.list, which the generated configuration does not read, to "
                          "/etc/apt/sources.list.d/; add arm64 to its APT sources with dpkg --add-architecture arm64 "
                          "and apt-get update, or build in the container image\"\n"),
            std::string::npos)
      << lines[0];
}

} // namespace
} // namespace tessellon::apt
