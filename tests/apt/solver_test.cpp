// The APT solver against the fake apt-cache: its files, its lock and its
// resolution and fallback.

#include "apt/solver.h"

#include "apt/parser.h"
#include "base/log.h"
#include "base/text.h"
#include "base/trusted_dir.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace tessellon::apt {

// Readable records in failure messages.
void PrintTo(const PackageSpec& package, std::ostream* out) {
  *out << "{" << package.Name << " " << package.Version << " " << package.Arch << "}";
}

namespace {

const std::vector<RepoConfig> kRepos = {
    {"http://deb.example/debian", {"trixie", "main"}, "amd64", 500},
    {"http://security.example/debian-security", {"trixie-security", "main"}, "i386", 1000},
};

// A solver on a fresh cache directory, the tests' fake apt-cache first on
// PATH and the levelled logger captured. The files that steer and record the
// fake (its header tells which) lie beside it in bin/.
class SolverTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_.Set(dir_ / "bin" + ":/usr/bin:/bin");
    log::Default().SetSink([this](std::string_view line) { lines_.emplace_back(line); });
    testing::InstallFakeAptCache(dir_ / "bin");
    // No listing unless a test gives one.
    State("depends.out", "");
  }
  void TearDown() override {
    log::Default().SetSink({});
    log::Default().SetThreshold(log::Level::kInfo);
  }

  [[nodiscard]] Solver MakeSolver(const std::string& arch = "amd64", std::vector<RepoConfig> repos = kRepos) const {
    Result<Solver> solver = NewSolver(Cache(), arch, std::move(repos));
    EXPECT_TRUE(solver.ok()) << solver.error().Message();
    return std::move(solver).value();
  }
  [[nodiscard]] std::string Cache() const { return dir_ / "cache"; }
  void State(const std::string& name, std::string_view content) const {
    testing::WriteFile(dir_ / ("bin/" + name), content);
  }
  [[nodiscard]] std::vector<std::string> Calls() const { return Lines(dir_ / "bin/calls"); }
  [[nodiscard]] std::vector<std::string> AptConfigs() const { return Lines(dir_ / "bin/apt_config"); }
  // Empties the fake's state: no listing, no answers of its own, no calls.
  void ResetState() const {
    std::filesystem::remove_all(dir_ / "bin");
    testing::InstallFakeAptCache(dir_ / "bin");
    State("depends.out", "");
  }

  static std::vector<std::string> Lines(const std::string& path) {
    if (!testing::Exists(path)) return {};
    std::istringstream in(testing::ReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The captured log lines without their time, in the logger's form.
  [[nodiscard]] std::vector<std::string> Logged() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) out.push_back(line.substr(line.find(" level=") + 1));
    return out;
  }
  static std::string Line(std::string_view level, std::string_view message) {
    return "level=" + std::string(level) + " msg=" + Quote(message) + "\n";
  }

  testing::TempDir dir_;
  const testing::ScopedEnv path_{"PATH"};
  std::vector<std::string> lines_;
};

