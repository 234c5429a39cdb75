#include "apt/cache_lock.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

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

// Who holds the lock file `st`, for the messages: " by process PID", or
// " by another process" where /proc/locks does not tell.
std::string holderText(const struct stat& st) {
  const Result<std::string> locks = ReadFile("/proc/locks");
  const std::optional<long> pid = locks ? LockHolder(*locks, st.st_dev, st.st_ino) : std::nullopt;
  return pid ? fmt::format(" by process {}", *pid) : std::string(" by another process");
}

} // namespace

Result<Fd> LockCacheDirectory(const std::string& dir, std::chrono::milliseconds wait) {
  const std::string path = JoinPath(dir, kCacheLockName);
  const std::string context = fmt::format("cannot lock APT cache directory {}", dir);
  // O_NONBLOCK: a FIFO at the name must not hold the build up either.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    const int openErr = errno;
    if (openErr == EACCES || openErr == EPERM || openErr == EROFS) return Fd();
    return Wrap(NewPathError("open", path, openErr), context);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) return Errorf("{}: open {}: not a regular file", context, path);

  int err = tryLock(fd.Get());
  if (err == 0) return fd;
  if (err != EWOULDBLOCK) return Fd();
  log::Warnf("APT cache directory {} is locked{}, waiting up to {}", dir, holderText(st), FormatDuration(wait));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLockRetry));
    err = tryLock(fd.Get());
    if (err == 0) return fd;
    if (err != EWOULDBLOCK) return Fd();
  }
  return Errorf("{}: still locked{} after {}", context, holderText(st), FormatDuration(wait));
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
