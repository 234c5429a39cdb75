#pragma once

// The manifest request's inputs and the package definitions: the package
// set of an image type from the definitions files, or the default list.

#include "base/result.h"
#include "config/config.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::image {

// The inputs of one manifest request, gathered from the build command.
struct ManifestConfig {
  std::string Architecture;
  std::optional<config::Config> Config; // absent when none was loaded
  std::vector<std::string> ImageTypes;
  std::string Imgref;
  std::string BuildImgref;
  std::uint64_t RootfsMinsize = 0;
  std::vector<std::string> DistroDefPaths;
  std::any SourceInfo;      // carried, never read
  std::any BuildSourceInfo; // carried, never read
  std::string RootFSType;
  bool UseLibrepo = false;

  // The package names of the first image type from the first definition
  // directory that has them, else the default list (with a warning). Never
  // fails; the error exists for callers that check.
  [[nodiscard]] Result<std::vector<std::string>> loadPackageDefinitions() const;

  // The package list of `imageType` in the definition file `fileName`. Fails
  // with "cannot read package definition file FILE: cause", "cannot parse
  // package definition file FILE: cause" (the cause worded as the
  // configuration loader words it; whatever the YAML reader throws becomes
  // this failure, as does an image type given twice: "line L, column C:
  // duplicate key "TYPE"") or "no package definition found for image type
  // TYPE".
  [[nodiscard]] Result<std::vector<std::string>> loadPackagesFromFile(const std::string& fileName,
                                                                      const std::string& imageType) const;
};

// The name of the package definitions file in each directory of
// --distro-def-path.
inline constexpr std::string_view kDefinitionsFileName = "debian-trixie.yaml";

// The package list used when no definition file provides one.
[[nodiscard]] std::vector<std::string> DefaultPackages();

} // namespace tessellon::image