// A real resolution's packages come in no defined order.
std::vector<PackageSpec> sortedByName(std::vector<PackageSpec> packages) {
  std::sort(packages.begin(), packages.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return packages;
}

TEST_F(SolverTest, NewSolverCreatesTheCacheDirectoryOnly) {
  const std::string nested = dir_ / "a/b/cache";
  Result<Solver> solver = NewSolver(nested, "amd64", kRepos);
  ASSERT_TRUE(solver.ok()) << solver.error().Message();
  EXPECT_EQ(solver->cacheRoot(), nested);
  EXPECT_EQ(solver->arch(), "amd64");
  EXPECT_EQ(solver->repos(), kRepos);
  EXPECT_FALSE(testing::Exists(nested + "/apt.conf"));
  EXPECT_FALSE(testing::Exists(nested + "/sources.list"));
  // An existing directory is accepted.
  EXPECT_TRUE(NewSolver(nested, "amd64", {}).ok());

  testing::WriteFile(dir_ / "file", "");
  EXPECT_EQ(NewSolver(dir_ / "file/cache", "amd64", {}).error().Message(),
            "cannot create cache directory " + dir_ / "file/cache: mkdir " + dir_ / "file: not a directory");
}

TEST_F(SolverTest, NewSolverRefusesTextsThatWouldBreakTheGeneratedFiles) {
  struct Row {
    const char* name;
    std::string cacheDir;
    std::string arch;
    std::string want;
  };
  const auto badArch = [](const std::string& arch) {
    return "invalid architecture " + Quote(arch) +
           R"(: double quotes, "[", "]", "#", white space and control characters are not allowed)";
  };
  const std::string dir = R"(it must not contain double quotes or control characters)";
  const Row rows[] = {
      {"quote in architecture", Cache(), "am\"d64", badArch("am\"d64")},
      {"opening bracket in architecture", Cache(), "[amd64", badArch("[amd64")},
      {"closing bracket in architecture", Cache(), "amd64]", badArch("amd64]")},
      {"hash in architecture", Cache(), "amd64#", badArch("amd64#")},
      {"blank in architecture", Cache(), "amd64 x", badArch("amd64 x")},
      {"tab in architecture", Cache(), "amd64\tx", badArch("amd64\tx")},
      {"line feed in architecture", Cache(), "amd64\n", badArch("amd64\n")},
      {"carriage return in architecture", Cache(), "amd64\r", badArch("amd64\r")},
      {"no-break space in architecture", Cache(), "amd64\u00a0", badArch("amd64\u00a0")},
      {"ideographic space in architecture", Cache(), "\u3000amd64", badArch("\u3000amd64")},
      {"control character in architecture", Cache(),
       "amd\x01"
       "64",
       badArch("amd\x01"
               "64")},
      {"delete in architecture", Cache(), "amd64\x7f", badArch("amd64\x7f")},
      {"C1 control in architecture", Cache(), "amd64\u009b", badArch("amd64\u009b")},
      {"line feed in directory", dir_ / "x\ny", "amd64",
       "invalid cache directory " + Quote(dir_ / "x\ny") + ": " + dir},
      {"quote in directory", dir_ / "x\"y", "amd64", "invalid cache directory " + Quote(dir_ / "x\"y") + ": " + dir},
      {"tab in directory", dir_ / "x\ty", "amd64", "invalid cache directory " + Quote(dir_ / "x\ty") + ": " + dir},
      {"delete in directory", dir_ / "x\x7fy", "amd64",
       "invalid cache directory " + Quote(dir_ / "x\x7fy") + ": " + dir},
      {"C1 control in directory", dir_ / "x\u0085y", "amd64",
       "invalid cache directory " + Quote(dir_ / "x\u0085y") + ": " + dir},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NewSolver(row.cacheDir, row.arch, kRepos).error().Message(), row.want);
    EXPECT_FALSE(testing::Exists(row.cacheDir));
  }
  // Names apt-cache may not know are its to refuse: they reach the files as
  // written.
  for (const char* good : {"amd64", "arm64", "i386", "ppc64el", "hurd-i386", "x86_64", "ARM64", "", "armhf:v7"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(NewSolver(Cache(), good, {}).ok());
  }
  EXPECT_TRUE(NewSolver(dir_ / "cache dir with blanks, ünïcode and 'quotes'", "amd64", {}).ok());
}

TEST_F(SolverTest, CreateAptConfWritesTheSourceListAndTheConfiguration) {
  std::vector<RepoConfig> repos = kRepos;
  repos.push_back({"http://empty.example/debian", {}, "", 0});
  const Solver solver = MakeSolver("arm64", repos);
  Result<std::string> conf = solver.createAptConf();
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  EXPECT_EQ(*conf, Cache() + "/apt.conf");
  // The solver's architecture goes everywhere, whatever each repository says;
  // empty components leave a blank before the line feed.
  EXPECT_EQ(testing::ReadFile(Cache() + "/sources.list"),
            "deb [arch=arm64] http://deb.example/debian trixie main\n"
            "deb [arch=arm64] http://security.example/debian-security trixie-security main\n"
            "deb [arch=arm64] http://empty.example/debian \n");
  EXPECT_EQ(testing::ReadFile(*conf), "APT::Architecture \"arm64\";\n"
                                      "APT::Get::Assume-Yes \"true\";\n"
                                      "APT::Get::AllowUnauthenticated \"true\";\n"
                                      "APT::Cache::Generate \"true\";\n"
                                      "Dir::Etc::SourceList \"" +
                                          Cache() + "/sources.list\";\n");
}

TEST_F(SolverTest, CreateAptConfRewritesFilesAndKeepsTheirModes) {
  const Solver solver = MakeSolver("amd64", {});
  testing::WriteFile(Cache() + "/sources.list", "old text that is longer than the new one\n", 0600);
  testing::WriteFile(Cache() + "/apt.conf", "old\n", 0640);
  ASSERT_TRUE(solver.createAptConf().ok());
  EXPECT_EQ(testing::ReadFile(Cache() + "/sources.list"), "");
  EXPECT_EQ(testing::ReadFile(Cache() + "/apt.conf").substr(0, 27), "APT::Architecture \"amd64\";\n");
  struct stat st {};
  ASSERT_EQ(::stat((Cache() + "/sources.list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((Cache() + "/apt.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// New files get 0644 before the umask, so that every user of a shared cache
// may read them (and none but their owner write them).
TEST_F(SolverTest, CreateAptConfMakesNewFilesReadableByAll) {
  const mode_t old = ::umask(0);
  const Solver solver = MakeSolver();
  const Result<std::string> conf = solver.createAptConf();
  ::umask(old);
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  for (const char* file : {"sources.list", "apt.conf"}) {
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(::stat((Cache() + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// A file that already holds what would be written is left alone, so that
// apt-cache, which rebuilds its binary cache whenever a source list is newer
// than that cache, finds it warm. Anything else is written as always.
TEST_F(SolverTest, CreateAptConfLeavesFilesThatHoldTheirTextAlready) {
  struct Row {
    const char* name;
    std::string content; // of the file before the write; "=" the text itself
    unsigned mode;
    bool link;        // the name is a link to a file of that content
    bool kept;        // the same file, its times and bits untouched
    std::string want; // the error, after "cannot write ...: open PATH: "
  };
  const Row rows[] = {
      {"the same text", "=", 0644, false, true, ""},
      // A rewrite would keep these bits too: nothing to change.
      {"the same text, other bits", "=", 0600, false, true, ""},
      {"other text", "old\n", 0640, false, false, ""},
      {"the same size, other bytes", "=x", 0644, false, false, ""},
      {"the text and more", "=+", 0644, false, false, ""},
      {"a part of the text", "=-", 0644, false, false, ""},
      {"empty", "", 0644, false, false, ""},
      {"a link to a file of the text", "=", 0644, true, false, "too many levels of symbolic links"},
  };
  const Solver solver = MakeSolver();
  ASSERT_TRUE(solver.createAptConf().ok());
  for (const char* file : {"sources.list", "apt.conf"}) {
    const std::string path = Cache() + "/" + file;
    const std::string text = testing::ReadFile(path);
    ASSERT_FALSE(text.empty());
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(file) + ", " + row.name);
      std::string content = row.content;
      if (content == "=") content = text;
      if (content == "=x") content = std::string(text.size() - 1, 'x') + "\n";
      if (content == "=+") content = text + "\n";
      if (content == "=-") content = text.substr(0, text.size() - 1);
      std::filesystem::remove(path);
      const std::string target = row.link ? dir_ / "target" : path;
      testing::WriteFile(target, content, row.mode);
      ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);
      if (row.link) std::filesystem::create_symlink(target, path);
      // An old time, which a rewrite could not keep.
      const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);

      Result<std::string> conf = solver.createAptConf();
      if (!row.want.empty()) {
        const std::string what = std::string(file) == "apt.conf" ? "APT configuration" : "sources.list";
        EXPECT_EQ(
            conf.error().Message(),
            std::string("cannot write ").append(what).append(": open ").append(path).append(": ").append(row.want));
        std::filesystem::remove(path);
        testing::WriteFile(path, text);
        continue;
      }
      ASSERT_TRUE(conf.ok()) << conf.error().Message();
      EXPECT_EQ(testing::ReadFile(path), text);
      struct stat after {};
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, row.mode);
      EXPECT_EQ(after.st_ino == before.st_ino, row.kept);
      EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, row.kept);
    }
  }
}

TEST_F(SolverTest, LockHolderIsTheFlockHolderOfTheFile) {
  struct Row {
    const char* name;
    std::string locks;
    std::optional<long> want;
  };
  // The file 254:3, inode 247066: its device numbers read "fe:03" in hex.
  const dev_t device = makedev(254, 3);
  const ino_t inode = 247066;
  const Row rows[] = {
      {"holder", "1: FLOCK  ADVISORY  WRITE 4242 fe:03:247066 0 EOF\n", 4242},
      {"shared holder", "1: FLOCK  ADVISORY  READ  4242 fe:03:247066 0 EOF\n", 4242},
      {"waiter before the holder",
       "1: FLOCK  ADVISORY  WRITE 17 fe:03:247066 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 99 fe:03:247066 0 EOF\n", 17},
      {"waiter alone", "1: -> FLOCK  ADVISORY  WRITE 99 fe:03:247066 0 EOF\n", std::nullopt},
      {"among other files",
       "1: POSIX  ADVISORY  WRITE 5 00:1a:12 0 EOF\n2: FLOCK  ADVISORY  WRITE 6 fe:03:24706 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 7 fe:03:247066 0 EOF\n",
       7},
      {"another inode", "1: FLOCK  ADVISORY  WRITE 4242 fe:03:2470660 0 EOF\n", std::nullopt},
      // The device numbers in decimal would name another device.
      {"device in decimal", "1: FLOCK  ADVISORY  WRITE 4242 254:03:247066 0 EOF\n", std::nullopt},
      {"another device", "1: FLOCK  ADVISORY  WRITE 4242 fe:01:247066 0 EOF\n", std::nullopt},
      {"record lock", "1: POSIX  ADVISORY  WRITE 4242 fe:03:247066 0 EOF\n", std::nullopt},
      {"open file lock", "1: OFDLCK ADVISORY  WRITE -1 fe:03:247066 0 EOF\n", std::nullopt},
      // A holder in another PID namespace.
      {"no PID", "1: FLOCK  ADVISORY  WRITE 0 fe:03:247066 0 EOF\n", std::nullopt},
      {"PID not a number", "1: FLOCK  ADVISORY  WRITE 42x fe:03:247066 0 EOF\n", std::nullopt},
      {"no final line feed", "1: FLOCK  ADVISORY  WRITE 4242 fe:03:247066 0 EOF", 4242},
      {"nothing", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LockHolder(row.locks, device, inode), row.want);
  }
}

// An open file of the test's own that holds the lock of the cache directory,
// as another build would.
class HeldLock {
public:
  explicit HeldLock(const std::string& cache)
      : fd_(::open((cache + "/" + std::string(kCacheLockName)).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// A resolution that finds the cache directory locked says so at once, naming
// the directory and the holder, and goes on when the lock comes free; past
// its bound it gives up and falls back, having written and run nothing. The
// lock is released by a helper thread: once the wait has been announced for
// the first row, after a while for the second, so that a wait without a
// bound fails the test rather than hanging it.
TEST_F(SolverTest, AResolutionWaitsForTheLockWithinItsBound) {
  struct Row {
    const char* name;
    std::chrono::milliseconds bound;
    bool released; // as soon as the wait is announced
  };
  const Row rows[] = {
      {"released during the wait", std::chrono::seconds(60), true},
      {"held past the bound", std::chrono::milliseconds(200), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetState();
    std::filesystem::remove_all(Cache());
    State("depends.out", "bash\n");
    Solver solver = MakeSolver();
    solver.SetLockWait(row.bound);
    HeldLock held(Cache());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> logged;
    bool done = false;
    log::Default().SetSink([&](std::string_view line) {
      const std::lock_guard<std::mutex> guard(mutex);
      logged.emplace_back(line.substr(line.find(" level=") + 1));
      changed.notify_all();
    });
    bool announcedFirst = false;
    std::thread releaser([&] {
      std::unique_lock<std::mutex> guard(mutex);
      if (row.released) {
        announcedFirst = changed.wait_for(guard, std::chrono::seconds(20), [&] { return !logged.empty(); });
      } else {
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; });
      }
      held.Release();
    });
    Result<DepsolveResult> result = solver.Depsolve({"bash"});
    {
      const std::lock_guard<std::mutex> guard(mutex);
      done = true;
      changed.notify_all();
    }
    releaser.join();
    log::Default().SetSink({});
    ASSERT_TRUE(result.ok());

    const std::string holder = "by process " + std::to_string(::getpid());
    const std::string wait = Line("warning", "APT cache directory " + Cache() + " is locked " + holder +
                                                 ", waiting up to " + FormatDuration(row.bound));
    if (row.released) {
      EXPECT_TRUE(announcedFirst);
      EXPECT_EQ(logged, std::vector<std::string>{wait});
      EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1:bash-1", "amd64"}}));
    } else {
      EXPECT_EQ(logged, (std::vector<std::string>{
                            wait, Line("warning", "Real APT depsolve failed, using mock: cannot lock APT cache "
                                                  "directory " +
                                                      Cache() + ": still locked " + holder + " after 200ms")}));
      EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1.0.0", "amd64"}}));
      EXPECT_TRUE(Calls().empty());
      EXPECT_FALSE(testing::Exists(Cache() + "/apt.conf"));
      EXPECT_FALSE(testing::Exists(Cache() + "/sources.list"));
    }
  }
}

// The lock is a file of mode 0600 beside the two generated ones: a lock on
// the directory itself, which any user who may read it can take, holds
// nothing up, and no other user may open the file to lock it.
TEST_F(SolverTest, OnlyTheCachesOwnerMayHoldItsLock) {
  State("depends.out", "bash\n");
  const Solver solver = MakeSolver();
  const int dir = ::open(Cache().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(::flock(dir, LOCK_SH), 0);
  // Should the resolution wait for it, a helper thread lets it go after a
  // while, so that the test fails rather than hangs.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool released = false;
  std::thread releaser([&] {
    std::unique_lock<std::mutex> guard(mutex);
    released = !changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; });
    ::close(dir);
  });
  Result<DepsolveResult> result = solver.Depsolve({"bash"});
  {
    const std::lock_guard<std::mutex> guard(mutex);
    done = true;
    changed.notify_all();
  }
  releaser.join();
  EXPECT_FALSE(released) << "the resolution waited for the directory's lock";
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(Logged().empty()) << Logged()[0];
  EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1:bash-1", "amd64"}}));

  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(Cache())) entries.insert(entry.path().filename());
  EXPECT_EQ(entries, (std::set<std::string>{std::string(kCacheLockName), "apt.conf", "sources.list"}));
  const std::string lock = Cache() + "/" + std::string(kCacheLockName);
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Another user, reaching the file from the cache directory (0755) so that
  // the test's own directory (0700) does not stand in the way.
  if (::geteuid() != 0) return;
  const int cache = ::open(Cache().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(cache, 0);
  int fd = -1;
  int err = 0;
  {
    const testing::EffectiveUser other(65534);
    ASSERT_TRUE(other.Changed());
    fd = ::openat(cache, std::string(kCacheLockName).c_str(), O_RDONLY | O_CLOEXEC);
    err = errno;
  }
  ::close(cache);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, EACCES);
}

// A user who may only read the cache directory cannot lock it; they go
// unlocked as long as nothing stands at the lock file's name but a lock
// file that those who may write the directory could have made. Anything
// else there is refused, and so is a lock file they cannot open in a
// directory of their own.
TEST_F(SolverTest, AReaderOfTheCacheGoesUnlockedOnlyPastATrustedLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Row {
    const char* name;
    const char* plant; // at the lock file's name: "", "root's", "link" or "theirs"
    bool writable;     // the directory is the reader's own
    std::string want;  // the error; empty: unlocked
  };
  const std::string lock = Cache() + "/" + std::string(kCacheLockName);
  const Row rows[] = {
      {"nothing", "", false, ""},
      {"root's lock file", "root's", false, ""},
      {"a link", "link", false,
       "cannot lock APT cache directory " + Cache() + ": open " + lock + ": too many levels of symbolic links"},
      {"another user's lock file", "theirs", false,
       "cannot lock APT cache directory " + Cache() + ": " + lock + " belongs to another user (uid 4242)"},
      // Their own directory: the lock file is theirs to make, and one they
      // cannot open is no reason to go unlocked.
      {"root's lock file in the reader's own directory", "root's", true,
       "cannot lock APT cache directory " + Cache() + ": open " + lock + ": permission denied"},
  };
  // The test directory (0700) stands in the way of every other user.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(Cache());
    ASSERT_EQ(::mkdir(Cache().c_str(), 0755), 0);
    if (row.writable) {
      ASSERT_EQ(::chown(Cache().c_str(), 65534, 65534), 0);
    }
    const std::string plant = row.plant;
    if (plant == "root's") testing::WriteFile(lock, "", 0600);
    if (plant == "link") std::filesystem::create_symlink(dir_ / "elsewhere", lock);
    if (plant == "theirs") {
      testing::WriteFile(lock, "", 0600);
      ASSERT_EQ(::chown(lock.c_str(), 4242, 4242), 0);
    }
    std::optional<Result<Fd>> locked;
    {
      const testing::EffectiveUser reader(65534);
      ASSERT_TRUE(reader.Changed());
      Result<Fd> dir = OpenTrustedDirectory(Cache());
      ASSERT_TRUE(dir.ok()) << dir.error().Message();
      locked.emplace(LockCacheDirectory(*dir, Cache(), std::chrono::milliseconds(100)));
    }
    if (row.want.empty()) {
      ASSERT_TRUE(locked->ok()) << locked->error().Message();
      EXPECT_FALSE((*locked)->Valid());
    } else {
      ASSERT_FALSE(locked->ok());
      EXPECT_EQ(locked->error().Message(), row.want);
    }
    EXPECT_FALSE(testing::Exists(dir_ / "elsewhere"));
  }
}

// The lock counts only on the file at the lock file's name. A build that
// waited on a file that was replaced meanwhile takes the lock of the new one
// before it writes or runs anything. The test holds the old file, then puts
// a new one in its place, holds that too and lets the old one go; only once
// the resolution has opened the new file does it let that go as well.
TEST_F(SolverTest, ALockOnAReplacedLockFileIsTakenAgain) {
  State("depends.out", "bash\n");
  const Solver solver = MakeSolver();
  const std::string lock = Cache() + "/" + std::string(kCacheLockName);
  auto old = std::make_unique<HeldLock>(Cache());

  std::mutex mutex;
  std::condition_variable changed;
  bool announced = false;
  log::Default().SetSink([&](std::string_view) {
    const std::lock_guard<std::mutex> guard(mutex);
    announced = true;
    changed.notify_all();
  });
  bool opened = false;
  std::vector<std::string> callsMeanwhile;
  std::thread swapper([&] {
    {
      std::unique_lock<std::mutex> guard(mutex);
      changed.wait_for(guard, std::chrono::seconds(20), [&] { return announced; });
    }
    testing::WriteFile(dir_ / "new-lock", "", 0600);
    const int fresh = ::open((dir_ / "new-lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fresh, LOCK_EX | LOCK_NB), 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fresh, &st), 0);
    std::filesystem::rename(dir_ / "new-lock", lock);
    old->Release();
    // Waits until a descriptor of this process besides `fresh` is the new file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!opened && std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat other {};
        const int fd = std::stoi(entry.path().filename());
        if (fd != fresh && ::fstat(fd, &other) == 0 && other.st_ino == st.st_ino && other.st_dev == st.st_dev) {
          opened = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    callsMeanwhile = Calls();
    ::close(fresh);
  });
  Result<DepsolveResult> result = solver.Depsolve({"bash"});
  swapper.join();
  log::Default().SetSink({});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(opened) << "the resolution never opened the new lock file";
  EXPECT_TRUE(callsMeanwhile.empty());
  EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1:bash-1", "amd64"}}));
}

// What stands at the lock file's name must be a regular file: anything else
// fails the resolution at once, without following a link or waiting for a
// FIFO's writer.
TEST_F(SolverTest, ALockFileThatIsNoRegularFileFailsTheResolution) {
  struct Row {
    const char* name;
    const char* kind;
    std::string cause; // after "open PATH: "
  };
  const Row rows[] = {
      {"FIFO", "fifo", "not a regular file"},
      {"directory", "directory", "is a directory"},
      {"link to a file", "link", "too many levels of symbolic links"},
      {"link to nothing", "dangling", "too many levels of symbolic links"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetState();
    std::filesystem::remove_all(Cache());
    const Solver solver = MakeSolver();
    const std::string lock = Cache() + "/" + std::string(kCacheLockName);
    const std::string kind = row.kind;
    const std::string target = dir_ / "target";
    std::filesystem::remove(target);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else if (kind == "directory") {
      ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
    }
    if (kind == "link") testing::WriteFile(target, "", 0600);
    if (kind == "link" || kind == "dangling") std::filesystem::create_symlink(target, lock);
    lines_.clear();
    Result<DepsolveResult> result = solver.Depsolve({"bash"});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1.0.0", "amd64"}}));
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            Line("warning", "Real APT depsolve failed, using mock: cannot lock APT cache directory " +
                                                Cache() + ": open " + lock + ": " + row.cause)}));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(testing::Exists(target), kind == "link");
  }
}

TEST_F(SolverTest, RelativeCacheDirectoriesStayRelativeAndAreCleaned) {
  // A relative way from the working directory to the temporary one.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string here = cwd;
  std::free(cwd);
  std::string up;
  if (here != "/") {
    for (const char c : here) {
      if (c == '/') up += "../";
    }
  }
  const std::string cleaned = up + dir_.Path().substr(1) + "/rel";
  Result<Solver> solver = NewSolver(up + dir_.Path().substr(1) + "/./rel//", "amd64", {});
  ASSERT_TRUE(solver.ok()) << solver.error().Message();
  Result<std::string> conf = solver->createAptConf();
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  EXPECT_EQ(*conf, cleaned + "/apt.conf");
  EXPECT_EQ(testing::ReadFile(dir_ / "rel/apt.conf").substr(124),
            "Dir::Etc::SourceList \"" + cleaned + "/sources.list\";\n");
}

TEST_F(SolverTest, FailedWritesFallBackToTheMock) {
  struct Row {
    const char* name;
    const char* blocked; // made a directory, so that writing it fails even for root
    const char* want;    // after the cache directory
  };
  const Row rows[] = {
      {"sources.list", "sources.list", "/sources.list: is a directory"},
      {"apt.conf", "apt.conf", "/apt.conf: is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir scratch;
    const std::string dir = scratch / "cache";
    const Result<Solver> solver = NewSolver(dir, "amd64", kRepos);
    ASSERT_TRUE(solver.ok()) << solver.error().Message();
    ASSERT_EQ(::mkdir((dir + "/" + row.blocked).c_str(), 0755), 0);
    const bool sourcesFailed = std::string_view(row.blocked) == "sources.list";
    const std::string want =
        (sourcesFailed ? "cannot write sources.list: open " : "cannot write APT configuration: open ") + dir + row.want;

    EXPECT_EQ(solver->createAptConf().error().Message(), want);
    lines_.clear();
    Result<DepsolveResult> result = solver->Depsolve({"bash"});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->Packages, (std::vector<PackageSpec>{{"bash", "1.0.0", "amd64"}}));
    EXPECT_EQ(result->Repos, kRepos);
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{
                  Line("warning", "Real APT depsolve failed, using mock: cannot create APT configuration: " + want)}));
    if (sourcesFailed) {
      EXPECT_FALSE(testing::Exists(dir + "/apt.conf"));
    } else {
      // The new source list stays.
      EXPECT_EQ(testing::ReadFile(dir + "/sources.list"),
                "deb [arch=amd64] http://deb.example/debian trixie main\n"
                "deb [arch=amd64] http://security.example/debian-security trixie-security main\n");
    }
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(SolverTest, FallsBackToMockWhenAptCacheIsMissing) {
  const testing::TempDir empty;
  path_.Set(empty.Path());
  log::Default().SetThreshold(log::Level::kDebug);
  const Solver solver = MakeSolver();
  Result<DepsolveResult> result = solver.Depsolve({"base-files", "systemd"});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->Packages,
            (std::vector<PackageSpec>{{"base-files", "1.0.0", "amd64"}, {"systemd", "1.0.0", "amd64"}}));
  EXPECT_EQ(result->Repos, kRepos);
  const std::string notFound = R"(exec: "apt-cache": executable file not found in $PATH)";
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                Line("debug", "Depsolving packages: [base-files systemd]"),
                Line("debug", "Using real APT depsolve for packages: [base-files systemd]"),
                Line("debug", "Running command: apt-cache [apt-cache depends --no-recommends --no-suggests "
                              "base-files systemd]"),
                Line("debug", "APT_CONFIG=" + Cache() + "/apt.conf"),
                Line("debug", "apt-cache command failed: " + notFound),
                Line("warning", "Real APT depsolve failed, using mock: apt-cache depends failed: " + notFound),
                Line("debug", "Using mock APT depsolve for packages: [base-files systemd]"),
            }));
  // The files were still written before the run.
  EXPECT_TRUE(testing::Exists(Cache() + "/apt.conf"));
}

