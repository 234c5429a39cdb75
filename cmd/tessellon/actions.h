#pragma once

// The run actions of both programs' commands (build, diagnose, the minimal
// build) and the full program's global settings they share.

#include "base/error.h"
#include "config/config.h"

#include <optional>
#include <string>
#include <vector>

namespace tessellon::cli {
class Command;
}

namespace tessellon::app {

// The full program's global flags (--verbose, --debug, --diagnose) as the
// parser sets them, and the configuration loaded at start-up; created before
// the command tree and shared by reference with the run actions.
struct GlobalSettings {
  bool verbose = false;
  bool debug = false;
  bool runDiagnostics = false;
  std::optional<config::Config> cfg; // the start-up configuration, or none
};

// The run actions. Each writes its lines to the command's output stream
// (cmd.Out()), standard output in the programs.

// `tessellon build IMAGE_NAME`: checks, progress, manifest file; returns a UserError on failure.
[[nodiscard]] Error RunBuild(const cli::Command& cmd, const std::vector<std::string>& args, GlobalSettings& settings);

// `tessellon diagnose`: the host report; fails when a critical issue is found.
[[nodiscard]] Error RunDiagnose(const cli::Command& cmd, const std::vector<std::string>& args,
                                GlobalSettings& settings);

// `tessellon-minimal build IMAGE_NAME`: plain messages and the manifest file.
[[nodiscard]] Error RunMinimalBuild(const cli::Command& cmd, const std::vector<std::string>& args,
                                    const std::optional<config::Config>& cfg);

} // namespace tessellon::app
