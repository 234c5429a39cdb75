/*
 * Turns the solver's records into JSON objects, replacing whatever the target held; the result
 * overload fills its arrays by having each push_back convert one element through the package or
 * repository overload.
 */
#include "apt/records_json.h"

namespace tessellon::apt {

void to_json(nlohmann::json& out, const RepoConfig& repo) {
  out = nlohmann::json::object();
  out["baseurl"] = repo.BaseURL;
  if (!repo.Components.empty()) out["components"] = repo.Components;
  if (!repo.Arch.empty()) out["arch"] = repo.Arch;
  // Zero doubles as unset, so output for an explicit 0 looks the same as for no priority; negative
  // values are written.
  if (repo.Priority != 0) out["priority"] = repo.Priority;
}

void to_json(nlohmann::json& out, const PackageSpec& package) {
  out = nlohmann::json::object();
  out["name"] = package.Name;
  if (!package.Version.empty()) out["version"] = package.Version;
  if (!package.Arch.empty()) out["arch"] = package.Arch;
}

void to_json(nlohmann::json& out, const DepsolveResult& result) {
  // Empty lists still appear, as [] rather than null.
  out = nlohmann::json::object();
  out["packages"] = nlohmann::json::array();
  for (const PackageSpec& package : result.Packages) out["packages"].push_back(package);
  out["repos"] = nlohmann::json::array();
  for (const RepoConfig& repo : result.Repos) out["repos"].push_back(repo);
}

} // namespace tessellon::apt