TEST_F(SolverTest, FailedDependsRunsFallBackToTheMock) {
  struct Row {
    const char* name;
    const char* file; // that makes the fake's depends run fail
    const char* content;
    const char* cause;
  };
  const Row rows[] = {
      {"exit status", "depends.status", "100", "exit status 100"},
      {"signal", "depends.signal", "", "signal: killed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetState();
    State(row.file, row.content);
    lines_.clear();
    Result<DepsolveResult> result = MakeSolver().Depsolve({"systemd", "systemd"});
    ASSERT_TRUE(result.ok());
    // The mock keeps duplicates.
    EXPECT_EQ(result->Packages,
              (std::vector<PackageSpec>{{"systemd", "1.0.0", "amd64"}, {"systemd", "1.0.0", "amd64"}}));
    // The child's standard error reaches no message.
    EXPECT_EQ(Logged(), (std::vector<std::string>{Line(
                            "warning", std::string("Real APT depsolve failed, using mock: apt-cache depends failed: ") +
                                           row.cause)}));
  }
}

TEST_F(SolverTest, RealResolutionResolvesTheParsedNames) {
  State("depends.out", "base-files\n"
                       "  PreDepends: <awk>\n"
                       "    gawk\n"
                       "    mawk\n"
                       "systemd\n"
                       "  Depends: libc6\n"
                       "systemd\n"
                       "  Depends: libc6\n");
  State("show.mawk", "Package: mawk\nVersion: 1.3.4\n\nPackage: mawk\nVersion: 1.2\n");
  const testing::ScopedEnv aptConfig("APT_CONFIG", "/etc/elsewhere.conf");
  log::Default().SetThreshold(log::Level::kDebug);
  const Solver solver = MakeSolver("arm64");

  // "missing" is not in the listing, so it is not in the result either;
  // the providers gawk and mawk are.
  Result<DepsolveResult> result = solver.realDepsolve({"base-files", "systemd", "systemd", "missing"});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(sortedByName(result->Packages), (std::vector<PackageSpec>{{"base-files", "1:base-files-1", "arm64"},
                                                                      {"gawk", "1:gawk-1", "arm64"},
                                                                      {"mawk", "1.3.4", "arm64"},
                                                                      {"systemd", "1:systemd-1", "arm64"}}));
  EXPECT_EQ(result->Repos, kRepos);

  // One run asks for every version, in the order the listing names them.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "[depends][--no-recommends][--no-suggests][base-files][systemd][systemd][missing]",
                         "[show][base-files][gawk][mawk][systemd]"}));
  // Every child sees the generated configuration, not the inherited one.
  EXPECT_EQ(AptConfigs(), std::vector<std::string>(2, Cache() + "/apt.conf"));

  const std::vector<std::string> logged = Logged();
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged[1], Line("debug", "Running command: " + dir_ / "bin/apt-cache" +
                                         " [apt-cache depends --no-recommends --no-suggests base-files systemd "
                                         "systemd missing]"));
  EXPECT_EQ(logged[2], Line("debug", "APT_CONFIG=" + Cache() + "/apt.conf"));
}

