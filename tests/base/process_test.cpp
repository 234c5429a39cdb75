#include "base/process.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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
  EXPECT_EQ(ok->standard_output, "out:x y:one");

  Result<ChildResult> failed = RunProcess(dir / "child", {"child", "fail"}, env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "exit status 100");
  ASSERT_NE(failed.error().As<ExitError>(), nullptr);
  EXPECT_EQ(failed.error().As<ExitError>()->StandardError(), "noise\n");

  Result<ChildResult> killed = RunProcess(dir / "child", {"child", "kill"}, env);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().Message(), "signal: killed");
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
  EXPECT_EQ(ok->standard_output.size(), 500000u);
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
                                      "/usr/bin/head -c 1000000 /dev/zero\n"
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
  EXPECT_EQ(ok->standard_output, "/dev/null\n/dev/null\n");
}

} // namespace
} // namespace tessellon
