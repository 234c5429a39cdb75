#pragma once

// The full program: its command tree and its run.

#include "actions.h"
#include "cli/command.h"

#include <memory>
#include <string>
#include <vector>

namespace tessellon::app {

// The command tree of `tessellon`: the root with --verbose, --debug and
// --diagnose written into `settings`, and `build`, `diagnose` and `version`,
// whose run actions read `settings`, which must outlive the tree.
[[nodiscard]] std::unique_ptr<cli::Command> NewFullCommandTree(GlobalSettings& settings);

// Runs `tessellon` on its arguments (without the program name): builds the
// command tree with `build`, `diagnose` and `version` and the flags
// --verbose, --debug and --diagnose, loads the configuration, runs the
// named command. Returns the exit status: 0, or 1 after an error, whose
// full rendering goes to standard output.
[[nodiscard]] int RunFullProgram(const std::vector<std::string>& args);

} // namespace tessellon::app
