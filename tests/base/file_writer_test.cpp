// The file writer: whole replacement, refusals, in-place writes and what a
// signal or failure leaves.

#include "base/file_writer.h"

#include "base/paths.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Runs `body` in a child process: what it returns (the message of an error,
// or "" for none), or how the child ended when it did not return.
std::string inChild(const std::function<std::string()>& body) {
  const testing::ChildRun run = testing::RunInChild([&] { return testing::ChildRun{0, body()}; });
  if (run.status != 0) return "the child ended with status " + std::to_string(run.status);
  return run.out;
}

// Takes all of a child's user and group ids to `id`, for good: as root, the
// writes of a child then meet the permissions another user meets.
bool becomeUser(unsigned id) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 && ::setresuid(id, id, id) == 0;
}

// The calls a child may have refused, as a file system or kernel without
// them refuses them: the making of an unnamed file, and the allocation of
// room in a file.
enum class Refused { kUnnamedFile, kAllocation };

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// Makes the calling process (a child: it lasts for its life) fail `call`
// with `err` through a seccomp filter; false where it cannot.
bool refuse(Refused call, int err) {
  if (kAuditArch == 0) return false;
  const auto result = SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA);
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (call == Refused::kAllocation) {
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, result),
                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                });
  } else {
    // The flags are openat's third argument; O_TMPFILE lies in their low half,
    // which comes first on these little-endian machines.
    filter.insert(filter.end(), {
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
                                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
                                    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_TMPFILE),
                                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_TMPFILE, 0, 1),
                                    BPF_STMT(BPF_RET | BPF_K, result),
                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                });
  }
  const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A process id that no process has: a child's, once it has ended.
