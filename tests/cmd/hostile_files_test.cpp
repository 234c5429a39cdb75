// Black-box builds and diagnostics among planted links, FIFOs and hostile
// files.

#include "base/paths.h"
#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

namespace tessellon::testing {
namespace {

// What is put at the name of a file the programs write.
enum class Planted { kLink, kFifo };

// The cause with which the write is refused.
std::string refusal(Planted planted) {
  return planted == Planted::kLink ? "too many levels of symbolic links" : "not a regular file";
}

// Files and links that an attacker, or bad luck, puts where the programs read
// and write. Each run has a container root of its own, removed afterwards,
// and fake programs as the whole PATH.
class HostileFilesTest : public BlackBoxTest {
protected:
  void SetUp() override {
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
    BlackBoxTest::SetUp();
    std::filesystem::create_directories(dir_ / "cache");
    WriteFile(dir_ / "victim", "untouched");
  }

  // A link to the victim file, or a FIFO that no one reads, at `path`.
  void Plant(const std::string& path, Planted planted) const {
    if (planted == Planted::kLink) {
      ASSERT_EQ(::symlink((dir_ / "victim").c_str(), path.c_str()), 0) << path;
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    }
  }
  // Where the programs read: a link to `target`, or a FIFO that no one
  // writes when `target` is empty.
  static void PlantForReading(const std::string& path, const std::string& target) {
    std::filesystem::remove(path);
    if (target.empty()) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    } else {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    }
  }
  // How a run with a FIFO held open went: how it ended, and whether it was
  // caught waiting to read the FIFO.
  struct HeldRun {
    Finished finished;
    bool waited = false;
  };
  // Runs the program `name` with `args` while a FIFO at `fifo` is held open
  // by a writer that has written `text` into it, as another user's program
  // could. A program caught waiting in a read of the FIFO is given its end
  // of file, so that the fault shows as a finished run that waited and took
  // what the writer wrote, not as a test that hangs.
  HeldRun RunWithFifoHeldOpen(std::string_view name, const std::vector<std::string>& args, const std::string& fifo,
                              const std::string& text = kValidConfig) const {
    std::filesystem::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << fifo;
    const Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); // lets the writer open
    Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(reader.Valid() && writer.Valid()) << fifo;
    EXPECT_EQ(::write(writer.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    HeldRun held;
    const std::unique_ptr<BackgroundProgram> run = StartInBackground(name, args, Options(), "held");
    while (run->Running()) {
      if (writer.Valid() && WaitsReading(run->Pid(), fifo)) {
        held.waited = true;
        writer.Close();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held.finished = Finish(*run, "held");
    return held;
  }
  // Whether the process `pid` sits in a read of a descriptor open on `path`,
  // as /proc/PID/syscall shows ("0 0xFD ..." for read).
  static bool WaitsReading(int pid, const std::string& path) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    if (!(in >> number >> fd) || number != SYS_read) return false;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), ec);
    return !ec && target == std::filesystem::weakly_canonical(path);
  }
  // The planted file is still there, and the victim is untouched.
  void ExpectStillPlanted(const std::string& path, Planted planted) const {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(planted == Planted::kLink ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode)) << path;
    EXPECT_EQ(ReadFile(dir_ / "victim"), "untouched");
  }
};

// The solver's files in a shared cache directory: whatever is planted there
// stays as it was, and the build falls back to the placeholder resolution.
TEST_F(HostileFilesTest, PlantedSolverFilesGiveTheFallback) {
  struct Row {
    const char* name;
    const char* file;
    Planted planted;
    const char* prefix;
  } rows[] = {
      {"link at sources.list", "sources.list", Planted::kLink, "cannot write sources.list"},
      {"FIFO at sources.list", "sources.list", Planted::kFifo, "cannot write sources.list"},
      {"link at apt.conf", "apt.conf", Planted::kLink, "cannot write APT configuration"},
      {"FIFO at apt.conf", "apt.conf", Planted::kFifo, "cannot write APT configuration"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_ / "cache");
    std::filesystem::create_directories(dir_ / "cache");
    const std::string path = dir_ / ("cache/" + std::string(row.file));
    Plant(path, row.planted);
    const RunResult run = RunProgram("tessellon-minimal", BuildArgs());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning +
                                      "time=T level=warning msg=\"Real APT depsolve failed, using mock: cannot create "
                                      "APT configuration: " +
                                      row.prefix + ": open " + path + ": " + refusal(row.planted) + "\"\n");
    EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
              ReadFile(SourcePath("tests/cmd/testdata/manifest-placeholder.json")));
    ExpectStillPlanted(path, row.planted);
    EXPECT_FALSE(Exists(dir_ / "bin/calls"));
  }
}

