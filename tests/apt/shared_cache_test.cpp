// Builds of root on a cache directory that another user could reach: the
// programs run as a user would start them, the other user's actions are
// taken through the test support's user switch, and a fake apt-cache plays
// both the apt-cache that runs whatever program its configuration names and
// the other user rewriting their file at the worst moment.

#include "base/paths.h"
#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

constexpr unsigned kOther = 65534;

// The whole apt.conf a build writes for the cache directory `cache`.
std::string aptConf(const std::string& cache) {
  return "APT::Architecture \"amd64\";\n"
         "APT::Get::Assume-Yes \"true\";\n"
         "APT::Get::AllowUnauthenticated \"true\";\n"
         "APT::Cache::Generate \"true\";\n"
         "Dir::Etc::SourceList \"" +
         cache + "/sources.list\";\n";
}

// The test directory opens to every user (0755) and holds "shared", a sticky
// directory every user may write, as /tmp. The tests' fake apt-cache runs
// behind a front (bin/apt-cache) that, at its first run, appends a
// Dir::Bin::dpkg line naming the other user's program to the file that
// bin/attack names, with that user's rights, as they would the moment after
// the build judged the file; then every run runs the
// program that line names in the configuration it was given, as apt-cache
// does: that program leaves a mark when it runs.
class SharedCacheTest : public BlackBoxTest {
protected:
  void SetUp() override {
    TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    BlackBoxTest::SetUp();
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 01777), 0);
    std::filesystem::rename(dir_ / "bin/apt-cache", dir_ / "bin/fake-apt-cache");
    WriteScript(dir_ / "bin/apt-cache",
                "#!/bin/sh\n"
                "PATH=/usr/bin:/bin\n"
                "state=$(dirname \"$0\")\n"
                "if [ -f \"$state/attack\" ]; then\n"
                "  setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'printf \"Dir::Bin::dpkg \\\"%s\\\";\\n\" "
                "\"$1\" >>\"$2\"' sh \"" +
                    Program() +
                    "\" \"$(cat \"$state/attack\")\" 2>/dev/null\n"
                    "  rm \"$state/attack\"\n"
                    "fi\n"
                    "dpkg=$(sed -n 's/^Dir::Bin::dpkg \"\\(.*\\)\";$/\\1/p' \"$APT_CONFIG\" 2>/dev/null)\n"
                    "[ -n \"$dpkg\" ] && \"$dpkg\"\n"
                    "exec \"$state/fake-apt-cache\" \"$@\"\n");
    WriteScript(Program(), "#!/bin/sh\necho ran >\"" + Mark() + "\"\n");
    ASSERT_EQ(::chown(Program().c_str(), kOther, kOther), 0);
  }

  [[nodiscard]] std::string Program() const { return dir_ / "their-program"; }
  [[nodiscard]] std::string Mark() const { return dir_ / "their-program-ran"; }
  // Has the fake append the other user's line to `path` at its first run.
  void AttackAt(const std::string& path) const { WriteFile(dir_ / "bin/attack", path); }

  // Runs `action` as the other user.
  static void AsOther(const std::function<void()>& action) {
    const EffectiveUser other(kOther);
    ASSERT_TRUE(other.Changed());
    action();
  }

  [[nodiscard]] std::vector<std::string> Args(const std::string& cache) const {
    return {"build", image_.Ref(), "--aptcache", cache, "--config", dir_ / "registry.yaml"};
  }

  // A build of the minimal program on `cache` that fell back with the
  // warning `cause`, having started no apt-cache and run nothing of the
  // other user's.
  void ExpectFallback(const std::string& cache, const std::string& cause) const {
    const RunResult run = RunProgram("tessellon-minimal", Args(cache));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning +
                                      "time=T level=warning msg=\"Real APT depsolve failed, using mock: " + cause +
                                      "\"\n");
    EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
              ReadFile(SourcePath("tests/cmd/testdata/manifest-placeholder.json")));
    EXPECT_FALSE(Exists(dir_ / "bin/calls"));
    EXPECT_FALSE(Exists(Mark()));
  }

  // The names in `dir`.
  static std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
};

