// The host checks' readers and decisions, and the report.

#include "ux/troubleshooting.h"

#include "base/error.h"
#include "support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessellon::ux {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Compares field by field with EXPECT, so one run reports every field that differs. Callers pass
// the wanted result as a braced list, which fills the fields by position: check, status, message,
// details, fix, critical.
void expectDiagnostic(const DiagnosticResult& got, const DiagnosticResult& want) {
  EXPECT_EQ(got.Check, want.Check);
  EXPECT_EQ(got.Status, want.Status);
  EXPECT_EQ(got.Message, want.Message);
  EXPECT_EQ(got.Details, want.Details);
  EXPECT_EQ(got.Fix, want.Fix);
  EXPECT_EQ(got.Critical, want.Critical);
}

// A fake program that logs its arguments and where its standard input and
// output lead, then exits with `status`.
void writeFake(const TempDir& dir, const std::string& name, int status) {
  // The descriptors are read before the script redirects anything itself.
  constexpr const char* kScript = R"(#!/bin/sh
fds=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1)
echo "$@" >> '{0}'
echo "$fds" >> '{0}'
exit {1}
)";
  // The script calls readlink by its full path because the tests cut PATH down to the fake bin
  // directory. $$ names the script's own shell even inside $( ), so the descriptors read are the
  // ones the program was started with, not the pipe of the substitution. Each run appends three
  // lines to the log: the arguments, then the targets of descriptors 0 and 1. The log path sits in
  // single quotes, so it must not contain one itself.
  testing::WriteScript(dir / ("bin/" + name), fmt::format(kScript, dir / (name + ".log"), status));
}