// The container root's own APT files; links there are covered with the
// container root itself.
TEST_F(HostileFilesTest, FifoInTheContainerRootFailsTheBuild) {
  struct Row {
    const char* file;
    const char* prefix;
  } rows[] = {
      {"apt.conf", "cannot write APT configuration"},
      {"sources.list", "cannot write sources.list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::filesystem::remove_all(image_.root());
    std::filesystem::create_directories(image_.root() + "/etc/apt");
    const std::string path = image_.root() + "/etc/apt/" + row.file;
    Plant(path, Planted::kFifo);
    const RunResult run = RunProgram("tessellon-minimal", BuildArgs());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err),
              kStartupWarnings +
                  MinimalBuildFailure("cannot generate manifest: cannot initialize APT: " + std::string(row.prefix) +
                                      ": open " + path + ": not a regular file"));
    ExpectStillPlanted(path, Planted::kFifo);
    EXPECT_FALSE(Exists(dir_ / "work/output"));
  }
}

TEST_F(HostileFilesTest, PlantedManifestIsLeftAsItIs) {
  for (const Planted planted : {Planted::kLink, Planted::kFifo}) {
    SCOPED_TRACE(refusal(planted));
    std::filesystem::remove_all(dir_ / "work/output");
    std::filesystem::create_directories(dir_ / "work/output");
    Plant(dir_ / "work/output/manifest.json", planted);
    const RunResult run = RunProgram("tessellon-minimal", BuildArgs());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err),
              std::string(kStartupWarnings) + kDefaultsWarning +
                  MinimalBuildFailure("cannot write manifest file: open ./output/manifest.json: " + refusal(planted)));
    ExpectStillPlanted(dir_ / "work/output/manifest.json", planted);
  }
}

// In a working directory that every user may write, as /tmp, another user
// may have put ./output there first: their link or directory is refused, so
// the manifest lands nowhere they chose and stays out of their reach; this
// user's own link is followed as before, and so is another user's
// directory where only the group may write (as after a build without sudo
// in a directory of a user's own group).
TEST_F(HostileFilesTest, AnotherUsersOutputInASharedDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give ./output to another user";
  struct Row {
    const char* name;
    bool link;   // else a directory
    bool theirs; // else this user's
    mode_t work = 01777;
  };
  const Row rows[] = {
      {"their link", true, true},
      {"their directory", false, true},
      {"own link", true, false},
      {"their directory where the group may write", false, true, 0775},
  };
  const std::string output = dir_ / "work/output";
  const std::string elsewhere = dir_ / "elsewhere";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(::chmod((dir_ / "work").c_str(), row.work), 0);
    std::filesystem::remove_all(output);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    if (row.link) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), output.c_str()), 0);
    } else {
      std::filesystem::create_directories(output);
    }
    if (row.theirs) {
      ASSERT_EQ(::lchown(output.c_str(), 65534, 65534), 0);
    }
    const RunResult run = RunProgram("tessellon-minimal", BuildArgs());
    if (!row.theirs || row.work == 0775) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Exists((row.link ? elsewhere : output) + "/manifest.json"));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err),
              std::string(kStartupWarnings) + kDefaultsWarning +
                  MinimalBuildFailure("cannot create output directory: ./output belongs to another user (uid 65534)"));
    EXPECT_FALSE(Exists(elsewhere + "/manifest.json"));
    EXPECT_FALSE(Exists(output + "/manifest.json"));
  }
}