pid_t deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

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
  ASSERT_EQ(::mkdir((dir / "immutable").c_str(), 0755), 0);
  const std::string old = "an old content, longer than the new";
  struct Row {
    const char* name;
    std::string dir;
    mode_t bits;
    std::string message; // empty: written in place
    bool immutable;      // the directory made immutable, for root itself
  };
  std::vector<Row> rows = {{"directory the user may not write", dir / "closed", 0646, "", false}};
  // Only root can give the sticky directory a file of another user's, or
  // make a directory immutable, which refuses even root with EPERM.
  if (root) {
    rows.push_back({"another user's file in a sticky directory", dir / "sticky", 0666,
                    "rename " + (dir / "sticky/f") + ": operation not permitted", false});
    rows.push_back({"immutable directory", dir / "immutable", 0644, "", true});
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
      std::optional<testing::ImmutableDirectory> immutable;
      if (row.immutable) {
        immutable.emplace(row.dir);
        if (!immutable->Why().empty()) {
          std::printf("skipping the row \"%s\": %s\n", row.name, immutable->Why().c_str());
          continue;
        }
      }
      // Root may write in any directory: as root, the writes run as another user.
      if (root && !row.immutable) {
        user.emplace(65534);
        if (!user->Changed()) GTEST_SKIP() << "root may write in any directory, and cannot become uid 65534 here";
      }
      EXPECT_EQ(WriteFile(path, "new", 0644, Sync::kToDisk, staging.staging).Message(), row.message);
      user.reset();
      immutable.reset();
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
// stays ignored: the write goes on to its end. A write in place holds the
// signal back until the file is whole. Each write runs in a child
// process, stopped the moment it holds a file in the directory, so that the
// signal meets the write.
TEST(FileWriterTest, SignalDuringAWriteLeavesNoNewFile) {
  testing::TempDir dir;
  const std::string data((std::size_t{16} << 20), 'x');
  // The child would inherit the probe: it is closed at once.
  const bool unnamedPossible = Fd(::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)).Valid();
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string closed = dir / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  const struct {
    const char* name;
    Staging staging;
    int signal;
    bool ignored; // from the child's start
    bool inPlace; // into a directory that takes no new file
  } rows[] = {
      {"named, SIGTERM", Staging::kNamed, SIGTERM, false, false},
      {"named, SIGINT", Staging::kNamed, SIGINT, false, false},
      {"named, SIGQUIT", Staging::kNamed, SIGQUIT, false, false},
      {"named, SIGUSR1", Staging::kNamed, SIGUSR1, false, false},
      {"named, SIGUSR2", Staging::kNamed, SIGUSR2, false, false},
      {"named, SIGALRM", Staging::kNamed, SIGALRM, false, false},
      {"named, SIGXCPU", Staging::kNamed, SIGXCPU, false, false},
      {"named, SIGVTALRM", Staging::kNamed, SIGVTALRM, false, false},
      {"named, SIGPROF", Staging::kNamed, SIGPROF, false, false},
      {"named, a real-time signal", Staging::kNamed, SIGRTMIN + 2, false, false},
      {"named, the last real-time signal", Staging::kNamed, SIGRTMAX, false, false},
      {"named, SIGHUP ignored", Staging::kNamed, SIGHUP, true, false},
      {"named, SIGTERM ignored", Staging::kNamed, SIGTERM, true, false},
      {"unnamed, SIGKILL", Staging::kUnnamedWherePossible, SIGKILL, false, false},
      {"unnamed, SIGUSR1", Staging::kUnnamedWherePossible, SIGUSR1, false, false},
      {"unnamed, SIGHUP ignored", Staging::kUnnamedWherePossible, SIGHUP, true, false},
      // The signal waits for the end of the write: the file is whole then.
      {"in place, SIGTERM", Staging::kUnnamedWherePossible, SIGTERM, false, true},
      {"in place, SIGINT", Staging::kUnnamedWherePossible, SIGINT, false, true},
      {"in place, SIGHUP ignored", Staging::kUnnamedWherePossible, SIGHUP, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.staging == Staging::kUnnamedWherePossible && !unnamedPossible) {
      GTEST_SKIP() << "the file system of " << dir.Path() << " makes no unnamed files";
    }
    const std::string home = row.inPlace ? closed : dir.Path();
    const std::string path = home + "/f";
    bool met = false;
    for (int attempt = 0; attempt < 20 && !met; ++attempt) {
      // A row's leftover would fail the rows after it too.
      ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
      for (const std::string& name : entries(dir.Path())) {
        if (name != "closed") std::filesystem::remove_all(dir / name);
      }
      for (const std::string& name : entries(closed)) std::filesystem::remove_all(std::filesystem::path(closed) / name);
      testing::WriteFile(path, "old", 0666);
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Root may write in any directory: as root, the child is another user.
        if (row.inPlace && root && !becomeUser(65534)) ::_exit(99);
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
        if (done == 0 && !testing::HoldsFileIn(pid, home)) continue;
        if (done == 0 && row.inPlace && !row.ignored) {
          // Sent at once, not to a stopped write: a stop waits for the end
          // of the write call, and the signal would meet a whole file.
          ::kill(pid, row.signal);
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          met = !WIFEXITED(status); // else it ended first
          break;
        }
        if (done == 0) {
          ::kill(pid, SIGSTOP);
          ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
          if (!WIFSTOPPED(status)) break; // it ended first
        }
        met = testing::HoldsFileIn(pid, home);
        if (met) ::kill(pid, row.signal);
        ::kill(pid, SIGCONT);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        break;
      }
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "cannot become uid 65534 here";
      const std::string text = testing::ReadFile(path);
      if (met && row.ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(text == data) << text.size() << " bytes";
      } else if (met) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "status " << status;
        // Old, unless the signal came while the name was changing hands;
        // written in place, the new content is whole before the signal ends
        // the program.
        EXPECT_TRUE(row.inPlace ? text == data : text == "old" || text == data) << text.size() << " bytes";
      }
      if (row.inPlace) {
        EXPECT_EQ(entries(home), std::vector<std::string>{"f"});
        EXPECT_EQ(entries(dir.Path()), (std::vector<std::string>{"closed"}));
      } else {
        EXPECT_EQ(entries(dir.Path()), (std::vector<std::string>{"closed", "f"}));
      }
    }
    EXPECT_TRUE(met) << "the write was never caught in progress";
  }
}

// A named write takes back the handlers it put on the ending signals, also
// when it fails: the program's dispositions are as they were before.
TEST(FileWriterTest, NamedWriteTakesItsHandlersBack) {
  testing::TempDir dir;
  const auto dispositions = [] {
    std::vector<void (*)(int)> handlers;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      struct sigaction current {};
      handlers.push_back(::sigaction(signal, nullptr, &current) == 0 ? current.sa_handler : nullptr);
    }
    return handlers;
  };
  const struct {
    const char* name;
    std::size_t size;
    std::string message;
  } rows[] = {
      {"a write that succeeds", 100, ""},
      {"a write that fails", 4096, "write " + (dir / "f") + ": file too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Children of this test start with the default dispositions, as the
    // programs do; the test runner's own may differ.
    const std::string message = inChild([&] {
      for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal != SIGXFSZ && signal != SIGKILL && signal != SIGSTOP) (void)::signal(signal, SIG_DFL);
      }
      (void)::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {1000, RLIM_INFINITY};
      (void)::setrlimit(RLIMIT_FSIZE, &limit);
      const std::vector<void (*)(int)> before = dispositions();
      std::string err = WriteFile(dir / "f", std::string(row.size, 'x'), 0644, Sync::kNone, Staging::kNamed).Message();
      const std::vector<void (*)(int)> after = dispositions();
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) return err + "; the handler of signal " + std::to_string(i + 1) + " stayed";
      }
      return err;
    });
    EXPECT_EQ(message, row.message);
  }
}

