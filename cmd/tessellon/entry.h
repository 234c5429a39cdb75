#pragma once

// The one entry point of both programs' mains.

#include <string>
#include <string_view>
#include <vector>

namespace tessellon::app {

// A program's run on its arguments (without the program name), returning
// its exit status.
using ProgramRun = int (*)(const std::vector<std::string>& args);

// The whole of a program's main. Ignores SIGPIPE and SIGXFSZ, runs `run` on
// the arguments of argv under a StdoutWatch and returns its exit status, or
// 1 with "PROGRAM: write error: reason" on standard error when standard
// output went missing, or 1 with "PROGRAM: out of memory" when an
// allocation failed. `program` is the name those messages give.
[[nodiscard]] int RunMain(std::string_view program, int argc, char** argv, ProgramRun run);

} // namespace tessellon::app