// A configuration file that is far too large, or a FIFO or a device at its
// name: start-up reports it and carries on, never waiting or running out of
// memory.
TEST_F(HostileFilesTest, HostileStartupConfigurationIsReported) {
  WriteFile(dir_ / "large.yaml", std::string((std::size_t{256} << 10) + 1, '#'));
  const std::string tooLarge = "failed to read config file ./registry.yaml: read ./registry.yaml: file is larger "
                               "than 256 KiB";
  const std::string refused = "failed to read config file ./registry.yaml: open ./registry.yaml: not a regular file";
  struct Row {
    const char* name;
    const char* program;
    std::string link; // the target of a link at registry.yaml; empty for a FIFO
    std::string out;
    std::string err;
  } rows[] = {
      {"endless, full program", "tessellon", "/dev/zero", FullVersionText(), ""},
      {"endless, minimal program", "tessellon-minimal", "/dev/zero", MinimalVersionText(),
       "LOG Warning: Could not load configuration: " + refused + "\nLOG Using default settings...\n"},
      {"too large", "tessellon-minimal", dir_ / "large.yaml", MinimalVersionText(),
       "LOG Warning: Could not load configuration: " + tooLarge + "\nLOG Using default settings...\n"},
      {"FIFO without a writer", "tessellon-minimal", "", MinimalVersionText(),
       "LOG Warning: Could not load configuration: " + refused + "\nLOG Using default settings...\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlantForReading(dir_ / "work/registry.yaml", row.link);
    const RunResult run = RunProgram(row.program, {"version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(Normalize(run.err), row.err);
  }
}

// A FIFO in the search path that another user's program holds open, with a
// valid configuration written into it: no command waits for it; it is
// refused as a file that cannot be read, and the later candidates stay
// untried.
TEST_F(HostileFilesTest, FifoHeldOpenInTheSearchPathIsRefused) {
  const auto refused = [](const std::string& path) {
    return "failed to read config file " + path + ": open " + path + ": not a regular file";
  };
  const std::string here = "./registry.yaml";
  const std::string home = dir_ / "home/.config/tessellon/registry.yaml";
  std::filesystem::create_directories(dir_ / "home/.config/tessellon");
  const std::vector<std::string> build = {"build", image_.Ref(), "--aptcache", dir_ / "cache"};
  struct Row {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string fifo; // as the messages name it
    int status;
    std::optional<std::string> out; // none: a full build's progress, not the point here
    std::string err;
  } rows[] = {
      {"version", "tessellon", {"version"}, here, 0, FullVersionText(), ""},
      {"verbose version",
       "tessellon",
       {"-v", "version"},
       here,
       0,
       FullVersionText(),
       "LOG Warning: Could not load configuration: " + refused(here) + "\nLOG Using default settings...\n"},
      {"minimal version",
       "tessellon-minimal",
       {"version"},
       here,
       0,
       MinimalVersionText(),
       "LOG Warning: Could not load configuration: " + refused(here) + "\nLOG Using default settings...\n"},
      {"minimal version, home directory",
       "tessellon-minimal",
       {"version"},
       home,
       0,
       MinimalVersionText(),
       "LOG Warning: Could not load configuration: " + refused(home) + "\nLOG Using default settings...\n"},
      {"minimal build", "tessellon-minimal", build, here, 1, "Building image from: " + image_.Ref() + "\n",
       "LOG Warning: Could not load configuration: " + refused(here) + "\nLOG Using default settings...\n" +
           MinimalBuildFailure("cannot generate manifest: cannot load configuration: " + refused(here))},
      {"build", "tessellon", build, here, 0, std::nullopt,
       "time=T level=warning msg=\"Could not load configuration: " + refused(here) + ", using defaults\"\n" +
           kDefaultsWarning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "work/registry.yaml");
    std::filesystem::remove(home);
    const HeldRun held =
        RunWithFifoHeldOpen(row.program, row.args, row.fifo == here ? dir_ / "work/registry.yaml" : row.fifo);
    EXPECT_FALSE(held.waited) << "the run waited for the FIFO's writer";
    const Finished& run = held.finished;
    EXPECT_EQ(run.status, row.status);
    if (row.out) {
      EXPECT_EQ(run.out, *row.out);
    }
    EXPECT_EQ(Normalize(run.err), row.err);
  }
}

TEST_F(HostileFilesTest, ConfigurationGivenOnTheCommandLine) {
  ASSERT_EQ(::symlink("/dev/zero", (dir_ / "zero.yaml").c_str()), 0);
  // Only a regular file is read, so not a pipe either, as with process
  // substitution: one whose writer comes and goes.
  const RunResult generated = Wrapped("/bin/cat '" + (dir_ / "registry.yaml") + "' | \"$@\" --config /dev/stdin\n",
                                      "tessellon-minimal", {"build", image_.Ref(), "--aptcache", dir_ / "cache"});
  EXPECT_EQ(generated.status, 1);
  EXPECT_EQ(Normalize(generated.err),
            kStartupWarnings +
                MinimalBuildFailure("cannot generate manifest: cannot load configuration: failed to read "
                                    "config file /dev/stdin: open /dev/stdin: not a regular file"));
  EXPECT_FALSE(Exists(dir_ / "work/output"));

  const RunResult endless =
      RunProgram("tessellon-minimal", {"build", image_.Ref(), "--aptcache", dir_ / "cache", "--config", "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(Normalize(endless.err),
            kStartupWarnings +
                MinimalBuildFailure("cannot generate manifest: cannot load configuration: failed to read "
                                    "config file /dev/zero: open /dev/zero: not a regular file"));

  // A FIFO held open by a writer is refused as well, not waited for.
  const HeldRun held = RunWithFifoHeldOpen(
      "tessellon-minimal", {"build", image_.Ref(), "--aptcache", dir_ / "cache", "--config", dir_ / "held.yaml"},
      dir_ / "held.yaml");
  EXPECT_FALSE(held.waited) << "the run waited for the FIFO's writer";
  EXPECT_EQ(held.finished.status, 1);
  EXPECT_EQ(Normalize(held.finished.err),
            kStartupWarnings +
                MinimalBuildFailure("cannot generate manifest: cannot load configuration: failed to "
                                    "read config file " +
                                    (dir_ / "held.yaml") + ": open " + (dir_ / "held.yaml") + ": not a regular file"));

  // The full program warns and builds on its defaults.
  const RunResult full =
      RunProgram("tessellon", {"build", image_.Ref(), "--aptcache", dir_ / "cache", "--config", dir_ / "zero.yaml"});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(Normalize(full.err),
            "time=T level=warning msg=\"Could not load configuration: failed to read config file " +
                (dir_ / "zero.yaml") + ": open " + (dir_ / "zero.yaml") + ": not a regular file, using defaults\"\n" +
                kDefaultsWarning);
}

// Definitions that cannot be read only move the search on: the build uses the
// default package list.
TEST_F(HostileFilesTest, HostileDefinitionsFallBackToTheDefaultList) {
  WriteFile(dir_ / "large.yaml", std::string((std::size_t{256} << 10) + 1, '#'));
  struct Row {
    const char* name;
    std::string link; // the target of a link at debian-trixie.yaml; empty for a FIFO
    bool held;        // a FIFO that a writer holds open
  } rows[] = {
      {"endless", "/dev/zero", false},
      {"too large", dir_ / "large.yaml", false},
      {"FIFO without a writer", "", false},
      {"FIFO held open by a writer", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "bin/calls");
    std::filesystem::remove(dir_ / "bin/apt_config");
    std::filesystem::create_directories(dir_ / "defs");
    const std::string file = dir_ / "defs/debian-trixie.yaml";
    const std::vector<std::string> args = BuildArgs({"--distro-def-path", dir_ / "defs"});
    Finished run;
    if (row.held) {
      // Read, these definitions would give the list "bash" alone.
      const HeldRun held = RunWithFifoHeldOpen("tessellon-minimal", args, file, "qcow2:\n  packages: [bash]\n");
      EXPECT_FALSE(held.waited) << "the run waited for the FIFO's writer";
      run = held.finished;
    } else {
      PlantForReading(file, row.link);
      const RunResult plain = RunProgram("tessellon-minimal", args);
      run.status = plain.status;
      run.err = plain.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning);
    const std::string calls = ReadFile(dir_ / "bin/calls");
    EXPECT_EQ(calls.substr(0, calls.find('\n')),
              "[depends][--no-recommends][--no-suggests][base-files][systemd][linux-image-amd64]");
    const std::string configs = ReadFile(dir_ / "bin/apt_config");
    EXPECT_EQ(configs.substr(0, configs.find('\n')), dir_ / "cache/apt.conf");
  }
}

// The probe of the host checks: a FIFO at its name is neither waited for nor
// left behind.
TEST_F(HostileFilesTest, PlantedProbeDoesNotHoldUpTheDiagnostics) {
  const std::string denied = "❌ Denied Write Permission: Current directory: Cannot write to .\n"
                             "   Details: Permission denied: open .tessellon-test: not a regular file\n"
                             "   Fix: Check permissions: ls -la .\n\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diagnose", "-v"}, BuildArgs({"--diagnose", "-v"})}) {
    SCOPED_TRACE(args.front());
    Plant(dir_ / "work/.tessellon-test", Planted::kFifo);
    const RunResult run = RunProgram("tessellon", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(denied), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("❌ Found 1 critical issues that must be resolved\n"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(dir_ / "work/.tessellon-test"));
  }
}

// The same at /tmp/.tessellon-test, where any user can plant it: /tmp is a
// file system of the run's own that holds only the test directory.
TEST_F(HostileFilesTest, PlantedProbeInTmpDoesNotHoldUpTheDiagnostics) {
  const std::optional<RunResult> run =
      InPrivateTmp("tessellon", BuildArgs({"--diagnose"}), "/usr/bin/mkfifo /tmp/.tessellon-test || exit 99\n");
  if (!run) GTEST_SKIP() << "cannot give the run a /tmp of its own in a private mount namespace here";
  EXPECT_EQ(run->status, 1);
  EXPECT_NE(run->out.find("❌ Denied Write Permission: Temporary directory: Cannot write to /tmp\n"
                          "   Fix: Check permissions: ls -la /tmp\n\n"
                          "✅ Connected Network: Internet connectivity"),
            std::string::npos)
      << run->out;
  EXPECT_EQ(run->err, FullBuildFailure("Found 1 critical system issues"));
  EXPECT_EQ(TmpLeftovers(), "");
}

// Another user's directory at /tmp/.tessellon-test, which no one but its
// owner can remove, holds up no build: the probe takes a name of its own,
// and the directory stays.
TEST_F(HostileFilesTest, AnotherUsersProbeInTmpHoldsUpNoBuild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  const std::optional<RunResult> run = InPrivateTmp(
      "tessellon", BuildArgs({"--diagnose"}),
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/mkdir /tmp/.tessellon-test || exit 99\n");
  if (!run) GTEST_SKIP() << "cannot give the run a /tmp of its own in a private mount namespace here";
  EXPECT_EQ(run->status, 0) << run->out;
  EXPECT_NE(run->out.find("✅ Allowed Write Permission: Temporary directory: Can write to /tmp\n"), std::string::npos)
      << run->out;
  const std::string leftovers = TmpLeftovers();
  EXPECT_NE(leftovers.find(".tessellon-test\n"), std::string::npos) << leftovers;
  EXPECT_EQ(leftovers.find(".tessellon-test-"), std::string::npos) << leftovers;
}

// Output that never arrives fails the run with one line naming the failure,
// whatever the command did: a full device, a closed descriptor, or a pipe
// whose reader has gone away, which is a write error too, not the end of the
// program: a build still writes its manifest, then reports the lost output.
TEST_F(HostileFilesTest, LostStandardOutputFailsTheRun) {
  const std::string fullDevice = "write error: no space left on device\n";
  const std::string brokenPipe = "write error: broken pipe\n";
  struct Row {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* redirect; // of standard output, which is otherwise the pipe without a reader
    bool errorToPipe;     // standard error goes to the pipe too
    std::string err;      // standard error, when it does not
  } rows[] = {
      {"full device", "tessellon", {"version"}, ">/dev/full", false, "tessellon: " + fullDevice},
      {"full device, minimal program",
       "tessellon-minimal",
       {"version"},
       ">/dev/full",
       false,
       kStartupWarnings + ("tessellon-minimal: " + fullDevice)},
      {"closed descriptor", "tessellon", {"version"}, ">&-", false, "tessellon: write error: bad file descriptor\n"},
      // Flushed during the run, not only at its end.
      {"full device, diagnostics", "tessellon", {"diagnose"}, ">/dev/full", false, "tessellon: " + fullDevice},
      {"closed pipe", "tessellon", {"version"}, "", false, "tessellon: " + brokenPipe},
      {"closed pipe, minimal program",
       "tessellon-minimal",
       {"version"},
       "",
       false,
       kStartupWarnings + ("tessellon-minimal: " + brokenPipe)},
      {"closed pipe, build, both streams to the pipe", "tessellon", BuildArgs(), "", true, ""},
      {"closed pipe, build, both streams to the pipe, minimal program", "tessellon-minimal", BuildArgs(), "", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_ / "work/output");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const Fd pipe(fds[1]);
    const Fd errFile(::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(errFile.Valid());
    BackgroundProgram run("/bin/sh", WrapperArgs(std::string("exec \"$@\" ") + row.redirect, row.program, row.args),
                          Options(), pipe.Get(), row.errorToPipe ? pipe.Get() : errFile.Get());
    EXPECT_EQ(run.Wait(), 1);
    if (row.errorToPipe) {
      const std::string manifest = ReadFile(dir_ / "work/output/manifest.json");
      EXPECT_FALSE(nlohmann::json::parse(manifest, nullptr, false).is_discarded()) << manifest.size() << " bytes";
    } else {
      EXPECT_EQ(Normalize(ReadFile(dir_ / "stderr")), row.err);
    }
  }
}

} // namespace
} // namespace tessellon::testing
