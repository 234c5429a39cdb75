#include "config/config.h"

#include "base/fs.h"
#include "base/text.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::config {

namespace {

// The search path, first match wins.
constexpr std::string_view kCandidates[] = {
    "./.config/registry.yaml",
    "./registry.yaml",
    "~/.config/tessellon/registry.yaml",
    "/etc/tessellon/registry.yaml",
};

// "line L, column C: " for a node, with 1-based numbers; empty when the node
// carries no position.
std::string Position(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
}

// How a node reads in a decoding error: the scalar's text quoted, or the
// kind of collection.
std::string Describe(const YAML::Node& node) {
  switch (node.Type()) {
  case YAML::NodeType::Scalar: return Quote(node.Scalar());
  case YAML::NodeType::Sequence: return "a sequence";
  case YAML::NodeType::Map: return "a mapping";
  default: return "an undefined value";
  }
}

Error CannotDecode(const YAML::Node& node, std::string_view target) {
  return Errorf("{}cannot decode {} as {}", Position(node.Mark()), Describe(node), target);
}

// A quoted scalar (or one tagged as a string) is text even when it spells a
// number or a boolean.
bool IsText(const YAML::Node& node) { return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str"; }

Error DecodeString(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) {
    out.clear();
    return {};
  }
  if (!node.IsScalar()) return CannotDecode(node, "a string");
  out = node.Scalar();
  return {};
}

// Signed 64-bit integers in decimal, 0x hexadecimal or 0o octal notation.
// Leading zeros stay decimal: "010" is ten.
bool ParseInteger(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    base = text[1] == 'x' ? 16 : 8;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return false;
    out = magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

Error DecodeInteger(const YAML::Node& node, std::int64_t& out) {
  if (node.IsNull()) {
    out = 0;
    return {};
  }
  if (!node.IsScalar() || IsText(node) || !ParseInteger(node.Scalar(), out)) {
    return CannotDecode(node, "an integer");
  }
  return {};
}

Error DecodeBool(const YAML::Node& node, bool& out) {
  if (node.IsNull()) {
    out = false;
    return {};
  }
  if (!node.IsScalar() || IsText(node) || !YAML::convert<bool>::decode(node, out)) {
    return CannotDecode(node, "a boolean");
  }
  return {};
}

template <class T> using Decoder = std::function<Error(const YAML::Node&, T&)>;

template <class T> Error DecodeList(const YAML::Node& node, std::vector<T>& out, const Decoder<T>& decode) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsSequence()) return CannotDecode(node, "a sequence");
  for (const YAML::Node& item : node) {
    T value{};
    if (Error err = decode(item, value)) return err;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T>
Error DecodeMap(const YAML::Node& node, std::map<std::string, T>& out, const Decoder<T>& decode) {
  out.clear();
  if (node.IsNull()) return {};
  if (!node.IsMap()) return CannotDecode(node, "a mapping");
  for (const auto& entry : node) {
    std::string key;
    if (Error err = DecodeString(entry.first, key)) return err;
    T value{};
    if (Error err = decode(entry.second, value)) return err;
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return {};
}

// One known key of a record and how to decode its value.
struct Field {
  std::string_view key;
  std::function<Error(const YAML::Node&)> decode;
};

// Decodes the known keys of a mapping; unknown keys are ignored and a later
// duplicate wins.
Error DecodeRecord(const YAML::Node& node, const std::vector<Field>& fields) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return CannotDecode(node, "a mapping");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    for (const Field& field : fields) {
      if (field.key != key) continue;
      if (Error err = field.decode(entry.second)) return err;
      break;
    }
  }
  return {};
}

// Binds a field of a record to its decoder.
Field Str(std::string_view key, std::string& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeString(n, out); }};
}
Field Int(std::string_view key, std::int64_t& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeInteger(n, out); }};
}
Field Bool(std::string_view key, bool& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeBool(n, out); }};
}
Field StrList(std::string_view key, std::vector<std::string>& out) {
  return {key, [&out](const YAML::Node& n) { return DecodeList<std::string>(n, out, DecodeString); }};
}
template <class T>
Field MapOf(std::string_view key, std::map<std::string, T>& out, Error (*decode)(const YAML::Node&, T&)) {
  return {key, [&out, decode](const YAML::Node& n) { return DecodeMap<T>(n, out, decode); }};
}
Field Record(std::string_view key, std::vector<Field> fields) {
  return {key, [fields = std::move(fields)](const YAML::Node& n) { return DecodeRecord(n, fields); }};
}

Error DecodeRegistry(const YAML::Node& node, RegistryConfig& out) {
  return DecodeRecord(node, {
                                Str("base_url", out.BaseURL),
                                Str("namespace", out.Namespace),
                                Bool("auth_required", out.AuthRequired),
                                Str("description", out.Description),
                            });
}

