#pragma once

#include "cli/command.h"

#include <memory>
#include <string>
#include <vector>

namespace tessellon::app {

struct Cells;

// The command tree of `tessellon`: the root with --verbose, --debug and
// --diagnose, and `build`, `diagnose` and `version`, whose run actions use
// `cells` (which must outlive the tree). Nothing runs and nothing is loaded.
[[nodiscard]] std::unique_ptr<cli::Command> NewFullCommandTree(Cells& cells);

// Runs `tessellon` on its arguments (without the program name): builds the
// command tree with `build`, `diagnose` and `version` and the flags
// --verbose, --debug and --diagnose, loads the configuration, runs the
// named command. Returns the exit status: 0, or 1 after an error, whose
// full rendering goes to standard output.
[[nodiscard]] int RunFullProgram(const std::vector<std::string>& args);

} // namespace tessellon::app
