#pragma once

#include "apt/solver.h"
#include "base/error.h"
#include "base/result.h"
#include "config/config.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::cli {
class Command;
}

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
  // with "cannot read package definition file %s: %w", "cannot parse package
  // definition file %s: %w" or "no package definition found for image type %s".
  [[nodiscard]] Result<std::vector<std::string>> loadPackagesFromFile(const std::string& fileName,
                                                                      const std::string& imageType) const;
};

// The package list used when no definition file provides one.
[[nodiscard]] std::vector<std::string> defaultPackages();

// Repositories that resolution used, keyed by pipeline name.
using PipelineRepos = std::map<std::string, std::vector<apt::RepoConfig>>;

// A manifest document with the repositories it was resolved against.
struct Manifest {
  nlohmann::json document;
  PipelineRepos repos;
};

// The fixed document with the placeholder package list.
[[nodiscard]] nlohmann::json manifestTemplate();

// Builds the document for a request: the template with the resolved names of
// the request's packages. Fails with "cannot load package definitions: %w" or
// "cannot depsolve packages: %w".
[[nodiscard]] Result<Manifest> makeManifest(const ManifestConfig& c, const apt::Solver& solver);

// The text of a document: members sorted by key, two-space indentation,
// "<", ">" and "&" escaped, no line feed at the end. Fails for values that
// have no JSON text (such as non-finite numbers).
[[nodiscard]] Result<std::string> RenderManifest(const nlohmann::json& document);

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
[[nodiscard]] std::string textFlag(const cli::Command& cmd, std::string_view name);
[[nodiscard]] std::vector<std::string> listFlag(const cli::Command& cmd, std::string_view name);

// The manifest file: "./output/manifest.json".
inline constexpr const char* kOutputDir = "./output";
[[nodiscard]] std::string manifestPath();

// Size of one container size unit, 10 GiB, and the minimum root file-system
// size without a configuration.
inline constexpr std::uint64_t kContainerSizeUnit = 10737418240ULL;
inline constexpr std::uint64_t kDefaultRootfsMinsize = 2 * kContainerSizeUnit;

} // namespace tessellon::image
