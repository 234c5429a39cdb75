// Black-box runs about the programs the tool starts: which program a PATH
// finds, what builds sharing a cache directory let their children see, how
// they wait for each other, which language the children speak, what a
// child's output may cost, and that none outlives the tool.
#include "black_box.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessellon::testing {
namespace {

// The warning of a build whose real resolution failed with `cause`.
std::string fallbackWarning(const std::string& cause) {
  return "level=warning msg=\"Real APT depsolve failed, using mock: " + cause + "\"";
}

// Whether `done` comes true within a generous while, asked every 20 ms.
bool eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The black-box world, where builds that run at once or whose memory counts
// run in the background from working directories of their own beside work/
// (work-NAME), with their output in files NAME.stdout and NAME.stderr.
class ChildrenTest : public BlackBoxTest {
protected:
  void SetUp() override {
    BlackBoxTest::SetUp();
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  }

  // Starts tessellon-minimal building this test's image, then `extra`, from
  // work-NAME.
  [[nodiscard]] std::unique_ptr<BackgroundProgram> StartBuild(const std::string& name,
                                                              const std::vector<std::string>& extra = {}) const {
    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + name);
    std::filesystem::create_directories(options.cwd);
    return StartInBackground("tessellon-minimal", BuildArgs(extra), options, name);
  }

  [[nodiscard]] Finished Build(const std::string& name) const { return Finish(*StartBuild(name), name); }

  [[nodiscard]] std::string Manifest(const std::string& name) const {
    return ReadFile(dir_ / ("work-" + name + "/output/manifest.json"));
  }
};

// Each build's children read the configuration of that build: the fake
// names, after a pause that lets the other build write its own files, the
// architecture of the apt.conf it was given.
TEST_F(ChildrenTest, BuildsSharingACacheDirectoryEachSeeTheirOwnConfiguration) {
  WriteFile(dir_ / "bin/delay", "0.2\n");
  WriteFile(dir_ / "bin/depends.arch", "");
  const std::unique_ptr<BackgroundProgram> amd64 = StartBuild("amd64", {"--target-arch", "amd64"});
  const std::unique_ptr<BackgroundProgram> arm64 = StartBuild("arm64", {"--target-arch", "arm64"});
  for (const auto& [name, started] : {std::pair{"amd64", amd64.get()}, std::pair{"arm64", arm64.get()}}) {
    SCOPED_TRACE(name);
    const Finished build = Finish(*started, name);
    ASSERT_EQ(build.status, 0) << build.err;
    const std::string manifest = Manifest(name);
    EXPECT_NE(manifest.find("\"arch-" + std::string(name) + "\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("\"arch-" + std::string(name == std::string("amd64") ? "arm64" : "amd64") + "\""),
              std::string::npos)
        << manifest;
  }
}

// The working directory holds programs of the names the tool runs; with PATH
// unset, empty, ending in an empty entry or naming relative directories none
// of them may run. Where PATH names a directory, it holds failing fakes of
// ping and podman; without one, no program is found at all.
TEST_F(ChildrenTest, NoProgramRunsFromTheWorkingDirectory) {
  struct Row {
    const char* name;
    std::vector<std::string> env;
  };
  for (const char* tool : {"ping", "podman"}) WriteFakeTool(dir_ / "fakes", tool, 1);
  std::vector<std::string> common = Options().env;
  std::erase_if(common, [](const std::string& entry) { return entry.starts_with("PATH="); });
  const auto with = [&common](const std::string& path) {
    std::vector<std::string> env = common;
    env.push_back(path);
    return env;
  };
  const Row rows[] = {
      {"unset", common},
      {"empty", with("PATH=")},
      {"ending in an empty entry", with("PATH=" + (dir_ / "fakes") + ":")},
      {"relative entries", with("PATH=" + (dir_ / "fakes") + ":.:bin")},
  };
  const std::string notFound = "exec: \\\"apt-cache\\\": executable file not found in $PATH";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + std::string(row.name));
    options.env = row.env;
    const std::string& cwd = options.cwd;
    InstallFakeAptCache(cwd);
    InstallFakeAptCache(cwd + "/bin");
    for (const char* tool : {"ping", "podman"}) {
      WriteScript(cwd + "/" + tool, "#!/bin/sh\necho ran >>\"$(dirname \"$0\")/ran\"\n");
    }

    const RunResult build = testing::Run(ProgramPath("tessellon-minimal"), BuildArgs(), options);
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.err.find(fallbackWarning("apt-cache depends failed: " + notFound)), std::string::npos) << build.err;

    const RunResult diagnose = testing::Run(ProgramPath("tessellon"), {"diagnose"}, options);
    EXPECT_EQ(diagnose.status, 1) << diagnose.err;
    for (const char* line : {"❌ Missing Tool: apt-cache: apt-cache is not installed or not in PATH\n",
                             "❌ Failed Network: Internet connectivity: Cannot reach 1.1.1.1\n",
                             "❌ Failed Container Runtime: Podman is not working properly\n"}) {
      EXPECT_NE(diagnose.out.find(line), std::string::npos) << line << diagnose.out;
    }
    EXPECT_FALSE(Exists(cwd + "/calls")) << "./apt-cache ran";
    EXPECT_FALSE(Exists(cwd + "/bin/calls")) << "./bin/apt-cache ran";
    EXPECT_FALSE(Exists(cwd + "/ran")) << "./ping or ./podman ran";
  }
}

