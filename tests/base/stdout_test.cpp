// The watch on standard output.

#include "base/stdout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tessellon {
namespace {

// More than C's stdout buffer holds, so that it is written at once.
const std::string kLarge(1 << 20, 'x');

// In the child of a death test: standard output on `device`, `write` run
// under a watch, and the process ended with the watch's exit status for a
// command that returned 3.
[[noreturn]] void watchedWrite(const char* device, void (*write)()) {
  const int fd = ::open(device, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(99);
  int status = 0;
  {
    StdoutWatch watch;
    write();
    status = watch.ExitStatus("prog", 3);
  }
  std::_Exit(status);
}

TEST(StdoutWatchDeathTest, LostOutputFailsWithItsReason) {
  struct Row {
    const char* name;
    const char* device;
    void (*write)();
    int status;
    const char* err; // the whole of standard error, as a pattern
  } rows[] = {
      {"arrived", "/dev/null", [] { std::cout << kLarge << "x\n"
                                              << std::flush; }, 3, "^$"},
      {"small write, failed at the final flush", "/dev/full", [] { std::cout << "x\n"; }, 1,
       "^prog: write error: no space left on device\n$"},
      // The write itself fails; the final flush has nothing left to fail on.
      {"large write", "/dev/full", [] { std::cout << kLarge; }, 1, "^prog: write error: no space left on device\n$"},
      {"large write, then more", "/dev/full", [] { std::cout << kLarge << "x\n"; }, 1,
       "^prog: write error: no space left on device\n$"},
      // Only the stream's error indicator is left to tell, not the reason.
      {"large write through C's functions", "/dev/full", [] { (void)std::fputs(kLarge.c_str(), stdout); }, 1,
       "^prog: write error: input/output error\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Nothing of the test runner's own output waits to be written twice.
    (void)std::fflush(stdout);
    EXPECT_EXIT(watchedWrite(row.device, row.write), ::testing::ExitedWithCode(row.status), row.err);
  }
}

} // namespace
} // namespace tessellon