// Where the file system makes no unnamed files (it refuses them with
// EOPNOTSUPP, an old kernel opens the directory or rejects the flag), the
// new file has a name from the start, and nothing of it remains; any other
// refusal is the write's failure. Each write runs in a child whose openat
// with O_TMPFILE fails as the row says.
TEST(FileWriterTest, WriteFileTakesANamedFileWhereNoUnnamedOneCanBeMade) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture in the test";
  testing::TempDir dir;
  const std::string path = dir / "f";
  const struct {
    const char* name;
    int err;
    std::string message;
  } rows[] = {
      {"operation not supported", EOPNOTSUPP, ""},
      {"is a directory", EISDIR, ""},
      {"invalid argument", EINVAL, ""},
      {"input/output error", EIO, "open " + path + ": input/output error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::WriteFile(path, "old");
    const std::string message = inChild([&] {
      if (!refuse(Refused::kUnnamedFile, row.err)) return std::string("cannot install a seccomp filter here");
      return WriteFile(path, "new", 0644, Sync::kToDisk).Message();
    });
    if (message == "cannot install a seccomp filter here") GTEST_SKIP() << message;
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(testing::ReadFile(path), row.message.empty() ? "new" : "old");
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"f"});
  }
}

// A write in place that cannot go through keeps the old file as it was:
// the room is reserved before the old content is touched, by allocation or,
// where the file system allocates nothing ahead, by writing zeros past the
// old end, which are cut off again. A file size limit stands for a full
// disk here (the black-box suite has the full disk). Each write runs in a
// child, as another user when the test runs as root.
TEST(FileWriterTest, FailedWriteInPlaceKeepsTheOldFile) {
  testing::TempDir dir;
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string closed = dir / "closed";
  const std::string path = closed + "/f";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  const std::string old = "an old content";
  const struct {
    const char* name;
    bool allocation; // whether the file system allocates ahead
    std::size_t size;
    std::string message;
  } rows[] = {
      {"over the limit", true, 4096, "write " + path + ": file too large"},
      {"over the limit, no allocation ahead", false, 4096, "write " + path + ": file too large"},
      {"within the limit, no allocation ahead", false, 900, ""},
      {"shorter than the old", true, 3, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    testing::WriteFile(path, old, 0666);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    const ino_t before = inode(path);
    const std::string data(row.size, 'x');
    const std::string message = inChild([&] {
      if (root && !becomeUser(65534)) return std::string("cannot become uid 65534 here");
      if (!row.allocation && !refuse(Refused::kAllocation, EOPNOTSUPP)) {
        return std::string("cannot install a seccomp filter here");
      }
      (void)::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {1000, RLIM_INFINITY};
      (void)::setrlimit(RLIMIT_FSIZE, &limit);
      return WriteFile(path, data, 0644, Sync::kToDisk).Message();
    });
    if (message.starts_with("cannot ")) GTEST_SKIP() << message;
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(testing::ReadFile(path), row.message.empty() ? data : old);
    EXPECT_EQ(inode(path), before);
    EXPECT_EQ(entries(closed), std::vector<std::string>{"f"});
  }
}

// A directory the user may write and search but not read (0333) takes the
// file, durable, all the same: only its own sync needs it read, and that
// sync is left out where it cannot be opened.
TEST(FileWriterTest, WriteFileSucceedsInADirectoryTheUserMayNotRead) {
  testing::TempDir dir;
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t bits;
  } rows[] = {{"readable", 0777}, {"not readable", 0333}};
  for (const auto& staging : kStagings) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(staging.name) + ", " + row.name);
      const std::string sub = dir / "sub";
      std::filesystem::remove_all(sub);
      ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(sub.c_str(), row.bits), 0);
      // Root reads any directory: as root, the writes run as another user.
      const std::string message = inChild([&] {
        if (root && !becomeUser(65534)) return std::string("cannot become uid 65534 here");
        std::string messages = WriteFile(sub + "/f", "first", 0644, Sync::kToDisk, staging.staging).Message();
        messages += WriteFile(sub + "/f", "second", 0644, Sync::kToDisk, staging.staging).Message();
        return messages;
      });
      if (message.starts_with("cannot ")) GTEST_SKIP() << message;
      EXPECT_EQ(message, "");
      EXPECT_EQ(testing::ReadFile(sub + "/f"), "second");
      EXPECT_EQ(entries(sub), std::vector<std::string>{"f"});
    }
  }
}

