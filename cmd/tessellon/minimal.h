#pragma once

#include <string>
#include <vector>

namespace tessellon::app {

// Runs `tessellon-minimal` on its arguments (without the program name):
// loads the configuration, builds the command tree with `build` and
// `version`, runs the named command. Returns the exit status: 0, or 1
// after an error, which goes to the standard logger as "Error: MESSAGE".
[[nodiscard]] int RunMinimalProgram(const std::vector<std::string>& args);

} // namespace tessellon::app