TEST_F(SolverTest, FailedVersionLookupsKeepTheName) {
  State("depends.out", "bash\ndash\nzsh\n");
  State("show.bash.status", "100");
  State("show.dash", "Package: dash\nDescription: no version here\n");
  // An empty version is a found version: no warning.
  State("show.zsh", "Package: zsh\nVersion:\n");
  Result<DepsolveResult> result = MakeSolver().Depsolve({"bash"});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sortedByName(result->Packages),
            (std::vector<PackageSpec>{{"bash", "", "amd64"}, {"dash", "", "amd64"}, {"zsh", "", "amd64"}}));
  std::vector<std::string> logged = Logged();
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{
                        Line("warning", "Cannot get version for package bash: exit status 100"),
                        Line("warning", "Cannot get version for package dash: version not found for package dash"),
                    }));
}

TEST_F(SolverTest, GetPackageVersionTakesTheFirstVersionLine) {
  struct Row {
    const char* name;
    std::string_view show;
    std::string want; // starting with "error: " for a failure
  };
  const Row rows[] = {
      {"plain", "Package: bash\nVersion: 5.2.37-2\nArchitecture: amd64\n", "5.2.37-2"},
      {"indented", "Package: bash\n  Version: 5.2\n", "error: version not found for package bash"},
      {"no blank", "Version:5.2.37-2\n", "5.2.37-2"},
      {"empty", "Version:\n", ""},
      {"several stanzas", "Package: bash\nVersion: 5.2\n\nPackage: bash\nVersion: 5.1\n", "5.2"},
      {"white space around", "Version: \t5.2 \r\n", "5.2"},
      {"no final line feed", "Package: bash\nVersion: 5.2", "5.2"},
      {"case matters", "version: 5.2\nVERSION: 5.1\n", "error: version not found for package bash"},
      {"nothing", "", "error: version not found for package bash"},
  };
  const Solver solver = MakeSolver();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    State("show.bash", row.show);
    Result<std::string> version = solver.getPackageVersion("bash", "/some/apt.conf");
    EXPECT_EQ(version ? *version : "error: " + version.error().Message(), row.want);
  }
  EXPECT_EQ(AptConfigs(), std::vector<std::string>(std::size(rows), "/some/apt.conf"));

  // A failed run is returned without a prefix.
  State("show.bash.status", "100");
  EXPECT_EQ(solver.getPackageVersion("bash", "/some/apt.conf").error().Message(), "exit status 100");
}