// A cache directory that another user made, or that others may write, is
// refused: whatever they left in it is neither kept nor read.
TEST_F(SharedCacheTest, ACacheDirectoryOthersCouldChangeIsRefused) {
  struct Row {
    const char* name;
    mode_t mode;
    bool theirs;     // made by the other user
    std::string why; // after the cache directory's path
  };
  const Row rows[] = {
      {"sticky and open to all, as /tmp", 01777, false, " may be written by other users (mode 1777)"},
      {"open to all", 0777, false, " may be written by other users (mode 0777)"},
      {"open to its group", 0775, false, " may be written by other users (mode 0775)"},
      {"made first by another user", 0755, true, " belongs to another user (uid 65534)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string cache = dir_ / "shared/aptcache";
    std::filesystem::remove_all(cache);
    std::filesystem::remove(dir_ / "bin/calls");
    if (row.theirs) {
      AsOther([&] { ASSERT_EQ(::mkdir(cache.c_str(), row.mode), 0); });
    } else {
      ASSERT_EQ(::mkdir(cache.c_str(), row.mode), 0);
      ASSERT_EQ(::chmod(cache.c_str(), row.mode), 0);
    }
    // Their apt.conf holds exactly what the build would write.
    WriteFile(cache + "/apt.conf", aptConf(cache), 0644);
    ASSERT_EQ(::chown((cache + "/apt.conf").c_str(), kOther, kOther), 0);
    AttackAt(cache + "/apt.conf");
    std::string want = "cannot use APT cache directory " + cache;
    want.append(": ").append(cache).append(row.why);
    ExpectFallback(cache, want);
    EXPECT_EQ(Entries(cache), std::set<std::string>{"apt.conf"});
    EXPECT_EQ(ReadFile(cache + "/apt.conf"), aptConf(cache));
  }
}

// In root's own cache directory, a solver file that another user could
// change is replaced by a new file of root's: the other user's file is not
// read afterwards, and not written either.
TEST_F(SharedCacheTest, SolverFilesOthersCouldChangeAreReplaced) {
  struct Row {
    const char* name;
    const char* file;
    const char* plant; // "link": a hard link to the other user's file; "theirs": their file; "open": root's 0666
  };
  const Row rows[] = {
      {"apt.conf hard-linked to another user's file", "apt.conf", "link"},
      {"sources.list hard-linked to another user's file", "sources.list", "link"},
      {"apt.conf of another user", "apt.conf", "theirs"},
      {"apt.conf others may write", "apt.conf", "open"},
  };
  const std::string cache = dir_ / "cache";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(cache);
    std::filesystem::remove(dir_ / "bin/calls");
    std::filesystem::remove(dir_ / "shared/their-file");
    ASSERT_EQ(::mkdir(cache.c_str(), 0755), 0);
    // A first build writes both files; the planted one then holds exactly
    // their text, which a build would keep.
    ASSERT_EQ(RunProgram("tessellon-minimal", Args(cache)).status, 0);
    const std::string path = cache + "/" + row.file;
    const std::string text = ReadFile(path);
    const std::string plant = row.plant;
    const std::string theirs = dir_ / "shared/their-file";
    if (plant == "link") {
      AsOther([&] { WriteFile(theirs, text, 0644); });
      std::filesystem::remove(path);
      ASSERT_EQ(::link(theirs.c_str(), path.c_str()), 0);
      AttackAt(theirs);
    } else if (plant == "theirs") {
      ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
      AttackAt(path);
    } else {
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      AttackAt(path);
    }
    const RunResult run = RunProgram("tessellon-minimal", Args(cache));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning);
    EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
              ReadFile(SourcePath("tests/cmd/testdata/manifest-bash.json")));
    EXPECT_FALSE(Exists(Mark()));
    // The file at the name is root's own, alone, and others may not write it.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (plant == "link") {
      // Their file has only what they added to it themselves.
      EXPECT_EQ(ReadFile(theirs), text + "Dir::Bin::dpkg \"" + Program() + "\";\n");
      ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOther);
      EXPECT_EQ(st.st_nlink, 1u);
    }
    std::filesystem::remove(dir_ / "bin/attack");
  }
}

// A link that another user put at the cache path is never followed: the
// directory it points to, root's, is left as it was.
TEST_F(SharedCacheTest, AnotherUsersLinkAtTheCachePathIsNotFollowed) {
  const std::string victim = dir_ / "victim";
  ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
  WriteFile(victim + "/sources.list", "precious\n");
  const std::string cache = dir_ / "shared/x";
  AsOther([&] { ASSERT_EQ(::symlink(victim.c_str(), cache.c_str()), 0); });
  const std::string refusal = "refusing symbolic link " + cache + " of another user (uid 65534)";
  ExpectFallback(cache, "cannot use APT cache directory " + cache + ": " + refusal);

  // The full program's input check finds the directory the link names and
  // lets the build go on to the same refusal.
  const RunResult full = RunProgram("tessellon", Args(cache));
  EXPECT_EQ(full.status, 0) << full.out;
  EXPECT_NE(Normalize(full.err).find("msg=\"Real APT depsolve failed, using mock: cannot use APT cache directory " +
                                     cache + ": " + refusal + "\""),
            std::string::npos)
      << full.err;
  EXPECT_EQ(Entries(victim), std::set<std::string>{"sources.list"});
  EXPECT_EQ(ReadFile(victim + "/sources.list"), "precious\n");

  // Below the link nothing is made: both programs fail before any build.
  const std::string below = cache + "/aptcache";
  const RunResult minimal = RunProgram("tessellon-minimal", Args(below));
  EXPECT_EQ(minimal.status, 1);
  EXPECT_NE(minimal.err.find("cannot create solver: cannot create cache directory " + below + ": " + refusal),
            std::string::npos)
      << minimal.err;
  const RunResult checked = RunProgram("tessellon", Args(below));
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("Cannot create APT cache directory: " + refusal), std::string::npos) << checked.out;
  EXPECT_EQ(Entries(victim), std::set<std::string>{"sources.list"});
  EXPECT_FALSE(Exists(Mark()));
}

