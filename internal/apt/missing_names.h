#pragma once

// The warning for names of the image type's list that a resolution lacks,
// with the remedy that fits the host's package lists.

#include "apt/solver.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::apt {

// What this machine says about the package lists that apt-cache answers
// from, as far as the remedy for missing names depends on it.
struct HostPackageLists {
  // Whether a dpkg database was found, so that dpkg --add-architecture can help.
  bool dpkgFound = false;
  // The architectures dpkg knows: its native one and those it was given
  // with dpkg --add-architecture.
  std::vector<std::string> dpkgArchitectures;
  // /etc/apt/sources.list holds deb lines while /etc/apt/sources.list.d/
  // holds no .list or .sources file. The generated configuration replaces
  // the first, so apt-cache then reads none of the machine's sources.
  bool sourcesOnlyInMainList = false;
};

// Where ReadHostPackageLists looks; tests point them at files of their own.
struct HostPackageListPaths {
  std::string dpkgArchList = "/var/lib/dpkg/arch";
  std::string dpkgStatus = "/var/lib/dpkg/status";
  std::string sourceList = "/etc/apt/sources.list";
  std::string sourceParts = "/etc/apt/sources.list.d";
};

// How many of the missing names the warning shows.
inline constexpr std::size_t kMissingNamesShown = 5;

// The requested names, each once and in request order, that no package of
// `answered` bears.
[[nodiscard]] std::vector<std::string> MissingNames(const std::vector<std::string>& requested,
                                                    const std::vector<PackageSpec>& answered);

// The one-line warning for requested names that the answer lacks: how many
// of how many distinct names are missing for `arch`, the first few, that the
// answer comes from this machine's package lists, and the remedies that fit
// `host`. nullopt when every requested name was answered.
[[nodiscard]] std::optional<std::string> MissingNamesWarning(const std::vector<std::string>& requested,
                                                             const std::vector<PackageSpec>& answered,
                                                             std::string_view arch, const HostPackageLists& host);

// Reads the facts of HostPackageLists from `paths`. What cannot be read
// counts as absent; never fails.
[[nodiscard]] HostPackageLists ReadHostPackageLists(const HostPackageListPaths& paths = {});

// Writes MissingNamesWarning as one warning line of the levelled logger when
// names are missing; the host is read only then.
void WarnMissingNames(const std::vector<std::string>& requested, const std::vector<PackageSpec>& answered,
                      std::string_view arch, const HostPackageListPaths& paths = {});

} // namespace tessellon::apt
