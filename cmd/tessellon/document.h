#pragma once

// The manifest document: the fixed template filled with the resolved package
// names, its text and its file.

#include "apt/solver.h"
#include "base/error.h"
#include "base/result.h"
#include "definitions.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::image {

// Repositories that resolution used, keyed by pipeline name.
using PipelineRepos = std::map<std::string, std::vector<apt::RepoConfig>>;

// A manifest document with the repositories it was resolved against.
struct Manifest {
  nlohmann::json document;
  PipelineRepos repos;
};

// The fixed document with `packages`, in their order, as the APT stage's
// package list.
[[nodiscard]] nlohmann::json ManifestTemplate(const std::vector<std::string>& packages);
// The fixed document with the placeholder package list, DefaultPackages().
[[nodiscard]] nlohmann::json ManifestTemplate();

// Builds the document for a request: the template with the resolved names of
// the request's packages, in the solver's order with duplicates kept. Fails
// with "cannot load package definitions: cause" or "cannot depsolve
// packages: cause".
[[nodiscard]] Result<Manifest> makeManifest(const ManifestConfig& c, const apt::Solver& solver);

// The text of a document, as RenderJson writes it: members sorted by key,
// two-space indentation, "<", ">" and "&" escaped, no line feed at the end.
// Fails for values that have no JSON text (such as non-finite numbers).
[[nodiscard]] Result<std::string> RenderManifest(const nlohmann::json& document);

// The manifest file: "./output/manifest.json".
inline constexpr const char* kOutputDir = "./output";
[[nodiscard]] std::string ManifestPath();

// The part of writing the manifest file that failed; each program words
// its own message for it.
enum class ManifestWriteStep { kCreateDirectory, kRender, kWriteFile };

struct ManifestWriteFailure {
  ManifestWriteStep step;
  Error cause;
};

// Creates kOutputDir with its parents (0755), renders `document` with
// RenderManifest and puts the text at ManifestPath() with WriteFile: a new
// file gets 0644, a replaced one keeps its permission bits, and a failed
// write leaves what was there as it was. Returns nothing once the file is
// written, else the step that failed and its error; the steps after it are
// not taken.
[[nodiscard]] std::optional<ManifestWriteFailure> WriteManifestFile(const nlohmann::json& document);

} // namespace tessellon::image
