/*
 * Turns a container image reference and the build flags into an OSBuild manifest and its JSON
 * text. manifestFromCommand gathers flags and configuration, prepares the container root, gets a
 * solver from it and hands a ManifestConfig to makeManifest. That function starts from a fixed
 * template, takes the package names for the image type from YAML definitions or built-in defaults,
 * has the solver resolve them and puts the result into the template's build pipeline.
 * RenderManifest is a separate step that writes a finished document as indented text.
 */
#include "image.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "cli/command.h"
#include "container/container.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <utility>

namespace tessellon::image {

namespace {

using nlohmann::json;

// One loopback device over disk.raw exposing the named partitions.
json loopbackDevice(const std::vector<std::string>& names) {
  // The two ranges join up: boot ends at 1048576 + 268435456 = 269484032, which is where root
  // starts, so a change to the start or size of boot has to move root too. The partition table in
  // manifestTemplate repeats the sizes and has to change with them.
  const json layout = {
      {"boot", {{"start", 1048576}, {"size", 268435456}}},
      {"root", {{"start", 269484032}, {"size", 0}}},
  };
  json partitions = json::object();
  for (const std::string& name : names) partitions[name] = layout.at(name);
  return {
      {"type", "org.osbuild.loopback"},
      {"options", {{"filename", "disk.raw"}, {"partscan", true}, {"partitions", partitions}}},
  };
}

json gptPartition(const char* typeGuid, std::int64_t size) {
  return {{"type", typeGuid}, {"size", size}, {"uuid", typeGuid}};
}

// Writes a string the way the manifest's readers expect: standard JSON
// escapes plus "<", ">" and "&" as \u escapes; a byte that is not valid
// UTF-8 becomes \ufffd, so the file is always valid JSON.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += static_cast<char>(byte);
        }
      }
      ++i;
      continue;
    }
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, i, length);
    // The length tells a bad byte from a real U+FFFD in the text, which takes three bytes in UTF-8
    // and is copied unchanged.
    if (c == 0xfffd && length == 1) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

// Appends one value and calls itself for members and elements; `depth` counts the enclosing
// levels, at two spaces each. From depth 0, {"a":[1]} puts "a" after two spaces and 1 after four,
// and the closing brackets stand on lines of their own, "]" after two spaces and "}" after none.
// After an error `out` holds a partial text, which the caller has to discard.
Error appendValue(std::string& out, const json& value, int depth) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
  case json::value_t::object: {
    if (value.empty()) {
      out += "{}";
      return {};
    }
    out += '{';
    bool first = true;
    // The object type keeps its members sorted by key in byte order.
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      appendString(out, key);
      out += ": ";
      if (Error err = appendValue(out, member, depth + 1)) return err;
    }
    newline(depth);
    out += '}';
    return {};
  }
  case json::value_t::array: {
    if (value.empty()) {
      out += "[]";
      return {};
    }
    out += '[';
    bool first = true;
    for (const json& element : value) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      if (Error err = appendValue(out, element, depth + 1)) return err;
    }
    newline(depth);
    out += ']';
    return {};
  }
  case json::value_t::string:
    appendString(out, value.get_ref<const std::string&>());
    return {};
  case json::value_t::boolean:
    out += value.get<bool>() ? "true" : "false";
    return {};
  case json::value_t::number_integer:
    out += std::to_string(value.get<std::int64_t>());
    return {};
  // Signed and unsigned numbers are read through their own types, since a value above the int64
  // maximum would not survive the signed path.
  case json::value_t::number_unsigned:
    out += std::to_string(value.get<std::uint64_t>());
    return {};
  case json::value_t::number_float: {
    const double number = value.get<double>();
    // JSON has no NaN or infinity, and dump() would write null for them, so they are refused
    // before it is called.
    if (!std::isfinite(number)) return Errorf("json: unsupported value: {}", number);
    out += value.dump();
    return {};
  }
  case json::value_t::null:
    out += "null";
    return {};
  case json::value_t::binary:
  case json::value_t::discarded:
    break;
  }
  return NewError("json: unsupported value type");
}

// Decodes one list item of "packages"; a null item reads as an empty name.
std::string packageName(const YAML::Node& item) {
  if (item.IsNull()) return "";
  if (!item.IsScalar()) {
    // Caught in loadPackagesFromFile, which turns it into a parse error for the whole file.
    throw YAML::TypedBadConversion<std::string>(item.Mark());
  }
  return item.Scalar();
}

// Runs Stop on every way out of the assembly once the root exists.
class StopOnExit {
public:
  explicit StopOnExit(const container::PodmanContainer& root) : root_(root) {}
  // Not copyable, because a copy would stop the same root a second time.
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { root_.Stop(); }

private:
  const container::PodmanContainer& root_;
};

} // namespace

// A look-up that fails reads as an empty string, so the caller treats it just like a flag with an
// empty value.
std::string textFlag(const cli::Command& cmd, std::string_view name) {
  Result<std::string> value = cmd.Flags().GetString(name);
  return value ? std::move(value).value() : std::string();
}