Error DecodeConfig(const YAML::Node& root, Config& out) {
  return DecodeRecord(
      root, {
                MapOf<RegistryConfig>("registries", out.Registries, DecodeRegistry),
                Str("active_registry", out.ActiveRegistry),
                Record("containers", {Str("bootc_base", out.Containers.BootcBase),
                                      Str("bootc_builder", out.Containers.BootcBuilder)}),
                Record("versions", {MapOf<std::string>("debian", out.Versions.Debian, DecodeString)}),
                Record("defaults", {Str("debian_version", out.Defaults.DebianVersion),
                                    StrList("image_types", out.Defaults.ImageTypes),
                                    Str("output_dir", out.Defaults.OutputDir),
                                    Str("rootfs_type", out.Defaults.RootfsType),
                                    Str("architecture", out.Defaults.Architecture)}),
                Record("build", {Int("container_size_multiplier", out.Build.ContainerSizeMultiplier),
                                 Int("min_rootfs_size_gb", out.Build.MinRootfsSizeGB),
                                 StrList("default_kernel_options", out.Build.DefaultKernelOptions),
                                 MapOf<bool>("experimental_features", out.Build.ExperimentalFeatures, DecodeBool)}),
                Record("repositories",
                       {MapOf<std::string>("debian", out.Repositories.Debian, DecodeString),
                        Record("vestrel", {Str("base_url", out.Repositories.Vestrel.BaseURL),
                                           StrList("components", out.Repositories.Vestrel.Components)}),
                        MapOf<std::int64_t>("priorities", out.Repositories.Priorities, DecodeInteger)}),
                Record("cloud", {Record("aws", {Str("default_region", out.Cloud.AWS.DefaultRegion),
                                                Str("bucket_template", out.Cloud.AWS.BucketTemplate)})}),
                Record("logging", {Str("level", out.Logging.Level), Str("format", out.Logging.Format),
                                   Bool("verbose", out.Logging.Verbose)}),
                Record("security", {Bool("require_https", out.Security.RequireHTTPS),
                                    Bool("verify_tls", out.Security.VerifyTLS),
                                    Bool("allow_insecure", out.Security.AllowInsecure)}),
            });
}

// Parses and decodes a whole document; yaml-cpp's exceptions stop here.
Result<Config> Decode(const std::string& text) {
  Config config;
  try {
    const YAML::Node root = YAML::Load(text);
    if (Error err = DecodeConfig(root, config)) return err;
  } catch (const YAML::Exception& e) {
    return NewError(Position(e.mark) + e.msg);
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  return config;
}

} // namespace

Error Config::Validate() const {
  if (ActiveRegistry.empty()) return NewError("active_registry is required");
  if (Registries.find(ActiveRegistry) == Registries.end()) {
    return Errorf("active registry '{}' not found in registries", ActiveRegistry);
  }
  for (const auto& [name, registry] : Registries) {
    if (registry.BaseURL.empty()) return Errorf("registry '{}' missing base_url", name);
    if (registry.Namespace.empty()) return Errorf("registry '{}' missing namespace", name);
  }
  if (Containers.BootcBase.empty()) return NewError("bootc_base container template is required");
  if (Containers.BootcBuilder.empty()) return NewError("bootc_builder container template is required");
  if (Versions.Debian.empty()) return NewError("debian version mappings are required");
  return {};
}

Result<RegistryConfig> Config::GetActiveRegistry() const {
  const auto it = Registries.find(ActiveRegistry);
  if (it == Registries.end()) return Errorf("active registry '{}' not found", ActiveRegistry);
  return it->second;
}

std::int64_t Config::GetContainerSizeMultiplier() const { return Build.ContainerSizeMultiplier; }

std::string findConfigFile() {
  for (std::string_view candidate : kCandidates) {
    std::string path(candidate);
    if (candidate.size() >= 2 && candidate.substr(0, 2) == "~/") {
      Result<std::string> home = HomeDir();
      if (!home) continue;
      path = JoinPath(*home, candidate.substr(2));
    }
    if (Stat(path).ok()) return path;
  }
  return {};
}

Result<Config> LoadConfig(const std::string& path) {
  const std::string file = path.empty() ? findConfigFile() : path;
  if (file.empty()) return NewError("no configuration file found");

  Result<std::string> text = ReadFile(file);
  if (!text) return Wrap(text.error(), fmt::format("failed to read config file {}", file));

  Result<Config> config = Decode(*text);
  if (!config) return Wrap(config.error(), fmt::format("failed to parse config file {}", file));

  if (Error err = config->Validate()) return Wrap(err, "invalid configuration");
  return config;
}

} // namespace tessellon::config
