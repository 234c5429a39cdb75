// The entry point: signal dispositions, the watch on standard output and the
// out-of-memory exit.

#include "entry.h"

#include "base/stdout.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <new>

namespace tessellon::app {

int RunMain(std::string_view program, int argc, char** argv, ProgramRun run) {
  // A closed console or an over-large file is a write error to report, not
  // the end of the program.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  try {
    StdoutWatch out;
    return out.ExitStatus(program, run(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::bad_alloc&) {
    // Written in one call without allocating; the files were left as they
    // were. writev only reads the parts.
    static constexpr std::string_view kMessage = ": out of memory\n";
    const std::array<iovec, 2> parts = {{
        {const_cast<char*>(program.data()), program.size()},
        {const_cast<char*>(kMessage.data()), kMessage.size()},
    }};
    (void)!::writev(STDERR_FILENO, parts.data(), static_cast<int>(parts.size()));
    return 1;
  }
}

} // namespace tessellon::app
