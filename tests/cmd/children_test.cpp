// Black-box runs about the programs the tool starts: which program a PATH
// finds, what builds sharing a cache directory let their children see, and
// what a child's output may cost.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

const char* const kConfig = "registries:\n"
                            "  example:\n"
                            "    base_url: registry.tessellon.dev\n"
                            "    namespace: tessellon\n"
                            "active_registry: example\n"
                            "containers:\n"
                            "  bootc_base: registry.tessellon.dev/tessellon/debian-bootc:latest\n"
                            "  bootc_builder: registry.tessellon.dev/tessellon/debian-bootc-builder:latest\n"
                            "versions:\n"
                            "  debian:\n"
                            "    stable: trixie\n"
                            "build:\n"
                            "  container_size_multiplier: 2\n";

// How a program started with Start ended, what it wrote and its own peak
// resident memory (not that of its children).
struct Finished {
  int status = -1; // 128 + signal number for a signal
  std::string out;
  std::string err;
  long maxResidentKiB = 0;
};

// A program running with its standard output and error in files of `dir`,
// so that several can run at once.
struct Started {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};

Started Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env, const std::string& dir, const std::string& name) {
  Started started{-1, dir + "/" + name + ".stdout", dir + "/" + name + ".stderr"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    started.pid = -1;
  }
  return started;
}

Finished Wait(const Started& started) {
  Finished finished;
  if (started.pid < 0) return finished;
  int status = 0;
  struct rusage usage {};
  while (::wait4(started.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.maxResidentKiB = usage.ru_maxrss;
  finished.out = ReadFile(started.outPath);
  finished.err = ReadFile(started.errPath);
  return finished;
}

// The warning of a build whose real resolution failed with `cause`.
std::string FallbackWarning(const std::string& cause) {
  return "level=warning msg=\"Real APT depsolve failed, using mock: " + cause + "\"";
}

// A configuration, an empty home, the tests' fake apt-cache in bin/ and a
// working directory per build.
class ChildrenTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "home");
    // Failing ping and podman for the runs whose PATH names a directory.
    for (const char* tool : {"ping", "podman"})
      WriteScript(dir_ / ("fakes/" + std::string(tool)), "#!/bin/sh\nexit 1\n");
    InstallFakeAptCache(dir_ / "bin");
    WriteFile(dir_ / "registry.yaml", kConfig);
  }

  // Starts tessellon-minimal building this test's image from the working
  // directory work-NAME.
  Started StartBuild(const std::string& name, const std::vector<std::string>& env,
                     const std::vector<std::string>& extra = {}) {
    const std::string cwd = dir_ / ("work-" + name);
    std::filesystem::create_directories(cwd);
    std::vector<std::string> args = {"build",        image_.ref(), "--aptcache",
                                     dir_ / "cache", "--config",   dir_ / "registry.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(ProgramPath("tessellon-minimal"), args, cwd, env, dir_.path(), name);
  }

  Finished Build(const std::string& name, const std::string& path) {
    return Wait(StartBuild(name, BaseEnv(path, dir_ / "home")));
  }

  std::string Manifest(const std::string& name) { return ReadFile(dir_ / ("work-" + name + "/output/manifest.json")); }

  std::string FakePath() { return (dir_ / "bin") + ":/usr/bin:/bin"; }

  TempDir dir_;
  UniqueImage image_;
};

// Each build's children read the configuration of that build: the fake
// names, after a pause that lets the other build write its own files, the
// architecture of the apt.conf it was given.
TEST_F(ChildrenTest, BuildsSharingACacheDirectoryEachSeeTheirOwnConfiguration) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  WriteFile(dir_ / "bin/delay", "0.2\n");
  WriteFile(dir_ / "bin/depends.arch", "");
  const std::vector<std::string> env = BaseEnv(FakePath(), dir_ / "home");
  const Started amd64 = StartBuild("amd64", env, {"--target-arch", "amd64"});
  const Started arm64 = StartBuild("arm64", env, {"--target-arch", "arm64"});
  for (const auto& [name, started] : {std::pair{"amd64", amd64}, std::pair{"arm64", arm64}}) {
    SCOPED_TRACE(name);
    const Finished build = Wait(started);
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
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  struct Row {
    const char* name;
    std::vector<std::string> env;
  };
  const std::string home = "HOME=" + (dir_ / "home");
  const std::vector<std::string> common = {home, "LANG=C.UTF-8", "TZ=UTC"};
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
    const std::string cwd = dir_ / ("work-" + std::string(row.name));
    InstallFakeAptCache(cwd);
    InstallFakeAptCache(cwd + "/bin");
    for (const char* tool : {"ping", "podman"}) {
      WriteScript(cwd + "/" + tool, "#!/bin/sh\necho ran >>\"$(dirname \"$0\")/ran\"\n");
    }

    const Finished build =
        Wait(Start(ProgramPath("tessellon-minimal"),
                   {"build", image_.ref(), "--aptcache", dir_ / "cache", "--config", dir_ / "registry.yaml"}, cwd,
                   row.env, dir_.path(), "build"));
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.err.find(FallbackWarning("apt-cache depends failed: " + notFound)), std::string::npos) << build.err;

    const Finished diagnose =
        Wait(Start(ProgramPath("tessellon"), {"diagnose"}, cwd, row.env, dir_.path(), "diagnose"));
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
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  WriteFile(dir_ / "bin/flood.stdout", "");
  const Finished stdoutFlood = Build("stdout", FakePath());
  EXPECT_EQ(stdoutFlood.status, 0) << stdoutFlood.err;
  EXPECT_NE(stdoutFlood.err.find(FallbackWarning("apt-cache depends failed: output larger than 256 MiB")),
            std::string::npos)
      << stdoutFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stdout/output/manifest.json"));
  // The bound itself, and no more than 400 MB in all.
  EXPECT_LT(stdoutFlood.maxResidentKiB, 400 * 1000) << "KiB resident";

  std::filesystem::remove(dir_ / "bin/flood.stdout");
  WriteFile(dir_ / "bin/flood.stderr", std::to_string(std::size_t{200} << 20));
  const Finished stderrFlood = Build("stderr", FakePath());
  EXPECT_EQ(stderrFlood.status, 0) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("Real APT depsolve failed"), std::string::npos) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("noise"), std::string::npos) << stderrFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stderr/output/manifest.json"));
  // 200 MiB of standard error per run, of which 64 KiB are kept.
  EXPECT_LT(stderrFlood.maxResidentKiB, 100 * 1000) << "KiB resident";
}

// A listing line that holds a NUL byte names no package, so none is asked
// for or written.
TEST_F(ChildrenTest, ListingLinesWithNulBytesGiveNoName) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  static const char kListing[] = "bash\nfoo\0bar\n  Depends: libc6\nzsh (>= 5)\0\n";
  WriteFile(dir_ / "bin/depends.out", std::string_view(kListing, sizeof kListing - 1));
  const Finished build = Build("nul", FakePath());
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string manifest = Manifest("nul");
  EXPECT_NE(manifest.find("\"bash\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("foo"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("zsh"), std::string::npos) << manifest;
  const std::string calls = ReadFile(dir_ / "bin/calls");
  EXPECT_EQ(calls.find("foo"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("zsh"), std::string::npos) << calls;
}

} // namespace
} // namespace tessellon::testing
