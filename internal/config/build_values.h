#pragma once

// The values a build accepts for its image types, architectures and root
// file systems, and the build defaults.

#include <array>
#include <string_view>

namespace tessellon::config {

// What a build takes when a flag is not given, or given empty. The flags'
// defaults, the request assembly and the manual pages read these.
inline constexpr std::string_view kDefaultImageType = "qcow2";
inline constexpr std::string_view kDefaultArchitecture = "amd64";
inline constexpr std::string_view kDefaultRootfsType = "ext4";
inline constexpr std::string_view kDefaultAptCache = "/aptcache";
inline constexpr std::string_view kDefaultDistroDefPath = "./data/defs";

// The values a build accepts for --type, --target-arch and --rootfs, in the
// order the shell completions and the input checks' messages list them.
inline constexpr auto kImageTypes =
    std::to_array<std::string_view>({kDefaultImageType, "ami", "vmdk", "raw", "debian-installer", "calamares"});
inline constexpr auto kArchitectures =
    std::to_array<std::string_view>({kDefaultArchitecture, "arm64", "armhf", "ppc64el", "s390x"});
inline constexpr auto kRootfsTypes = std::to_array<std::string_view>({kDefaultRootfsType, "xfs", "btrfs"});

} // namespace tessellon::config