// A replaced file becomes this user's, whoever owned it: root never hands
// the new file to the old file's owner, who could then rewrite what root
// relies on. It keeps the old file's permission bits, but set-id bits only
// from a file of this user's own.
TEST(FileWriterTest, ReplacedFileBecomesThisUsers) {
  testing::TempDir dir;
  const uid_t self = ::geteuid();
  const struct {
    const char* name;
    uid_t owner;
    mode_t before;
    mode_t after;
  } rows[] = {
      {"this user's file", self, 04755, 04755},
      {"another user's file", 65534, 04755, 0755},
  };
  for (const auto& staging : kStagings) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(staging.name) + ", " + row.name);
      const std::string path = dir / "f";
      testing::WriteFile(path, "old");
      if (row.owner != self) {
        if (self != 0) GTEST_SKIP() << "only root can make another user's file";
        ASSERT_EQ(::chown(path.c_str(), row.owner, row.owner), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), row.before), 0);
      ASSERT_EQ(WriteFile(path, "new", 0644, Sync::kNone, staging.staging).Message(), "");
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, self);
      EXPECT_EQ(st.st_mode & 07777, row.after);
      EXPECT_EQ(testing::ReadFile(path), "new");
    }
  }
}

// A write removes the named new files that earlier writes of the same name
// left behind (a SIGKILL between their link and their rename), and only
// those: files of this user's, of the exact pattern, whose process no
// longer runs and that no write holds locked (one in another process
// namespace, whose process id means nothing here). Each row plants one
// file beside the name and writes the name once.
TEST(FileWriterTest, WriteRemovesWhatEarlierWritesLeftBehind) {
  testing::TempDir dir;
  const std::string dead = std::to_string(deadPid());
  const std::string live = std::to_string(::getpid());
  const std::string longName(250, 'n');
  // The cut that keeps a hidden name within NAME_MAX.
  const std::string longSuffix = ".tmp-" + dead + "-1";
  const std::string longLeftover = "." + longName.substr(0, NAME_MAX - 1 - longSuffix.size()) + longSuffix;
  enum Kind { kFile, kDirectory, kLink, kOtherUsers, kLocked };
  const struct {
    const char* name;
    std::string final;
    std::string planted;
    Kind kind;
    bool removed;
  } rows[] = {
      {"a dead process's file", "f", ".f.tmp-" + dead + "-12345", kFile, true},
      {"a cut name of a long one", longName, longLeftover, kFile, true},
      {"a running process's file", "f", ".f.tmp-" + live + "-12345", kFile, false},
      {"a file a write holds", "f", ".f.tmp-" + dead + "-12345", kLocked, false},
      {"another name's file", "f", ".g.tmp-" + dead + "-12345", kFile, false},
      {"a name that is not hidden", "f", "f.tmp-" + dead + "-12345", kFile, false},
      {"no number after the process", "f", ".f.tmp-" + dead + "-", kFile, false},
      {"letters in the number", "f", ".f.tmp-" + dead + "-12a45", kFile, false},
      {"one more part", "f", ".f.tmp-" + dead + "-1-2", kFile, false},
      {"a short cut of the name", "ff", ".f.tmp-" + dead + "-1", kFile, false},
      {"a directory", "f", ".f.tmp-" + dead + "-1", kDirectory, false},
      {"a link", "f", ".f.tmp-" + dead + "-1", kLink, false},
      {"another user's file", "f", ".f.tmp-" + dead + "-1", kOtherUsers, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : entries(dir.Path())) std::filesystem::remove_all(dir / name);
    const std::string planted = dir / row.planted;
    std::optional<Fd> holder;
    switch (row.kind) {
    case kDirectory: ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0); break;
    case kLink: ASSERT_EQ(::symlink("f", planted.c_str()), 0); break;
    default: testing::WriteFile(planted, "a whole copy");
    }
    if (row.kind == kOtherUsers) {
      if (::geteuid() != 0) {
        std::printf("skipping the row \"%s\": only root can make another user's file\n", row.name);
        continue;
      }
      ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    if (row.kind == kLocked) {
      holder.emplace(::open(planted.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holder->Get(), LOCK_EX), 0);
    }
    ASSERT_EQ(WriteFile(dir / row.final, "new").Message(), "");
    EXPECT_EQ(testing::ReadFile(dir / row.final), "new");
    struct stat st {};
    EXPECT_EQ(::lstat(planted.c_str(), &st) != 0, row.removed);
  }
}

} // namespace
} // namespace tessellon
