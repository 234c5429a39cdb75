// The cache directory's lock: the lock file's checks, the wait that starts
// again whenever the lock changes hands, the identity check after taking
// it, and the holder's lookup in /proc/locks.
#include "apt/cache_lock.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/trusted_dir.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessellon::apt {

namespace {

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    out.push_back(line.substr(start, end - start));
    pos = end;
  }
  return out;
}

// How often a waiting build tries the lock again.
constexpr std::chrono::milliseconds kLockRetry{50};

// Takes the exclusive lock of `fd` without waiting: 0, EWOULDBLOCK while
// another open file holds it, or another errno.
int tryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The process that holds the lock of the file `st` by /proc/locks.
std::optional<long> holderOf(const struct stat& st) {
  const Result<std::string> locks = ReadFile("/proc/locks");
  return locks ? LockHolder(*locks, st.st_dev, st.st_ino) : std::nullopt;
}

// Who holds the lock file `st`, for the messages: " by process PID", or
// " by another process" where /proc/locks does not tell.
std::string holderText(const struct stat& st) {
  const std::optional<long> pid = holderOf(st);
  return pid ? fmt::format(" by process {}", *pid) : std::string(" by another process");
}

// How many times a build opens the lock file again when the one it locked
// is no longer the one at the name.
constexpr int kLockTries = 5;

// What a waiting build sees of the holder: its process where /proc/locks
// tells, and the change time of the lock file, which each new holder sets.
// A change of either is progress of the queue.
struct HolderMark {
  std::optional<long> pid;
  struct timespec changed {};

  bool operator==(const HolderMark& other) const {
    return pid == other.pid && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

HolderMark markOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {holderOf(st), st.st_ctim};
}

// Whether `fd` is still the file at `name` in `dir`.
bool stillAtName(const Fd& dir, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(dir.Get(), std::string(kCacheLockName).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The lock file of `dir`, opened (and made when missing) without following
// a link or waiting for a FIFO: a descriptor, no descriptor where the build
// goes unlocked, or the refusal.
Result<Fd> openLockFile(const Fd& dir, const std::string& path) {
  const std::string name(kCacheLockName);
  // O_NONBLOCK: a FIFO at the name must not hold the build up either.
  Fd fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kCacheLockMode));
  if (!fd.Valid()) {
    const int openErr = errno;
    // Nothing can change the files on a read-only file system.
    if (openErr == EROFS) return Fd();
    struct stat st {};
    const bool stands = ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A directory this user may only read: others who may write it are
    // trusted, so the files are as they left them. What stands at the name
    // must still be a lock file they could have made.
    if ((openErr == EACCES || openErr == EPERM) && ::faccessat(dir.Get(), ".", W_OK, AT_EACCESS) != 0 &&
        (!stands || !CheckTrustedFile(st, path))) {
      return Fd();
    }
    if (stands && S_ISREG(st.st_mode)) {
      if (Error err = CheckTrustedFile(st, path)) return err;
    } else if (stands && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return Errorf("open {}: not a regular file", path);
    }
    return NewPathError("open", path, openErr);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return NewPathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("open {}: not a regular file", path);
  if (Error err = CheckTrustedFile(st, path)) return err;
  return fd;
}

} // namespace

Result<Fd> LockCacheDirectory(const Fd& dir, const std::string& dirPath, std::chrono::milliseconds wait) {
  const std::string path = JoinPath(dirPath, kCacheLockName);
  const std::string context = fmt::format("cannot lock APT cache directory {}", dirPath);
  bool announced = false;
  for (int tries = 1;; ++tries) {
    Result<Fd> opened = openLockFile(dir, path);
    if (!opened) return Wrap(opened.error(), context);
    Fd fd = std::move(opened.value());
    if (!fd.Valid()) return fd;

    int err = tryLock(fd.Get());
    if (err == EWOULDBLOCK) {
      struct stat st {};
      if (!announced && ::fstat(fd.Get(), &st) == 0) {
        log::Warnf("APT cache directory {} is locked{}, waiting up to {}", dirPath, holderText(st),
                   FormatDuration(wait));
        announced = true;
      }
      // The bound is for one holder that makes no progress: it starts again
      // whenever the lock changes hands, so a queue of builds that finish
      // is waited out.
      HolderMark mark = markOf(fd.Get());
      auto deadline = std::chrono::steady_clock::now() + wait;
      for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
          if (::fstat(fd.Get(), &st) != 0) st = {};
          return Errorf("{}: still locked{} after {}", context, holderText(st), FormatDuration(wait));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLockRetry));
        err = tryLock(fd.Get());
        if (err != EWOULDBLOCK) break;
        if (HolderMark now = markOf(fd.Get()); !(now == mark)) {
          mark = now;
          deadline = std::chrono::steady_clock::now() + wait;
        }
      }
    }
    // A file system without locks: as without a second build.
    if (err != 0) return Fd();
    // Only a lock on the file at the name keeps other builds out.
    if (!stillAtName(dir, fd.Get())) {
      if (tries < kLockTries) continue;
      return Errorf("{}: {} was replaced {} times while this build waited", context, path, kLockTries);
    }
    // Marks the new holder for the builds that wait (see HolderMark).
    (void)::futimens(fd.Get(), nullptr);
    return fd;
  }
}

std::optional<long> LockHolder(std::string_view procLocks, dev_t device, ino_t inode) {
  // A line reads "ID: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END",
  // the device numbers in hex; a waiter's has "->" after its ID.
  const std::string wanted = fmt::format("{:02x}:{:02x}:{}", major(device), minor(device), inode);
  for (std::size_t pos = 0; pos < procLocks.size();) {
    const std::size_t end = std::min(procLocks.find('\n', pos), procLocks.size());
    const std::vector<std::string_view> fields = words(procLocks.substr(pos, end - pos));
    pos = end + 1;
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != wanted) continue;
    long pid = 0;
    const std::string_view text = fields[4];
    const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // A holder outside this process's PID namespace shows as 0 or -1.
    if (ec == std::errc() && rest == text.data() + text.size() && pid > 0) return pid;
  }
  return std::nullopt;
}

} // namespace tessellon::apt
