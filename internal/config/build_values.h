#pragma once

#include <array>
#include <string_view>

namespace tessellon::config {

// The values a build accepts for --type, --target-arch and --rootfs, in the
// order the shell completions and the input checks' messages list them.
inline constexpr std::array<std::string_view, 6> kImageTypes = {"qcow2",    "ami", "vmdk", "raw", "debian-installer",
                                                                "calamares"};
inline constexpr std::array<std::string_view, 5> kArchitectures = {"amd64", "arm64", "armhf", "ppc64el", "s390x"};
inline constexpr std::array<std::string_view, 3> kRootfsTypes = {"ext4", "xfs", "btrfs"};

} // namespace tessellon::config
