#pragma once

#include "apt/solver.h"

#include <nlohmann/json.hpp>

namespace tessellon::apt {

// The JSON form of the solver's records, found by nlohmann::json through
// argument-dependent look-up. "version" and "arch" of a package, and
// "components", "arch" and "priority" of a repository, are left out when
// empty or zero; "name", "baseurl", "packages" and "repos" always appear.
void to_json(nlohmann::json& out, const RepoConfig& repo);
void to_json(nlohmann::json& out, const PackageSpec& package);
void to_json(nlohmann::json& out, const DepsolveResult& result);

} // namespace tessellon::apt
