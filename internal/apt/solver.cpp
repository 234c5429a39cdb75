// The APT solver: apt.conf and sources.list in the cache directory, the
// apt-cache depends and show runs, and the placeholder resolution.

#include "apt/solver.h"

#include "apt/cache_lock.h"
#include "apt/missing_names.h"
#include "apt/parser.h"

#include "base/file_writer.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/trusted_dir.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tessellon::apt {

namespace {

constexpr std::string_view kAptCache = "apt-cache";

// Whether the UTF-8 text holds no control character (C0, DEL or C1) and no
// character that `forbidden` names.
template <class Forbidden> bool plainText(const std::string& text, Forbidden forbidden) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, i, length);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || forbidden(c)) return false;
    i += length;
  }
  return true;
}

// The architecture lands inside a quoted apt.conf value and inside the
// "[arch=...]" option of every source line; these characters could end
// either early or start a comment. Anything else is left for apt-cache to
// judge.
Error checkArchitecture(const std::string& arch) {
  if (plainText(arch, [](char32_t c) { return c == '"' || c == '[' || c == ']' || c == '#' || IsUnicodeSpace(c); })) {
    return {};
  }
  return Errorf("invalid architecture {}: double quotes, \"[\", \"]\", \"#\", white space and control characters "
                "are not allowed",
                Quote(arch));
}

// The cache directory lands inside a quoted apt.conf value: a double quote or
// a line break would end it early.
Error checkCacheDirectory(const std::string& dir) {
  if (plainText(dir, [](char32_t c) { return c == '"'; })) return {};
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

// The whole environment, the generated configuration, and the C locale: a
// translated apt-cache would print its relation words in the user's
// language, and the parser would take them for package names.
std::vector<std::string> childEnvironment(const std::string& aptConf) {
  return WithVariable(WithVariable(Environment(), "APT_CONFIG", aptConf), "LC_ALL", "C");
}

// What to do with `name` in the cache directory before `data` goes there.
enum class Existing {
  kKeep,    // a trusted file of exactly `data`
  kReplace, // left to the write: rewritten keeping its bits, made, or refused
  kRenew,   // a regular file that fails the trust test: removed first, so
            // that the new file is this user's own
};

// Judges what stands at `name` in `dir` on one open descriptor. Writing a
// file again that holds `data` already would change nothing a reader sees
// but its times and inode, and apt-cache rebuilds its binary cache whenever
// a source list is newer than that cache. But a file is kept, or rewritten
// in place of its old self, only when no one but this user and root could
// have changed it (see CheckTrustedFile): another user's file, one with a
// second link or one that others may write is replaced by a new file. The
// write refuses a link, a FIFO or a directory as always.
Existing judge(const Fd& dir, const std::string& name, const std::string& path, std::string_view data) {
  const Fd fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid()) {
    // One this user may not read (or a link) is left to the write.
    const bool untrusted = ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                           CheckTrustedFile(st, path);
    return untrusted ? Existing::kRenew : Existing::kReplace;
  }
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return Existing::kReplace;
  if (CheckTrustedFile(st, path)) return Existing::kRenew;
  if (static_cast<std::size_t>(st.st_size) != data.size()) return Existing::kReplace;
  // One byte more than expected shows a file that grew meanwhile.
  std::string content(data.size() + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd.Get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Existing::kReplace;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(content.data(), got) == data ? Existing::kKeep : Existing::kReplace;
}

// Writes `data` to `name` in `dir` (`path` names it) unless it holds that already.
Error writeUnlessSame(const Fd& dir, const std::string& name, const std::string& path, std::string_view data) {
  switch (judge(dir, name, path, data)) {
  case Existing::kKeep: RemoveStaleNewFiles(dir.Get(), name); return {};
  case Existing::kRenew:
    if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT) return NewPathError("remove", path, errno);
    break;
  case Existing::kReplace: break;
  }
  return WriteFileAt(dir.Get(), name, path, data, 0644);
}

// One `apt-cache show` run for many names stays within these, far below the
// system's argument limit.
constexpr std::size_t kBatchNames = 1000;
constexpr std::size_t kBatchBytes = std::size_t{128} * 1024;

// Runs `apt-cache show` with the arguments after "show"; the same program
// look-up, environment and streams for one name as for many.
Result<ChildResult> runShow(const std::vector<std::string>& names, const std::string& aptConf) {
  std::vector<std::string> argv = {std::string(kAptCache), "show"};
  appendNames(argv, names);
  return RunProcess(std::string(kAptCache), argv, childEnvironment(aptConf));
}

// The rest of the first line of `text` that begins with `field`, trimmed.
std::optional<std::string_view> fieldValue(std::string_view text, std::string_view field) {
  for (;;) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.starts_with(field)) return TrimUnicodeSpace(line.substr(field.size()));
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

// A lower-case letter or digit, then lower-case letters, digits, "+", "-"
// and ".": what apt-cache reads as a plain name among many. Anything else
// (an option, a qualified or odd name) is asked on its own.
bool looksLikePackageName(std::string_view name) {
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !name.empty() && plain(name.front()) && std::all_of(name.begin() + 1, name.end(), [&plain](char c) {
    return plain(c) || c == '+' || c == '-' || c == '.';
  });
}

