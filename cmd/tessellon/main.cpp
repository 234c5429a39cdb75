#include "base/stdout.h"
#include "full.h"

#include <unistd.h>

#include <csignal>
#include <new>

int main(int argc, char** argv) {
  // A closed console or an over-large file is a write error to report, not
  // the end of the program.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  try {
    tessellon::StdoutWatch out;
    return out.ExitStatus("tessellon", tessellon::app::RunFullProgram(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::bad_alloc&) {
    // Written without allocating; the files were left as they were.
    static constexpr char kMessage[] = "tessellon: out of memory\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 1;
  }
}
