// The missing-names warning and the reading of the host's package lists.

#include "apt/missing_names.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

#include <fmt/format.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace tessellon::apt {

namespace {

// Calls `visit` with each line of `text`, its line feed removed.
template <class Visit> void forEachLine(std::string_view text, Visit visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    visit(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The architecture of the dpkg package in dpkg's status file, which is
// dpkg's native one; empty when the file does not say.
std::string nativeArchitecture(std::string_view status) {
  bool inDpkg = false;
  std::string arch;
  forEachLine(status, [&](std::string_view line) {
    if (!arch.empty()) return;
    if (line.empty()) {
      inDpkg = false;
    } else if (line.starts_with("Package:")) {
      inDpkg = TrimUnicodeSpace(line.substr(8)) == "dpkg";
    } else if (inDpkg && line.starts_with("Architecture:")) {
      arch = TrimUnicodeSpace(line.substr(13));
    }
  });
  return arch;
}

// Whether a one-line source list holds a binary source: a line whose first
// word is "deb" ("deb-src" brings no package lists).
bool hasDebLine(std::string_view list) {
  bool found = false;
  forEachLine(list, [&](std::string_view line) {
    const std::string_view trimmed = TrimUnicodeSpace(line);
    if (trimmed.starts_with("deb") && trimmed.size() > 3 && (trimmed[3] == ' ' || trimmed[3] == '\t')) found = true;
  });
  return found;
}

// Whether the directory holds a file that apt reads as a source list.
bool hasSourceParts(const std::string& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
  if (!stream) return false;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name.ends_with(".list") || name.ends_with(".sources")) return true;
  }
  return false;
}

// The remedies that fit what was found on the host, most specific first.
std::string remedies(std::string_view arch, const HostPackageLists& host) {
  std::vector<std::string> steps;
  if (host.sourcesOnlyInMainList) {
    steps.emplace_back("move the sources that stand only in /etc/apt/sources.list, which the generated "
                       "configuration does not read, to /etc/apt/sources.list.d/");
  }
  const auto& known = host.dpkgArchitectures;
  if (host.dpkgFound && std::find(known.begin(), known.end(), arch) == known.end()) {
    steps.push_back(
        fmt::format("add {0} to its APT sources with dpkg --add-architecture {0} and apt-get update", arch));
  }
  // The lists are there, so the names are not packages of this architecture
  // (another one's kernel, say) or not of this release.
  if (steps.empty()) {
    return fmt::format("check that the package definitions name {} packages (--distro-def-path), or build in the "
                       "container image",
                       arch);
  }
  return Join(steps, "; ") + ", or build in the container image";
}

} // namespace

std::vector<std::string> MissingNames(const std::vector<std::string>& requested,
                                      const std::vector<PackageSpec>& answered) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(answered.size());
  for (const PackageSpec& package : answered) seen.insert(package.Name);
  std::vector<std::string> missing;
  for (const std::string& name : requested) {
    // Inserting marks a missing name as seen, so it is listed once.
    if (seen.insert(name).second) missing.push_back(name);
  }
  return missing;
}

std::optional<std::string> MissingNamesWarning(const std::vector<std::string>& requested,
                                               const std::vector<PackageSpec>& answered, std::string_view arch,
                                               const HostPackageLists& host) {
  const std::vector<std::string> missing = MissingNames(requested, answered);
  if (missing.empty()) return std::nullopt;
  const std::size_t distinct = std::unordered_set<std::string_view>(requested.begin(), requested.end()).size();
  const std::size_t shown = std::min(missing.size(), kMissingNamesShown);
  std::vector<std::string> first(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(shown));
  // A definitions file may hold any text; the warning stays one line.
  for (std::string& name : first) {
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
      name = Quote(name);
    }
  }
  std::string names = FormatList(first);
  if (missing.size() > shown) names += fmt::format(" and {} more", missing.size() - shown);
  return fmt::format("{} of {} requested packages for {} are not in apt-cache's answer: {}. The answer comes from "
                     "this machine's package lists: {}",
                     missing.size(), distinct, arch, names, remedies(arch, host));
}

HostPackageLists ReadHostPackageLists(const HostPackageListPaths& paths) {
  HostPackageLists host;
  // The arch file lists the architectures added to dpkg (and, once written,
  // the native one); the native one is always that of dpkg itself.
  if (const Result<std::string> archList = ReadFile(paths.dpkgArchList)) {
    host.dpkgFound = true;
    forEachLine(*archList, [&host](std::string_view line) {
      const std::string_view arch = TrimUnicodeSpace(line);
      if (!arch.empty()) host.dpkgArchitectures.emplace_back(arch);
    });
  }
  if (const Result<std::string> status = ReadFile(paths.dpkgStatus)) {
    host.dpkgFound = true;
    std::string native = nativeArchitecture(*status);
    if (!native.empty()) host.dpkgArchitectures.push_back(std::move(native));
  }
  const Result<std::string> sourceList = ReadFile(paths.sourceList);
  host.sourcesOnlyInMainList = sourceList && hasDebLine(*sourceList) && !hasSourceParts(paths.sourceParts);
  return host;
}

void WarnMissingNames(const std::vector<std::string>& requested, const std::vector<PackageSpec>& answered,
                      std::string_view arch, const HostPackageListPaths& paths) {
  if (MissingNames(requested, answered).empty()) return;
  if (const std::optional<std::string> warning =
          MissingNamesWarning(requested, answered, arch, ReadHostPackageLists(paths))) {
    log::Warnf("{}", *warning);
  }
}

} // namespace tessellon::apt