TEST_F(SolverTest, NamesThatLookLikeOptionsFollowADoubleDash) {
  State("depends.out", "-x\n");
  ASSERT_TRUE(MakeSolver().realDepsolve({"-x", "bash"}).ok());
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"[depends][--no-recommends][--no-suggests][--][-x][bash]", "[show][--][-x]"}));
}

// The names of the show runs among the calls, without "show".
std::vector<std::vector<std::string>> showRuns(const std::vector<std::string>& calls) {
  std::vector<std::vector<std::string>> runs;
  for (const std::string& call : calls) {
    if (call.rfind("[show]", 0) != 0) continue;
    std::vector<std::string> names;
    for (std::size_t pos = 7; pos < call.size();) {
      const std::size_t close = call.find(']', pos);
      names.push_back(call.substr(pos, close - pos));
      pos = close + 2;
    }
    runs.push_back(names);
  }
  return runs;
}

TEST_F(SolverTest, BatchedLookUpsGiveWhatOneNameLookUpsGive) {
  struct Row {
    const char* name;
    std::string listing;
    std::vector<std::pair<std::string, std::string>> state; // the fake's files
    std::vector<std::string> shows;                         // every show run, in order
  };
  const std::string listing = "bash\n  Depends: libc6\ndash\nzsh\n";
  const std::string batch = "[show][bash][dash][zsh]";
  const Row rows[] = {
      {"every name answered", listing, {}, {batch}},
      {"a name the batch lacks", listing, {{"show.dash.status", "100"}}, {batch, "[show][dash]"}},
      // apt-cache prints nothing for it and still exits 0.
      {"purely virtual name", listing, {{"show.dash", ""}}, {batch, "[show][dash]"}},
      {"batch exits 100", listing, {{"batch.status", "100"}}, {batch, "[show][bash]", "[show][dash]", "[show][zsh]"}},
      {"batch killed by a signal",
       listing,
       {{"batch.signal", ""}},
       {batch, "[show][bash]", "[show][dash]", "[show][zsh]"}},
      {"indented version line", listing, {{"show.dash", "Package: dash\n  Version: 0.5\n"}}, {batch, "[show][dash]"}},
      {"version line alone", listing, {{"show.dash", "Package: dash\nVersion:\n"}}, {batch}},
      {"several stanzas per name",
       listing,
       {{"show.dash", "Package: dash\nVersion: 0.5.12-2\n\nPackage: dash\nVersion: 0.5.11\n"}},
       {batch}},
      // Only a name's first stanza may answer for it.
      {"first stanza without a version",
       listing,
       {{"show.dash", "Package: dash\nDescription: none\n\nPackage: dash\nVersion: 0.5.11\n"}},
       {batch, "[show][dash]"}},
      // A stanza answers only for the name in its Package field.
      {"stanza of another package", listing, {{"show.dash", "Package: bash\nVersion: 9\n"}}, {batch, "[show][dash]"}},
      {"package field not exactly the name",
       listing,
       {{"show.dash", "Package: dash:amd64\nVersion: 9\n"}},
       {batch, "[show][dash]"}},
      {"names needing a double dash", "-x\nbash\ndash\n", {}, {"[show][bash][dash]", "[show][--][-x]"}},
      {"names that are not plain package names",
       "Depends\nbash\nBash\ndash\nlibc6.\n",
       {},
       {"[show][bash][dash][libc6.]", "[show][Depends]", "[show][Bash]"}},
      // A batch of one would be the name's own run: it is asked once, also
      // when that run fails.
      {"one plain name", "bash\n-x\n", {}, {"[show][bash]", "[show][--][-x]"}},
      {"one plain name whose look-up fails",
       "bash\n-x\n",
       {{"show.bash.status", "100"}},
       {"[show][bash]", "[show][--][-x]"}},
      {"no names", "", {}, {}},
  };
  const Solver solver = MakeSolver();
  const std::string conf = Cache() + "/apt.conf";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetState();
    State("depends.out", row.listing);
    for (const auto& [file, content] : row.state) State(file, content);
    lines_.clear();
    Result<DepsolveResult> result = solver.realDepsolve({"bash"});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), row.shows);
    const std::vector<std::string> logged = Logged();

    // What a look-up per name gives, in the listing's order.
    lines_.clear();
    std::vector<PackageSpec> want;
    for (const std::string_view name : parseAptOutput(row.listing)) {
      Result<std::string> version = solver.getPackageVersion(std::string(name), conf);
      if (!version) log::Warnf("Cannot get version for package {}: {}", name, version.error().Message());
      want.push_back(PackageSpec{std::string(name), version ? *version : "", "amd64"});
    }
    EXPECT_EQ(result->Packages, want);
    EXPECT_EQ(logged, Logged());
  }
}

