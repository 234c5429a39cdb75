// Black-box runs of tessellon diagnose with fake host tools.

#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tessellon::testing {
namespace {

// Every run here has fake ping, podman, qemu-img, file and apt-cache as the
// whole PATH, so no real network check is ever made.
class DiagnoseTest : public BlackBoxTest {
protected:
  // The command's name is part of args, so that a test can put a global flag in front of it, as in
  // {"-d", "diagnose"}.
  RunResult Diagnose(const std::vector<std::string>& args) { return RunProgram("tessellon", args); }

  // Builds the whole expected standard output in the order the checks report. The disk and
  // write-permission parts are the same in every test and so are fixed here. The result holds
  // "N.N" in place of sizes, so it can only be compared with output that went through
  // NormalizeSizes. Each part passed in before the verdict must end with a blank line.
  static std::string Report(const std::string& tools, const std::string& memory, const std::string& network,
                            const std::string& runtime, const std::string& verdict) {
    return "ℹ️  Running comprehensive system diagnostics...\n"
           "🔍 System Diagnostics:\n\n" +
           tools + "✅ Sufficient Disk Space: N.N GB available\n\n" + memory +
           "✅ Allowed Write Permission: Current directory: Can write to .\n\n"
           "✅ Allowed Write Permission: Temporary directory: Can write to /tmp\n\n" +
           network + runtime + verdict;
  }
};

// The order is part of the expectation, because the reports are compared as one string.
constexpr const char* kAllTools = "✅ Available Tool: apt-cache: apt-cache is installed and accessible\n\n"
                                  "✅ Available Tool: podman: podman is installed and accessible\n\n"
                                  "✅ Available Tool: qemu-img: qemu-img is installed and accessible\n\n"
                                  "✅ Available Tool: file: file is installed and accessible\n\n";
constexpr const char* kMemoryOk = "✅ Sufficient Memory: N.N GB total, N.N GB available\n\n";
// Reachability here means only that the fake ping succeeded; UnreachableNetworkCountsAsNothing
// swaps in a failing one.
constexpr const char* kNetworkOk = "✅ Connected Network: Internet connectivity: Can reach 1.1.1.1\n\n"
                                   "✅ Connected Network: Debian repositories: Can reach ftp.debian.org\n\n";
constexpr const char* kRuntimeOk = "✅ Working Container Runtime: Podman is working properly\n\n";

TEST_F(DiagnoseTest, HealthyHostPasses) {
  // The extra words after the command must be accepted and change nothing in the report.
  const RunResult run = Diagnose({"diagnose", "extra", "words"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(NormalizeSizes(run.out), Report(kAllTools, kMemoryOk, kNetworkOk, kRuntimeOk,
                                            "✅ All diagnostics passed - system is ready\n"
                                            "\n"
                                            "✅ All diagnostics passed - your system is ready for building images!\n"));
  EXPECT_EQ(run.err, "");
  // The check that the current directory can be written to must leave no file behind in it.
  EXPECT_FALSE(Exists(dir_ / "work/.tessellon-test"));
}

TEST_F(DiagnoseTest, MissingToolsAreCritical) {
  // The fakes' folder is the whole PATH, so deleting a fake makes the tool missing even on a host
  // that has the real one installed.
  std::filesystem::remove(dir_ / "bin/qemu-img");
  std::filesystem::remove(dir_ / "bin/file");
  const RunResult run = Diagnose({"diagnose"});
  EXPECT_EQ(run.status, 1);
  // A missing tool keeps its place in the list, and its block gains a line that says how to
  // install it.
  const std::string tools = "✅ Available Tool: apt-cache: apt-cache is installed and accessible\n\n"
                            "✅ Available Tool: podman: podman is installed and accessible\n\n"
                            "❌ Missing Tool: qemu-img: qemu-img is not installed or not in PATH\n"
                            "   Fix: Install qemu-img: sudo apt install qemu-utils\n\n"
                            "❌ Missing Tool: file: file is not installed or not in PATH\n"
                            "   Fix: Install file: sudo apt install file\n\n";
  // Two removed tools give the count of 2. The count line is expected twice, once closing the
  // report and once opening the command's own summary, and the validation error follows on
  // standard output too.
  EXPECT_EQ(NormalizeSizes(run.out), Report(tools, kMemoryOk, kNetworkOk, kRuntimeOk,
                                            "❌ Found 2 critical issues that must be resolved\n"
                                            "\n"
                                            "❌ Found 2 critical issues that must be resolved\n"
                                            "ℹ️  Please resolve the critical issues above before building images.\n"
                                            "❌ Validation Error: System has 2 critical issues\n"
                                            "   Context: System diagnostics failed\n"
                                            "   💡 Suggestion: Resolve the critical issues above before proceeding\n"));
  // Standard error is checked against the same message, "System has 2 critical issues", together
  // with the command's usage.
  EXPECT_EQ(run.err, Echo("System has 2 critical issues", kDiagnoseUsage));
}

TEST_F(DiagnoseTest, UnreachableNetworkCountsAsNothing) {
  // Replaces the working fake ping with one that fails, so both network checks fail while all else
  // stays healthy.
  WriteFakeTool(dir_ / "bin", "ping", 1);
  const RunResult run = Diagnose({"diagnose"});
  ASSERT_EQ(run.status, 0);
  // The failed network checks print the same cross as a missing tool but are counted neither as
  // critical issues nor as warnings: the status stays 0 and the verdict is the one for a healthy
  // host.
  EXPECT_EQ(NormalizeSizes(run.out), Report(kAllTools, kMemoryOk,
                                            "❌ Failed Network: Internet connectivity: Cannot reach 1.1.1.1\n"
                                            "   Fix: Check network connection and firewall settings\n\n"
                                            "❌ Failed Network: Debian repositories: Cannot reach ftp.debian.org\n"
                                            "   Fix: Check network connection and firewall settings\n\n",
                                            kRuntimeOk,
                                            "✅ All diagnostics passed - system is ready\n"
                                            "\n"
                                            "✅ All diagnostics passed - your system is ready for building images!\n"));
}

TEST_F(DiagnoseTest, DebugShowsDetailsLikeVerbose) {
  // One run sets the flag after the command and the other sets the global flag before it; both
  // must give the same report.
  const RunResult verbose = Diagnose({"diagnose", "--verbose"});
  const RunResult debug = Diagnose({"-d", "diagnose"});
  ASSERT_EQ(verbose.status, 0);
  ASSERT_EQ(debug.status, 0);
  const std::string out = NormalizeSizes(verbose.out);
  // Compared after normalizing, since free disk space and memory can change between the two runs.
  EXPECT_EQ(out, NormalizeSizes(debug.out));
  // Two checks stand for the rest here: a "Details" line has to follow the result directly, before
  // the blank line that ends the block.
  EXPECT_NE(out.find("✅ Available Tool: qemu-img: qemu-img is installed and accessible\n"
                     "   Details: Required for image format conversion\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("✅ Working Container Runtime: Podman is working properly\n"
                     "   Details: Container runtime is functional\n\n"),
            std::string::npos);
  // With -v/-d and no configuration, start-up warns on standard error.
  EXPECT_EQ(Normalize(verbose.err), "LOG Warning: Could not load configuration: no configuration file found\n"
                                    "LOG Using default settings...\n");
}

// Low available memory is the one warning a host can show; a private mount
// namespace lets the test give the program a meminfo of its own.
TEST_F(DiagnoseTest, WarningsAloneDoNotFail) {
  // In kB, 4194304 is 4 GB in total and 524288 is 0.5 GB available, low enough for the warning.
  // The report shows "N.N" after normalizing, so the test proves the warning but not the printed
  // figure.
  WriteFile(dir_ / "meminfo", "MemTotal:        4194304 kB\nMemFree:  100 kB\nMemAvailable:     524288 kB\n");
  // The mount has to come before exec, which replaces the shell with the program inside the same
  // namespace. "../meminfo" is the file written above, seen from a folder directly under dir_. If
  // the mount fails, the script stops with 99 and the program never runs against the host's own
  // meminfo.
  const std::optional<RunResult> run =
      InNamespace("/bin/mount --bind ../meminfo /proc/meminfo || exit 99\nexec \"$@\"\n", "tessellon", {"diagnose"});
  if (!run) GTEST_SKIP() << "cannot give the program a meminfo of its own in a private mount namespace here";
  ASSERT_EQ(run->status, 0) << run->err;
  // A warning is counted and shown, yet the status stays 0. The wording is "1 warnings" even for a
  // single one, and as with critical issues the count line comes twice.
  EXPECT_EQ(NormalizeSizes(run->out),
            Report(kAllTools,
                   "⚠️  Low Memory: Only N.N GB available memory\n"
                   "   Fix: Close other applications or add more RAM\n\n",
                   kNetworkOk, kRuntimeOk,
                   "⚠️  Found 1 warnings (non-critical)\n"
                   "\n"
                   "⚠️  Found 1 warnings (non-critical)\n"
                   "ℹ️  Your system is ready, but consider addressing the warnings above.\n"));
}

} // namespace
} // namespace tessellon::testing
