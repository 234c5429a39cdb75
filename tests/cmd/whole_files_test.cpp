// The files a build writes are whole or untouched, whatever ends or hinders
// the build: parallel builds, signals, file size and memory limits, a full
// disk, a path too deep, a console that has gone away.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

constexpr const char* kConfig = "registries:\n"
                                "  example:\n"
                                "    base_url: registry.tessellon.dev\n"
                                "    namespace: tessellon\n"
                                "active_registry: example\n"
                                "containers:\n"
                                "  bootc_base: registry.tessellon.dev/tessellon/debian-bootc:latest\n"
                                "  bootc_builder: registry.tessellon.dev/tessellon/debian-bootc-builder:latest\n"
                                "versions:\n"
                                "  debian:\n"
                                "    stable: trixie\n";

// A manifest of an earlier build, which a failed build must leave as it is.
constexpr const char* kOldManifest = "{\n  \"earlier\": \"build\"\n}";

// A program started in the background.
class Started {
public:
  // Starts `program` in `cwd` with the environment `env`, its standard output
  // and error on `out` and `err`, the default action for every signal the
  // test runner may have changed.
  Started(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& cwd, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    ::posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0) pid_ = -1;
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether it is still running.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return true;
    pid_ = -1;
    status_ = decode(status);
    return false;
  }
  // How it ended: the exit status, or 128 + the signal that ended it.
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      status_ = decode(status);
    }
    return status_;
  }

private:
  static int decode(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

  pid_t pid_ = -1;
  int status_ = -1;
};

// A descriptor opened by the test, closed when it goes.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) { EXPECT_GE(fd, 0); }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

private:
  int fd_;
};

// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `text` is one whole JSON document.
bool WholeJson(const std::string& text) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); }

// Standard error of the minimal program with the logger's date and time
// ("2026/01/02 03:04:05 ") taken off each line.
std::string WithoutStamps(const std::string& text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[19] == ' ') line.erase(0, 20);
    out += line;
    pos = end;
  }
  return out;
}

// Expects the minimal program's standard error of a failed build: the error,
// the usage of build, then the error again as a log line.
void ExpectMinimalFailure(const std::string& err, const std::string& error) {
  const std::string text = WithoutStamps(err);
  const std::string line = "Error: " + error + "\n";
  EXPECT_TRUE(text.starts_with(line + "Usage:\n")) << text.substr(0, 300);
  EXPECT_TRUE(text.ends_with("\n" + line)) << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
}

// A working directory with a configuration, package definitions and the
// fake apt-cache first on PATH; each build has an image reference of its own.
class WholeFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
    InstallFakeAptCache(dir_ / "bin");
    WriteFile(dir_ / "work/registry.yaml", kConfig);
    WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages: [bash]\n");
    std::filesystem::create_directories(dir_ / "home");
  }

  [[nodiscard]] std::vector<std::string> BuildArgs(const std::string& cache) const {
    return {"build", image_.ref(), "--aptcache", cache, "--distro-def-path", dir_ / "defs"};
  }
  [[nodiscard]] std::vector<std::string> Env() const { return BaseEnv(dir_ / "bin", dir_ / "home"); }
  [[nodiscard]] RunOptions Options() const { return {dir_ / "work", Env(), ""}; }
  // A build under the shell limit `ulimit`, for example "-f 4".
  [[nodiscard]] RunResult LimitedBuild(const std::string& program, const std::string& ulimit) const {
    std::vector<std::string> args = {"-c", "ulimit " + ulimit + " || exit 99; exec \"$0\" \"$@\"",
                                     ProgramPath(program)};
    const std::vector<std::string> build = BuildArgs(dir_ / "cache");
    args.insert(args.end(), build.begin(), build.end());
    return testing::Run("/bin/sh", args, Options());
  }
  // A listing of `count` names of `width` characters each.
  void WriteListing(int count, std::size_t width) const {
    std::string listing;
    listing.reserve(static_cast<std::size_t>(count) * (width + 1));
    for (int i = 0; i < count; ++i) {
      std::string name = "package-" + std::to_string(i) + "-";
      name.resize(std::max(width, name.size()), 'x');
      listing += name + "\n";
    }
    WriteFile(dir_ / "bin/depends.out", listing);
  }
  void WriteOldManifest() const { WriteFile(manifest(), kOldManifest); }
  [[nodiscard]] std::string manifest() const { return dir_ / "work/output/manifest.json"; }
  // Expects ./output to hold the manifest alone, whole: the old one or a new one.
  void ExpectOldOrWholeManifest() const {
    EXPECT_EQ(Entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
    const std::string text = ReadFile(manifest());
    EXPECT_TRUE(text == kOldManifest || (WholeJson(text) && text.find("\"pipelines\"") != std::string::npos))
        << text.size() << " bytes: " << text.substr(0, 200);
  }

  TempDir dir_;
  UniqueImage image_;
};