TEST_F(SolverTest, LongListsAreAskedInBoundedRuns) {
  struct Row {
    const char* name;
    std::size_t count;
    std::size_t length; // of each name
    std::size_t runs;   // of more than one name
  };
  const Row rows[] = {
      {"many names", 2500, 8, 3},
      {"long names", 600, 240, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetState();
    lines_.clear();
    std::string listing;
    std::vector<std::string> names;
    std::vector<PackageSpec> want;
    std::vector<std::string> warnings;
    std::vector<std::vector<std::string>> ownRuns;
    for (std::size_t i = 0; i < row.count; ++i) {
      const std::string number = std::to_string(i);
      const std::string name = std::string(row.length - number.size(), 'p') + number;
      listing.append(name).append("\n  Depends: libc6\n");
      names.push_back(name);
      // Every 97th name is one the fake does not know.
      if (i % 97 == 0) {
        State("show." + name + ".status", "100");
        want.push_back({name, "", "amd64"});
        warnings.push_back(Line("warning", "Cannot get version for package " + name + ": exit status 100"));
        ownRuns.push_back({name});
      } else {
        want.push_back({name, "1:" + name + "-1", "amd64"});
      }
    }
    State("depends.out", listing);
    Result<DepsolveResult> result = MakeSolver().realDepsolve({"base-files"});
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result->Packages, want);
    EXPECT_EQ(Logged(), warnings);

    // The batches hold every name once, in order, each within the bound;
    // then the unknown names get their own runs.
    const std::vector<std::vector<std::string>> runs = showRuns(Calls());
    ASSERT_EQ(runs.size(), row.runs + ownRuns.size());
    std::vector<std::string> batched;
    for (std::size_t k = 0; k < row.runs; ++k) {
      std::size_t bytes = 0;
      for (const std::string& name : runs[k]) bytes += name.size() + 1;
      EXPECT_LE(runs[k].size(), 1000u);
      EXPECT_LE(bytes, 128u * 1024u);
      batched.insert(batched.end(), runs[k].begin(), runs[k].end());
    }
    EXPECT_EQ(batched, names);
    EXPECT_EQ(std::vector<std::vector<std::string>>(runs.begin() + static_cast<std::ptrdiff_t>(row.runs), runs.end()),
              ownRuns);
  }
}