TEST(MeminfoTest, Scan) {
  struct Row {
    const char* name;
    std::string text;
    std::int64_t total;
    std::int64_t available;
  };
  // Each key is looked for at the start of a line, and the digits after it are taken as they
  // stand; the unit is not read, so "3 MB" gives 3. A later line replaces an earlier value only if
  // its number scans: 99999999999999999999 does not fit in 64 bits, so the 8 before it stays. A
  // key that never scans leaves 0.
  const Row rows[] = {
      {"typical", "MemTotal:       16303456 kB\nMemFree:         1234 kB\nMemAvailable:    8123456 kB\n", 16303456,
       8123456},
      {"empty", "", 0, 0},
      {"no trailing line feed", "MemAvailable: 7 kB\nMemTotal: 42 kB", 42, 7},
      {"later line overwrites", "MemTotal: 1 kB\nMemTotal: 2 kB\n", 2, 0},
      {"unscannable number keeps the earlier value", "MemTotal: 100 kB\nMemTotal: abc kB\nMemTotal:\n", 100, 0},
      {"blanks are optional, tabs count", "MemTotal:5 kB\nMemAvailable:\t\t6 kB\n", 5, 6},
      {"what follows the number does not matter", "MemTotal: 12x\nMemAvailable: 3 MB\n", 12, 3},
      {"key must start the line", " MemTotal: 5 kB\nxMemAvailable: 6 kB\n", 0, 0},
      {"key is case-sensitive", "memtotal: 5 kB\n", 0, 0},
      {"overflow does not scan", "MemTotal: 8 kB\nMemTotal: 99999999999999999999 kB\n", 8, 0},
      {"sign does not scan", "MemTotal: -5 kB\n", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MemInfo info = ScanMeminfo(row.text);
    EXPECT_EQ(info.memTotal, row.total);
    EXPECT_EQ(info.memAvailable, row.available);
  }
}

TEST(MeminfoTest, Outcome) {
  const std::string fix = "Check memory manually: free -h";
  struct Row {
    const char* name;
    // No value means that the file could not be read, which is reported with other details than
    // text without a usable total.
    std::optional<std::string> meminfo;
    DiagnosticResult want;
  };
  // The rows follow the order of the decisions: unreadable, no total, total below 2 GiB, available
  // below 1 GiB, sufficient. The limits themselves pass: 2 GiB is 2097152 kB and 1 GiB is 1048576
  // kB. In the typical row 16303456 / 1048576 = 15.548 prints as 15.5, and 8123456 / 1048576 =
  // 7.747 as 7.7. Only too little total memory is critical; an unknown or low amount is a warning.
  const Row rows[] = {
      {"unreadable",
       std::nullopt,
       {"Memory", "⚠️  Unknown", "Cannot determine available memory", "Failed to read memory information", fix,
        false}},
      {"no total",
       "MemFree: 100 kB\nMemAvailable: 4194304 kB\n",
       {"Memory", "⚠️  Unknown", "Cannot parse memory information", "Failed to parse /proc/meminfo", fix, false}},
      {"zero total",
       "MemTotal: 0 kB\n",
       {"Memory", "⚠️  Unknown", "Cannot parse memory information", "Failed to parse /proc/meminfo", fix, false}},
      // The comparison sees just under 2 GB; the message rounds it up.
      {"one KiB short of 2 GiB",
       "MemTotal: 2097151 kB\nMemAvailable: 2097151 kB\n",
       {"Memory", "❌ Insufficient", "Only 2.0 GB total memory", "Image building requires at least 2GB of RAM",
        "Add more RAM or use a system with more memory", true}},
      {"no available line",
       "MemTotal: 4194304 kB\n",
       {"Memory", "⚠️  Low", "Only 0.0 GB available memory", "Low available memory may cause build failures",
        "Close other applications or add more RAM", false}},
      {"one KiB short of 1 GiB available",
       "MemTotal: 2097152 kB\nMemAvailable: 1048575 kB\n",
       {"Memory", "⚠️  Low", "Only 1.0 GB available memory", "Low available memory may cause build failures",
        "Close other applications or add more RAM", false}},
      {"exactly the thresholds",
       "MemTotal: 2097152 kB\nMemAvailable: 1048576 kB\n",
       {"Memory", "✅ Sufficient", "2.0 GB total, 1.0 GB available", "Adequate memory for image building", "", false}},
      {"typical",
       "MemTotal: 16303456 kB\nMemAvailable: 8123456 kB\n",
       {"Memory", "✅ Sufficient", "15.5 GB total, 7.7 GB available", "Adequate memory for image building", "", false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectDiagnostic(MemoryOutcome(row.meminfo), row.want);
  }
}

TEST(DiskSpaceTest, Outcome) {
  // This outcome takes bytes, unlike the memory figures, which are in kB.
  constexpr std::uint64_t kGiB = 1073741824;
  const std::string lowDetails = "Image building requires at least 5GB of free space";
  const std::string lowFix = "Free up disk space or use a different directory";
  struct Row {
    const char* name;
    std::optional<std::uint64_t> bytes;
    DiagnosticResult want;
  };
  // 499 * kGiB / 100 multiplies first, so integer division yields 4.99 GiB; 499 / 100 taken first
  // would yield 4. The value is below the limit and therefore low, although it prints as 5.0. The
  // last row is 1000.5 GiB, about 1.07e12 bytes, which a 32-bit count would cut off. An unknown
  // size is only a warning, while a known shortage is critical.
  const Row rows[] = {
      {"statistics unavailable",
       std::nullopt,
       {"Disk Space", "⚠️  Unknown", "Cannot determine available disk space", "Failed to get filesystem statistics",
        "Check disk space manually: df -h", false}},
      {"nothing free", 0, {"Disk Space", "❌ Low", "Only 0.0 GB available", lowDetails, lowFix, true}},
      // The comparison sees just under 5 GB; the message rounds it up.
      {"4.99 GB", 499 * kGiB / 100, {"Disk Space", "❌ Low", "Only 5.0 GB available", lowDetails, lowFix, true}},
      {"exactly 5 GiB",
       5 * kGiB,
       {"Disk Space", "✅ Sufficient", "5.0 GB available", "Adequate disk space for image building", "", false}},
      {"beyond 32 bits",
       1000 * kGiB + kGiB / 2,
       {"Disk Space", "✅ Sufficient", "1000.5 GB available", "Adequate disk space for image building", "", false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectDiagnostic(DiskSpaceOutcome(row.bytes), row.want);
  }
}

// statfs of the working directory and /proc/meminfo are there on any Linux test host.
TEST(HostReadersTest, DiskAndMemoryAreKnown) {
  // Runs against the real host, whose sizes differ from machine to machine, so the test asks only
  // that both readers found a value and that the disk comes before the memory.
  const std::vector<DiagnosticResult> got = NewTroubleshootingGuide(false).checkSystemResources();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].Check, "Disk Space");
  EXPECT_NE(got[0].Status, "⚠️  Unknown");
  EXPECT_EQ(got[1].Check, "Memory");
  EXPECT_NE(got[1].Status, "⚠️  Unknown");
}

TEST(ToolTest, PackageNames) {
  // Only tools whose package is named differently need a mapping; any other name comes back
  // unchanged, as mkfs.ext4 does.
  const std::pair<const char*, const char*> rows[] = {
      {"apt-cache", "apt"}, {"podman", "podman"},       {"qemu-img", "qemu-utils"},
      {"file", "file"},     {"mkfs.ext4", "mkfs.ext4"},
  };
  for (const auto& [tool, package] : rows) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(TroubleshootingGuide::getPackageName(tool), package);
  }
}

TEST(ToolTest, Outcome) {
  // The last argument says whether the tool was found. The details are the given description in
  // both cases. A missing tool is critical, and its fix names the package to install, here
  // qemu-utils, and not the tool.
  expectDiagnostic(ToolOutcome("qemu-img", "Required for image format conversion", false),
                   {"Tool: qemu-img", "❌ Missing", "qemu-img is not installed or not in PATH",
                    "Required for image format conversion", "Install qemu-img: sudo apt install qemu-utils", true});
  expectDiagnostic(ToolOutcome("apt-cache", "Required for package dependency resolution", false),
                   {"Tool: apt-cache", "❌ Missing", "apt-cache is not installed or not in PATH",
                    "Required for package dependency resolution", "Install apt-cache: sudo apt install apt", true});
  expectDiagnostic(
      ToolOutcome("file", "Required for file type detection", true),
      {"Tool: file", "✅ Available", "file is installed and accessible", "Required for file type detection", "", false});
}

TEST(ToolTest, SearchesPathForExecutableFiles) {
  TempDir dir;
  testing::WriteScript(dir / "bin/qemu-img", "#!/bin/sh\n");
  // Without any execute bit the file does not count as a program, not even when the test runs as
  // root.
  testing::WriteFile(dir / "bin/file", "not executable", 0644);
  // A directory with mode 0755 has execute bits too, so testing the permission alone would take it
  // for a program. mkdir creates only the last component, so bin must already exist from the
  // writes above.
  ASSERT_EQ(::mkdir((dir / "bin/podman").c_str(), 0755), 0);
  // Replaces PATH instead of extending it, so a tool installed on the host cannot turn a wanted
  // "Missing" into "Available".
  const ScopedEnv path("PATH", dir / "bin");
  const TroubleshootingGuide guide = NewTroubleshootingGuide(false);
  EXPECT_EQ(guide.checkTool("qemu-img", "d").Status, "✅ Available");
  EXPECT_EQ(guide.checkTool("file", "d").Status, "❌ Missing");
  EXPECT_EQ(guide.checkTool("podman", "d").Status, "❌ Missing"); // a directory is not a program
  EXPECT_EQ(guide.checkTool("apt-cache", "d").Status, "❌ Missing");
}

TEST(ToolTest, RequiredToolsComeInTableOrder) {
  TempDir dir;
  testing::WriteScript(dir / "bin/podman", "#!/bin/sh\n");
  const ScopedEnv path("PATH", dir / "bin");
  std::vector<std::string> checks;
  // Podman is the only program on PATH, so one pass covers both outcomes: podman is found and file
  // is not. The other two tools are checked by name and position only.
  for (const DiagnosticResult& r : NewTroubleshootingGuide(false).checkRequiredTools()) {
    checks.push_back(r.Check);
    if (r.Check == "Tool: podman") {
      expectDiagnostic(r, {"Tool: podman", "✅ Available", "podman is installed and accessible",
                           "Required for container operations", "", false});
    } else if (r.Check == "Tool: file") {
      expectDiagnostic(r, {"Tool: file", "❌ Missing", "file is not installed or not in PATH",
                           "Required for file type detection", "Install file: sudo apt install file", true});
    }
  }
  EXPECT_EQ(checks, (std::vector<std::string>{"Tool: apt-cache", "Tool: podman", "Tool: qemu-img", "Tool: file"}));
}

class WritePermissionTest : public ::testing::Test {
protected:
  DiagnosticResult Check(const std::string& path) {
    return NewTroubleshootingGuide(false).checkWritePermission(path, "Scratch");
  }
  // The result wanted for a failed write. The path appears in the message and the fix just as the
  // caller gave it, while the details carry the complete error text, which names the probe file.
  static DiagnosticResult Denied(const std::string& path, const std::string& error) {
    DiagnosticResult r;
    r.Check = "Write Permission: Scratch";
    r.Status = "❌ Denied";
    r.Message = "Cannot write to " + path;
    r.Details = "Permission denied: " + error;
    r.Fix = "Check permissions: ls -la " + path;
    r.Critical = true;
    return r;
  }

  TempDir dir_;
};

TEST_F(WritePermissionTest, WritableDirectoryLeavesNoProbe) {
  expectDiagnostic(Check(dir_.Path()), {"Write Permission: Scratch", "✅ Allowed", "Can write to " + dir_.Path(),
                                        "Write permissions are sufficient", "", false});
  // The check writes a real file to find out, so it also has to remove it again.
  EXPECT_FALSE(testing::Exists(dir_ / ".tessellon-test"));
}

TEST_F(WritePermissionTest, ProbePathIsCleaned) {
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  // The message repeats the path as given, trailing slash included. UnwritablePaths shows the
  // probe's own path, joined with a single slash.
  const std::string path = dir_.Path() + "/sub/";
  EXPECT_EQ(Check(path).Message, "Can write to " + path);
  EXPECT_FALSE(testing::Exists(dir_ / "sub/.tessellon-test"));
}

TEST_F(WritePermissionTest, UnwritablePaths) {
  testing::WriteFile(dir_ / "file", "keep");
  // A regular file used as a directory gives "not a directory", a missing path "no such file or
  // directory". Both count as denied, and the check neither creates the missing directory nor
  // changes the file, as the last two expectations confirm.
  expectDiagnostic(Check(dir_ / "file"),
                   Denied(dir_ / "file", "open " + dir_.Path() + "/file/.tessellon-test: not a directory"));
  expectDiagnostic(
      Check(dir_ / "missing"),
      Denied(dir_ / "missing", "open " + dir_.Path() + "/missing/.tessellon-test: no such file or directory"));
  EXPECT_EQ(testing::ReadFile(dir_ / "file"), "keep");
  EXPECT_FALSE(testing::Exists(dir_ / "missing"));
}

// Anyone can plant something at the probe's name in /tmp: a link is not
// followed and a FIFO is not waited for; either is removed afterwards.
TEST_F(WritePermissionTest, PlantedProbeIsRefusedAndRemoved) {
  testing::WriteFile(dir_ / "target", "precious");
  // Here the planted entry belongs to the user running the test, which is why it is removed; the
  // next test covers entries of another user. "Too many levels of symbolic links" is the text for
  // ELOOP, the error that open gives with O_NOFOLLOW when the last component is a link. A FIFO
  // opened for writing would normally block until a reader comes, so a wrong open shows as a test
  // that hangs.
  const struct {
    const char* name;
    bool fifo;
    const char* reason;
  } rows[] = {
      {"symbolic link", false, "too many levels of symbolic links"},
      {"FIFO", true, "not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string work = dir_ / row.name;
    const std::string probe = work + "/.tessellon-test";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(row.fifo ? ::mkfifo(probe.c_str(), 0644) : ::symlink((dir_ / "target").c_str(), probe.c_str()), 0);
    expectDiagnostic(Check(work), Denied(work, "open " + probe + ": " + row.reason));
    EXPECT_FALSE(testing::Exists(probe));
  }
  // Had the link been followed, the probe would have written to this file or cut it short.
  EXPECT_EQ(testing::ReadFile(dir_ / "target"), "precious");
}

// What another user put at the probe's name, as anyone may in /tmp, fails
// the check for no one and stays as it is: the probe takes a name of its own.
TEST_F(WritePermissionTest, AnotherUsersProbeIsLeftAloneAndGoneAround) {
  // Only a privileged process may give a file to another user, so lchown below would fail for
  // anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the planted probe to another user";
  testing::WriteFile(dir_ / "target", "precious");
  const struct {
    const char* name;
    // A std::function and not a plain function pointer, because the symbolic link's lambda
    // captures this. Each one returns 0 on success; for the regular file, a failed creat hands -1
    // to close, which then fails too.
    std::function<int(const std::string&)> plant;
  } rows[] = {
      {"directory", [](const std::string& probe) { return ::mkdir(probe.c_str(), 0755); }},
      {"symbolic link",
       [this](const std::string& probe) { return ::symlink((dir_ / "target").c_str(), probe.c_str()); }},
      {"FIFO", [](const std::string& probe) { return ::mkfifo(probe.c_str(), 0644); }},
      {"regular file", [](const std::string& probe) { return ::close(::creat(probe.c_str(), 0644)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string work = dir_ / row.name;
    const std::string probe = work + "/.tessellon-test";
    ASSERT_EQ(::mkdir(work.c_str(), 01777), 0);
    // mkdir's mode is cut by the umask: 022 would turn 01777 into 01755. chmod is not affected by
    // it, so the directory ends up writable for everyone with the sticky bit set, like /tmp.
    ASSERT_EQ(::chmod(work.c_str(), 01777), 0);
    ASSERT_EQ(row.plant(probe), 0);
    // lchown changes the link itself. chown would follow it and give the target away, leaving the
    // link with its old owner.
    ASSERT_EQ(::lchown(probe.c_str(), 65534, 65534), 0);
    expectDiagnostic(Check(work), {"Write Permission: Scratch", "✅ Allowed", "Can write to " + work,
                                   "Write permissions are sufficient", "", false});
    struct stat st {};
    // lstat for the same reason: stat would report the owner of the link's target.
    ASSERT_EQ(::lstat(probe.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534U);
    // Only the planted entry may be listed. This also catches a probe left behind under the other
    // name it had to take, which a test for one fixed name would miss.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".tessellon-test"});
  }
  EXPECT_EQ(testing::ReadFile(dir_ / "target"), "precious");
}

TEST_F(WritePermissionTest, DanglingSymlinkCreatesNothing) {
  ASSERT_EQ(::mkdir((dir_ / "work").c_str(), 0755), 0);
  // The link points to a file that does not exist. An open with O_CREAT that followed it would
  // create that file, so the absence of "created" shows that the link was not followed.
  ASSERT_EQ(::symlink((dir_ / "created").c_str(), (dir_ / "work/.tessellon-test").c_str()), 0);
  EXPECT_EQ(Check(dir_ / "work").Status, "❌ Denied");
  EXPECT_FALSE(testing::Exists(dir_ / "created"));
  EXPECT_FALSE(testing::Exists(dir_ / "work/.tessellon-test"));
}

TEST(WriteOutcomeTest, DetailsCarryTheWholeError) {
  // Wrap puts "probe: " in front, and the path error renders as operation, path and the lower-case
  // errno text. The details have to show the whole chain and not just the innermost cause.
  const Error err = Wrap(NewPathError("open", "/x/.tessellon-test", EACCES), "probe");
  expectDiagnostic(WriteOutcome("/x", "Temporary directory", err),
                   {"Write Permission: Temporary directory", "❌ Denied", "Cannot write to /x",
                    "Permission denied: probe: open /x/.tessellon-test: permission denied",
                    "Check permissions: ls -la /x", true});
}

// Every test that can reach ping puts a fake one, or none at all, alone on PATH.
class FakeProgramsTest : public ::testing::Test {
protected:
  // Creates the bin directory. Members are initialised before this body runs, so PATH already
  // names the directory by then, but nothing searches it until a test starts.
  FakeProgramsTest() { testing::WriteFile(dir_ / "bin/.keep", ""); }
  // An empty string means that the program never ran, since the fake's first run is what creates
  // its log.
  std::string Log(const std::string& name) {
    return testing::Exists(dir_ / (name + ".log")) ? testing::ReadFile(dir_ / (name + ".log")) : "";
  }

  // Must be declared before path_, whose initialiser uses it; members are built in the order of
  // declaration.
  TempDir dir_;
  // Only the test's fake programs can be found.
  const ScopedEnv path_{"PATH", dir_ / "bin"};
  TroubleshootingGuide guide_ = NewTroubleshootingGuide(false);
};

TEST_F(FakeProgramsTest, ConnectivityReachable) {
  writeFake(dir_, "ping", 0);
  expectDiagnostic(guide_.checkConnectivity("ftp.debian.org", "Debian repositories"),
                   {"Network: Debian repositories", "✅ Connected", "Can reach ftp.debian.org",
                    "Network connectivity is working", "", false});
  // One echo request, five seconds at most, standard input and output on the null device.
  EXPECT_EQ(Log("ping"), "-c 1 -W 5 ftp.debian.org\n/dev/null\n/dev/null\n");
}

TEST_F(FakeProgramsTest, ConnectivityUnreachable) {
  // A missing ping and a failing one give the same result. It is cross-marked but not critical,
  // unlike the failed container runtime below.
  const DiagnosticResult unreachable{"Network: Internet connectivity",
                                     "❌ Failed",
                                     "Cannot reach 1.1.1.1",
                                     "Network connectivity issue",
                                     "Check network connection and firewall settings",
                                     false};
  {
    // This case has to come first: writeFake leaves its program in the bin directory for the rest
    // of the test.
    SCOPED_TRACE("ping missing");
    expectDiagnostic(guide_.checkConnectivity("1.1.1.1", "Internet connectivity"), unreachable);
  }
  {
    SCOPED_TRACE("ping fails");
    writeFake(dir_, "ping", 1);
    expectDiagnostic(guide_.checkConnectivity("1.1.1.1", "Internet connectivity"), unreachable);
    // Exactly one run is logged, so the case without a ping added nothing.
    EXPECT_EQ(Log("ping"), "-c 1 -W 5 1.1.1.1\n/dev/null\n/dev/null\n");
  }
}

TEST_F(FakeProgramsTest, ContainerRuntime) {
  // Being unable to start podman and podman ending with a nonzero status are reported alike, and
  // both are critical.
  const DiagnosticResult failed{"Container Runtime",
                                "❌ Failed",
                                "Podman is not working properly",
                                "Cannot execute podman version command",
                                "Check podman installation and configuration",
                                true};
  {
    SCOPED_TRACE("podman missing");
    const std::vector<DiagnosticResult> got = guide_.checkContainerRuntime();
    ASSERT_EQ(got.size(), 1U);
    expectDiagnostic(got[0], failed);
  }
  {
    SCOPED_TRACE("podman fails");
    writeFake(dir_, "podman", 125);
    const std::vector<DiagnosticResult> got = guide_.checkContainerRuntime();
    ASSERT_EQ(got.size(), 1U);
    expectDiagnostic(got[0], failed);
  }
  {
    SCOPED_TRACE("podman works");
    writeFake(dir_, "podman", 0);
    const std::vector<DiagnosticResult> got = guide_.checkContainerRuntime();
    ASSERT_EQ(got.size(), 1U);
    expectDiagnostic(got[0], {"Container Runtime", "✅ Working", "Podman is working properly",
                              "Container runtime is functional", "", false});
  }
  // Two runs, one from the failing fake and one from the working one. Replacing the script keeps
  // the log, which is only appended to, and the case without podman leaves no entry.
  EXPECT_EQ(Log("podman"), "version\n/dev/null\n/dev/null\nversion\n/dev/null\n/dev/null\n");
}

std::vector<std::string> checkNames(const std::vector<DiagnosticResult>& results) {
  std::vector<std::string> checks;
  checks.reserve(results.size());
  for (const DiagnosticResult& r : results) checks.push_back(r.Check);
  return checks;
}

TEST_F(FakeProgramsTest, RunDiagnosticsOrder) {
  writeFake(dir_, "ping", 0);
  writeFake(dir_, "podman", 0);
  const std::vector<DiagnosticResult> results = guide_.RunDiagnostics();
  // 4 tools, 2 resources, 2 write permissions, 2 network targets and 1 container runtime. ASSERT
  // stops the test here on a wrong count, because the iterators and indices below would otherwise
  // run past the end.
  ASSERT_EQ(results.size(), 11U);
  const std::vector<std::string> checks = checkNames(results);
  // Compared as a set, so the order among the four tools is left to RequiredToolsComeInTableOrder.
  // From the fifth result on the order is checked exactly.
  EXPECT_EQ(std::set<std::string>(checks.begin(), checks.begin() + 4),
            (std::set<std::string>{"Tool: apt-cache", "Tool: file", "Tool: podman", "Tool: qemu-img"}));
  EXPECT_EQ(std::vector<std::string>(checks.begin() + 4, checks.end()),
            (std::vector<std::string>{"Disk Space", "Memory", "Write Permission: Current directory",
                                      "Write Permission: Temporary directory", "Network: Internet connectivity",
                                      "Network: Debian repositories", "Container Runtime"}));
  EXPECT_EQ(results[6].Message, "Can write to .");
  EXPECT_EQ(results[7].Message, "Can write to /tmp");
  EXPECT_EQ(results[8].Status, "✅ Connected");
  EXPECT_EQ(results[9].Message, "Can reach ftp.debian.org");
  EXPECT_EQ(results[10].Status, "✅ Working");
  // The two pings appear whole and in the order of the results, three log lines each.
  EXPECT_EQ(Log("ping"), "-c 1 -W 5 1.1.1.1\n/dev/null\n/dev/null\n-c 1 -W 5 ftp.debian.org\n/dev/null\n/dev/null\n");
  // A relative name, since the write check on "." puts its probe into the test's working
  // directory.
  EXPECT_FALSE(testing::Exists(".tessellon-test"));
}

TEST_F(FakeProgramsTest, RunDiagnosticsWithNothingInstalled) {
  const std::vector<DiagnosticResult> results = guide_.RunDiagnostics();
  // The count is the same as with the programs present: a missing tool changes the status of its
  // results but drops no later check.
  ASSERT_EQ(results.size(), 11U);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].Status, "❌ Missing") << results[i].Check;
  // Index 8 and 9 are the network targets, which fail without being critical because ping is
  // missing. Index 10 is the container runtime, where a missing podman is critical.
  EXPECT_EQ(results[8].Status, "❌ Failed");
  EXPECT_FALSE(results[8].Critical);
  EXPECT_EQ(results[9].Message, "Cannot reach ftp.debian.org");
  EXPECT_FALSE(results[9].Critical);
  EXPECT_EQ(results[10].Status, "❌ Failed");
  EXPECT_TRUE(results[10].Critical);
}

TEST(PrintDiagnosticsTest, Report) {
  const DiagnosticResult ok{
      "Tool: file", "✅ Available", "file is installed and accessible", "Required for file type detection", "", false};
  const DiagnosticResult warning{"Memory",
                                 "⚠️  Low",
                                 "Only 0.5 GB available memory",
                                 "Low available memory may cause build failures",
                                 "Close other applications or add more RAM",
                                 false};
  const DiagnosticResult network{"Network: Debian repositories",
                                 "❌ Failed",
                                 "Cannot reach ftp.debian.org",
                                 "Network connectivity issue",
                                 "Check network connection and firewall settings",
                                 false};
  const DiagnosticResult critical{"Container Runtime",
                                  "❌ Failed",
                                  "Podman is not working properly",
                                  "Cannot execute podman version command",
                                  "Check podman installation and configuration",
                                  true};
  // With empty details and an empty fix, this result takes up a single line even in verbose mode.
  const DiagnosticResult noDetails{"Disk Space", "✅ Sufficient", "9.0 GB available", "", "", false};
  struct Row {
    const char* name;
    bool verbose;
    std::vector<DiagnosticResult> results;
    std::string want;
  };
  // Every result starts with a line of status, check and message, and ends with a blank line.
  // Details are added in verbose mode only, the fix in both modes, and each only if it is not
  // empty. The closing line is chosen by CountIssues' two kinds: critical issues first, otherwise
  // warnings, otherwise all passed. The last row therefore mentions its 1 critical issue and
  // leaves its warning out of the closing line.
  const Row rows[] = {
      {"nothing to report", false, {}, "🔍 System Diagnostics:\n\n✅ All diagnostics passed - system is ready\n"},
      // A non-critical ❌ counts as neither a critical issue nor a warning.
      {"only the network failed, compact",
       false,
       {ok, network},
       "🔍 System Diagnostics:\n\n"
       "✅ Available Tool: file: file is installed and accessible\n\n"
       "❌ Failed Network: Debian repositories: Cannot reach ftp.debian.org\n"
       "   Fix: Check network connection and firewall settings\n\n"
       "✅ All diagnostics passed - system is ready\n"},
      {"warnings, verbose",
       true,
       {ok, warning, warning, noDetails, network},
       "🔍 System Diagnostics:\n\n"
       "✅ Available Tool: file: file is installed and accessible\n"
       "   Details: Required for file type detection\n\n"
       "⚠️  Low Memory: Only 0.5 GB available memory\n"
       "   Details: Low available memory may cause build failures\n"
       "   Fix: Close other applications or add more RAM\n\n"
       "⚠️  Low Memory: Only 0.5 GB available memory\n"
       "   Details: Low available memory may cause build failures\n"
       "   Fix: Close other applications or add more RAM\n\n"
       "✅ Sufficient Disk Space: 9.0 GB available\n\n"
       "❌ Failed Network: Debian repositories: Cannot reach ftp.debian.org\n"
       "   Details: Network connectivity issue\n"
       "   Fix: Check network connection and firewall settings\n\n"
       "⚠️  Found 2 warnings (non-critical)\n"},
      {"critical wins over warnings",
       false,
       {warning, critical},
       "🔍 System Diagnostics:\n\n"
       "⚠️  Low Memory: Only 0.5 GB available memory\n"
       "   Fix: Close other applications or add more RAM\n\n"
       "❌ Failed Container Runtime: Podman is not working properly\n"
       "   Fix: Check podman installation and configuration\n\n"
       "❌ Found 1 critical issues that must be resolved\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    NewTroubleshootingGuide(row.verbose).PrintDiagnostics(row.results, out);
    EXPECT_EQ(out.str(), row.want);
  }
}

TEST(IssueCountTest, CountsCrossMarkedCriticalsAndWarningMarks) {
  // Only the mark and the critical bit decide.
  const auto result = [](const char* status, bool critical) {
    return DiagnosticResult{"Check", status, "", "", "", critical};
  };
  struct Row {
    const char* name;
    std::vector<DiagnosticResult> results;
    int critical;
    int warnings;
  };
  // In the fourth row the two warning marks give 2 warnings and the critical cross gives 1
  // critical issue: both are counted here, although the printed report names only the critical
  // ones.
  const Row rows[] = {
      {"nothing", {}, 0, 0},
      {"all passed", {result("✅ Available", false)}, 0, 0},
      // An unreachable network target is cross-marked but not critical.
      {"critical and unreachable", {result("❌ Missing", true), result("❌ Failed", false)}, 1, 0},
      {"warnings beside a critical",
       {result("⚠️  Low", false), result("❌ Failed", true), result("⚠️  Unknown", false)},
       1,
       2},
      // The mark decides over the critical bit: a warning, not a critical issue.
      {"critical with the warning mark", {result("⚠️  Low", true)}, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const IssueCount count = CountIssues(row.results);
    EXPECT_EQ(count.critical, row.critical);
    EXPECT_EQ(count.warnings, row.warnings);
  }
}

} // namespace
} // namespace tessellon::ux