std::vector<std::string> listFlag(const cli::Command& cmd, std::string_view name) {
  Result<std::vector<std::string>> value = cmd.Flags().GetStringArray(name);
  return value ? std::move(value).value() : std::vector<std::string>();
}

std::vector<std::string> defaultPackages() { return {"base-files", "systemd", "linux-image-amd64"}; }

// Only the first image type picks the packages. The directories are tried in order and the first
// file that yields a list wins; lists are not merged. With no type at all the defaults come back
// silently, while a search that finds nothing warns first, so neither case is an error to the
// caller.
Result<std::vector<std::string>> ManifestConfig::loadPackageDefinitions() const {
  if (ImageTypes.empty()) return defaultPackages();
  const std::string& imageType = ImageTypes.front();
  for (const std::string& dir : DistroDefPaths) {
    // A file that is missing, malformed or lacks the type only moves the
    // search on; its reason is not reported.
    Result<std::vector<std::string>> packages =
        loadPackagesFromFile(fmt::format("{}/debian-trixie.yaml", dir), imageType);
    if (packages) return packages;
  }
  log::Warnf("Could not load package definitions for {}, using defaults", imageType);
  return defaultPackages();
}

// The whole file is decoded before the type is looked up, so a malformed entry for some other type
// fails the file as well.
Result<std::vector<std::string>> ManifestConfig::loadPackagesFromFile(const std::string& fileName,
                                                                      const std::string& imageType) const {
  Result<std::string> content = ReadFile(fileName);
  if (!content) return Wrap(content.error(), fmt::format("cannot read package definition file {}", fileName));

  std::map<std::string, std::vector<std::string>> definitions;
  try {
    const YAML::Node root = YAML::Load(*content);
    if (!root.IsNull() && !root.IsMap()) {
      throw YAML::TypedBadConversion<std::map<std::string, YAML::Node>>(root.Mark());
    }
    for (const auto& entry : root) {
      // Indexing creates the entry before its contents are checked. A type with a null definition
      // or without "packages" is therefore found later with an empty list, and that list ends the
      // search in loadPackageDefinitions.
      std::vector<std::string>& packages = definitions[entry.first.as<std::string>()];
      const YAML::Node& definition = entry.second;
      if (definition.IsNull()) continue;
      if (!definition.IsMap()) throw YAML::TypedBadConversion<std::map<std::string, YAML::Node>>(definition.Mark());
      const YAML::Node list = definition["packages"];
      // The missing key is tested first: IsNull throws on the invalid node that a const look-up
      // returns for it.
      if (!list || list.IsNull()) continue;
      if (!list.IsSequence()) throw YAML::TypedBadConversion<std::vector<std::string>>(list.Mark());
      for (const YAML::Node& item : list) packages.push_back(packageName(item));
    }
  } catch (const YAML::Exception& e) {
    return Wrap(NewError(e.what()), fmt::format("cannot parse package definition file {}", fileName));
  }

  const auto found = definitions.find(imageType);
  if (found == definitions.end()) return Errorf("no package definition found for image type {}", imageType);
  return found->second;
}

