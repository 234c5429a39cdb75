// Black-box runs about the programs the tool starts: which program a PATH
// finds, what builds sharing a cache directory let their children see, and
// what a child's output may cost.
#include "black_box.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessellon::testing {
namespace {

// The warning of a build whose real resolution failed with `cause`.
std::string fallbackWarning(const std::string& cause) {
  return "level=warning msg=\"Real APT depsolve failed, using mock: " + cause + "\"";
}

// How a background build ended, what it wrote and its peak resident memory.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
  long peakResidentKiB = 0;
};

// The black-box world, where builds that run at once or whose memory counts
// run in the background from working directories of their own beside work/
// (work-NAME), with their output in files NAME.stdout and NAME.stderr.
class ChildrenTest : public BlackBoxTest {
protected:
  void SetUp() override {
    BlackBoxTest::SetUp();
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  }

  // Starts tessellon-minimal building this test's image, then `extra`, from
  // work-NAME.
  [[nodiscard]] std::unique_ptr<BackgroundProgram> StartBuild(const std::string& name,
                                                              const std::vector<std::string>& extra = {}) const {
    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + name);
    std::filesystem::create_directories(options.cwd);
    const int out = ::open((dir_ / (name + ".stdout")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((dir_ / (name + ".stderr")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    EXPECT_GE(err, 0);
    auto build =
        std::make_unique<BackgroundProgram>(ProgramPath("tessellon-minimal"), BuildArgs(extra), options, out, err);
    ::close(out);
    ::close(err);
    return build;
  }

  // Waits for the build started as NAME.
  [[nodiscard]] Finished Finish(BackgroundProgram& build, const std::string& name) const {
    Finished finished;
    finished.status = build.Wait();
    finished.peakResidentKiB = build.PeakResidentKiB();
    finished.out = ReadFile(dir_ / (name + ".stdout"));
    finished.err = ReadFile(dir_ / (name + ".stderr"));
    return finished;
  }

  [[nodiscard]] Finished Build(const std::string& name) const { return Finish(*StartBuild(name), name); }

  [[nodiscard]] std::string Manifest(const std::string& name) const {
    return ReadFile(dir_ / ("work-" + name + "/output/manifest.json"));
  }
};

// Each build's children read the configuration of that build: the fake
// names, after a pause that lets the other build write its own files, the
// architecture of the apt.conf it was given.
TEST_F(ChildrenTest, BuildsSharingACacheDirectoryEachSeeTheirOwnConfiguration) {
  WriteFile(dir_ / "bin/delay", "0.2\n");
  WriteFile(dir_ / "bin/depends.arch", "");
  const std::unique_ptr<BackgroundProgram> amd64 = StartBuild("amd64", {"--target-arch", "amd64"});
  const std::unique_ptr<BackgroundProgram> arm64 = StartBuild("arm64", {"--target-arch", "arm64"});
  for (const auto& [name, started] : {std::pair{"amd64", amd64.get()}, std::pair{"arm64", arm64.get()}}) {
    SCOPED_TRACE(name);
    const Finished build = Finish(*started, name);
    ASSERT_EQ(build.status, 0) << build.err;
    const std::string manifest = Manifest(name);
    EXPECT_NE(manifest.find("\"arch-" + std::string(name) + "\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("\"arch-" + std::string(name == std::string("amd64") ? "arm64" : "amd64") + "\""),
              std::string::npos)
        << manifest;
  }
}

// The working directory holds programs of the names the tool runs; with PATH
// unset, empty, ending in an empty entry or naming relative directories none
// of them may run. Where PATH names a directory, it holds failing fakes of
// ping and podman; without one, no program is found at all.
TEST_F(ChildrenTest, NoProgramRunsFromTheWorkingDirectory) {
  struct Row {
    const char* name;
    std::vector<std::string> env;
  };
  for (const char* tool : {"ping", "podman"}) WriteFakeTool(dir_ / "fakes", tool, 1);
  std::vector<std::string> common = Options().env;
  std::erase_if(common, [](const std::string& entry) { return entry.starts_with("PATH="); });
  const auto with = [&common](const std::string& path) {
    std::vector<std::string> env = common;
    env.push_back(path);
    return env;
  };
  const Row rows[] = {
      {"unset", common},
      {"empty", with("PATH=")},
      {"ending in an empty entry", with("PATH=" + (dir_ / "fakes") + ":")},
      {"relative entries", with("PATH=" + (dir_ / "fakes") + ":.:bin")},
  };
  const std::string notFound = "exec: \\\"apt-cache\\\": executable file not found in $PATH";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + std::string(row.name));
    options.env = row.env;
    const std::string& cwd = options.cwd;
    InstallFakeAptCache(cwd);
    InstallFakeAptCache(cwd + "/bin");
    for (const char* tool : {"ping", "podman"}) {
      WriteScript(cwd + "/" + tool, "#!/bin/sh\necho ran >>\"$(dirname \"$0\")/ran\"\n");
    }

    const RunResult build = testing::Run(ProgramPath("tessellon-minimal"), BuildArgs(), options);
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.err.find(fallbackWarning("apt-cache depends failed: " + notFound)), std::string::npos) << build.err;

    const RunResult diagnose = testing::Run(ProgramPath("tessellon"), {"diagnose"}, options);
    EXPECT_EQ(diagnose.status, 1) << diagnose.err;
    for (const char* line : {"❌ Missing Tool: apt-cache: apt-cache is not installed or not in PATH\n",
                             "❌ Failed Network: Internet connectivity: Cannot reach 1.1.1.1\n",
                             "❌ Failed Container Runtime: Podman is not working properly\n"}) {
      EXPECT_NE(diagnose.out.find(line), std::string::npos) << line << diagnose.out;
    }
    EXPECT_FALSE(Exists(cwd + "/calls")) << "./apt-cache ran";
    EXPECT_FALSE(Exists(cwd + "/bin/calls")) << "./bin/apt-cache ran";
    EXPECT_FALSE(Exists(cwd + "/ran")) << "./ping or ./podman ran";
  }
}

