#pragma once

#include <string>
#include <vector>

namespace tessellon::app {

// Runs `tessellon` on its arguments (without the program name): builds the
// command tree with `build`, `diagnose` and `version` and the flags
// --verbose, --debug and --diagnose, loads the configuration, runs the
// named command. Returns the exit status: 0, or 1 after an error, whose
// full rendering goes to standard output.
[[nodiscard]] int RunFullProgram(const std::vector<std::string>& args);

} // namespace tessellon::app
