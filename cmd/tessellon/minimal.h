#pragma once

// The minimal program: its command tree and its run.

#include "cli/command.h"
#include "config/config.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::app {

// The command tree of `tessellon-minimal`: the root with `build` and
// `version`; the build reads `cfg`, which must outlive the tree.
[[nodiscard]] std::unique_ptr<cli::Command> NewMinimalCommandTree(const std::optional<config::Config>& cfg);

// Runs `tessellon-minimal` on its arguments (without the program name):
// loads the configuration, builds the command tree with `build` and
// `version`, runs the named command. Returns the exit status: 0, or 1
// after an error, which goes to the standard logger as "Error: MESSAGE".
[[nodiscard]] int RunMinimalProgram(const std::vector<std::string>& args);

} // namespace tessellon::app