// A build whose apt-cache hangs (here: stopped while its first child runs)
// holds the cache directory. A second build on it says so at once on
// standard error, naming the directory and the first build, and resolves
// for real once the first is done.
TEST_F(ChildrenTest, ABuildThatMustWaitForTheCacheDirectorySaysSoAtOnce) {
  WriteFile(dir_ / "bin/delay", "1\n");
  const std::unique_ptr<BackgroundProgram> first = StartBuild("first");
  ASSERT_TRUE(eventually([this] { return Exists(dir_ / "bin/calls"); }));
  const int firstPid = first->Pid();
  ASSERT_TRUE(first->Stop());
  std::filesystem::remove(dir_ / "bin/delay");

  const std::unique_ptr<BackgroundProgram> second = StartBuild("second");
  const std::string wait = "level=warning msg=\"APT cache directory " + dir_ / "cache" + " is locked by process " +
                           std::to_string(firstPid) + ", waiting up to 1m0s\"\n";
  EXPECT_TRUE(eventually([&] { return ReadFile(dir_ / "second.stderr").find(wait) != std::string::npos; }))
      << ReadFile(dir_ / "second.stderr");
  EXPECT_TRUE(second->Running());
  first->Continue();

  const Finished one = Finish(*first, "first");
  const Finished two = Finish(*second, "second");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err.find("is locked"), std::string::npos) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.err.find("Real APT depsolve failed"), std::string::npos) << two.err;
  EXPECT_NE(Manifest("second").find("\"bash\""), std::string::npos);
}

// Any user who may read the cache directory can lock it (as `flock -s DIR
// sleep` does); that holds no build up, and the build leaves only its lock
// file beside the two files it writes.
TEST_F(ChildrenTest, ALockOnTheCacheDirectoryHoldsNoBuildUp) {
  std::filesystem::create_directories(dir_ / "cache");
  const int dir = ::open((dir_ / "cache").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(::flock(dir, LOCK_SH), 0);
  const std::unique_ptr<BackgroundProgram> build = StartBuild("held");
  const bool ended = eventually([&build] { return !build->Running(); });
  ::close(dir);
  EXPECT_TRUE(ended) << "the build waited for the directory's lock";
  const Finished held = Finish(*build, "held");
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.err.find("is locked"), std::string::npos) << held.err;
  EXPECT_EQ(held.err.find("Real APT depsolve failed"), std::string::npos) << held.err;
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "cache")) {
    entries.push_back(entry.path().filename());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{".tessellon.lock", "apt.conf", "sources.list"}));
}

// An apt-cache that speaks the user's language, as gettext chooses it: the
// locale from LC_ALL, else LC_MESSAGES, else LANG; none for "C" or "POSIX",
// else the first of LANGUAGE, else the locale's own language.
constexpr std::string_view kTranslatedAptCache = R"(#!/bin/sh
locale=${LC_ALL:-${LC_MESSAGES:-$LANG}}
language=
case $locale in "" | C | POSIX) ;; *) language=${LANGUAGE:-$locale} ;; esac
case $1 in
depends)
  case $language in
  de*) printf 'bash\n  Hängt ab von (vorher): libc6\n  Hängt ab von: <awk>\n    mawk\n  Beschädigt: bash-doc\n' ;;
  *) printf 'bash\n  PreDepends: libc6\n  Depends: <awk>\n    mawk\n  Breaks: bash-doc\n' ;;
  esac
  ;;
show)
  shift
  [ "$1" = -- ] && shift
  for name; do printf 'Package: %s\nVersion: 1.%s\n\n' "$name" "$name"; done
  ;;
