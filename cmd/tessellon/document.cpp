// The manifest document, its rendering and its file.

#include "document.h"

#include "base/file_writer.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/trusted_dir.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cstdint>
#include <utility>

namespace tessellon::image {

namespace {

using nlohmann::json;

// One loopback device over disk.raw exposing the named partitions.
json loopbackDevice(const std::vector<std::string>& names) {
  // Root starts where boot ends, 1048576 + 268435456 = 269484032, so a change to boot's start or
  // size has to move root's start too.
  const json layout = {
      {"boot", {{"start", 1048576}, {"size", 268435456}}},
      {"root", {{"start", 269484032}, {"size", 0}}},
  };
  // Begins as an object so that an empty name list would give {} and not null. The at() below
  // throws for a name that has no layout entry.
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

} // namespace

json ManifestTemplate(const std::vector<std::string>& packages) {
  json aptStage = {
      {"type", "org.osbuild.apt"},
      {"options", {{"packages", json(packages)}}},
  };
  // The second size repeats boot's size from loopbackDevice as a separate literal, so the two have
  // to change together.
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
  // Stage order matters: the disk is partitioned before the file systems are made, and both of
  // those exist before the bootloader is installed. json::array keeps the one-stage list an array,
  // which bare braces would not guarantee.
  return {
      {"version", "2"},
      {"pipelines", json::array({
                        {{"name", "build"}, {"runner", "org.osbuild.linux"}, {"stages", json::array({aptStage})}},
                        {{"name", "image"},
                         {"runner", "org.osbuild.linux"},
                         {"stages", json::array({partitionTable, bootFs, rootFs, bootloader})}},
                    })},
  };
}

json ManifestTemplate() { return ManifestTemplate(DefaultPackages()); }

Result<Manifest> makeManifest(const ManifestConfig& c, const apt::Solver& solver) {
  log::Debugf("Creating manifest for architecture: {}", c.Architecture);

  Result<std::vector<std::string>> packages = c.loadPackageDefinitions();
  if (!packages) return Wrap(packages.error(), "cannot load package definitions");

  Result<apt::DepsolveResult> resolved = solver.Depsolve(*packages);
  if (!resolved) return Wrap(resolved.error(), "cannot depsolve packages");

  PipelineRepos repos;
  // The key is the name of the pipeline that holds the APT stage. Only Repos is moved from, so
  // Packages can still be read below.
  repos["build"] = std::move(resolved->Repos);

  // The template is built with the names it is to hold, in place of its
  // placeholder list: the APT stage's list takes only the names, not the
  // versions or architectures.
  std::vector<std::string> names;
  names.reserve(resolved->Packages.size());
  for (const apt::PackageSpec& package : resolved->Packages) names.push_back(package.Name);
  return Manifest{ManifestTemplate(names), std::move(repos)};
}

Result<std::string> RenderManifest(const json& document) { return RenderJson(document); }

// The path is relative, so it depends on the process's current directory.
std::string ManifestPath() { return fmt::format("{}/manifest.json", kOutputDir); }

namespace {

// In a working directory that every user may write (/tmp), the output
// directory may be another user's link or directory, put there first: the
// manifest would land where they point it, or they could swap it once
// written. Only this user's or root's is used there.
Error checkOutputOwner() {
  struct stat cwd {};
  struct stat out {};
  if (::stat(".", &cwd) != 0 || (cwd.st_mode & S_IWOTH) == 0) return {};
  if (::lstat(kOutputDir, &out) != 0 || TrustedOwner(out.st_uid)) return {};
  return Errorf("{} belongs to another user (uid {})", kOutputDir, out.st_uid);
}

} // namespace

std::optional<ManifestWriteFailure> WriteManifestFile(const json& document) {
  if (Error err = MkdirAll(kOutputDir, 0755)) return ManifestWriteFailure{ManifestWriteStep::kCreateDirectory, err};
  if (Error err = checkOutputOwner()) return ManifestWriteFailure{ManifestWriteStep::kCreateDirectory, err};
  Result<std::string> text = RenderManifest(document);
  if (!text) return ManifestWriteFailure{ManifestWriteStep::kRender, text.error()};
  // A failed write leaves no partial manifest behind.
  if (Error err = WriteFile(ManifestPath(), *text, 0644, Sync::kToDisk)) {
    return ManifestWriteFailure{ManifestWriteStep::kWriteFile, err};
  }
  return std::nullopt;
}

} // namespace tessellon::image
