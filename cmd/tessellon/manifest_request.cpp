// The manifest request assembly: configuration, definitions, container root
// and resolution.

#include "manifest_request.h"

#include "base/log.h"
#include "cli/command.h"
#include "config/build_values.h"
#include "config/config.h"
#include "container/container.h"

#include <optional>
#include <utility>

namespace tessellon::image {

namespace {

// Runs Stop on every way out of the assembly once the root exists.
class StopOnExit {
public:
  // Keeps a reference and owns nothing, so the container has to outlive the guard.
  explicit StopOnExit(const container::PodmanContainer& root) : root_(root) {}
  // A copy would call Stop a second time on the same container.
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { root_.Stop(); }

private:
  const container::PodmanContainer& root_;
};

// The value of a flag, or `fallback` when it is empty.
std::string orDefault(std::string value, std::string_view fallback) {
  // The value is taken by copy so that a non-empty one can be moved out again.
  return value.empty() ? std::string(fallback) : std::move(value);
}
std::vector<std::string> orDefault(std::vector<std::string> values, std::string_view fallback) {
  // An empty list becomes a list of one element, the fallback; a list with entries is returned
  // unchanged, without the fallback added.
  if (values.empty()) values.emplace_back(fallback);
  return values;
}

} // namespace

std::string TextFlag(const cli::Command& cmd, std::string_view name) {
  Result<std::string> value = cmd.Flags().GetString(name);
  return value ? std::move(value).value() : std::string();
}

std::vector<std::string> ListFlag(const cli::Command& cmd, std::string_view name) {
  Result<std::vector<std::string>> value = cmd.Flags().GetStringArray(name);
  return value ? std::move(value).value() : std::vector<std::string>();
}

Result<Manifest> manifestFromCommand(const cli::Command& cmd, const std::vector<std::string>& args,
                                     ConfigPolicy policy) {
  // Also protects args.front() below, which is undefined on an empty vector.
  if (args.size() != 1) return NewError("expected exactly one argument (container image reference)");
  const std::string& imgref = args.front();
  log::Debugf("Processing container image: {}", imgref);

  // Has no fallback here: an empty path goes to LoadConfig as it is. The build container below is
  // likewise passed on empty when not given.
  const std::string configPath = TextFlag(cmd, "config");
  std::vector<std::string> imageTypes = orDefault(ListFlag(cmd, "type"), config::kDefaultImageType);
  const std::string aptCache = orDefault(TextFlag(cmd, "aptcache"), config::kDefaultAptCache);
  const std::string arch = orDefault(TextFlag(cmd, "target-arch"), config::kDefaultArchitecture);
  const std::string rootfs = orDefault(TextFlag(cmd, "rootfs"), config::kDefaultRootfsType);
  const std::string buildContainer = TextFlag(cmd, "build-container");
  std::vector<std::string> distroDefPaths = orDefault(ListFlag(cmd, "distro-def-path"), config::kDefaultDistroDefPath);

  // Stays empty when loading fails under kOptional; the size computation below tests for that.
  std::optional<config::Config> cfg;
  if (Result<config::Config> loaded = config::LoadConfig(configPath)) {
    cfg = std::move(loaded).value();
  } else if (policy == ConfigPolicy::kRequired) {
    // Returns before the container is created, so there is nothing to stop yet.
    return Wrap(loaded.error(), "cannot load configuration");
  } else {
    log::Warnf("Could not load configuration: {}, using defaults", loaded.error().Message());
  }

  Result<container::PodmanContainer> root = container::New(imgref);
  if (!root) return Wrap(root.error(), "cannot create container");
  // Declared after root, so it is destroyed first and Stop still finds a live object. From here on
  // each early return stops the container.
  const StopOnExit stop(*root);

  if (Error err = root->InitAPT()) return Wrap(err, "cannot initialize APT");

  // Uses the same arch that goes into the request, so packages are resolved for the architecture
  // the manifest names.
  Result<apt::Solver> solver = root->NewContainerSolver(aptCache, arch);
  if (!solver) return Wrap(solver.error(), "cannot create solver");

  ManifestConfig request;
  // A multiplier of 3 gives a minimum root size of 3 * 10737418240 = 32212254720; without a
  // configuration it is 21474836480.
  request.Architecture = arch;
  // The multiplier is used as written, without a range check.
  request.RootfsMinsize =
      cfg ? static_cast<std::uint64_t>(cfg->GetContainerSizeMultiplier()) * kContainerSizeUnit : kDefaultRootfsMinsize;
  // Must follow the size computation, which still reads cfg; after this move its content is no
  // longer reliable.
  request.Config = std::move(cfg);
  request.ImageTypes = std::move(imageTypes);
  request.Imgref = imgref;
  request.BuildImgref = buildContainer;
  request.DistroDefPaths = std::move(distroDefPaths);
  request.RootFSType = rootfs;
  request.UseLibrepo = cmd.Flags().IsOn("librepo");

  // Runs while the container is still up: the guard calls Stop only after the return value has
  // been made.
  Result<Manifest> manifest = makeManifest(request, *solver);
  if (!manifest) return Wrap(manifest.error(), "cannot generate manifest");
  return manifest;
}

} // namespace tessellon::image
