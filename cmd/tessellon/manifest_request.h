#pragma once

// The manifest request: from the build command's flags to the resolved
// manifest document.

#include "base/result.h"
#include "document.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::cli {
class Command;
}

namespace tessellon::image {

// What a missing configuration means to the assembly.
enum class ConfigPolicy {
  kOptional, // warn and continue without one (full program)
  kRequired, // fail (minimal program)
};

// Turns the build command's argument and flags into a manifest: loads the
// configuration, prepares the container root and the solver, and builds the
// document; the container root is stopped on every way out once created.
[[nodiscard]] Result<Manifest> manifestFromCommand(const cli::Command& cmd, const std::vector<std::string>& args,
                                                   ConfigPolicy policy);

// The value of a text or list flag of the build command; a failed look-up
// counts as the empty value.
[[nodiscard]] std::string TextFlag(const cli::Command& cmd, std::string_view name);
[[nodiscard]] std::vector<std::string> ListFlag(const cli::Command& cmd, std::string_view name);

// Size of one container size unit, 10 GiB, and the minimum root file-system
// size without a configuration.
inline constexpr std::uint64_t kContainerSizeUnit = 10737418240ULL;
inline constexpr std::uint64_t kDefaultRootfsMinsize = 2 * kContainerSizeUnit;

} // namespace tessellon::image
