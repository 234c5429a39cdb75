#pragma once

// registry.yaml: the configuration records, the search path, loading,
// validation and queries.

#include "base/error.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::config {

// One container registry of the "registries" map.
struct RegistryConfig {
  std::string BaseURL;       // "base_url"
  std::string Namespace;     // "namespace"
  bool AuthRequired = false; // "auth_required"
  std::string Description;   // "description"
};

struct ContainerTemplates {
  std::string BootcBase;    // "bootc_base"
  std::string BootcBuilder; // "bootc_builder"
};

struct VersionMappings {
  std::map<std::string, std::string> Debian; // "debian"
};

struct DefaultSettings {
  std::string DebianVersion;           // "debian_version"
  std::vector<std::string> ImageTypes; // "image_types"
  std::string OutputDir;               // "output_dir"
  std::string RootfsType;              // "rootfs_type"
  std::string Architecture;            // "architecture"
};

struct BuildSettings {
  std::int64_t ContainerSizeMultiplier = 0;         // "container_size_multiplier"
  std::int64_t MinRootfsSizeGB = 0;                 // "min_rootfs_size_gb"
  std::vector<std::string> DefaultKernelOptions;    // "default_kernel_options"
  std::map<std::string, bool> ExperimentalFeatures; // "experimental_features"
};

struct VestrelConfig {
  std::string BaseURL;                 // "base_url"
  std::vector<std::string> Components; // "components"
};

struct RepositoryConfig {
  std::map<std::string, std::string> Debian;      // "debian"
  VestrelConfig Vestrel;                          // "vestrel"
  std::map<std::string, std::int64_t> Priorities; // "priorities"
};

struct AWSConfig {
  std::string DefaultRegion;  // "default_region"
  std::string BucketTemplate; // "bucket_template"
};

struct CloudConfig {
  AWSConfig AWS; // "aws"
};

struct LoggingConfig {
  std::string Level;    // "level"
  std::string Format;   // "format"
  bool Verbose = false; // "verbose"
};

struct SecurityConfig {
  bool RequireHTTPS = false;  // "require_https"
  bool VerifyTLS = false;     // "verify_tls"
  bool AllowInsecure = false; // "allow_insecure"
};

// The content of registry.yaml; read-only once loaded.
struct Config {
  std::map<std::string, RegistryConfig> Registries; // "registries"
  std::string ActiveRegistry;                       // "active_registry"
  ContainerTemplates Containers;                    // "containers"
  VersionMappings Versions;                         // "versions"
  DefaultSettings Defaults;                         // "defaults"
  BuildSettings Build;                              // "build"
  RepositoryConfig Repositories;                    // "repositories"
  CloudConfig Cloud;                                // "cloud"
  LoggingConfig Logging;                            // "logging"
  SecurityConfig Security;                          // "security"

  // The first violated rule ("active_registry is required", ...), or no error.
  [[nodiscard]] Error Validate() const;
  // A copy of the active registry; fails with "active registry 'NAME' not found".
  [[nodiscard]] Result<RegistryConfig> GetActiveRegistry() const;
  // build.container_size_multiplier as written: 0 when absent.
  [[nodiscard]] std::int64_t GetContainerSizeMultiplier() const;
};

// Loads and validates the configuration at `path`, or at the first existing
// candidate of the search path when `path` is empty. Fails with "no
// configuration file found", "failed to read config file PATH: cause",
// "failed to parse config file PATH: cause" or "invalid configuration:
// cause"; whatever the YAML reader throws becomes the parse failure.
[[nodiscard]] Result<Config> LoadConfig(const std::string& path);

// The configuration search path, first match wins; "~/" stands for the home
// directory.
inline constexpr auto kSearchPath = std::to_array<std::string_view>({
    "./.config/registry.yaml",
    "./registry.yaml",
    "~/.config/tessellon/registry.yaml",
    "/etc/tessellon/registry.yaml",
});

// The first candidate of kSearchPath that exists, or "".
[[nodiscard]] std::string findConfigFile();

} // namespace tessellon::config
