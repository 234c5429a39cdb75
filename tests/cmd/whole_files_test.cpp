// The files a build writes are whole or untouched, whatever ends or hinders
// the build: parallel builds, signals, file size and memory limits, a full
// disk, a path too deep. (A console that has gone away is with the other
// lost output in the hostile-file suite.)
#include "base/paths.h"
#include "black_box.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

// A manifest of an earlier build, which a failed build must leave as it is.
constexpr const char* kOldManifest = "{\n  \"earlier\": \"build\"\n}";

// A descriptor the test opened, which must have opened; closed when it goes.
Fd opened(int fd) {
  EXPECT_GE(fd, 0);
  return Fd(fd);
}

// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `text` is one whole JSON document.
bool wholeJson(const std::string& text) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); }

// The permission bits of a path.
mode_t bits(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The black-box world with package definitions naming bash and the valid
// configuration in the working directory too, where the minimal program's
// start-up finds it, so that what it prints is the build's alone. Each test
// has an image reference of its own, which all its builds share.
class WholeFilesTest : public BlackBoxTest {
protected:
  void SetUp() override {
    BlackBoxTest::SetUp();
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
    WriteFile(dir_ / "work/registry.yaml", kValidConfig);
    WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages: [bash]\n");
  }

  // A build of the test's image with `cache` as APT cache directory, then `extra`.
  [[nodiscard]] std::vector<std::string> CacheBuildArgs(const std::string& cache,
                                                        const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"build", image_.Ref(), "--aptcache", cache, "--distro-def-path", dir_ / "defs"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // A build under the shell limit `ulimit`, for example "-f 4".
  [[nodiscard]] RunResult LimitedBuild(const std::string& program, const std::string& ulimit) const {
    return Wrapped("ulimit " + ulimit + " || exit 99\nexec \"$@\"\n", program, CacheBuildArgs(dir_ / "cache"));
  }
  // A listing of `count` names of `width` characters each.
  void WriteListing(int count, std::size_t width) const {
    std::string listing;
    listing.reserve(static_cast<std::size_t>(count) * (width + 1));
    for (int i = 0; i < count; ++i) {
      std::string name = "package-" + std::to_string(i) + "-";
      name.resize(std::max(width, name.size()), 'x');
      listing += name + "\n";
    }
    WriteFile(dir_ / "bin/depends.out", listing);
  }
  void WriteOldManifest() const { WriteFile(Manifest(), kOldManifest); }
  // Stops `build` the moment it holds a file in ./output open: the new
  // manifest on its way (with a name or without one) or the manifest
  // written in place. True with the build stopped; false when it ended
  // first. `watch` is an inotify descriptor that watches ./output for
  // IN_OPEN and IN_CREATE; the open of an unnamed file is seen there too.
  [[nodiscard]] bool StopDuringTheWrite(BackgroundProgram& build, int watch) const {
    const std::string output = CanonicalOutput();
    return AtTheWrite(build, watch, [&build, &output] {
      if (!build.Stop()) return Step::kEnded;
      if (HoldsFileIn(build.Pid(), output)) return Step::kDone;
      build.Continue();
      return Step::kAgain;
    });
  }
  // Sends `signal` to `build` the moment it holds a file in ./output open,
  // without stopping it first: a stop waits for the end of a write call, and
  // the signal would always meet a whole file. True once sent; false when
  // the build ended first.
  [[nodiscard]] bool SignalDuringTheWrite(BackgroundProgram& build, int watch, int signal) const {
    const std::string output = CanonicalOutput();
    return AtTheWrite(build, watch, [&build, &output, signal] {
      if (!HoldsFileIn(build.Pid(), output)) return Step::kAgain;
      return ::kill(build.Pid(), signal) == 0 ? Step::kDone : Step::kEnded;
    });
  }
  [[nodiscard]] std::string Manifest() const { return dir_ / "work/output/manifest.json"; }
  [[nodiscard]] std::string CanonicalOutput() const { return std::filesystem::canonical(dir_ / "work/output"); }
  enum class Step { kAgain, kDone, kEnded };
  // Runs `step` after each batch of events on `watch` while `build` runs:
  // true once it is done, false when it or the build ended first.
  template <class StepFn> static bool AtTheWrite(BackgroundProgram& build, int watch, StepFn step) {
    while (build.Running()) {
      pollfd ready = {watch, POLLIN, 0};
      if (::poll(&ready, 1, 10) != 1) continue;
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
      switch (step()) {
      case Step::kDone: return true;
      case Step::kEnded: return false;
      case Step::kAgain: break;
      }
    }
    return false;
  }
  // Expects ./output to hold the manifest alone, whole: the old one or a new one.
  void ExpectOldOrWholeManifest() const {
    EXPECT_EQ(entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
    const std::string text = ReadFile(Manifest());
    EXPECT_TRUE(text == kOldManifest || (wholeJson(text) && text.find("\"pipelines\"") != std::string::npos))
        << text.size() << " bytes: " << text.substr(0, 200);
  }
};

// Builds started together in one working directory, each with a cache
// directory and an architecture of its own, so that their documents differ
// in length: each ends with success, and the manifest is one of them, whole.
TEST_F(WholeFilesTest, ParallelBuildsInOneDirectoryLeaveAWholeManifest) {
  WriteListing(2000, 40);
  const std::vector<std::string> arches = {"amd64", "arm64", "armhf",   "ppc64el",
                                           "s390x", "i386",  "riscv64", "mips64el"};
  const Fd devNull = opened(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<BackgroundProgram>> builds;
    for (std::size_t i = 0; i < arches.size(); ++i) {
      std::vector<std::string> args =
          CacheBuildArgs(dir_ / ("cache-" + std::to_string(i)), {"--target-arch", arches[i]});
      builds.push_back(std::make_unique<BackgroundProgram>(ProgramPath("tessellon-minimal"), args, Options(),
                                                           devNull.Get(), devNull.Get()));
    }
    for (std::size_t i = 0; i < builds.size(); ++i) EXPECT_EQ(builds[i]->Wait(), 0) << arches[i];
    EXPECT_EQ(entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
    const nlohmann::json document = nlohmann::json::parse(ReadFile(Manifest()), nullptr, false);
    ASSERT_FALSE(document.is_discarded());
    const std::string text = document.dump();
    EXPECT_NE(text.find("package-1999-"), std::string::npos);
  }
}

// A build frozen while its manifest is on its way, and a second build in
// the same directory that writes a longer one to the end meanwhile: once the
// first goes on, ./output holds one of the two whole manifests and nothing
// beside it. Parallel builds seldom meet within the microseconds of a write;
// here they are made to. The first build is stopped the moment it holds a
// file in ./output open: the new file, named or not, or the name itself for
// a writer that writes in place (which the second build then truncates under
// the first one's offset).
TEST_F(WholeFilesTest, ManifestWriteFrozenWhileAnotherBuildFinishesStaysWhole) {
  const std::string output = dir_ / "work/output";
  const std::vector<std::string> firstArgs = CacheBuildArgs(dir_ / "cache-first");
  const std::vector<std::string> secondArgs = CacheBuildArgs(dir_ / "cache-second");
  // About 600 and 800 kB of manifest: the second build's is the longer.
  const auto listFirst = [&] { WriteListing(300, 2000); };
  const auto listSecond = [&] { WriteListing(400, 2000); };
  const Fd devNull = opened(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    SCOPED_TRACE(program);
    // Each build alone, for its whole manifest.
    listFirst();
    ASSERT_EQ(RunProgram(program, firstArgs).status, 0);
    const std::string firstManifest = ReadFile(Manifest());
    listSecond();
    ASSERT_EQ(RunProgram(program, secondArgs).status, 0);
    const std::string secondManifest = ReadFile(Manifest());
    ASSERT_GT(secondManifest.size(), firstManifest.size());

    bool met = false;
    for (int attempt = 0; attempt < 20 && !met; ++attempt) {
      std::filesystem::remove_all(output);
      std::filesystem::create_directories(output);
      const Fd watch = opened(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      ASSERT_GE(::inotify_add_watch(watch.Get(), output.c_str(), IN_OPEN | IN_CREATE), 0);
      listFirst();
      BackgroundProgram first(ProgramPath(program), firstArgs, Options(), devNull.Get(), devNull.Get());
      met = StopDuringTheWrite(first, watch.Get());
      if (met) {
        listSecond();
        const RunResult second = RunProgram(program, secondArgs);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(ReadFile(Manifest()), secondManifest);
      }
      first.Continue();
      EXPECT_EQ(first.Wait(), 0);
      EXPECT_EQ(entries(output), std::vector<std::string>{"manifest.json"});
      const std::string text = ReadFile(Manifest());
      EXPECT_TRUE(wholeJson(text)) << text.size() << " bytes";
      EXPECT_TRUE(text == firstManifest || text == secondManifest)
          << text.size() << " bytes; the first build's has " << firstManifest.size() << ", the second's "
          << secondManifest.size();
    }
    EXPECT_TRUE(met) << "the write was never caught in progress";
  }
}

// A signal while the new manifest is on its way, whichever of those that
// end a program, SIGKILL too: the program ends by that signal, and ./output
// holds the old manifest or the whole new one, and nothing beside it. A
// signal ignored from the program's start (as under nohup) stays ignored:
// the build goes on and writes its manifest. The build is stopped the moment
// it holds a file in ./output, so the signal meets the write. Where the
// manifest is written in place (here in an immutable ./output, which takes
// no new file even from root), the signal waits for the end of the write.
TEST_F(WholeFilesTest, SignalDuringTheManifestWriteLeavesNoPartOfIt) {
  const Fd devNull = opened(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const std::string output = dir_ / "work/output";
  const struct {
    int signal;
    bool ignored;
    bool inPlace;
  } rows[] = {
      {SIGINT, false, false},  {SIGTERM, false, false}, {SIGHUP, false, false},  {SIGQUIT, false, false},
      {SIGUSR1, false, false}, {SIGUSR2, false, false}, {SIGALRM, false, false}, {SIGVTALRM, false, false},
      {SIGPROF, false, false}, {SIGXCPU, false, false}, {SIGKILL, false, false}, {SIGHUP, true, false},
      {SIGTERM, true, false},  {SIGTERM, false, true},  {SIGINT, false, true},   {SIGHUP, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(::strsignal(row.signal)) + (row.ignored ? ", ignored from the start" : "") +
                 (row.inPlace ? ", in place" : ""));
    // About 600 kB of manifest; 6 MB written in place, for a write long
    // enough that the signal meets it.
    WriteListing(row.inPlace ? 3000 : 300, 2000);
    // No core file of SIGQUIT or SIGXCPU in the working directory.
    const std::string prefix =
        "ulimit -c 0;" + (row.ignored ? " trap '' " + std::to_string(row.signal) + ";" : std::string());
    std::string skipped;
    bool met = false;
    for (int attempt = 0; attempt < 20 && !met; ++attempt) {
      // A row's leftover would fail the rows after it too.
      std::filesystem::remove_all(output);
      WriteOldManifest();
      const Fd watch = opened(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      ASSERT_GE(::inotify_add_watch(watch.Get(), output.c_str(), IN_OPEN | IN_CREATE), 0);
      std::optional<ImmutableDirectory> immutable;
      if (row.inPlace) {
        immutable.emplace(output);
        if (!immutable->Why().empty()) {
          skipped = immutable->Why();
          break;
        }
      }
      // The shell execs the program, so that its process id stays the build's.
      BackgroundProgram build("/bin/sh",
                              WrapperArgs(prefix + " exec \"$@\"", "tessellon-minimal", CacheBuildArgs(dir_ / "cache")),
                              Options(), devNull.Get(), devNull.Get());
      if (row.inPlace) {
        met = SignalDuringTheWrite(build, watch.Get(), row.signal);
      } else {
        met = StopDuringTheWrite(build, watch.Get());
        if (met) ::kill(build.Pid(), row.signal);
        build.Continue();
      }
      int status = build.Wait();
      immutable.reset();
      if (row.inPlace && status == 0) met = false; // it ended before the signal came
      if (met) {
        EXPECT_EQ(status, row.ignored ? 0 : 128 + row.signal);
        if (row.ignored) {
          EXPECT_NE(ReadFile(Manifest()), kOldManifest);
        }
      }
      ExpectOldOrWholeManifest();
    }
    if (!skipped.empty()) {
      std::printf("skipping the row: %s\n", skipped.c_str());
      continue;
    }
    EXPECT_TRUE(met) << "the write was never caught in progress";
  }
}

// A build killed by SIGKILL between the link and the rename of a new file
// leaves a whole hidden copy beside the name; the next build removes it,
// beside the manifest and beside the APT files, also where these hold their
// content already and are not written. What another user left, or a build
// that still runs, stays. The leftovers are planted with the process id of
// a process that has ended, and with this test's own.
TEST_F(WholeFilesTest, LeftoversOfAKilledBuildAreGoneAfterTheNextBuild) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string output = dir_ / "work/output";
  const std::string cache = dir_ / "cache";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::string path;
    bool otherUsers;
    bool removed;
  } leftovers[] = {
      {"a manifest copy", output + "/.manifest.json.tmp-" + dead + "-123456789", false, true},
      {"an apt.conf copy", cache + "/.apt.conf.tmp-" + dead + "-1", false, true},
      {"a sources.list copy", cache + "/.sources.list.tmp-" + dead + "-2", false, true},
      {"a running build's copy", output + "/.manifest.json.tmp-" + std::to_string(::getpid()) + "-3", false, false},
      {"another user's copy", output + "/.manifest.json.tmp-" + dead + "-4", true, false},
  };
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    SCOPED_TRACE(program);
    // A first build makes the directories and the APT files, which the
    // second finds as it would write them.
    ASSERT_EQ(RunProgram(program, CacheBuildArgs(cache)).status, 0);
    for (const auto& leftover : leftovers) {
      if (leftover.otherUsers && !root) continue;
      WriteFile(leftover.path, kOldManifest);
      if (leftover.otherUsers) {
        ASSERT_EQ(::chown(leftover.path.c_str(), 65534, 65534), 0);
      }
    }
    const RunResult run = RunProgram(program, CacheBuildArgs(cache));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& leftover : leftovers) {
      SCOPED_TRACE(leftover.name);
      if (leftover.otherUsers && !root) continue;
      EXPECT_EQ(Exists(leftover.path), !leftover.removed);
      std::filesystem::remove(leftover.path);
    }
  }
}

// A new manifest gets 0644 before the umask; the umask takes bits away.
TEST_F(WholeFilesTest, NewManifestGetsItsModeBeforeTheUmask) {
  const struct {
    const char* umask;
    mode_t expected;
  } masks[] = {{"000", 0644}, {"027", 0640}};
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    for (const auto& mask : masks) {
      SCOPED_TRACE(std::string(program) + ", umask " + mask.umask);
      std::filesystem::remove_all(dir_ / "work/output");
      const RunResult run =
          Wrapped(std::string("umask ") + mask.umask + "\nexec \"$@\"\n", program, CacheBuildArgs(dir_ / "cache"));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(bits(Manifest()), mask.expected);
    }
  }
}

// A manifest bind-mounted over ./output/manifest.json (a file handed to a
// container) cannot be renamed over: it is written in place, whole, and
// keeps its bits.
TEST_F(WholeFilesTest, BindMountedManifestIsWrittenInPlace) {
  const std::string wrapper = "/bin/mount --bind ../handed.json output/manifest.json || exit 99\n"
                              "\"$@\"\n"
                              "status=$?\n"
                              "/bin/ls -A output > ../listing\n"
                              "exit $status\n";
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    SCOPED_TRACE(program);
    // The manifest a build writes where nothing is mounted.
    std::filesystem::remove_all(dir_ / "work/output");
    ASSERT_EQ(RunProgram(program, CacheBuildArgs(dir_ / "cache")).status, 0);
    const std::string expected = ReadFile(Manifest());
    // Longer than the new one, so that a write without truncation shows.
    WriteFile(dir_ / "handed.json", std::string(expected.size() + 1000, ' '), 0600);
    ASSERT_EQ(::chmod((dir_ / "handed.json").c_str(), 0600), 0);
    WriteFile(Manifest(), "");
    const std::optional<RunResult> run = InNamespace(wrapper, program, CacheBuildArgs(dir_ / "cache"));
    if (!run) GTEST_SKIP() << "cannot bind-mount a file in a private mount namespace here";
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(ReadFile(dir_ / "handed.json"), expected);
    EXPECT_EQ(bits(dir_ / "handed.json"), 0600u);
    EXPECT_EQ(ReadFile(dir_ / "listing"), "manifest.json\n");
    // The file under the mount is not touched.
    EXPECT_EQ(ReadFile(Manifest()), "");
  }
}

// A ./output the user may not write: a manifest there that the user may
// write is written in place, keeping its bits; without one, the error names
// the directory. As root, the builds run as another user (through setpriv),
// in a sandbox handed to that user.
TEST_F(WholeFilesTest, OutputDirectoryTheUserMayNotWrite) {
  const std::string output = dir_ / "work/output";
  std::filesystem::create_directories(output);
  const std::string expected = [&] {
    const RunResult run = RunProgram("tessellon-minimal", CacheBuildArgs(dir_ / "cache"));
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(Manifest());
  }();
  std::filesystem::remove(Manifest());
  constexpr unsigned kOtherUser = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "root may write in any directory, and has no setpriv here to run as another user";
    }
    // Everything of the run becomes the other user's, but ./output and the
    // manifest in it; its container root is made for it below root's top.
    std::filesystem::create_directories(image_.root());
    for (const std::string& top : {dir_.Path(), image_.root()}) {
      ASSERT_EQ(::lchown(top.c_str(), kOtherUser, kOtherUser), 0);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
      }
    }
    ASSERT_EQ(::lchown(output.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::chmod(output.c_str(), 0555), 0);
  const struct {
    const char* name;
    const char* program;
    bool existing;
    int status;
    std::string err;
  } rows[] = {
      {"writable manifest", "tessellon-minimal", true, 0, ""},
      {"writable manifest, full program", "tessellon", true, 0, ""},
      {"no manifest", "tessellon-minimal", false, 1,
       MinimalBuildFailure("cannot write manifest file: create file in ./output: permission denied")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(::chmod(output.c_str(), 0755), 0);
    std::filesystem::remove(Manifest());
    if (row.existing) {
      WriteFile(Manifest(), std::string(expected.size() + 1000, ' '), 0646);
      ASSERT_EQ(::chmod(Manifest().c_str(), 0646), 0);
    }
    ASSERT_EQ(::chmod(output.c_str(), 0555), 0);
    // All of the program's user ids become the other user's (an effective
    // one alone would leave it undumpable, which the leak checker of the
    // sanitizer build cannot work in).
    std::vector<std::string> args = CacheBuildArgs(dir_ / "cache");
    std::string program = ProgramPath(row.program);
    if (root) {
      args.insert(args.begin(), {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                                 "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    const RunResult run = testing::Run(program, args, Options());
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status == 1) {
      EXPECT_EQ(Normalize(run.err), row.err);
    }
    if (row.existing) {
      EXPECT_EQ(ReadFile(Manifest()), expected);
      EXPECT_EQ(bits(Manifest()), 0646u);
      EXPECT_EQ(entries(output), std::vector<std::string>{"manifest.json"});
    } else {
      EXPECT_EQ(entries(output), std::vector<std::string>{});
    }
  }
  ASSERT_EQ(::chmod(output.c_str(), 0755), 0);
}

// A file size limit below the manifest's size: the ordinary write error, no
// signal, and the old manifest as it was.
TEST_F(WholeFilesTest, FileSizeLimitIsAWriteErrorThatKeepsTheOldManifest) {
  WriteListing(600, 40);
  const std::string cause = "write ./output/manifest.json: file too large";
  const struct {
    const char* program;
    std::string err;
  } rows[] = {
      {"tessellon-minimal", MinimalBuildFailure("cannot write manifest file: " + cause)},
      {"tessellon", FullBuildFailure("Cannot write manifest file")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    WriteOldManifest();
    std::filesystem::remove(dir_ / "bin/calls");
    // Blocks of 512 bytes: room for the APT files and the fake apt-cache's
    // call log of about 26 KB (children start with the default SIGXFSZ, so
    // the fake would die of a write past the limit), not for the manifest of
    // about 43 KB.
    const RunResult run = LimitedBuild(row.program, "-f 64");
    ASSERT_NE(run.status, 99) << "cannot set a file size limit here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err), row.err);
    EXPECT_EQ(ReadFile(Manifest()), kOldManifest);
    EXPECT_EQ(entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
  }
}

// A full file system takes no new manifest: none of it remains, and an old
// one stays byte for byte. The new manifest is far larger than the file
// system's pages; the old one fits. A manifest bind-mounted from a full file
// system (a file handed to a container) is written in place, and its room is
// reserved before the old content is touched.
TEST_F(WholeFilesTest, FullFileSystemKeepsTheOldManifest) {
  WriteListing(2000, 40);
  WriteFile(dir_ / "old", kOldManifest);
  const std::string cause = "write ./output/manifest.json: no space left on device";
  const std::string minimalOut = "Building image from: " + image_.Ref() +
                                 "\n"
                                 "Using configuration from: example\n"
                                 "Registry: registry.tessellon.dev/tessellon\n";
  const std::string fullOut = "🔄 validation... ✅\n"
                              "🔄 config... ✅\n"
                              "🔄 manifest... ✅\n"
                              "🔄 output... ❌ (" +
                              cause +
                              ")\n"
                              "❌ Filesystem Error: Cannot write manifest file\n"
                              "   Context: Filesystem or disk operation issue\n"
                              "   💡 Suggestion: Check available disk space and filesystem permissions\n"
                              "   📖 Help: https://docs.tessellon.dev/tessellon/docs/filesystem\n"
                              "   🔍 Technical details: " +
                              cause + "\n";
  // The full file system at ./output, with or without an old manifest in
  // it; or elsewhere, its old manifest bind-mounted at the manifest's name.
  const std::string atOutput = "/bin/mount -t tmpfs -o size=16k tessellon-test output || exit 99\n";
  const std::string oldInOutput = atOutput + "/bin/cp ../old output/manifest.json || exit 99\n";
  const std::string mounted =
      "/bin/mkdir -p ../full && /bin/mount -t tmpfs -o size=16k tessellon-test ../full || exit 99\n"
      "/bin/cp ../old ../full/manifest.json && : > output/manifest.json || exit 99\n"
      "/bin/mount --bind ../full/manifest.json output/manifest.json || exit 99\n";
  const struct {
    const char* name;
    const char* program;
    const std::string& setup;
    bool old; // an old manifest at ./output/manifest.json before the build
    std::string out;
    std::string err;
  } rows[] = {
      {"no manifest before", "tessellon-minimal", atOutput, false, minimalOut,
       MinimalBuildFailure("cannot write manifest file: " + cause)},
      {"no manifest before, full program", "tessellon", atOutput, false, fullOut,
       FullBuildFailure("Cannot write manifest file")},
      {"old manifest", "tessellon-minimal", oldInOutput, true, minimalOut,
       MinimalBuildFailure("cannot write manifest file: " + cause)},
      {"old manifest, full program", "tessellon", oldInOutput, true, fullOut,
       FullBuildFailure("Cannot write manifest file")},
      {"old manifest bind-mounted", "tessellon-minimal", mounted, true, minimalOut,
       MinimalBuildFailure("cannot write manifest file: " + cause)},
      {"old manifest bind-mounted, full program", "tessellon", mounted, true, fullOut,
       FullBuildFailure("Cannot write manifest file")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir_ / "work/output");
    std::filesystem::create_directories(dir_ / "work/output");
    std::filesystem::remove(dir_ / "after");
    const std::string wrapper = row.setup +
                                "\"$@\"\n"
                                "status=$?\n"
                                "[ ! -e output/manifest.json ] || /bin/cat output/manifest.json > ../after\n"
                                "/bin/ls -A output > ../listing\n"
                                "exit $status\n";
    const std::optional<RunResult> run = InNamespace(wrapper, row.program, CacheBuildArgs(dir_ / "cache"));
    if (!run) GTEST_SKIP() << "cannot make a small file system in a private mount namespace here";
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->out, row.out);
    EXPECT_EQ(Normalize(run->err), row.err);
    EXPECT_EQ(ReadFile(dir_ / "listing"), row.old ? "manifest.json\n" : "");
    if (row.old) {
      EXPECT_EQ(ReadFile(dir_ / "after"), kOldManifest);
    }
  }
}

// A cache directory of 30,000 elements is one error, not a crash.
TEST_F(WholeFilesTest, DeepCacheDirectoryIsAnError) {
  std::string deep = "a";
  for (int i = 1; i < 30000; ++i) deep += "/a";
  const RunResult run = testing::Run(ProgramPath("tessellon-minimal"), CacheBuildArgs(deep), Options());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Normalize(run.err),
            MinimalBuildFailure("cannot generate manifest: cannot create solver: cannot create cache directory " +
                                deep + ": mkdir " + deep + ": file name too long"));
  EXPECT_FALSE(Exists(dir_ / "work/a"));
}

// Too little memory for a listing of a million names: one line, exit 1, the
// old manifest untouched.
TEST_F(WholeFilesTest, OutOfMemoryIsOneLineAndKeepsTheOldManifest) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under a low ulimit -v";
  WriteListing(1000000, 15);
  for (const char* program : {"tessellon-minimal", "tessellon"}) {
    SCOPED_TRACE(program);
    WriteOldManifest();
    // Room for a build of a few names (they take about 10 MB), not for this listing.
    const RunResult run = LimitedBuild(program, "-v 40000");
    ASSERT_NE(run.status, 99) << "cannot set a memory limit here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(program) + ": out of memory\n");
    EXPECT_EQ(ReadFile(Manifest()), kOldManifest);
    EXPECT_EQ(entries(dir_ / "work/output"), std::vector<std::string>{"manifest.json"});
  }
}

} // namespace
} // namespace tessellon::testing