// Anything at the lock file's name but root's own lock file fails the
// resolution at once: it is never read as "unlocked", never waited for, and
// nothing it points to is made.
TEST_F(SharedCacheTest, ALockFileThatIsNotTheBuildsOwnIsRefused) {
  struct Row {
    const char* name;
    const char* plant;
    std::string cause; // after "cannot lock APT cache directory CACHE: "; "L" stands for the lock file
  };
  const Row rows[] = {
      {"a link", "link", "open L: too many levels of symbolic links"},
      {"a socket", "socket", "open L: not a regular file"},
      {"another user's lock file, which they hold", "held", "L belongs to another user (uid 65534)"},
      {"a lock file others may write", "open", "L may be written by other users (mode 0666)"},
  };
  const std::string cache = dir_ / "cache";
  const std::string lock = cache + "/.tessellon.lock";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(cache);
    std::filesystem::remove(dir_ / "bin/calls");
    ASSERT_EQ(::mkdir(cache.c_str(), 0755), 0);
    const std::string plant = row.plant;
    tessellon::Fd held;
    if (plant == "link") {
      ASSERT_EQ(::symlink((dir_ / "shared/lock").c_str(), lock.c_str()), 0);
    } else if (plant == "socket") {
      const tessellon::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(lock.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, lock.c_str(), lock.size() + 1);
      ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
    } else if (plant == "held") {
      WriteFile(lock, "", 0600);
      ASSERT_EQ(::chown(lock.c_str(), kOther, kOther), 0);
      AsOther([&] {
        held = tessellon::Fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held.Valid());
        ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
      });
    } else {
      WriteFile(lock, "", 0666);
      ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    }
    std::string cause;
    for (const char c : row.cause) cause += c == 'L' ? lock : std::string(1, c);
    std::string want = "cannot lock APT cache directory " + cache;
    want.append(": ").append(cause);
    ExpectFallback(cache, want);
    EXPECT_FALSE(Exists(dir_ / "shared/lock"));
    EXPECT_FALSE(Exists(cache + "/apt.conf"));
  }
}

// Fifty builds queued on one cache directory, each holding it while its
// apt-cache runs, all get the real resolution: the bound on the wait is for
// one holder that makes no progress. The builds are small programs that
// resolve "bash" through the solver with a bound of three seconds (the
// tool's own programs wait a minute); the fake apt-cache sleeps, so the
// whole queue takes longer than that, each holder far less.
class CacheQueueTest : public BlackBoxTest {
protected:
  // Starts the driver on `cache` with `waitMs`, its output in RUN.stdout and RUN.stderr.
  [[nodiscard]] std::unique_ptr<BackgroundProgram> StartDriver(const std::string& cache, int waitMs,
                                                               const std::string& run) const {
    const int out = ::open((dir_ / (run + ".stdout")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((dir_ / (run + ".stderr")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    EXPECT_GE(err, 0);
    auto program = std::make_unique<BackgroundProgram>(
        TESSELLON_QUEUE_DRIVER, std::vector<std::string>{cache, std::to_string(waitMs)}, Options(), out, err);
    ::close(out);
    ::close(err);
    return program;
  }
};

TEST_F(CacheQueueTest, AQueueOfBuildsIsNotAHang) {
  constexpr int kBuilds = 50;
  WriteFile(dir_ / "bin/delay", "0.05");
  WriteFile(dir_ / "bin/depends.out", "bash\n");
  std::vector<std::unique_ptr<BackgroundProgram>> builds;
  builds.reserve(kBuilds);
  for (int i = 0; i < kBuilds; ++i) builds.push_back(StartDriver(dir_ / "cache", 3000, "build" + std::to_string(i)));
  int real = 0;
  int placeholder = 0;
  for (int i = 0; i < kBuilds; ++i) {
    const Finished finished = Finish(*builds[static_cast<std::size_t>(i)], "build" + std::to_string(i));
    EXPECT_EQ(finished.status, 0) << finished.err;
    if (finished.out == "bash 1:bash-1\n") ++real;
    if (finished.out == "bash 1.0.0\n") ++placeholder;
    EXPECT_EQ(finished.err.find("still locked"), std::string::npos) << finished.err;
  }
  EXPECT_EQ(real, kBuilds);
  EXPECT_EQ(placeholder, 0);
}

} // namespace
} // namespace tessellon::testing
