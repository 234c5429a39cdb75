// The process runner: PATH look-up, capture and its bounds, signals and how
// a child ended.

#include "base/process.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tessellon {
namespace {

TEST(ProcessTest, LookPathFindsOnlyExecutableFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "a/tool", "#!/bin/sh\n", 0644);
  testing::WriteScript(dir / "b/tool", "#!/bin/sh\n");
  EXPECT_EQ(*LookPath("tool", dir / "a" + ":" + dir / "b"), dir / "b/tool");
  EXPECT_EQ(LookPath("apt-cache", dir / "a").error().Message(),
            "exec: \"apt-cache\": executable file not found in $PATH");
  EXPECT_EQ(LookPath("apt-cache", "").error().Message(), "exec: \"apt-cache\": executable file not found in $PATH");
}

// The user the look-ups run as: this one, or nobody when this is root, for
// whom any x bit makes a file runnable.
uid_t lookUpUser() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// LookPath("tool") as lookUpUser() would run it from the directory `cwd`,
// with PATH set to `path` or unset: the found path or the error's text. It
// runs in a child process, which may change its user, directory and PATH.
std::string lookUpInChild(const std::string& cwd, const std::optional<std::string>& path) {
  const testing::ChildRun run = testing::RunInChild([&]() -> testing::ChildRun {
    const uid_t user = lookUpUser();
    if (user != ::geteuid() && (::setgid(user) != 0 || ::setuid(user) != 0)) return {2, ""};
    if (::chdir(cwd.c_str()) != 0) return {3, ""};
    if (path) {
      ::setenv("PATH", path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    Result<std::string> found = LookPath("tool");
    return {0, found ? *found : found.error().Message()};
  });
  if (run.status != 0) return "child failed with " + std::to_string(run.status);
  return run.out;
}

// Only a file the user may run, in an absolute directory, is found; what
// lies in the working directory never is, whatever the PATH.
TEST(ProcessTest, LookPathSearchesOnlyAbsoluteDirectoriesForRunnableFiles) {
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  testing::WriteScript(dir / "work/tool", "#!/bin/sh\n"); // the working directory
  testing::WriteScript(dir / "bin/tool", "#!/bin/sh\n");
  testing::WriteFile(dir / "plain/tool", "#!/bin/sh\n", 0644);
  // x bits for group and others only: not runnable by its owner.
  testing::WriteFile(dir / "others/tool", "#!/bin/sh\n", 0011);
  ASSERT_EQ(::chown((dir / "others/tool").c_str(), lookUpUser(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "folder/tool").c_str(), 0755), 0);

  const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
  struct Row {
    const char* name;
    std::optional<std::string> path;
    std::string want;
  };
  const Row rows[] = {
      {"unset", std::nullopt, notFound},
      {"empty", "", notFound},
      {"empty entry only", ":", notFound},
      {"ending in an empty entry", dir / "plain" + ":", notFound},
      {"empty entry before a directory", ":" + dir / "bin", dir / "bin/tool"},
      {"dot", ".", notFound},
      {"relative entry", "work:./work:../work", notFound},
      {"not executable first", dir / "plain" + ":" + dir / "bin", dir / "bin/tool"},
      {"executable by others only first", dir / "others" + ":" + dir / "bin", dir / "bin/tool"},
      {"directory first", dir / "folder" + ":" + dir / "bin", dir / "bin/tool"},
      {"missing directory first", dir / "none" + ":" + dir / "bin", dir / "bin/tool"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lookUpInChild(dir / "work", row.path), row.want);
  }
}

TEST(ProcessTest, CapturesOutputAndReportsHowTheChildEnded) {
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\n"
                                      "printf 'out:%s:%s' \"$1\" \"$MARK\"\n"
                                      "echo noise >&2\n"
                                      "read line && echo \"stdin: $line\"\n"
                                      "case \"$1\" in fail) exit 100;; kill) kill -9 $$;; esac\n");
  const std::vector<std::string> env = {"MARK=one", "PATH=/usr/bin:/bin"};
  Result<ChildResult> ok = RunProcess(dir / "child", {"child", "x y"}, env);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->standardOutput, "out:x y:one");

  Result<ChildResult> failed = RunProcess(dir / "child", {"child", "fail"}, env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "exit status 100");
  ASSERT_NE(failed.error().As<ExitError>(), nullptr);
  EXPECT_EQ(failed.error().As<ExitError>()->StandardError(), "noise\n");

  Result<ChildResult> killed = RunProcess(dir / "child", {"child", "kill"}, env);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().Message(), "signal: killed");
}

