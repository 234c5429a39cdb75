#pragma once

// The host diagnostics: the checks of tools, disk, memory, write permissions,
// network and container runtime, each a thin host reader and a pure decision.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::ux {

// A program the tool checks look for on PATH, and the Debian package whose
// installation the fix names.
struct RequiredTool {
  std::string_view name;
  std::string_view description;
  std::string_view package;
};

// The required tools, checked and reported in this order.
inline constexpr auto kRequiredTools = std::to_array<RequiredTool>({
    {"apt-cache", "Required for package dependency resolution", "apt"},
    {"podman", "Required for container operations", "podman"},
    {"qemu-img", "Required for image format conversion", "qemu-utils"},
    {"file", "Required for file type detection", "file"},
});

// The limits of the resource checks, in GB of 2^30 bytes: less available
// disk space, or less memory in total, is critical; less available memory
// is a warning.
inline constexpr double kMinDiskGB = 5.0;
inline constexpr double kMinTotalMemoryGB = 2.0;
inline constexpr double kMinAvailableMemoryGB = 1.0;

// The hosts the network checks ping: a public anycast DNS resolver, which
// answers pings nearly everywhere, and the Debian package archive.
inline constexpr std::string_view kInternetHost = "1.1.1.1";
inline constexpr std::string_view kDebianHost = "ftp.debian.org";

// The file the memory check reads, and the probe file the write checks
// write and remove in each directory they check.
inline constexpr std::string_view kMemInfoPath = "/proc/meminfo";
inline constexpr std::string_view kProbeName = ".tessellon-test";

// The outcome of one host check. Status is a marker and a word: "✅ " for a
// success, "❌ " for a failure, "⚠️  " for a warning. Every critical result
// has a ❌ status; the network checks are the only non-critical ❌ results.
struct DiagnosticResult {
  std::string Check;
  std::string Status;
  std::string Message;
  std::string Details; // shown in verbose mode only; may be empty
  std::string Fix;     // empty when nothing needs doing
  bool Critical = false;

  // A critical result whose status carries the cross mark "❌".
  [[nodiscard]] bool IsCriticalFailure() const { return Critical && Status.find("\u274c") != std::string::npos; }
  // A result whose status carries the warning mark "⚠️".
  [[nodiscard]] bool HasWarningMark() const { return Status.find("\u26a0\ufe0f") != std::string::npos; }
};

// Examines whether the host can build images: tools, disk space, memory,
// write permissions, network reachability and the container runtime.
// `verbose` only makes PrintDiagnostics show the details lines.
struct TroubleshootingGuide {
  bool verbose = false;

  // Every check, in a fixed order: one result per entry of kRequiredTools,
  // then disk space, memory, the current and the temporary directory, the
  // internet, the Debian archive and the container runtime (11 results with
  // the four tools). No check stops the run; each failure is a result.
  [[nodiscard]] std::vector<DiagnosticResult> RunDiagnostics() const;

  // One result per entry of kRequiredTools.
  [[nodiscard]] std::vector<DiagnosticResult> checkRequiredTools() const;
  // Whether an executable file called `tool` is on PATH.
  [[nodiscard]] DiagnosticResult checkTool(const std::string& tool, const std::string& description) const;
  // The Debian package that provides a tool (kRequiredTools); the tool's own
  // name when unknown.
  [[nodiscard]] static std::string getPackageName(const std::string& tool);
  // Disk space, then memory.
  [[nodiscard]] std::vector<DiagnosticResult> checkSystemResources() const;
  // The space available to unprivileged users on the current directory's file system.
  [[nodiscard]] DiagnosticResult checkDiskSpace() const;
  // Total and available memory from kMemInfoPath.
  [[nodiscard]] DiagnosticResult checkMemory() const;
  // The current directory, then /tmp.
  [[nodiscard]] std::vector<DiagnosticResult> checkPermissions() const;
  // Writes and removes the probe file kProbeName in `path`; a symbolic
  // link at the probe's name makes the write fail. Where another user has
  // something at that name, it is left alone and the probe is a new file
  // kProbeName-XXXXXX instead.
  [[nodiscard]] DiagnosticResult checkWritePermission(const std::string& path, const std::string& description) const;
  // The internet, then the Debian package archive.
  [[nodiscard]] std::vector<DiagnosticResult> checkNetworkConnectivity() const;
  // Whether one ping of `host` (from PATH, waiting at most 5 seconds) succeeds.
  [[nodiscard]] DiagnosticResult checkConnectivity(const std::string& host, const std::string& description) const;
  // Whether "podman version" (from PATH) succeeds; one result.
  [[nodiscard]] std::vector<DiagnosticResult> checkContainerRuntime() const;

  // Writes the report: a heading, each result with its fix (and its details
  // when verbose), then the verdict on the critical and warning counts.
  void PrintDiagnostics(const std::vector<DiagnosticResult>& results, std::ostream& out) const;
};

// A guide holding `verbose`.
[[nodiscard]] TroubleshootingGuide NewTroubleshootingGuide(bool verbose);

// The issues a command counts in a report: the critical results with the
// cross mark, and among the others those with the warning mark. An
// unreachable network target (cross mark, not critical) counts as neither.
struct IssueCount {
  int critical = 0;
  int warnings = 0;
};
[[nodiscard]] IssueCount CountIssues(const std::vector<DiagnosticResult>& results);

// The decisions behind the checks, apart from the host so that tests can feed
// them values.

// The MemTotal and MemAvailable values of a /proc/meminfo text, in KiB; 0
// when absent. A line whose number does not scan leaves its value unchanged,
// and a later line overwrites an earlier one.
struct MemInfo {
  std::int64_t memTotal = 0;
  std::int64_t memAvailable = 0;
};
[[nodiscard]] MemInfo ScanMeminfo(std::string_view meminfo);

// The memory result for a /proc/meminfo text, or for an unreadable file.
[[nodiscard]] DiagnosticResult MemoryOutcome(const std::optional<std::string>& meminfo);
// The disk result for the available bytes, or for unavailable statistics.
[[nodiscard]] DiagnosticResult DiskSpaceOutcome(std::optional<std::uint64_t> availableBytes);
[[nodiscard]] DiagnosticResult ToolOutcome(const std::string& tool, const std::string& description, bool found);
// The write-permission result for the probe's write error (empty: written).
[[nodiscard]] DiagnosticResult WriteOutcome(const std::string& path, const std::string& description,
                                            const Error& writeErr);
[[nodiscard]] DiagnosticResult ConnectivityOutcome(const std::string& host, const std::string& description,
                                                   bool reachable);
[[nodiscard]] DiagnosticResult ContainerRuntimeOutcome(bool working);

} // namespace tessellon::ux
