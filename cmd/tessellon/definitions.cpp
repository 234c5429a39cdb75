// Reading the package definitions files.

#include "definitions.h"

#include "base/log.h"
#include "base/yaml.h"

#include <fmt/format.h>

#include <map>

namespace tessellon::image {

namespace {

// Image type name -> package names.
using Definitions = std::map<std::string, std::vector<std::string>>;

// An image type key as yaml-cpp spells it: an empty or "~" key is "null".
Error decodeImageType(const YAML::Node& key, std::string& out) {
  if (key.IsNull()) {
    out = "null";
    return {};
  }
  return yaml::DecodeString(key, out);
}

Error decodeDefinitions(const YAML::Node& root, Definitions& out) {
  if (root.IsNull()) return {};
  if (!root.IsMap()) return yaml::CannotDecode(root, "a mapping");
  for (const auto& entry : root) {
    std::string imageType;
    if (Error err = decodeImageType(entry.first, imageType)) return err;
    // YAML forbids a repeated key; an image type repeated, also through an
    // alias, would give more names than the file spells out.
    const auto [slot, added] = out.try_emplace(imageType);
    if (!added) return yaml::DuplicateKey(entry.first, imageType);
    std::vector<std::string>& packages = slot->second;
    const YAML::Node& definition = entry.second;
    if (definition.IsNull()) continue;
    if (!definition.IsMap()) return yaml::CannotDecode(definition, "a mapping");
    // Of repeated "packages" keys the first counts.
    const YAML::Node list = definition["packages"];
    if (!list) continue;
    if (Error err = yaml::DecodeList<std::string>(list, packages, yaml::DecodeString)) return err;
  }
  return {};
}

} // namespace

std::vector<std::string> DefaultPackages() { return {"base-files", "systemd", "linux-image-amd64"}; }

Result<std::vector<std::string>> ManifestConfig::loadPackageDefinitions() const {
  if (ImageTypes.empty()) return DefaultPackages();
  const std::string& imageType = ImageTypes.front();
  for (const std::string& dir : DistroDefPaths) {
    // A file that is missing, malformed or lacks the type only moves the
    // search on; its reason is not reported.
    Result<std::vector<std::string>> packages =
        loadPackagesFromFile(fmt::format("{}/{}", dir, kDefinitionsFileName), imageType);
    if (packages) return packages;
  }
  log::Warnf("Could not load package definitions for {}, using defaults", imageType);
  return DefaultPackages();
}

Result<std::vector<std::string>> ManifestConfig::loadPackagesFromFile(const std::string& fileName,
                                                                      const std::string& imageType) const {
  Result<std::string> content = yaml::ReadDocument(fileName);
  if (!content) return Wrap(content.error(), fmt::format("cannot read package definition file {}", fileName));

  Definitions definitions;
  const auto decode = [&](const YAML::Node& root) { return decodeDefinitions(root, definitions); };
  if (Error err = yaml::DecodeDocument(*content, decode)) {
    return Wrap(err, fmt::format("cannot parse package definition file {}", fileName));
  }

  const auto found = definitions.find(imageType);
  if (found == definitions.end()) return Errorf("no package definition found for image type {}", imageType);
  return found->second;
}

} // namespace tessellon::image