// Standard output up to the bound is read whole, in no more memory than the
// bound; one byte more fails the run and ends a child that would otherwise
// never end, since it ignores the closed pipe and sleeps. The alarm fails the
// test instead of hanging it.
TEST(ProcessTest, OutputBeyondTheBoundFailsAndEndsTheChild) {
  testing::TempDir dir;
  // A first read of one byte would set the library's growth off a power of
  // two, up to almost twice the bound.
  testing::WriteScript(dir / "child", "#!/bin/sh\ntrap '' PIPE\nprintf x\nsleep 0.1\nhead -c $(($1 - 1)) /dev/zero\n"
                                      "[ \"$2\" = hang ] && exec sleep 3600\nexit 0\n");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  Result<ChildResult> atBound = RunProcess(dir / "child", {"child", std::to_string(kMaxChildOutput)}, env);
  ASSERT_TRUE(atBound.ok()) << atBound.error().Message();
  EXPECT_EQ(atBound->standardOutput.size(), kMaxChildOutput);
  EXPECT_EQ(atBound->standardOutput.capacity(), kMaxChildOutput) << "the capacity grew past the bound";
  atBound = ChildResult{};

  ::alarm(60);
  Result<ChildResult> beyond = RunProcess(dir / "child", {"child", std::to_string(kMaxChildOutput + 1), "hang"}, env);
  ::alarm(0);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().Message(), "output larger than 256 MiB");
}

// Only the end of a long standard error is kept, whatever the sizes of the
// reads that bring it.
TEST(ProcessTest, KeepsTheTailOfStandardError) {
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\n"
                                      "head -c 200000 /dev/zero | tr '\\0' a >&2\n"
                                      "printf 'b%.0s' $(seq 1000) >&2\n"
                                      "echo end >&2\nexit 3\n");
  Result<ChildResult> run = RunProcess(dir / "child", {"child"}, {"PATH=/usr/bin:/bin"});
  ASSERT_FALSE(run.ok());
  ASSERT_NE(run.error().As<ExitError>(), nullptr);
  EXPECT_EQ(run.error().As<ExitError>()->StandardError(),
            std::string(kKeptChildError - 1004, 'a') + std::string(1000, 'b') + "end\n");
}

// This process may ignore SIGPIPE and SIGXFSZ and block signals; a child
// starts with neither, as from a shell. The child reads its own masks.
TEST(ProcessTest, ChildStartsWithDefaultSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  struct sigaction oldSize {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &oldSize), 0);
  sigset_t block;
  sigset_t oldMask;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &oldMask), 0);
  Result<ChildResult> run =
      RunProcess("/usr/bin/grep", {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {"PATH=/usr/bin:/bin"});
  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGXFSZ, &oldSize, nullptr);
  ASSERT_TRUE(run.ok()) << run.error().Message();

  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  ASSERT_EQ(std::sscanf(run->standardOutput.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << run->standardOutput;
  EXPECT_EQ(blocked, 0u) << run->standardOutput;
  // Signal N is bit N - 1; what else this process inherited is left alone.
  EXPECT_EQ(ignored & ((1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1))), 0u) << run->standardOutput;
}

// A program that cannot be run reports why, as the exec saw it, not as the
// exit status of a child that never ran it.
TEST(ProcessTest, AFailedExecSaysWhy) {
  testing::TempDir dir;
  testing::WriteFile(dir / "text", "neither a script nor a program\n", 0755);
  Result<ChildResult> run = RunProcess(dir / "text", {"text"}, {"PATH=/usr/bin:/bin"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "exec " + (dir / "text") + ": exec format error");
}

// Keeps this process's standard streams closed for a scope, as when the
// tool is started with `<&- >&- 2>&-`, and opens them again afterwards.
class StandardStreamsClosed {
public:
  StandardStreamsClosed() {
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ::close(fd);
    }
  }
  ~StandardStreamsClosed() {
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(saved_[fd], fd);
      ::close(saved_[fd]);
    }
  }
  StandardStreamsClosed(const StandardStreamsClosed&) = delete;
  StandardStreamsClosed& operator=(const StandardStreamsClosed&) = delete;