// Builds started together in one working directory, each with a cache
// directory and an architecture of its own, so that their documents differ
// in length: each ends with success, and the manifest is one of them, whole.
TEST_F(WholeFilesTest, ParallelBuildsInOneDirectoryLeaveAWholeManifest) {
  WriteListing(2000, 40);
  const std::vector<std::string> arches = {"amd64", "arm64", "armhf",   "ppc64el",
                                           "s390x", "i386",  "riscv64", "mips64el"};
  const Descriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<Started>> builds;
    for (std::size_t i = 0; i < arches.size(); ++i) {
      std::vector<std::string> args = BuildArgs(dir_ / ("cache-" + std::to_string(i)));
      args.insert(args.end(), {"--target-arch", arches[i]});
      builds.push_back(std::make_unique<Started>(ProgramPath("tessellon-minimal"), args, Env(), dir_ / "work",
                                                 devNull.get(), devNull.get()));
    }
    for (std::size_t i = 0; i < builds.size(); ++i) EXPECT_EQ(builds[i]->Wait(), 0) << arches[i];
    EXPECT_EQ(Entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
    const nlohmann::json document = nlohmann::json::parse(ReadFile(manifest()), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    const std::string text = document.dump();
    EXPECT_NE(text.find("package-1999-"), std::string::npos);
  }
}

// SIGINT, SIGTERM or SIGHUP while the new manifest is on its way: the
// program ends by that signal, and ./output holds the old manifest or the
// whole new one, and nothing beside it. The build is frozen the moment a
// second file shows in ./output, so the signal meets the write.
TEST_F(WholeFilesTest, SignalDuringTheManifestWriteLeavesNoPartOfIt) {
  WriteListing(300, 2000); // about 600 kB of manifest
  const Descriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const std::string output = dir_ / "work/output";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    bool met = false;
    for (int attempt = 0; attempt < 20 && !met; ++attempt) {
      WriteOldManifest();
      Started build(ProgramPath("tessellon-minimal"), BuildArgs(dir_ / "cache"), Env(), dir_ / "work", devNull.get(),
                    devNull.get());
      while (build.Running()) {
        if (Entries(output).size() < 2) continue;
        ::kill(build.pid(), SIGSTOP);
        met = Entries(output).size() == 2;
        ::kill(build.pid(), signal);
        ::kill(build.pid(), SIGCONT);
        break;
      }
      const int status = build.Wait();
      if (met) {
        EXPECT_EQ(status, 128 + signal);
      }
      ExpectOldOrWholeManifest();
    }
    EXPECT_TRUE(met) << "the write was never caught in progress";
  }
}

