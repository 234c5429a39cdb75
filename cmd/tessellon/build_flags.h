#pragma once

// The flags of build, the same in both programs.

#include "cli/command.h"
#include "config/build_values.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::app {

// Registers the flags of `build`, the same in both programs, in their help
// order, with the value completions the shells offer.
void RegisterBuildFlags(cli::FlagSet& flags);

// The completion that offers exactly `values`, in their order.
template <std::size_t N> cli::ValueCompletion CompleteOneOf(const std::array<std::string_view, N>& values) {
  return cli::CompleteValues(std::vector<std::string>(values.begin(), values.end()));
}

inline void RegisterBuildFlags(cli::FlagSet& flags) {
  flags.String("config", '\0', "", "Path to configuration file").SetCompletion(cli::CompleteFiles());
  flags.StringArray("type", '\0', {std::string(config::kDefaultImageType)}, "Image types to build")
      .SetCompletion(CompleteOneOf(config::kImageTypes));
  flags.String("aptcache", '\0', std::string(config::kDefaultAptCache), "APT cache directory")
      .SetCompletion(cli::CompleteDirectories());
  flags.String("target-arch", '\0', std::string(config::kDefaultArchitecture), "Target architecture")
      .SetCompletion(CompleteOneOf(config::kArchitectures));
  flags.String("rootfs", '\0', "", "Root filesystem type").SetCompletion(CompleteOneOf(config::kRootfsTypes));
  flags.String("build-container", '\0', "", "Use a custom container for the image build");
  flags
      .StringArray("distro-def-path", '\0', {std::string(config::kDefaultDistroDefPath)},
                   "Path to distribution definition files")
      .SetCompletion(cli::CompleteDirectories());
  flags.Bool("librepo", '\0', false, "Use librepo for package downloads");
}

} // namespace tessellon::app