// Adds to `versions` what one trusted run's output answers for the names it
// was asked: a name's first stanza, the one whose "Package:" is exactly that
// name, gives its "Version:" line by the one-name rule. A first stanza
// without that line answers nothing, and neither do later stanzas.
void takeStanzas(std::string_view output, const std::vector<std::string_view>& asked,
                 std::unordered_map<std::string_view, std::string>& versions) {
  std::unordered_set<std::string_view> pending(asked.begin(), asked.end());
  for (std::size_t pos = 0; pos < output.size();) {
    const std::size_t end = output.find("\n\n", pos);
    const std::string_view stanza = output.substr(pos, end == std::string_view::npos ? end : end + 1 - pos);
    const std::optional<std::string_view> package = fieldValue(stanza, "Package:");
    const auto slot = package ? pending.find(*package) : pending.end();
    if (slot != pending.end()) {
      // The key views `asked`, which outlives this output.
      const std::string_view name = *slot;
      pending.erase(slot);
      const std::optional<std::string_view> version = fieldValue(stanza, "Version:");
      if (version) versions.emplace(name, std::string(*version));
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
}

// The versions that batched runs answer, by name (views into `names`). A run
// counts only when it exits 0; a batch of a single name is left to that
// name's own look-up, which is the same run.
std::unordered_map<std::string_view, std::string> batchVersions(const std::vector<std::string>& names,
                                                                const std::string& aptConf) {
  std::unordered_map<std::string_view, std::string> versions;
  std::vector<std::string_view> batch;
  std::size_t bytes = 0;
  const auto flush = [&] {
    if (batch.size() > 1) {
      Result<ChildResult> child = runShow({batch.begin(), batch.end()}, aptConf);
      if (child) takeStanzas(child->standardOutput, batch, versions);
    }
    batch.clear();
    bytes = 0;
  };
  for (const std::string& name : names) {
    if (!looksLikePackageName(name)) continue;
    if (batch.size() == kBatchNames || bytes + name.size() + 1 > kBatchBytes) flush();
    batch.emplace_back(name);
    bytes += name.size() + 1;
  }
  flush();
  return versions;
}

} // namespace

Result<Solver> NewSolver(std::string cacheDir, std::string arch, std::vector<RepoConfig> repos) {
  if (Error err = checkArchitecture(arch)) return err;
  if (Error err = checkCacheDirectory(cacheDir)) return err;
  if (Error err = MakeTrustedDirectory(cacheDir, 0755)) {
    return Wrap(err, fmt::format("cannot create cache directory {}", cacheDir));
  }
  return Solver(std::move(cacheDir), std::move(arch), std::move(repos));
}

Result<DepsolveResult> Solver::Depsolve(const std::vector<std::string>& packages) const {
  log::Debugf("Depsolving packages: {}", FormatList(packages));
  Result<DepsolveResult> real = realDepsolve(packages);
  if (real) {
    // A success without some asked names (a kernel, say) must not pass unseen.
    WarnMissingNames(packages, real->Packages, arch_);
    return real;
  }
  log::Warnf("Real APT depsolve failed, using mock: {}", real.error().Message());
  return mockDepsolve(packages);
}

Result<DepsolveResult> Solver::realDepsolve(const std::vector<std::string>& packages) const {
  log::Debugf("Using real APT depsolve for packages: {}", FormatList(packages));
  // From the first file written to the last apt-cache run ended, every child
  // must read this build's configuration.
  // Everything below goes through this descriptor, never the name again.
  const Result<Fd> dir = openCacheDirectory();
  if (!dir) return dir.error();
  const Result<Fd> lock = LockCacheDirectory(*dir, cacheRoot_, lockWait_);
  if (!lock) return lock.error();
  Result<std::string> aptConf = createAptConfAt(*dir);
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

  const std::vector<std::string_view> listed = parseAptOutput(child->standardOutput);
  std::vector<std::string> names(listed.begin(), listed.end());
  std::vector<Result<std::string>> versions = getPackageVersions(names, *aptConf);

  // Warnings in list order, as the look-ups one by one would give them.
  DepsolveResult result;
  result.Packages.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Result<std::string>& version = versions[i];
    if (!version) log::Warnf("Cannot get version for package {}: {}", names[i], version.error().Message());
    std::string text = version ? std::move(version.value()) : std::string();
    result.Packages.push_back(PackageSpec{std::move(names[i]), std::move(text), arch_});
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

Result<Fd> Solver::openCacheDirectory() const {
  Result<Fd> dir = OpenTrustedDirectory(cacheRoot_);
  if (!dir) return Wrap(dir.error(), fmt::format("cannot use APT cache directory {}", cacheRoot_));
  return dir;
}

Result<std::string> Solver::createAptConf() const {
  const Result<Fd> dir = openCacheDirectory();
  if (!dir) return dir.error();
  return createAptConfAt(*dir);
}

Result<std::string> Solver::createAptConfAt(const Fd& dir) const {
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

  if (Error err = writeUnlessSame(dir, "sources.list", sourcesPath, sources)) {
    return Wrap(err, "cannot write sources.list");
  }
  if (Error err = writeUnlessSame(dir, "apt.conf", confPath, conf)) return Wrap(err, "cannot write APT configuration");
  return confPath;
}

Result<std::string> Solver::getPackageVersion(const std::string& name, const std::string& aptConf) const {
  Result<ChildResult> child = runShow({name}, aptConf);
  if (!child) return child.error();
  if (std::optional<std::string_view> version = fieldValue(child->standardOutput, "Version:")) {
    return std::string(*version);
  }
  return Errorf("version not found for package {}", name);
}

std::vector<Result<std::string>> Solver::getPackageVersions(const std::vector<std::string>& names,
                                                            const std::string& aptConf) const {
  const std::unordered_map<std::string_view, std::string> batched = batchVersions(names, aptConf);
  std::vector<Result<std::string>> versions;
  versions.reserve(names.size());
  for (const std::string& name : names) {
    const auto found = batched.find(name);
    if (found != batched.end()) {
      versions.emplace_back(found->second);
    } else {
      versions.push_back(getPackageVersion(name, aptConf));
    }
  }
  return versions;
}

} // namespace tessellon::apt