TEST_F(SolverTest, AnEmptyListStillRunsDepends) {
  State("depends.status", "1");
  Result<DepsolveResult> result = MakeSolver().Depsolve({});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->Packages.empty());
  EXPECT_EQ(result->Repos, kRepos);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"[depends][--no-recommends][--no-suggests]"}));
}

TEST_F(SolverTest, MockResolutionRunsNothingAndWritesNothing) {
  const Solver solver = MakeSolver("arm64");
  const DepsolveResult result = solver.mockDepsolve({"systemd", "bash", "systemd"});
  EXPECT_EQ(result.Packages,
            (std::vector<PackageSpec>{
                {"systemd", "1.0.0", "arm64"}, {"bash", "1.0.0", "arm64"}, {"systemd", "1.0.0", "arm64"}}));
  EXPECT_EQ(result.Repos, kRepos);
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(testing::Exists(Cache() + "/apt.conf"));
}

// The host's own apt-cache, reading the host's package lists (this apt also
// reads its sources.list.d besides the generated, empty list).
TEST_F(SolverTest, ResolvesWithTheRealAptCache) {
  TESSELLON_SKIP_WITHOUT_REAL_APT_CACHE();
  path_.Set("/usr/bin:/bin");
  Result<DepsolveResult> result = MakeSolver("amd64", {}).realDepsolve({"base-files"});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  const auto found = std::find_if(result->Packages.begin(), result->Packages.end(),
                                  [](const PackageSpec& package) { return package.Name == "base-files"; });
  ASSERT_NE(found, result->Packages.end()) << testing::ReadFile(Cache() + "/sources.list");
  EXPECT_FALSE(found->Version.empty());
  EXPECT_EQ(found->Arch, "amd64");
}

// The host's own apt-cache: the versions of a batched run agree with those
// of one run per name. Every run reads the whole package lists, so the names
// are few (the fake-driven tests count the runs): a package with several
// versions, a purely virtual name that no stanza answers, and a plain name
// with "+" in it.
TEST_F(SolverTest, BatchedLookUpsAgreeWithOneNameLookUpsOfTheRealAptCache) {
  TESSELLON_SKIP_WITHOUT_REAL_APT_CACHE();
  path_.Set("/usr/bin:/bin");
  const std::vector<std::string> names = {"tzdata", "awk", "libstdc++6"};
  const Solver solver = MakeSolver("amd64", {});
  Result<std::string> conf = solver.createAptConf();
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  const auto text = [](const Result<std::string>& version) {
    return version ? "version " + *version : "error: " + version.error().Message();
  };

  const std::vector<Result<std::string>> batched = solver.getPackageVersions(names, *conf);
  ASSERT_EQ(batched.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(text(batched[i]), text(solver.getPackageVersion(names[i], *conf)));
  }
  EXPECT_EQ(text(batched[0]).rfind("version 20", 0), 0u) << "tzdata has a version";
}

} // namespace
} // namespace tessellon::apt
