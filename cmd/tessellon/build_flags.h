#pragma once

#include "cli/command.h"

namespace tessellon::app {

// Registers the flags of `build`, the same in both programs, in their help
// order, with the value completions the shells offer.
inline void RegisterBuildFlags(cli::FlagSet& flags) {
  flags.String("config", '\0', "", "Path to configuration file").SetCompletion(cli::CompleteFiles());
  flags.StringArray("type", '\0', {"qcow2"}, "Image types to build")
      .SetCompletion(cli::CompleteValues({"qcow2", "ami", "vmdk", "raw", "debian-installer", "calamares"}));
  flags.String("aptcache", '\0', "/aptcache", "APT cache directory").SetCompletion(cli::CompleteDirectories());
  flags.String("target-arch", '\0', "amd64", "Target architecture")
      .SetCompletion(cli::CompleteValues({"amd64", "arm64", "armhf", "ppc64el", "s390x"}));
  flags.String("rootfs", '\0', "", "Root filesystem type").SetCompletion(cli::CompleteValues({"ext4", "xfs", "btrfs"}));
  flags.String("build-container", '\0', "", "Use a custom container for the image build");
  flags.StringArray("distro-def-path", '\0', {"./data/defs"}, "Path to distribution definition files")
      .SetCompletion(cli::CompleteDirectories());
  flags.Bool("librepo", '\0', false, "Use librepo for package downloads");
}

} // namespace tessellon::app
