// The host diagnostics and their report.

#include "ux/troubleshooting.h"

#include "base/file_writer.h"
#include "base/paths.h"
#include "base/process.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace tessellon::ux {

namespace {

// Examines the host for what an image build needs and reports the findings. RunDiagnostics calls
// the check methods in a fixed order; they probe the system (PATH, filesystem, memory file, test
// files, ping, podman) and hand the bare fact to one of the Outcome functions, which decide
// status, wording, fix and criticality. Those functions do no probing themselves, so they can be
// fed made-up values. PrintDiagnostics renders and counts the results, while CountIssues counts
// without printing. Disk or memory figures that cannot be read give an uncritical Unknown result,
// not an error.
constexpr double kBytesPerGB = 1073741824.0; // 2^30
// Divisor for the memory figures, which come in KiB, not bytes: 8388608 KiB give 8.0 GB.
constexpr double kKiBPerGB = 1048576.0;      // 2^20

// Whether a result must be resolved before building.
enum class Critical { kNo, kYes };

// The braces fill DiagnosticResult by position, so this order must match its declaration; the five
// strings could change places without a compile error.
DiagnosticResult outcome(std::string check, std::string status, std::string message, std::string details,
                         std::string fix, Critical critical) {
  return {std::move(check),   std::move(status), std::move(message),
          std::move(details), std::move(fix),    critical == Critical::kYes};
}

// Reads the number after `key` as in "KEY:   1234 kB": blanks,
// then decimal digits. A line whose number does not scan leaves `value` as it
// was; what follows the number does not matter.
void scanValue(std::string_view line, std::string_view key, std::int64_t& value) {
  // The caller must have matched the key already: on a line shorter than the key, substr would
  // throw.
  std::string_view rest = line.substr(key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // from_chars accepts a minus sign for a signed type, so a digit is demanded first; "-5 kB"
  // leaves the value alone.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return;
  std::int64_t parsed = 0;
  // An out-of-range number does not scan either.
  if (std::from_chars(rest.data(), rest.data() + rest.size(), parsed).ec == std::errc()) value = parsed;
}

std::optional<std::uint64_t> availableDiskBytes(const char* path) {
  struct statfs st {};
  if (::statfs(path, &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, without the reserved ones that f_bfree
  // includes. Both factors are widened before the multiplication: 5242880 blocks of 4096 bytes
  // give 21474836480 bytes, which is 20 GB.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_bsize);
}

std::optional<std::string> readMeminfo() {
  Result<std::string> text = ReadFile(std::string(kMemInfoPath));
  // The cause of the failed read is dropped here; MemoryOutcome only needs to know that there is
  // no text.
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// Runs a program found on PATH with its output thrown away; true when it
// started and exited with status 0.
bool runsSuccessfully(const std::vector<std::string>& argv) {
  // The first element serves both as the program to find and as the child's argv[0], so argv must
  // not be empty.
  return RunProcess(argv.front(), argv, Environment(), ChildOutput::kDiscard, ChildOutput::kDiscard).ok();
}

} // namespace

TroubleshootingGuide NewTroubleshootingGuide(bool verbose) { return TroubleshootingGuide{verbose}; }

IssueCount CountIssues(const std::vector<DiagnosticResult>& results) {
  IssueCount count;
  for (const DiagnosticResult& result : results) {
    // Tested first so that a result adds to one count at most; one that is neither critical nor
    // marked as a warning adds to none.
    if (result.IsCriticalFailure()) {
      ++count.critical;
    } else if (result.HasWarningMark()) {
      ++count.warnings;
    }
  }
  return count;
}

MemInfo ScanMeminfo(std::string_view meminfo) {
  constexpr std::string_view kTotal = "MemTotal:";
  constexpr std::string_view kAvailable = "MemAvailable:";
  MemInfo info;
  std::size_t pos = 0;
  // The bound is inclusive, so text ending in a line feed gets one more pass on an empty line,
  // which matches no key. Each pass sets pos beyond the line's end, and the last one leaves it at
  // size + 1, which ends the loop.
  while (pos <= meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    // A last line without a line feed is still scanned.
    if (end == std::string_view::npos) end = meminfo.size();
    const std::string_view line = meminfo.substr(pos, end - pos);
    // Should a key occur twice, the last line whose number scans wins.
    if (line.starts_with(kTotal)) {
      scanValue(line, kTotal, info.memTotal);
    } else if (line.starts_with(kAvailable)) {
      scanValue(line, kAvailable, info.memAvailable);
    }
    pos = end + 1;
  }
  return info;
}

DiagnosticResult MemoryOutcome(const std::optional<std::string>& meminfo) {
  if (!meminfo) {
    return outcome("Memory", "⚠️  Unknown", "Cannot determine available memory",
                   "Failed to read memory information", "Check memory manually: free -h", Critical::kNo);
  }
  const MemInfo info = ScanMeminfo(*meminfo);
  // Must come before the thresholds: a total of 0 means that no usable MemTotal line was found,
  // and would otherwise be judged as a machine with 0.0 GB.
  if (info.memTotal == 0) {
    return outcome("Memory", "⚠️  Unknown", "Cannot parse memory information",
                   fmt::format("Failed to parse {}", kMemInfoPath), "Check memory manually: free -h", Critical::kNo);
  }
  // A MemTotal of 16384000 kB gives 15.625, printed as 15.6; the comparisons below use the
  // unrounded figure.
  const double totalGB = static_cast<double>(info.memTotal) / kKiBPerGB;
  const double availableGB = static_cast<double>(info.memAvailable) / kKiBPerGB;
  // The total is judged before the available part, so a machine short of both gets the critical
  // result alone. A total exactly at the minimum passes.
  if (totalGB < kMinTotalMemoryGB) {
    return outcome("Memory", "❌ Insufficient", fmt::format("Only {:.1f} GB total memory", totalGB),
                   fmt::format("Image building requires at least {:g}GB of RAM", kMinTotalMemoryGB),
                   "Add more RAM or use a system with more memory", Critical::kYes);
  }
  if (availableGB < kMinAvailableMemoryGB) {
    return outcome("Memory", "⚠️  Low", fmt::format("Only {:.1f} GB available memory", availableGB),
                   "Low available memory may cause build failures", "Close other applications or add more RAM",
                   Critical::kNo);
  }
  return outcome("Memory", "✅ Sufficient", fmt::format("{:.1f} GB total, {:.1f} GB available", totalGB, availableGB),
                 "Adequate memory for image building", "", Critical::kNo);
}

DiagnosticResult DiskSpaceOutcome(std::optional<std::uint64_t> availableBytes) {
  if (!availableBytes) {
    return outcome("Disk Space", "⚠️  Unknown", "Cannot determine available disk space",
                   "Failed to get filesystem statistics", "Check disk space manually: df -h", Critical::kNo);
  }
  const double gb = static_cast<double>(*availableBytes) / kBytesPerGB;
  // The limit itself is enough; only less than it is critical.
  if (gb < kMinDiskGB) {
    return outcome("Disk Space", "❌ Low", fmt::format("Only {:.1f} GB available", gb),
                   fmt::format("Image building requires at least {:g}GB of free space", kMinDiskGB),
                   "Free up disk space or use a different directory", Critical::kYes);
  }
  return outcome("Disk Space", "✅ Sufficient", fmt::format("{:.1f} GB available", gb),
                 "Adequate disk space for image building", "", Critical::kNo);
}

DiagnosticResult ToolOutcome(const std::string& tool, const std::string& description, bool found) {
  if (found) {
    return outcome("Tool: " + tool, "✅ Available", tool + " is installed and accessible", description, "",
                   Critical::kNo);
  }
  // The fix names the package to install, which can differ from the command, hence the lookup by
  // getPackageName.
  return outcome("Tool: " + tool, "❌ Missing", tool + " is not installed or not in PATH", description,
                 fmt::format("Install {}: sudo apt install {}", tool, TroubleshootingGuide::getPackageName(tool)),
                 Critical::kYes);
}

DiagnosticResult WriteOutcome(const std::string& path, const std::string& description, const Error& writeErr) {
  // A set error means the probe failed; its message goes into the details so that the actual cause
  // stays visible.
  if (writeErr) {
    return outcome("Write Permission: " + description, "❌ Denied", "Cannot write to " + path,
                   "Permission denied: " + writeErr.Message(), "Check permissions: ls -la " + path, Critical::kYes);
  }
  return outcome("Write Permission: " + description, "✅ Allowed", "Can write to " + path,
                 "Write permissions are sufficient", "", Critical::kNo);
}

DiagnosticResult ConnectivityOutcome(const std::string& host, const std::string& description, bool reachable) {
  // The only ❌ result here that is not critical: an unreachable host does not count as something
  // to resolve before building.
  if (!reachable) {
    return outcome("Network: " + description, "❌ Failed", "Cannot reach " + host, "Network connectivity issue",
                   "Check network connection and firewall settings", Critical::kNo);
  }
  return outcome("Network: " + description, "✅ Connected", "Can reach " + host, "Network connectivity is working", "",
                 Critical::kNo);
}

DiagnosticResult ContainerRuntimeOutcome(bool working) {
  if (!working) {
    return outcome("Container Runtime", "❌ Failed", "Podman is not working properly",
                   "Cannot execute podman version command", "Check podman installation and configuration",
                   Critical::kYes);
  }
  return outcome("Container Runtime", "✅ Working", "Podman is working properly", "Container runtime is functional", "",
                 Critical::kNo);
}

std::vector<DiagnosticResult> TroubleshootingGuide::RunDiagnostics() const {
  std::vector<DiagnosticResult> results;
  auto append = [&results](const std::vector<DiagnosticResult>& part) {
    results.insert(results.end(), part.begin(), part.end());
  };
  // The order of these calls is the order in which the results are printed.
  append(checkRequiredTools());
  append(checkSystemResources());
  append(checkPermissions());
  append(checkNetworkConnectivity());
  append(checkContainerRuntime());
  return results;
}

std::vector<DiagnosticResult> TroubleshootingGuide::checkRequiredTools() const {
  std::vector<DiagnosticResult> results;
  results.reserve(kRequiredTools.size());
  for (const RequiredTool& tool : kRequiredTools) {
    results.push_back(checkTool(std::string(tool.name), std::string(tool.description)));
  }
  return results;
}

DiagnosticResult TroubleshootingGuide::checkTool(const std::string& tool, const std::string& description) const {
  // Only looks the name up on PATH and does not run the tool, unlike checkContainerRuntime with
  // podman.
  return ToolOutcome(tool, description, LookPath(tool).ok());
}

std::string TroubleshootingGuide::getPackageName(const std::string& tool) {
  for (const RequiredTool& required : kRequiredTools) {
    if (required.name == tool) return std::string(required.package);
  }
  // A tool outside the table is taken to be packaged under its own name, so ToolOutcome can word a
  // fix for any name.
  return tool;
}

std::vector<DiagnosticResult> TroubleshootingGuide::checkSystemResources() const {
  return {checkDiskSpace(), checkMemory()};
}

// Measures the filesystem that holds the current directory, so the result depends on where the
// program is started.
DiagnosticResult TroubleshootingGuide::checkDiskSpace() const { return DiskSpaceOutcome(availableDiskBytes(".")); }

DiagnosticResult TroubleshootingGuide::checkMemory() const { return MemoryOutcome(readMeminfo()); }

std::vector<DiagnosticResult> TroubleshootingGuide::checkPermissions() const {
  // Both checks use the same probe name. They run in list order and each removes its file before
  // returning, so they do not collide even when the current directory is /tmp.
  return {checkWritePermission(".", "Current directory"), checkWritePermission("/tmp", "Temporary directory")};
}

// Tries a real write instead of reading mode bits, so a read-only mount or a full disk shows up as
// well. The fixed probe name is the normal way; a unique name is used only when another user owns
// the entry at the fixed one.
DiagnosticResult TroubleshootingGuide::checkWritePermission(const std::string& path,
                                                            const std::string& description) const {
  const std::string probe = JoinPath(path, kProbeName);
  // Anyone may plant something at the probe's name in /tmp. Another user's
  // entry there would fail the check for every user while it stands (a
  // directory is never removed) and is theirs to keep: the probe then has a
  // name of its own, which mkstemp makes without following a link.
  struct stat planted {};
  // lstat looks at a link itself, so the owner compared is the link's, not its target's. A missing
  // entry makes lstat fail, and like an entry of this user's it leads on to the fixed name.
  if (::lstat(probe.c_str(), &planted) == 0 && planted.st_uid != ::geteuid()) {
    // mkstemp replaces the six X in place, so afterwards this string holds the real name needed
    // for the write's messages and for unlink.
    std::string own = probe + "-XXXXXX";
    const Fd fd(::mkstemp(own.data()));
    // No file was made in this case, so there is nothing to unlink.
    if (!fd.Valid()) return WriteOutcome(path, description, NewPathError("open", own, errno));
    // The result is kept and judged only after the unlink, so a failed write leaves no probe
    // behind either.
    const Error writeErr = WriteAll(fd.Get(), "test", own);
    (void)::unlink(own.c_str());
    return WriteOutcome(path, description, writeErr);
  }
  // WriteFile follows no link at the name and does not wait on a FIFO.
  const Error writeErr = WriteFile(probe, "test", 0644);
  // unlink removes a link at that name itself, never its target; a failure
  // only means there was nothing to remove.
  (void)::unlink(probe.c_str());
  return WriteOutcome(path, description, writeErr);
}

std::vector<DiagnosticResult> TroubleshootingGuide::checkNetworkConnectivity() const {
  return {checkConnectivity(std::string(kInternetHost), "Internet connectivity"),
          checkConnectivity(std::string(kDebianHost), "Debian repositories")};
}

DiagnosticResult TroubleshootingGuide::checkConnectivity(const std::string& host,
                                                         const std::string& description) const {
  // Sends one request and waits at most 5 seconds for the reply. A ping that cannot be started
  // gives the same result as a silent host.
  return ConnectivityOutcome(host, description, runsSuccessfully({"ping", "-c", "1", "-W", "5", host}));
}

std::vector<DiagnosticResult> TroubleshootingGuide::checkContainerRuntime() const {
  // Runs podman instead of just finding it, so an installed but broken one fails here although its
  // tool check passes.
  return {ContainerRuntimeOutcome(runsSuccessfully({"podman", "version"}))};
}

void TroubleshootingGuide::PrintDiagnostics(const std::vector<DiagnosticResult>& results, std::ostream& out) const {
  out << "🔍 System Diagnostics:\n\n";
  int critical = 0;
  int warnings = 0;
  for (const DiagnosticResult& result : results) {
    out << result.Status << ' ' << result.Check << ": " << result.Message << '\n';
    // Details need verbose mode, while a fix is shown in both modes; results with nothing to
    // remedy carry an empty one.
    if (verbose && !result.Details.empty()) out << "   Details: " << result.Details << '\n';
    if (!result.Fix.empty()) out << "   Fix: " << result.Fix << '\n';
    // An unreachable network target is a ❌ that counts as neither.
    if (result.Critical) {
      ++critical;
    } else if (result.HasWarningMark()) {
      ++warnings;
    }
    out << '\n';
  }
  // Only the gravest group is named at the end: with 2 critical issues and 3 warnings, the closing
  // line speaks of the 2 alone.
  if (critical > 0) {
    out << fmt::format("❌ Found {} critical issues that must be resolved\n", critical);
  } else if (warnings > 0) {
    out << fmt::format("⚠️  Found {} warnings (non-critical)\n", warnings);
  } else {
    out << "✅ All diagnostics passed - system is ready\n";
  }
}

} // namespace tessellon::ux