private:
  int saved_[3] = {-1, -1, -1};
};

// With this process's standard streams closed, its pipes take their
// numbers; the child still gets both pipes and the null device.
TEST(ProcessTest, ClosedStandardStreamsStillReachTheChild) {
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\nprintf out\n/usr/bin/readlink /proc/$$/fd/0 >&2\nexit 3\n");
  const Result<ChildResult> run = [&] {
    const StandardStreamsClosed closed;
    return RunProcess(dir / "child", {"child"}, {"PATH=/usr/bin:/bin"});
  }();
  ASSERT_FALSE(run.ok());
  ASSERT_NE(run.error().As<ExitError>(), nullptr) << run.error().Message();
  EXPECT_EQ(run.error().Message(), "exit status 3");
  EXPECT_EQ(run.error().As<ExitError>()->StandardError(), "/dev/null\n");

  const Result<ChildResult> ok = [&] {
    const StandardStreamsClosed closed;
    return RunProcess("/bin/echo", {"echo", "out"}, {});
  }();
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->standardOutput, "out\n");
}

// Without a free descriptor the pipes cannot be made; the cause names the call.
TEST(ProcessTest, NoDescriptorForThePipe) {
  // The sanitizer runtimes check memory through a pipe of their own.
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  Result<ChildResult> run = RunProcess("/bin/true", {"true"}, {});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().Message(), "pipe: too many open files");
}

TEST(ProcessTest, WithVariableLeavesExactlyOneEntry) {
  const auto env = WithVariable({"APT_CONFIG=/etc/x", "A=1", "APT_CONFIG=/y", "APT_CONFIGX=2"}, "APT_CONFIG", "/c");
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "APT_CONFIGX=2", "APT_CONFIG=/c"}));
}

TEST(ProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' a >&2\n"
                                      "head -c 500000 /dev/zero | tr '\\0' b\n");
  Result<ChildResult> ok = RunProcess(dir / "child", {"child"}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->standardOutput.size(), 500000u);
}

// A poll that fails for good must not leave the runner waiting for a child
// that waits in turn for room in a full pipe. The child lowers the runner's
// descriptor limit below the two descriptors it polls, so every poll after
// that fails with EINVAL, then fills its output pipe; once the runner has
// closed the pipe, the child gives the limit back (the sanitizer runtimes
// need descriptors of their own) and ends.
TEST(ProcessTest, FailedPollClosesThePipesAndReapsTheChild) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit on this machine";
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\n"
                                      "/usr/bin/prlimit --pid $PPID --nofile=1: || exit 7\n"
                                      "/usr/bin/head -c 4000000 /dev/zero\n"
                                      "/usr/bin/prlimit --pid $PPID --nofile=$1:\n");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  Result<ChildResult> run =
      RunProcess(dir / "child", {"child", std::to_string(saved.rlim_cur)}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(run.ok());
  if (run.error().Message() == "exit status 7") GTEST_SKIP() << "cannot change this process's limits here";
  EXPECT_EQ(run.error().Message(), "poll " + (dir / "child") + ": invalid argument");
}

} // namespace
} // namespace tessellon

namespace tessellon {
namespace {

// Discarded streams are the null device itself, so a child's own children
// cannot hold the runner up by keeping a pipe open.
TEST(ProcessTest, DiscardedStreamsAreTheNullDevice) {
  testing::TempDir dir;
  testing::WriteScript(dir / "child", "#!/bin/sh\n/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/2\n");
  Result<ChildResult> ok =
      RunProcess(dir / "child", {"child"}, {"PATH=/usr/bin:/bin"}, ChildOutput::kCapture, ChildOutput::kDiscard);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->standardOutput, "/dev/null\n/dev/null\n");
}

} // namespace
} // namespace tessellon
