#include "base/file_writer.h"

#include "base/paths.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessellon {
namespace {

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t bits(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Restores the umask when it goes.
class Umask {
public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

private:
  mode_t saved_;
};

// The two ways of making the new file, for tables of cases.
const struct {
  const char* name;
  Staging staging;
} kStagings[] = {
    {"unnamed where possible", Staging::kUnnamedWherePossible},
    {"named", Staging::kNamed},
};

// The mode given at the making of an unnamed file is the new file's mode
// too: the umask alone takes bits away from it.
TEST(FileWriterTest, WriteFileGivesNewFilesTheirModeAndKeepsAReplacedFilesBits) {
  testing::TempDir dir;
  const struct {
    mode_t mask;
    mode_t expected;
  } masks[] = {{0, 0644}, {027, 0640}};
  for (const auto& staging : kStagings) {
    for (const auto& mask : masks) {
      SCOPED_TRACE(std::string(staging.name) + ", umask " + std::to_string(mask.mask));
      const Umask umask(mask.mask);
      const std::string path = dir / "f";
      std::filesystem::remove(path);
      ASSERT_EQ(WriteFile(path, "long content", 0644, Sync::kNone, staging.staging).Message(), "");
      EXPECT_EQ(bits(path), mask.expected);
      ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
      ASSERT_EQ(WriteFile(path, "short", 0644, Sync::kToDisk, staging.staging).Message(), "");
      EXPECT_EQ(testing::ReadFile(path), "short");
      EXPECT_EQ(bits(path), 0604u);
      EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"f"});
    }
  }
}

// Whatever stands at the name of a file the program writes, only a regular
// file is replaced: a link is not followed, a FIFO is not waited for.
TEST(FileWriterTest, WriteFileRefusesLinksAndAnythingButARegularFile) {
  testing::TempDir dir;
  testing::WriteFile(dir / "target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "read-fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0755), 0);
  const Fd reader(::open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } rows[] = {
      {"link to a file", dir / "link", "open " + (dir / "link") + ": too many levels of symbolic links"},
      {"dangling link", dir / "dangling", "open " + (dir / "dangling") + ": too many levels of symbolic links"},
      {"FIFO without a reader", dir / "fifo", "open " + (dir / "fifo") + ": not a regular file"},
      {"FIFO with a reader", dir / "read-fifo", "open " + (dir / "read-fifo") + ": not a regular file"},
      {"directory", dir / "directory", "open " + (dir / "directory") + ": is a directory"},
      {"name ending in a slash", dir / "directory/", "open " + (dir / "directory/") + ": is a directory"},
      {"missing directory", dir / "none/file", "open " + (dir / "none/file") + ": no such file or directory"},
      {"device", "/dev/null", "open /dev/null: not a regular file"},
  };
  const std::vector<std::string> before = entries(dir.Path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WriteFile(row.path, "x").Message(), row.message);
  }
  EXPECT_EQ(entries(dir.Path()), before);
  EXPECT_EQ(entries(dir / "directory"), std::vector<std::string>{});
  EXPECT_EQ(testing::ReadFile(dir / "target"), "keep");
  char byte = 0;
  EXPECT_EQ(::read(reader.Get(), &byte, 1), 0);
}

// A file size limit makes a write stop part-way, as a full disk does.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  struct rlimit saved_ {};
  sighandler_t oldHandler_ = SIG_DFL;
};

// A write that fails leaves the old file as it was and nothing beside it.
TEST(FileWriterTest, FailedWriteLeavesTheOldFileAndNoOther) {
  testing::TempDir dir;
  const std::string path = dir / "f";
  for (const auto& staging : kStagings) {
    for (const Sync sync : {Sync::kNone, Sync::kToDisk}) {
      SCOPED_TRACE(std::string(staging.name) + (sync == Sync::kNone ? ", cached" : ", synced"));
      testing::WriteFile(path, "old content", 0600);
      Error err;
      {
        const FileSizeLimit limit(1000);
        err = WriteFile(path, std::string(4096, 'x'), 0644, sync, staging.staging);
      }
      EXPECT_EQ(err.Message(), "write " + path + ": file too large");
      EXPECT_EQ(testing::ReadFile(path), "old content");
      EXPECT_EQ(bits(path), 0600u);
      EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"f"});
    }
  }
}

// A file the user may not write stays refused, as opening it in place would
// refuse it, although the directory would take a new file.
TEST(FileWriterTest, WriteFileRefusesAFileTheUserMayNotWrite) {
  testing::TempDir dir;
  const std::string path = dir / "read-only";
  testing::WriteFile(path, "keep", 0444);
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0555), 0);
  // Root may write any file: as root, the writes run as another user, in
  // directories of root's.
  std::optional<testing::EffectiveUser> user;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    user.emplace(65534);
    if (!user->Changed()) GTEST_SKIP() << "root may write any file, and cannot become uid 65534 here";
  }
  EXPECT_EQ(WriteFile(path, "x").Message(), "open " + path + ": permission denied");
  EXPECT_EQ(testing::ReadFile(path), "keep");
  // Nor does a directory the user may not write take the new file.
  EXPECT_EQ(WriteFile(dir / "closed/new", "x").Message(), "create file in " + (dir / "closed") + ": permission denied");
  EXPECT_EQ(entries(dir / "closed"), std::vector<std::string>{});
}

