#pragma once

// The APT solver: its records, its generated configuration and the
// resolution through apt-cache with its placeholder fallback.

#include "apt/cache_lock.h"

#include "base/error.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::apt {

// The resolution's records. The quoted name after a field is its key in the
// records' JSON form, in which "components", "priority", "version" and
// "arch" are left out when empty or zero; nothing writes or reads the records
// as JSON (the manifest takes only the package names), so no code for that
// form exists.

// One APT repository. Only BaseURL and Components reach the generated files.
struct RepoConfig {
  std::string BaseURL;                 // "baseurl"
  std::vector<std::string> Components; // "components": the suite, then component names
  std::string Arch;                    // "arch"
  std::int64_t Priority = 0;           // "priority"

  bool operator==(const RepoConfig&) const = default;
};

// One resolved package.
struct PackageSpec {
  std::string Name;    // "name"
  std::string Version; // "version": empty when unknown, "1.0.0" from the mock resolution
  std::string Arch;    // "arch": always the solver's architecture

  bool operator==(const PackageSpec&) const = default;
};

// The outcome of one resolution.
struct DepsolveResult {
  std::vector<PackageSpec> Packages; // "packages"
  std::vector<RepoConfig> Repos;     // "repos": the solver's repositories, in order
};

// Resolves package names through apt-cache under an APT configuration of its
// own, written into its cache directory; falls back to the placeholder
// resolution when that fails.
class Solver {
public:
  // Resolves the names: the real resolution, or, when it fails, one warning
  // and the mock resolution. Never fails in practice; callers still check.
  [[nodiscard]] Result<DepsolveResult> Depsolve(const std::vector<std::string>& packages) const;

  // The steps of Depsolve, public for tests.
  [[nodiscard]] Result<DepsolveResult> realDepsolve(const std::vector<std::string>& packages) const;
  [[nodiscard]] DepsolveResult mockDepsolve(const std::vector<std::string>& packages) const;
  // Writes sources.list, then apt.conf, into the cache directory, opened as
  // the trust rule of OpenTrustedDirectory allows; returns the path of
  // apt.conf.
  [[nodiscard]] Result<std::string> createAptConf() const;
  // The version of one name from its own `apt-cache show` run: the first
  // line that begins with "Version:", trimmed. Fails with the run's cause or
  // "version not found for package NAME".
  [[nodiscard]] Result<std::string> getPackageVersion(const std::string& name, const std::string& aptConf) const;
  // The version of each name, in order, exactly as getPackageVersion gives
  // it, from as few runs as the argument bound allows: names that look like
  // Debian package names are asked together, and each name such a run does
  // not answer gets its own getPackageVersion.
  [[nodiscard]] std::vector<Result<std::string>> getPackageVersions(const std::vector<std::string>& names,
                                                                    const std::string& aptConf) const;

  [[nodiscard]] const std::string& cacheRoot() const { return cacheRoot_; }
  [[nodiscard]] const std::string& arch() const { return arch_; }
  [[nodiscard]] const std::vector<RepoConfig>& repos() const { return repos_; }

  // For tests: how long a resolution waits for the cache directory's lock
  // (kCacheLockWait unless set).
  void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

private:
  // The cache directory, refused unless only this user and root could
  // change it: "cannot use APT cache directory DIR: CAUSE".
  [[nodiscard]] Result<Fd> openCacheDirectory() const;
  [[nodiscard]] Result<std::string> createAptConfAt(const Fd& dir) const;

  friend Result<Solver> NewSolver(std::string cacheDir, std::string arch, std::vector<RepoConfig> repos);
  Solver(std::string cacheRoot, std::string arch, std::vector<RepoConfig> repos)
      : cacheRoot_(std::move(cacheRoot)), arch_(std::move(arch)), repos_(std::move(repos)) {}

  std::string cacheRoot_;
  std::string arch_;
  std::vector<RepoConfig> repos_;
  std::chrono::milliseconds lockWait_ = kCacheLockWait;
};

// Creates the cache directory with its parents and returns a solver on it.
// Fails with "cannot create cache directory DIR: CAUSE", or when the architecture
// or the directory could break out of the generated files' quoting or
// options.
[[nodiscard]] Result<Solver> NewSolver(std::string cacheDir, std::string arch, std::vector<RepoConfig> repos);

} // namespace tessellon::apt
