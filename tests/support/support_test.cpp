// The helpers that many suites lean on where a fault would pass unnoticed:
// the black-box fixture's shell wrapper, whose words no suite's paths put to
// the test and whose failed namespace set-up only some machines reach, the
// environment guard, whose value left behind would leak into every later
// test of the executable, and the child runner, whose children would inherit
// what the test runner happened to ignore or block, whose plain run would
// lose what a program writes, and whose stop would not yet hold when it
// returns; and the runner of a function in a child, whose text would be
// cut short or lost.

#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

constexpr const char* kName = "TESSELLON_SCOPED_ENV_TEST";

std::optional<std::string> current() {
  const char* value = std::getenv(kName);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void establish(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(kName, value->c_str(), 1);
  } else {
    ::unsetenv(kName);
  }
}

TEST(ScopedEnvTest, PutsBackWhatItFound) {
  struct Row {
    const char* name;
    std::optional<std::string> before;
  };
  const Row rows[] = {
      {"absent", std::nullopt},
      {"set", "outer"},
      // Set but empty is not the same as absent (HOME="" and no HOME differ).
      {"empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    establish(row.before);
    {
      const ScopedEnv remembered(kName);
      EXPECT_EQ(current(), row.before);
      remembered.Set("changed");
      EXPECT_EQ(current(), "changed");
    }
    EXPECT_EQ(current(), row.before);
    {
      const ScopedEnv guard(kName, "inner");
      EXPECT_EQ(current(), "inner");
      guard.Unset();
      EXPECT_EQ(current(), std::nullopt);
      // A guard inside another puts back what stood before it.
      {
        const ScopedEnv nested(kName, "nested");
        EXPECT_EQ(current(), "nested");
      }
      EXPECT_EQ(current(), std::nullopt);
    }
    EXPECT_EQ(current(), row.before);
  }
  ::unsetenv(kName);
}

// The scheduling state of a process ('R', 'S', 'T', ...) from /proc.
char processState(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A shell that sends itself a signal ends by it, whatever this process
// ignores or blocks: builds under test must see what a user's shell gives.
TEST(BackgroundProgramTest, StartsWithDefaultSignalActionsNoneBlocked) {
  const struct {
    const char* name;
    int signal;
    bool block; // blocked here rather than ignored
  } rows[] = {
      {"HUP", SIGHUP, false},   {"INT", SIGINT, false},   {"TERM", SIGTERM, false},
      {"PIPE", SIGPIPE, false}, {"XFSZ", SIGXFSZ, false}, {"TERM", SIGTERM, true},
  };
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.block ? " blocked" : " ignored"));
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, row.signal);
    sigset_t savedMask;
    if (row.block) {
      ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &one, &savedMask), 0);
    } else {
      ASSERT_EQ(::sigaction(row.signal, &ignore, &saved), 0);
    }
    const std::vector<std::string> args = {"-c", std::string("kill -s ") + row.name + " $$; exit 7"};
    BackgroundProgram shell("/bin/sh", args, {}, devNull, devNull);
    const int status = shell.Wait();
    // A plain run starts its child the same way.
    const RunResult run = testing::Run("/bin/sh", args, {});
    if (row.block) {
      ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr), 0);
    } else {
      ASSERT_EQ(::sigaction(row.signal, &saved, nullptr), 0);
    }
    EXPECT_EQ(status, 128 + row.signal);
    EXPECT_EQ(run.status, 128 + row.signal);
  }
  ::close(devNull);
}

// A plain run feeds its text to standard input and keeps both output
// streams, each more than a pipe holds, whichever the program writes first.
TEST(RunTest, FeedsStandardInputAndCapturesBothStreams) {
  RunOptions options;
  options.stdinText = "typed\n";
  const RunResult run = testing::Run(
      "/bin/sh", {"-c", "/usr/bin/head -c 200000 /dev/zero >&2; /bin/cat; /usr/bin/head -c 100000 /dev/zero; exit 3"},
      options);
  EXPECT_EQ(run.out, "typed\n" + std::string(100000, '\0'));
  EXPECT_EQ(run.err, std::string(200000, '\0'));
  EXPECT_EQ(run.status, 3);
}