esac
)";

// The relation words of apt-cache's listing are never read in the user's
// language: every locale gives the manifest of the untranslated one.
TEST_F(ChildrenTest, AptCacheSpeaksOneLanguageInEveryLocale) {
  struct Row {
    const char* name;
    std::vector<std::string> env; // added to the runs' own (LANG=C.UTF-8)
  };
  WriteScript(dir_ / "bin/apt-cache", kTranslatedAptCache);
  const Row rows[] = {
      {"LANGUAGE", {"LANGUAGE=de"}},
      {"LC_ALL", {"LC_ALL=de_DE.UTF-8"}},
      {"LC_MESSAGES and LANGUAGE", {"LC_MESSAGES=de_DE.UTF-8", "LANGUAGE=de:en"}},
  };
  const auto build = [this](const std::string& name, const std::vector<std::string>& env) {
    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + name);
    std::filesystem::create_directories(options.cwd);
    options.env.insert(options.env.end(), env.begin(), env.end());
    const RunResult run = testing::Run(ProgramPath("tessellon-minimal"), BuildArgs(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Cannot get version"), std::string::npos) << run.err;
    return Manifest(name);
  };
  const std::string untranslated = build("untranslated", {});
  for (const char* name : {"\"bash\"", "\"mawk\""}) {
    EXPECT_NE(untranslated.find(name), std::string::npos) << name << untranslated;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake does speak German in this locale.
    RunOptions options = Options();
    options.env.insert(options.env.end(), row.env.begin(), row.env.end());
    ASSERT_NE(testing::Run(dir_ / "bin/apt-cache", {"depends", "bash"}, options).out.find("Hängt"), std::string::npos);
    EXPECT_EQ(build(row.name, row.env), untranslated);
  }
}

// The same with the machine's own apt-cache and its German translation:
// LANGUAGE=de with the C.UTF-8 locale translates its relation words.
TEST_F(ChildrenTest, TheRealAptCacheSpeaksOneLanguageInEveryLocale) {
  TESSELLON_SKIP_WITHOUT_REAL_APT_CACHE();
  // Fakes of the host tools only; apt-cache is the machine's.
  for (const char* tool : {"ping", "podman"}) WriteFakeTool(dir_ / "tools", tool, 0);
  const std::string path = dir_ / "tools" + ":/usr/bin:/bin";
  const auto build = [&](const std::string& name, const std::vector<std::string>& env) {
    RunOptions options = Options(path);
    options.cwd = dir_ / ("work-" + name);
    std::filesystem::create_directories(options.cwd);
    options.env.insert(options.env.end(), env.begin(), env.end());
    const RunResult run = testing::Run(ProgramPath("tessellon-minimal"), BuildArgs(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Real APT depsolve failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Cannot get version"), std::string::npos) << run.err;
    return Manifest(name);
  };
  const std::string untranslated = build("untranslated", {});
  RunOptions options = Options(path);
  options.env.emplace_back("LANGUAGE=de");
  options.env.push_back("APT_CONFIG=" + dir_ / "cache/apt.conf");
  const RunResult german = testing::Run("/usr/bin/apt-cache", {"depends", "base-files"}, options);
  if (german.out.find("Hängt ab von") == std::string::npos) {
    GTEST_SKIP() << "this apt-cache has no German translation:\n" << german.out;
  }
  const std::string translated = build("translated", {"LANGUAGE=de"});
  EXPECT_EQ(translated.find("Hängt"), std::string::npos);
  EXPECT_EQ(translated, untranslated);
}

// A child that floods standard output fails the resolution once it passes
// the bound, and is ended; one that floods standard error costs no more than
// the tail that is kept. Both builds still write their manifest.
TEST_F(ChildrenTest, FloodingChildrenCostBoundedMemory) {
  WriteFile(dir_ / "bin/flood.stdout", "");
  const Finished stdoutFlood = Build("stdout");
  EXPECT_EQ(stdoutFlood.status, 0) << stdoutFlood.err;
  EXPECT_NE(stdoutFlood.err.find(fallbackWarning("apt-cache depends failed: output larger than 256 MiB")),
            std::string::npos)
      << stdoutFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stdout/output/manifest.json"));
  // The bound itself, and no more than 400 MB in all (AddressSanitizer
  // keeps freed blocks in quarantine, so its build holds more).
  if (!kSanitized) {
    EXPECT_LT(stdoutFlood.peakResidentKiB, 400 * 1000) << "KiB resident";
  }

  std::filesystem::remove(dir_ / "bin/flood.stdout");
  WriteFile(dir_ / "bin/flood.stderr", std::to_string(std::size_t{200} << 20));
  const Finished stderrFlood = Build("stderr");
  EXPECT_EQ(stderrFlood.status, 0) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("Real APT depsolve failed"), std::string::npos) << stderrFlood.err;
  EXPECT_EQ(stderrFlood.err.find("noise"), std::string::npos) << stderrFlood.err;
  EXPECT_TRUE(Exists(dir_ / "work-stderr/output/manifest.json"));
  // 200 MiB of standard error per run, of which 64 KiB are kept.
  EXPECT_LT(stderrFlood.peakResidentKiB, 100 * 1000) << "KiB resident";
}

// An apt-cache that hangs in the run named in hang-in (depends or show)
// once it has written its process id to the FIFO started; the other runs
// answer at once.
constexpr std::string_view kHangingAptCache = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
state=$(dirname "$0")
if [ "$1" = "$(cat "$state/hang-in")" ]; then
  printf '%s\n' $$ >"$state/started"
  exec sleep 600
fi
case $1 in
depends) echo bash ;;
show)
  shift
  [ "$1" = -- ] && shift
  for name; do printf 'Package: %s\nVersion: 1\n\n' "$name"; done
  ;;
