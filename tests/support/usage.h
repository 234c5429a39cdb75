#pragma once

// The usage blocks the parser prints, shared by the tests of the layer and
// of the programs, and what the programs' version commands print.

#include "version.h"

#include <string>
#include <string_view>

namespace tessellon::testing {

// The output of `tessellon version`, with the release version of the build.
inline std::string FullVersionText() {
  return "tessellon v" + std::string(kVersion) +
         "\n"
         "Tessellon with APT integration\n"
         "Built with comprehensive error handling and UX improvements\n";
}
// The output of `tessellon-minimal version`.
inline std::string MinimalVersionText() {
  return "tessellon v" + std::string(kVersion) + "\nMinimal implementation for testing\n";
}

inline constexpr std::string_view kRootUsage = R"(Usage:
  tessellon [command]

Available Commands:
  build       Build a bootable image from a Debian bootc container
  completion  Generate the autocompletion script for the specified shell
  diagnose    Run system diagnostics to check prerequisites
  help        Help about any command
  version     Show version information

Flags:
  -d, --debug      Enable debug output (includes verbose)
      --diagnose   Run system diagnostics before operations
  -h, --help       help for tessellon
  -v, --verbose    Enable verbose output

Use "tessellon [command] --help" for more information about a command.
)";

inline constexpr std::string_view kMinimalRootUsage = R"(Usage:
  tessellon [command]

Available Commands:
  build       Build a bootable image from a Debian bootc container
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  version     Show version information

Flags:
  -h, --help   help for tessellon

Use "tessellon [command] --help" for more information about a command.
)";

inline constexpr std::string_view kBuildFlags = R"(Flags:
      --aptcache string               APT cache directory (default "/aptcache")
      --build-container string        Use a custom container for the image build
      --config string                 Path to configuration file
      --distro-def-path stringArray   Path to distribution definition files (default [./data/defs])
  -h, --help                          help for build
      --librepo                       Use librepo for package downloads
      --rootfs string                 Root filesystem type
      --target-arch string            Target architecture (default "amd64")
      --type stringArray              Image types to build (default [qcow2])
)";

// The root's flags as the commands below it show them.
inline constexpr std::string_view kGlobalFlags = R"(
Global Flags:
  -d, --debug      Enable debug output (includes verbose)
      --diagnose   Run system diagnostics before operations
  -v, --verbose    Enable verbose output
)";

// The usage block of `build`: the minimal program's, then the full one's.
inline std::string BuildUsage() {
  return "Usage:\n  tessellon build IMAGE_NAME [flags]\n\n" + std::string(kBuildFlags);
}
inline std::string FullBuildUsage() { return BuildUsage() + std::string(kGlobalFlags); }

inline std::string DiagnoseUsage() {
  return "Usage:\n  tessellon diagnose [flags]\n\nFlags:\n  -h, --help   help for diagnose\n" +
         std::string(kGlobalFlags);
}

} // namespace tessellon::testing