// Stop returns with the program stopped; Continue lets it run again; a
// program that ended first is reported as ended, with its status kept.
TEST(BackgroundProgramTest, StopHoldsTheProgramUntilContinue) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  {
    BackgroundProgram spinning("/bin/sh", {"-c", "while :; do :; done"}, {}, devNull, devNull);
    ASSERT_TRUE(spinning.Stop());
    EXPECT_EQ(processState(spinning.Pid()), 'T');
    EXPECT_TRUE(spinning.Running());
    spinning.Continue();
    ::kill(spinning.Pid(), SIGTERM);
    EXPECT_EQ(spinning.Wait(), 128 + SIGTERM);
  }
  {
    BackgroundProgram ended("/bin/sh", {"-c", "exit 3"}, {}, devNull, devNull);
    // Wait for its end without reaping it, so that Stop meets a program
    // that has ended but was not yet seen to.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended.Pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ended.Stop());
    EXPECT_FALSE(ended.Running());
    EXPECT_EQ(ended.Wait(), 3);
  }
  ::close(devNull);
}

// The peak resident memory is known once the end is seen: 0 before, and
// after it at least the 40 MB the shell held in a variable.
TEST(BackgroundProgramTest, WaitGivesThePeakResidentMemory) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  BackgroundProgram shell("/bin/sh", {"-c", "x=$(head -c 40000000 /dev/zero | tr '\\0' a)"}, {}, devNull, devNull);
  EXPECT_EQ(shell.PeakResidentKiB(), 0);
  EXPECT_EQ(shell.Wait(), 0);
  EXPECT_GE(shell.PeakResidentKiB(), 40000000 / 1024);
  ::close(devNull);
}

using WrapperTest = BlackBoxTest;

// The wrapper's shell lines get the program and each argument as one word of
// "$@", however it is spelt, plainly and in a private mount namespace.
// A function run in a child: its status and its whole text come back, a
// text larger than the pipe holds too, and a signal's end reads as a
// program's does.
TEST(RunInChildTest, HandsBackTheStatusAndTheWholeText) {
  const std::string large(1 << 20, 'x');
  struct Row {
    const char* name;
    std::function<ChildRun()> body;
    ChildRun expected;
  };
  const Row rows[] = {
      {"status and text",
       [] {
         return ChildRun{3, "said"};
       },
       {3, "said"}},
      {"more text than a pipe holds",
       [&large] {
         return ChildRun{0, large};
       },
       {0, large}},
      {"ended by a signal",
       [] {
         (void)::signal(SIGTERM, SIG_DFL);
         ::raise(SIGTERM);
         return ChildRun{0, "not reached"};
       },
       {128 + SIGTERM, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = RunInChild(row.body);
    EXPECT_EQ(run.status, row.expected.status);
    EXPECT_EQ(run.out.size(), row.expected.out.size());
    EXPECT_TRUE(run.out == row.expected.out);
  }
}

TEST_F(WrapperTest, HandsTheProgramAndEachArgumentWhole) {
  const std::vector<std::string> args = {"two words", "", "*", "$HOME", "'"};
  const std::string words = "[" + ProgramPath("tessellon") + "]\n[two words]\n[]\n[*]\n[$HOME]\n[']\n";
  const std::string wrapper = "printf '[%s]\\n' \"$@\"\nexit 3\n";
  const RunResult plain = Wrapped(wrapper, "tessellon", args);
  EXPECT_EQ(plain.out, words);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.status, 3);
  const std::optional<RunResult> inside = InNamespace(wrapper, "tessellon", args);
  if (!inside) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(inside->out, words);
  EXPECT_EQ(inside->status, 3);
}

// A set-up that fails in the namespace (exit 99) is no run, so that the
// suites skip where a machine cannot mount; any other status is the run's.
TEST_F(WrapperTest, NamespaceSetUpFailureIsNoRun) {
  if (!InNamespace("exit 0\n", "tessellon", {})) GTEST_SKIP() << "cannot make a private mount namespace here";
  EXPECT_EQ(InNamespace("exit 99\n", "tessellon", {}), std::nullopt);
  const std::optional<RunResult> failed = InNamespace("exit 98\n", "tessellon", {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 98);
}

} // namespace
} // namespace tessellon::testing
