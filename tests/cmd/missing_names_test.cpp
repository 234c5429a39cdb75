// Black-box runs of both programs' missing-names warning.

#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

// The names of the manifest's APT stage.
std::vector<std::string> manifestPackages(const std::string& manifest) {
  const nlohmann::json document = nlohmann::json::parse(manifest, nullptr, false);
  if (document.is_discarded()) return {"not JSON"};
  return document.at("pipelines").at(0).at("stages").at(0).at("options").at("packages").get<std::vector<std::string>>();
}

// What a machine's dpkg database and APT sources hold.
struct Host {
  const char* nativeArch;     // of the dpkg package in dpkg's status file
  const char* sourceList;     // /etc/apt/sources.list
  const char* sourcePartFile; // a file in /etc/apt/sources.list.d/, or nullptr
};

const Host kPlainHost = {"amd64", "", "debian.sources"};
const Host kOneLineSources = {"amd64", "deb http://deb.debian.org/debian trixie main\n", nullptr};

const std::string kArm64Remedy = "The answer comes from this machine's package lists: add arm64 to its APT sources "
                                 "with dpkg --add-architecture arm64 and apt-get update, or build in the container "
                                 "image";

// Builds whose fake apt-cache answers some names only, run in a private
// mount namespace where /var/lib/dpkg and /etc/apt are the test's own.
class MissingNamesTest : public BlackBoxTest {
protected:
  // The run of `program` with `args` on `host`; nullopt when this machine
  // cannot make the namespace.
  [[nodiscard]] std::optional<RunResult> OnHost(const Host& host, std::string_view program,
                                                const std::vector<std::string>& args) const {
    std::filesystem::remove_all(dir_ / "host");
    std::filesystem::create_directories(dir_ / "host/apt/sources.list.d");
    WriteFile(dir_ / "host/dpkg/status",
              std::string("Package: dpkg\nStatus: install ok installed\nArchitecture: ") + host.nativeArch + "\n");
    WriteFile(dir_ / "host/apt/sources.list", host.sourceList);
    if (host.sourcePartFile != nullptr) {
      WriteFile(dir_ / "host/apt/sources.list.d/" + host.sourcePartFile,
                "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main\n");
    }
    const std::string wrapper = "/bin/mount --bind '" + (dir_ / "host/dpkg") + "' /var/lib/dpkg || exit 99\n" +
                                "/bin/mount --bind '" + (dir_ / "host/apt") + "' /etc/apt || exit 99\n" +
                                "exec \"$@\"\n";
    return InNamespace(wrapper, program, args);
  }

  // The fake's listing: `listing` alone, or every asked name and then it.
  void Answer(const std::string& listing, bool everyAskedName) const {
    std::filesystem::remove(dir_ / "bin/depends.echo");
    if (everyAskedName) WriteFile(dir_ / "bin/depends.echo", "");
    WriteFile(dir_ / "bin/depends.out", listing);
  }
};

TEST_F(MissingNamesTest, BothProgramsWarnOnceWithTheRemedyThatFitsTheHost) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages: [base-files, systemd, systemd-sysv, "
                                              "linux-image-amd64, grub-efi-amd64, e2fsprogs, ostree, bash]\n");
  const std::vector<std::string> defaults = {"base-files", "systemd", "linux-image-amd64"};
  struct Row {
    const char* name;
    Host host;
    std::vector<std::string> extra; // build flags
    std::string listing;
    bool everyAskedName;
    std::vector<std::string> packages; // the manifest's
    std::string warning;               // the new line, empty for none
  };
  const Row rows[] = {
      {"an architecture the host's dpkg lacks",
       kPlainHost,
       {"--target-arch", "arm64"},
       "base-files\n  Depends: libc6\n",
       false,
       {"base-files"},
       "2 of 3 requested packages for arm64 are not in apt-cache's answer: [systemd linux-image-amd64]. " +
           kArm64Remedy},
      {"sources that stand only in sources.list",
       kOneLineSources,
       {"--distro-def-path", dir_ / "defs"},
       "bash\n",
       false,
       {"bash"},
       "7 of 8 requested packages for amd64 are not in apt-cache's answer: [base-files systemd systemd-sysv "
       "linux-image-amd64 grub-efi-amd64] and 2 more. The answer comes from this machine's package lists: move the "
       "sources that stand only in /etc/apt/sources.list, which the generated configuration does not read, to "
       "/etc/apt/sources.list.d/, or build in the container image"},
      // However little the host has, a whole answer is not remarked on.
      {"every asked name answered",
       kOneLineSources,
       {"--target-arch", "arm64"},
       "bash\n",
       true,
       {"base-files", "systemd", "linux-image-amd64", "bash"},
       ""},
  };
  for (const Row& row : rows) {
    for (const char* program : {"tessellon", "tessellon-minimal"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + program);
      Answer(row.listing, row.everyAskedName);
      const std::optional<RunResult> run = OnHost(row.host, program, BuildArgs(row.extra));
      if (!run) GTEST_SKIP() << "this machine cannot make a private mount namespace";
      ASSERT_EQ(run->status, 0) << run->err;
      const bool minimal = std::string_view(program) == "tessellon-minimal";
      const bool defaultList = row.extra.front() != "--distro-def-path";
      const std::string warning = row.warning.empty() ? "" : "time=T level=warning msg=\"" + row.warning + "\"\n";
      EXPECT_EQ(Normalize(run->err),
                std::string(minimal ? kStartupWarnings : "") + (defaultList ? kDefaultsWarning : "") + warning);
      EXPECT_EQ(manifestPackages(ReadFile(dir_ / "work/output/manifest.json")), row.packages);
    }
  }
}

// Whether any file of /var/lib/apt/lists holds arm64 packages.
bool arm64ListsPresent() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/var/lib/apt/lists", ec)) {
    if (entry.path().filename().string().find("binary-arm64_Packages") != std::string::npos) return true;
  }
  return false;
}

// Whether /var/lib/dpkg/arch names arm64.
bool dpkgKnowsArm64() {
  std::ifstream in("/var/lib/dpkg/arch");
  for (std::string line; std::getline(in, line);) {
    if (line == "arm64") return true;
  }
  return false;
}

// Whether /etc/apt/sources.list.d holds a file that apt reads.
bool sourcePartsPresent() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/apt/sources.list.d", ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".list" || ext == ".sources") return true;
  }
  return false;
}

// On an amd64 machine, the real apt-cache answers none of the default
// names for arm64, and the build says so and how to mend it.
TEST_F(MissingNamesTest, TheRealAptCacheWarnsForAnArchitectureWithoutLists) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  if (::access("/usr/bin/apt-cache", X_OK) != 0) GTEST_SKIP() << "no apt-cache on this machine";
  if (!AptPackageListsPresent()) GTEST_SKIP() << "no APT package lists in /var/lib/apt/lists";
  if (arm64ListsPresent() || dpkgKnowsArm64()) GTEST_SKIP() << "this machine has or may fetch arm64 package lists";
  if (!sourcePartsPresent()) {
    GTEST_SKIP() << "this machine's sources stand only in /etc/apt/sources.list, so the remedy differs";
  }
  const RunResult run = RunProgram("tessellon", BuildArgs({"--target-arch", "arm64"}), "/usr/bin:/bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalize(run.err), std::string(kDefaultsWarning) +
                                    "time=T level=warning msg=\"3 of 3 requested packages for arm64 are not in "
                                    "apt-cache's answer: [base-files systemd linux-image-amd64]. " +
                                    kArm64Remedy + "\"\n");
}

} // namespace
} // namespace tessellon::testing
