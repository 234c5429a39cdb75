// Loading, decoding and validating registry.yaml, and the search for it.

#include "config/config.h"

#include "base/paths.h"
#include "base/yaml.h"

#include <fmt/format.h>

#include <string_view>

namespace tessellon::config {

namespace {

using yaml::Bool;
using yaml::DecodeBool;
using yaml::DecodeInteger;
using yaml::DecodeRecord;
using yaml::DecodeString;
using yaml::Int;
using yaml::MapOf;
using yaml::Record;
using yaml::Str;
using yaml::StrList;

// Handed to MapOf in decodeConfig, which uses it for the entries of the "registries" map. That
// base_url and namespace are filled in is checked later, by Validate.
Error decodeRegistry(const YAML::Node& node, RegistryConfig& out) {
  return DecodeRecord(node, {
                                Str("base_url", out.BaseURL),
                                Str("namespace", out.Namespace),
                                Bool("auth_required", out.AuthRequired),
                                Str("description", out.Description),
                            });
}

// The nesting of the records follows the nesting of the structs in config.h, and each entry pairs
// a key of the file with the member it fills. A new setting therefore needs both a member there
// and an entry here.
Error decodeConfig(const YAML::Node& root, Config& out) {
  return DecodeRecord(
      root, {
                MapOf<RegistryConfig>("registries", out.Registries, decodeRegistry),
                Str("active_registry", out.ActiveRegistry),
                Record("containers", {Str("bootc_base", out.Containers.BootcBase),
                                      Str("bootc_builder", out.Containers.BootcBuilder)}),
                Record("versions", {MapOf<std::string>("debian", out.Versions.Debian, DecodeString)}),
                Record("defaults",
                       {Str("debian_version", out.Defaults.DebianVersion),
                        StrList("image_types", out.Defaults.ImageTypes), Str("output_dir", out.Defaults.OutputDir),
                        Str("rootfs_type", out.Defaults.RootfsType), Str("architecture", out.Defaults.Architecture)}),
                Record("build", {Int("container_size_multiplier", out.Build.ContainerSizeMultiplier),
                                 Int("min_rootfs_size_gb", out.Build.MinRootfsSizeGB),
                                 StrList("default_kernel_options", out.Build.DefaultKernelOptions),
                                 MapOf<bool>("experimental_features", out.Build.ExperimentalFeatures, DecodeBool)}),
                Record("repositories", {MapOf<std::string>("debian", out.Repositories.Debian, DecodeString),
                                        Record("vestrel", {Str("base_url", out.Repositories.Vestrel.BaseURL),
                                                           StrList("components", out.Repositories.Vestrel.Components)}),
                                        MapOf<std::int64_t>("priorities", out.Repositories.Priorities, DecodeInteger)}),
                Record("cloud", {Record("aws", {Str("default_region", out.Cloud.AWS.DefaultRegion),
                                                Str("bucket_template", out.Cloud.AWS.BucketTemplate)})}),
                Record("logging", {Str("level", out.Logging.Level), Str("format", out.Logging.Format),
                                   Bool("verbose", out.Logging.Verbose)}),
                Record("security",
                       {Bool("require_https", out.Security.RequireHTTPS), Bool("verify_tls", out.Security.VerifyTLS),
                        Bool("allow_insecure", out.Security.AllowInsecure)}),
            });
}

// Parses and decodes a whole document; nothing thrown gets past it.
Result<Config> decode(const std::string& text) {
  // Filled in place through the lambda's reference and returned only on success, so a half-decoded
  // configuration never reaches the caller.
  Config config;
  if (Error err = yaml::DecodeDocument(text, [&](const YAML::Node& root) { return decodeConfig(root, config); })) {
    return err;
  }
  return config;
}

} // namespace

// Checks run in a fixed order and stop at the first failure. With active_registry "prod" and only
// "dev" under registries, the result is "active registry 'prod' not found in registries", whatever
// else is missing.
Error Config::Validate() const {
  if (ActiveRegistry.empty()) return NewError("active_registry is required");
  if (Registries.find(ActiveRegistry) == Registries.end()) {
    return Errorf("active registry '{}' not found in registries", ActiveRegistry);
  }
  // Covers every registry, not just the active one, so an incomplete entry that is not in use
  // still fails the load. The map iterates in name order, which decides the one reported first.
  for (const auto& [name, registry] : Registries) {
    if (registry.BaseURL.empty()) return Errorf("registry '{}' missing base_url", name);
    if (registry.Namespace.empty()) return Errorf("registry '{}' missing namespace", name);
  }
  if (Containers.BootcBase.empty()) return NewError("bootc_base container template is required");
  if (Containers.BootcBuilder.empty()) return NewError("bootc_builder container template is required");
  // One mapping is enough; its key and value are not looked at.
  if (Versions.Debian.empty()) return NewError("debian version mappings are required");
  return {};
}

// Cannot fail on a configuration that passed Validate and was not changed since, as that made the
// same lookup.
Result<RegistryConfig> Config::GetActiveRegistry() const {
  const auto it = Registries.find(ActiveRegistry);
  if (it == Registries.end()) return Errorf("active registry '{}' not found", ActiveRegistry);
  return it->second;
}

// Validate puts no bounds on this number, so callers must be ready for 0 or a negative one.
std::int64_t Config::GetContainerSizeMultiplier() const { return Build.ContainerSizeMultiplier; }

std::string findConfigFile() {
  for (std::string_view candidate : kSearchPath) {
    std::string path(candidate);
    // The file system does not know "~/", so it is replaced here: with home /home/u, the candidate
    // becomes /home/u/.config/tessellon/registry.yaml.
    if (candidate.size() >= 2 && candidate.substr(0, 2) == "~/") {
      Result<std::string> home = HomeDir();
      // Without a home directory only this candidate drops out; the one under /etc is still tried.
      if (!home) continue;
      path = JoinPath(*home, candidate.substr(2));
    }
    // Existence alone decides. A file that exists but cannot be read or parsed still wins, and
    // LoadConfig then fails instead of trying the next candidate.
    if (Stat(path).ok()) return path;
  }
  return {};
}

Result<Config> LoadConfig(const std::string& path) {
  // A given path is used as written: no "~/" replacement, and no fallback to the search when it
  // does not exist.
  const std::string file = path.empty() ? findConfigFile() : path;
  // Only reached when the search found nothing, since a given path is not empty.
  if (file.empty()) return NewError("no configuration file found");

  Result<std::string> text = yaml::ReadDocument(file);
  if (!text) return Wrap(text.error(), fmt::format("failed to read config file {}", file));

  Result<Config> config = decode(*text);
  if (!config) return Wrap(config.error(), fmt::format("failed to parse config file {}", file));

  // Comes last because it needs the decoded fields; callers thus only get a configuration that
  // passed every check.
  if (Error err = config->Validate()) return Wrap(err, "invalid configuration");
  return config;
}

} // namespace tessellon::config