// The inode number of a path, which a write in place keeps.
ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Where the directory takes no new file, the existing file itself is
// emptied and written, keeping its bits. Another user's file in a sticky
// directory is not: no one but its owner may rename over it, and a file
// that its owner may change at any time is no file to write in place.
TEST(FileWriterTest, WriteFileWritesInPlaceWhereTheDirectoryTakesNoNewFile) {
  testing::TempDir dir;
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "sticky").c_str(), 0755), 0);
  const std::string old = "an old content, longer than the new";
  struct Row {
    const char* name;
    std::string dir;
    mode_t bits;
    std::string message; // empty: written in place
  };
  std::vector<Row> rows = {{"directory the user may not write", dir / "closed", 0646, ""}};
  // Only root can give the sticky directory a file of another user's.
  if (root) {
    rows.push_back({"another user's file in a sticky directory", dir / "sticky", 0666,
                    "rename " + (dir / "sticky/f") + ": operation not permitted"});
  }
  std::optional<testing::EffectiveUser> user;
  for (const auto& staging : kStagings) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(staging.name) + ", " + row.name);
      const std::string path = row.dir + "/f";
      testing::WriteFile(path, old, row.bits);
      ASSERT_EQ(::chmod(path.c_str(), row.bits), 0);
      ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
      ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
      const ino_t before = inode(path);
      // Root may write in any directory: as root, the writes run as another user.
      if (root) {
        user.emplace(65534);
        if (!user->Changed()) GTEST_SKIP() << "root may write in any directory, and cannot become uid 65534 here";
      }
      EXPECT_EQ(WriteFile(path, "new", 0644, Sync::kToDisk, staging.staging).Message(), row.message);
      user.reset();
      EXPECT_EQ(testing::ReadFile(path), row.message.empty() ? "new" : old);
      EXPECT_EQ(bits(path), row.bits);
      EXPECT_EQ(inode(path), before);
      EXPECT_EQ(entries(row.dir), std::vector<std::string>{"f"});
      ASSERT_EQ(::chmod((dir / "closed").c_str(), 0755), 0);
    }
  }
}

// A signal that meets a write ends the process as it would without the
// write and leaves no new file behind: the handler removes a named one, an
// unnamed one has no name to leave, and only an unnamed one survives
// SIGKILL. A signal that was ignored when the process started (nohup)
// stays ignored: the write goes on to its end. Each write runs in a child
// process, stopped the moment it holds a file in the directory, so that the
// signal meets the write.
TEST(FileWriterTest, SignalDuringAWriteLeavesNoNewFile) {
  testing::TempDir dir;
  const std::string path = dir / "f";
  const std::string data((std::size_t{16} << 20), 'x');
  // The child would inherit the probe: it is closed at once.
  const bool unnamedPossible = Fd(::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)).Valid();
  const struct {
    const char* name;
    Staging staging;
    int signal;
    bool ignored; // from the child's start
  } rows[] = {
      {"named, SIGINT", Staging::kNamed, SIGINT, false},
      {"named, SIGQUIT", Staging::kNamed, SIGQUIT, false},
      {"named, SIGUSR1", Staging::kNamed, SIGUSR1, false},
      {"named, SIGUSR2", Staging::kNamed, SIGUSR2, false},
      {"named, SIGALRM", Staging::kNamed, SIGALRM, false},
      {"named, SIGXCPU", Staging::kNamed, SIGXCPU, false},
      {"named, SIGVTALRM", Staging::kNamed, SIGVTALRM, false},
      {"named, SIGPROF", Staging::kNamed, SIGPROF, false},
      {"named, a real-time signal", Staging::kNamed, SIGRTMIN + 2, false},
      {"named, SIGHUP ignored", Staging::kNamed, SIGHUP, true},
      {"named, SIGTERM ignored", Staging::kNamed, SIGTERM, true},
      {"unnamed, SIGKILL", Staging::kUnnamedWherePossible, SIGKILL, false},
      {"unnamed, SIGUSR1", Staging::kUnnamedWherePossible, SIGUSR1, false},
      {"unnamed, SIGHUP ignored", Staging::kUnnamedWherePossible, SIGHUP, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.staging == Staging::kUnnamedWherePossible && !unnamedPossible) {
      GTEST_SKIP() << "the file system of " << dir.Path() << " makes no unnamed files";
    }
    bool met = false;
    for (int attempt = 0; attempt < 20 && !met; ++attempt) {
      // A row's leftover would fail the rows after it too.
      for (const std::string& name : entries(dir.Path())) std::filesystem::remove(dir / name);
      testing::WriteFile(path, "old");
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // As a program started under nohup, or from a shell.
        (void)::signal(row.signal, row.ignored ? SIG_IGN : SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore = {0, 0};
        (void)::setrlimit(RLIMIT_CORE, &noCore);
        const Error err = WriteFile(path, data, 0644, Sync::kNone, row.staging);
        if (err) std::fprintf(stderr, "%s\n", err.Message().c_str());
        ::_exit(err ? 1 : 0);
      }
      int status = 0;
      for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
        ASSERT_GE(done, 0);
        if (done == pid && !WIFSTOPPED(status)) break;
        if (done == 0 && !testing::HoldsFileIn(pid, dir.Path())) continue;
        if (done == 0) {
          ::kill(pid, SIGSTOP);
          ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
          if (!WIFSTOPPED(status)) break; // it ended first
        }
        met = testing::HoldsFileIn(pid, dir.Path());
        if (met) ::kill(pid, row.signal);
        ::kill(pid, SIGCONT);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        break;
      }
      if (met && row.ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(testing::ReadFile(path).size(), data.size());
      } else if (met) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "status " << status;
        // Old, unless the signal came while the name was changing hands.
        const std::string text = testing::ReadFile(path);
        EXPECT_TRUE(text == "old" || text.size() == data.size()) << text.size() << " bytes";
      }
      EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"f"});
    }
    EXPECT_TRUE(met) << "the write was never caught in progress";
  }
}

} // namespace
} // namespace tessellon