esac
)sh";

// The process id that comes through the FIFO `fd` (opened without waiting
// for a writer), or -1 when none comes within a generous while.
int awaitPid(int fd) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 60 * 1000) != 1) return -1;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::stoi(text);
}

// Whatever signal ends the tool while apt-cache runs, apt-cache ends too:
// no child is left behind, reparented, to finish a resolution nobody reads.
// The test signals the tool once the fake has said that it runs, then
// watches the fake through a descriptor of its own, which no reused process
// id can fool.
TEST_F(ChildrenTest, NoAptCacheOutlivesTheToolThatStartedIt) {
  struct Row {
    const char* name;
    const char* program;
    int signal;
    const char* hangIn;
  };
  const Row rows[] = {
      {"SIGTERM during depends", "tessellon-minimal", SIGTERM, "depends"},
      {"SIGINT during depends", "tessellon-minimal", SIGINT, "depends"},
      {"SIGHUP during depends", "tessellon-minimal", SIGHUP, "depends"},
      {"SIGKILL during depends", "tessellon-minimal", SIGKILL, "depends"},
      {"SIGTERM during show", "tessellon-minimal", SIGTERM, "show"},
      {"SIGTERM to the full program", "tessellon", SIGTERM, "depends"},
  };
  WriteScript(dir_ / "bin/apt-cache", kHangingAptCache);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(dir_ / "bin/hang-in", std::string(row.hangIn) + "\n");
    const std::string fifo = dir_ / "bin/started";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int started = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(started, 0);

    RunOptions options = Options();
    options.cwd = dir_ / ("work-" + std::string(row.name));
    std::filesystem::create_directories(options.cwd);
    const std::unique_ptr<BackgroundProgram> build = StartInBackground(row.program, BuildArgs(), options, "signalled");
    const int pid = awaitPid(started);
    ::close(started);
    ASSERT_GT(pid, 0) << "the fake apt-cache never started";
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(child, 0) << "pidfd_open " << pid;

    ASSERT_EQ(::kill(build->Pid(), row.signal), 0);
    EXPECT_EQ(Finish(*build, "signalled").status, 128 + row.signal);
    pollfd ended{child, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 30 * 1000), 1) << "apt-cache " << pid << " still runs";
    (void)::syscall(SYS_pidfd_send_signal, child, SIGKILL, nullptr, 0);
    ::close(child);
  }
}

// A listing line that holds a NUL byte names no package, so none is asked
// for or written.
TEST_F(ChildrenTest, ListingLinesWithNulBytesGiveNoName) {
  static const char kListing[] = "bash\nfoo\0bar\n  Depends: libc6\nzsh (>= 5)\0\n";
  WriteFile(dir_ / "bin/depends.out", std::string_view(kListing, sizeof kListing - 1));
  const RunResult build = RunProgram("tessellon-minimal", BuildArgs());
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string manifest = ReadFile(dir_ / "work/output/manifest.json");
  EXPECT_NE(manifest.find("\"bash\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("foo"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("zsh"), std::string::npos) << manifest;
  const std::string calls = ReadFile(dir_ / "bin/calls");
  EXPECT_EQ(calls.find("foo"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("zsh"), std::string::npos) << calls;
}

} // namespace
} // namespace tessellon::testing
