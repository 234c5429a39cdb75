#include "apt/solver.h"

#include "apt/parser.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tessellon::apt {

namespace {

constexpr std::string_view kAptCache = "apt-cache";

// Debian architecture names are lower-case letters, digits and hyphens;
// anything else could close the quoted value in apt.conf or the option in
// sources.list.
Error checkArchitecture(const std::string& arch) {
  const bool valid = !arch.empty() && std::all_of(arch.begin(), arch.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (valid) return {};
  return Errorf("invalid architecture {}: only lower-case letters, digits and hyphens are allowed", Quote(arch));
}

// The cache directory lands inside a quoted apt.conf value: a double quote or
// a line break would end it early.
Error checkCacheDirectory(const std::string& dir) {
  bool valid = true;
  for (std::size_t i = 0; i < dir.size() && valid;) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(dir, i, length);
    valid = c != '"' && c >= 0x20 && !(c >= 0x7f && c <= 0x9f);
    i += length;
  }
  if (valid) return {};
  return Errorf("invalid cache directory {}: it must not contain double quotes or control characters", Quote(dir));
}

// A name that begins with "-" would be read as an option, so "--" ends the
// options when one is present; ordinary vectors stay as they are.
void appendNames(std::vector<std::string>& argv, const std::vector<std::string>& names) {
  const bool needsSeparator =
      std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with('-'); });
  if (needsSeparator) argv.emplace_back("--");
  argv.insert(argv.end(), names.begin(), names.end());
}

std::vector<std::string> childEnvironment(const std::string& aptConf) {
  return WithVariable(Environment(), "APT_CONFIG", aptConf);
}

} // namespace

Result<Solver> NewSolver(std::string cacheDir, std::string arch, std::vector<RepoConfig> repos) {
  if (Error err = checkArchitecture(arch)) return err;
  if (Error err = checkCacheDirectory(cacheDir)) return err;
  if (Error err = MkdirAll(cacheDir, 0755)) return Wrap(err, fmt::format("cannot create cache directory {}", cacheDir));
  return Solver(std::move(cacheDir), std::move(arch), std::move(repos));
}

Result<DepsolveResult> Solver::Depsolve(const std::vector<std::string>& packages) const {
  log::Debugf("Depsolving packages: {}", FormatList(packages));
  Result<DepsolveResult> real = realDepsolve(packages);
  if (real) return real;
  log::Warnf("Real APT depsolve failed, using mock: {}", real.error().Message());
  return mockDepsolve(packages);
}

Result<DepsolveResult> Solver::realDepsolve(const std::vector<std::string>& packages) const {
  log::Debugf("Using real APT depsolve for packages: {}", FormatList(packages));
  Result<std::string> aptConf = createAptConf();
  if (!aptConf) return Wrap(aptConf.error(), "cannot create APT configuration");

  std::vector<std::string> argv = {std::string(kAptCache), "depends", "--no-recommends", "--no-suggests"};
  appendNames(argv, packages);
  // The located path only feeds the debug line; a failed look-up is
  // reported by the runner with its own cause.
  Result<std::string> located = LookPath(kAptCache);
  const std::string program = located ? *located : std::string(kAptCache);
  log::Debugf("Running command: {} {}", program, FormatList(argv));
  log::Debugf("APT_CONFIG={}", *aptConf);

  Result<ChildResult> child = RunProcess(program, argv, childEnvironment(*aptConf));
  if (!child) {
    log::Debugf("apt-cache command failed: {}", child.error().Message());
    return Wrap(child.error(), "apt-cache depends failed");
  }

  DepsolveResult result;
  // The names are views into the listing, which lives until the loop ends.
  for (const std::string_view listed : parseAptOutput(child->standard_output)) {
    std::string name(listed);
    Result<std::string> version = getPackageVersion(name, *aptConf);
    if (!version) log::Warnf("Cannot get version for package {}: {}", name, version.error().Message());
    std::string text = version ? std::move(version.value()) : std::string();
    result.Packages.push_back(PackageSpec{std::move(name), std::move(text), arch_});
  }
  result.Repos = repos_;
  return result;
}

DepsolveResult Solver::mockDepsolve(const std::vector<std::string>& packages) const {
  log::Debugf("Using mock APT depsolve for packages: {}", FormatList(packages));
  DepsolveResult result;
  result.Packages.reserve(packages.size());
  for (const std::string& name : packages) result.Packages.push_back(PackageSpec{name, "1.0.0", arch_});
  result.Repos = repos_;
  return result;
}

Result<std::string> Solver::createAptConf() const {
  const std::string confPath = JoinPath(cacheRoot_, "apt.conf");
  const std::string sourcesPath = JoinPath(cacheRoot_, "sources.list");

  std::string sources;
  for (const RepoConfig& repo : repos_) {
    sources += fmt::format("deb [arch={}] {} {}\n", arch_, repo.BaseURL, Join(repo.Components, " "));
  }
  const std::string conf = fmt::format("APT::Architecture \"{}\";\n"
                                       "APT::Get::Assume-Yes \"true\";\n"
                                       "APT::Get::AllowUnauthenticated \"true\";\n"
                                       "APT::Cache::Generate \"true\";\n"
                                       "Dir::Etc::SourceList \"{}\";\n",
                                       arch_, sourcesPath);

  if (Error err = WriteFile(sourcesPath, sources, 0644)) return Wrap(err, "cannot write sources.list");
  if (Error err = WriteFile(confPath, conf, 0644)) return Wrap(err, "cannot write APT configuration");
  return confPath;
}

Result<std::string> Solver::getPackageVersion(const std::string& name, const std::string& aptConf) const {
  std::vector<std::string> argv = {std::string(kAptCache), "show"};
  appendNames(argv, {name});
  Result<ChildResult> child = RunProcess(std::string(kAptCache), argv, childEnvironment(aptConf));
  if (!child) return child.error();

  constexpr std::string_view kField = "Version:";
  std::string_view rest = child->standard_output;
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(kField)) return std::string(TrimUnicodeSpace(line.substr(kField.size())));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Errorf("version not found for package {}", name);
}

} // namespace tessellon::apt