// A file size limit below the manifest's size: the ordinary write error, no
// signal, and the old manifest as it was.
TEST_F(WholeFilesTest, FileSizeLimitIsAWriteErrorThatKeepsTheOldManifest) {
  WriteListing(200, 40);
  WriteOldManifest();
  // Blocks of 512 bytes: room for the APT files, not for the manifest.
  const RunResult run = LimitedBuild("tessellon-minimal", "-f 8");
  ASSERT_NE(run.status, 99) << "cannot set a file size limit here";
  EXPECT_EQ(run.status, 1);
  ExpectMinimalFailure(run.err, "cannot write manifest file: write ./output/manifest.json: file too large");
  EXPECT_EQ(ReadFile(manifest()), kOldManifest);
  EXPECT_EQ(Entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
}

// A full file system takes no new manifest; the old one stays byte for byte.
TEST_F(WholeFilesTest, FullFileSystemKeepsTheOldManifest) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare here";
  WriteListing(2000, 40);
  WriteFile(dir_ / "old", kOldManifest);
  std::filesystem::create_directories(dir_ / "work/output");
  // The old manifest fits in the file system's pages, the new one does not.
  const std::string wrapper = "/bin/mount -t tmpfs -o size=16k tessellon-test output || exit 99\n"
                              "/bin/cp ../old output/manifest.json || exit 99\n"
                              "\"$@\"\n"
                              "status=$?\n"
                              "/bin/cat output/manifest.json > ../after\n"
                              "/bin/ls -A output > ../listing\n"
                              "exit $status\n";
  std::vector<std::string> args = {::geteuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c", wrapper, "sh",
                                   ProgramPath("tessellon-minimal")};
  const std::vector<std::string> build = BuildArgs(dir_ / "cache");
  args.insert(args.end(), build.begin(), build.end());
  const RunResult run = testing::Run("/usr/bin/unshare", args, Options());
  if (run.status == 99 || (run.status == 1 && !Exists(dir_ / "listing"))) {
    GTEST_SKIP() << "cannot make a small file system in a private mount namespace here: " << run.err;
  }
  EXPECT_EQ(run.status, 1);
  ExpectMinimalFailure(run.err, "cannot write manifest file: write ./output/manifest.json: no space left on device");
  EXPECT_EQ(ReadFile(dir_ / "after"), kOldManifest);
  EXPECT_EQ(ReadFile(dir_ / "listing"), "manifest.json\n");
}

// A cache directory of 30,000 elements is one error, not a crash.
TEST_F(WholeFilesTest, DeepCacheDirectoryIsAnError) {
  std::string deep = "a";
  for (int i = 1; i < 30000; ++i) deep += "/a";
  const RunResult run = testing::Run(ProgramPath("tessellon-minimal"), BuildArgs(deep), Options());
  EXPECT_EQ(run.status, 1);
  ExpectMinimalFailure(run.err, "cannot generate manifest: cannot create solver: cannot create cache directory " +
                                    deep + ": mkdir " + deep + ": file name too long");
  EXPECT_FALSE(Exists(dir_ / "work/a"));
}

// Too little memory for a listing of a million names: one line, exit 1, the
// old manifest untouched.
TEST_F(WholeFilesTest, OutOfMemoryIsOneLineAndKeepsTheOldManifest) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a low ulimit -v";
#else
  WriteListing(1000000, 15);
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    SCOPED_TRACE(program);
    WriteOldManifest();
    // Room for a build of a few names (they take about 10 MB), not for this listing.
    const RunResult run = LimitedBuild(program, "-v 40000");
    ASSERT_NE(run.status, 99) << "cannot set a memory limit here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(program) + ": out of memory\n");
    EXPECT_EQ(ReadFile(manifest()), kOldManifest);
    EXPECT_EQ(Entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
  }
#endif
}

// A reader that has gone away is a write error, not the end of the program:
// the build still writes its manifest, then reports the lost output.
TEST_F(WholeFilesTest, ClosedPipeOnTheConsoleIsAWriteError) {
  const struct {
    const char* name;
    const char* program;
    bool build;
    bool errorToPipe;
  } rows[] = {
      {"version", "tessellon", false, false},
      {"version, minimal program", "tessellon-minimal", false, false},
      {"build, both streams to the pipe", "tessellon", true, true},
      {"build, both streams to the pipe, minimal program", "tessellon-minimal", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_ / "work/output");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const Descriptor pipe(fds[1]);
    const Descriptor errFile(::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::vector<std::string> args = row.build ? BuildArgs(dir_ / "cache") : std::vector<std::string>{"version"};
    Started run(ProgramPath(row.program), args, Env(), dir_ / "work", pipe.get(),
                row.errorToPipe ? pipe.get() : errFile.get());
    EXPECT_EQ(run.Wait(), 1);
    if (row.errorToPipe) {
      EXPECT_TRUE(WholeJson(ReadFile(manifest())));
    } else {
      EXPECT_EQ(ReadFile(dir_ / "stderr"), std::string(row.program) + ": write error: broken pipe\n");
    }
  }
}

} // namespace
} // namespace tessellon::testing