// A child that floods standard output fails the resolution once it passes
// the bound, and is ended; one that floods standard error costs no more than
// the tail that is kept. Both builds still write their manifest.
TEST_F(ChildrenTest, FloodingChildrenCostBoundedMemory) {
  WriteFile(dir_ / "bin/flood.stdout", "");
  const Finished stdoutFlood = Build("stdout");
  EXPECT_EQ(stdoutFlood.status, 0) << stdoutFlood.err;
  EXPECT_NE(stdoutFlood.err.find(fallbackWarning("apt-cache depends failed: output larger than 256 MiB")),
            std::string::npos)
      << stdoutFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stdout/output/manifest.json"));
  // The bound itself, and no more than 400 MB in all (AddressSanitizer
  // keeps freed blocks in quarantine, so its build holds more).
  if (!kSanitized) {
    EXPECT_LT(stdoutFlood.peakResidentKiB, 400 * 1000) << "KiB resident";
  }

  std::filesystem::remove(dir_ / "bin/flood.stdout");
  WriteFile(dir_ / "bin/flood.stderr", std::to_string(std::size_t{200} << 20));
  const Finished stderrFlood = Build("stderr");
  EXPECT_EQ(stderrFlood.status, 0) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("Real APT depsolve failed"), std::string::npos) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("noise"), std::string::npos) << stderrFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stderr/output/manifest.json"));
  // 200 MiB of standard error per run, of which 64 KiB are kept.
  EXPECT_LT(stderrFlood.peakResidentKiB, 100 * 1000) << "KiB resident";
}

// A listing line that holds a NUL byte names no package, so none is asked
// for or written.
TEST_F(ChildrenTest, ListingLinesWithNulBytesGiveNoName) {
  static const char kListing[] = "bash\nfoo\0bar\n  Depends: libc6\nzsh (>= 5)\0\n";
  WriteFile(dir_ / "bin/depends.out", std::string_view(kListing, sizeof kListing - 1));
  const RunResult build = RunProgram("tessellon-minimal", BuildArgs());
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string manifest = ReadFile(dir_ / "work/output/manifest.json");
  EXPECT_NE(manifest.find("\"bash\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("foo"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("zsh"), std::string::npos) << manifest;
  const std::string calls = ReadFile(dir_ / "bin/calls");
  EXPECT_EQ(calls.find("foo"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("zsh"), std::string::npos) << calls;
}

} // namespace
} // namespace tessellon::testing