// Holds the fixed part of a manifest. The image stages are ordered by need: the file systems go
// onto the partitions, and the boot loader goes onto the file systems. The default packages in the
// APT stage just fill the slot that makeManifest overwrites with the solver's result.
json manifestTemplate() {
  json aptStage = {
      {"type", "org.osbuild.apt"},
      {"options", {{"packages", defaultPackages()}}},
  };
  json partitionTable = {
      {"type", "org.osbuild.sfdisk"},
      {"options",
       {{"label", "gpt"},
        {"partitions", json::array({gptPartition("21686148-6449-6E6F-744E-656564454649", 1048576),
                                    gptPartition("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 268435456),
                                    gptPartition("0FC63DAF-8483-4772-8E79-3D69D8477DE4", 0)})}}},
  };
  json bootFs = {
      {"type", "org.osbuild.mkfs.ext4"},
      {"options", {{"label", "boot"}}},
      {"devices", {{"device", loopbackDevice({"boot"})}}},
  };
  json rootFs = {
      {"type", "org.osbuild.mkfs.ext4"},
      {"options", {{"label", "root"}}},
      {"devices", {{"device", loopbackDevice({"root"})}}},
  };
  json bootloader = {
      {"type", "org.osbuild.grub2.install"},
      {"options", {{"rootfs", "ext4"}, {"bootfs", "ext4"}}},
      {"devices", {{"device", loopbackDevice({"boot", "root"})}}},
  };
  return {
      {"version", "2"},
      {"pipelines",
       json::array({
           {{"name", "build"}, {"runner", "org.osbuild.linux"}, {"stages", json::array({aptStage})}},
           {{"name", "image"},
            {"runner", "org.osbuild.linux"},
            {"stages", json::array({partitionTable, bootFs, rootFs, bootloader})}},
       })},
  };
}

Result<Manifest> makeManifest(const ManifestConfig& c, const apt::Solver& solver) {
  log::Debugf("Creating manifest for architecture: {}", c.Architecture);
  json document = manifestTemplate();

  Result<std::vector<std::string>> packages = c.loadPackageDefinitions();
  if (!packages) return Wrap(packages.error(), "cannot load package definitions");

  Result<apt::DepsolveResult> resolved = solver.Depsolve(*packages);
  if (!resolved) return Wrap(resolved.error(), "cannot depsolve packages");

  PipelineRepos repos;
  // The key is the name of the pipeline whose package list is replaced below; the two have to stay
  // the same.
  repos["build"] = resolved->Repos;

  // Replace the APT stage's list of the first pipeline named "build".
  for (json& pipeline : document["pipelines"]) {
    const auto name = pipeline.find("name");
    if (name == pipeline.end() || !name->is_string() || name->get_ref<const std::string&>() != "build") continue;
    const auto stages = pipeline.find("stages");
    if (stages != pipeline.end() && stages->is_array() && !stages->empty() && stages->front().is_object()) {
      const auto options = stages->front().find("options");
      if (options != stages->front().end() && options->is_object()) {
        // Starts from an explicit array because a default json value is null, and an empty package
        // result would then be rendered as null, not as [].
        json names = json::array();
        for (const apt::PackageSpec& package : resolved->Packages) names.push_back(package.Name);
        (*options)["packages"] = std::move(names);
      }
    }
    break;
  }
  return Manifest{std::move(document), std::move(repos)};
}

Result<std::string> RenderManifest(const json& document) {
  std::string text;
  if (Error err = appendValue(text, document, 0)) return err;
  return text;
}

std::string manifestPath() { return fmt::format("{}/manifest.json", kOutputDir); }

Result<Manifest> manifestFromCommand(const cli::Command& cmd, const std::vector<std::string>& args,
                                     ConfigPolicy policy) {
  if (args.size() != 1) return NewError("expected exactly one argument (container image reference)");
  const std::string& imgref = args.front();
  log::Debugf("Processing container image: {}", imgref);

  const std::string configPath = textFlag(cmd, "config");
  std::vector<std::string> imageTypes = listFlag(cmd, "type");
  const std::string aptCacheFlag = textFlag(cmd, "aptcache");
  const std::string targetArch = textFlag(cmd, "target-arch");
  const std::string rootfs = textFlag(cmd, "rootfs");
  const std::string buildContainer = textFlag(cmd, "build-container");
  std::vector<std::string> distroDefPaths = listFlag(cmd, "distro-def-path");
  Result<bool> librepo = cmd.Flags().GetBool("librepo");

  // Loaded before the container is created, so a required configuration that fails to load returns
  // with nothing to stop.
  std::optional<config::Config> cfg;
  if (Result<config::Config> loaded = config::LoadConfig(configPath)) {
    cfg = std::move(loaded).value();
  } else if (policy == ConfigPolicy::kRequired) {
    return Wrap(loaded.error(), "cannot load configuration");
  } else {
    log::Warnf("Could not load configuration: {}, using defaults", loaded.error().Message());
  }

  if (imageTypes.empty()) imageTypes = {"qcow2"};
  if (distroDefPaths.empty()) distroDefPaths = {"./data/defs"};

  Result<container::PodmanContainer> root = container::New(imgref);
  if (!root) return Wrap(root.error(), "cannot create container");
  // Locals are destroyed in reverse order: the solver goes first, then this guard calls Stop, then
  // `root` itself goes. Declaring the guard any later would let a failed InitAPT or solver return
  // without a Stop.
  const StopOnExit stop(*root);

  if (Error err = root->InitAPT()) return Wrap(err, "cannot initialize APT");

  const std::string aptCache = aptCacheFlag.empty() ? "/aptcache" : aptCacheFlag;
  const std::string arch = targetArch.empty() ? "amd64" : targetArch;
  Result<apt::Solver> solver = root->NewContainerSolver(aptCache, arch);
  if (!solver) return Wrap(solver.error(), "cannot create solver");

  ManifestConfig request;
  request.Architecture = arch;
  // The multiplier is used as written, without a range check.
  request.RootfsMinsize = cfg ? static_cast<std::uint64_t>(cfg->GetContainerSizeMultiplier()) * kContainerSizeUnit
                              : kDefaultRootfsMinsize;
  // The configuration is moved only after the size has been computed from it. A multiplier of 3
  // gives 3 * 10737418240 = 32212254720 bytes; without a configuration the minimum is 21474836480,
  // the same as for a multiplier of 2.
  request.Config = std::move(cfg);
  request.ImageTypes = std::move(imageTypes);
  request.Imgref = imgref;
  request.BuildImgref = buildContainer;
  request.DistroDefPaths = std::move(distroDefPaths);
  request.RootFSType = rootfs.empty() ? "ext4" : rootfs;
  request.UseLibrepo = librepo ? *librepo : false;

  Result<Manifest> manifest = makeManifest(request, *solver);
  if (!manifest) return Wrap(manifest.error(), "cannot generate manifest");
  return manifest;
}

} // namespace tessellon::image
