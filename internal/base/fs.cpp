#include "base/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace tessellon {

namespace {

// Clears O_NONBLOCK, set only so that opening a FIFO does not wait; returns
// the errno of a failure, else 0.
int clearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

Error notRegular(const std::string& path) { return Errorf("open {}: not a regular file", path); }

// The signals after which no new file may stay behind.
constexpr std::array<int, 3> kCleanupSignals = {SIGINT, SIGTERM, SIGHUP};

// The new file of the write in progress, for the signal handler: changed
// only while the cleanup signals are blocked.
struct PendingName {
  volatile std::sig_atomic_t active = 0;
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
PendingName pending; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): read by the handler

extern "C" void RemovePendingAndReraise(int signal) {
  if (pending.active != 0) (void)::unlinkat(pending.dir, pending.name, 0);
  pending.active = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  // Delivered with the default action once the handler returns.
  (void)::raise(signal);
}

// Blocks the cleanup signals for its lifetime, so that the handler never
// sees the pending name half-changed.
class CleanupSignalsBlocked {
public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanupSignals) sigaddset(&set, signal);
    (void)::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~CleanupSignalsBlocked() { (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
  sigset_t saved_{};
};

// The new file of one write, in the directory of the name it replaces:
// removed, with the handlers it installed taken back, unless it was renamed.
class NewFile {
public:
  explicit NewFile(int dir) : dir_(dir) {}
  ~NewFile() {
    if (!made_) return;
    const CleanupSignalsBlocked blocked;
    (void)::unlinkat(dir_, name_.c_str(), 0);
    release();
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file exclusively under a name no other write uses; returns
  // the errno of a failure, else 0.
  int Create(const std::string& finalName, mode_t mode) {
    const CleanupSignalsBlocked blocked;
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) {
      struct sigaction handler {};
      (void)::sigaction(kCleanupSignals[i], nullptr, &saved_[i]);
      // A signal ignored when the program started (nohup) stays ignored.
      if (saved_[i].sa_handler == SIG_IGN) continue;
      handler.sa_handler = RemovePendingAndReraise;
      sigemptyset(&handler.sa_mask);
      for (const int signal : kCleanupSignals) sigaddset(&handler.sa_mask, signal);
      (void)::sigaction(kCleanupSignals[i], &handler, nullptr);
    }
    // Another process writing the same name picks another number; a name
    // taken all the same only costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = candidateName(finalName);
      fd_ = Fd(::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd_.Valid()) {
        std::memcpy(pending.name, name_.c_str(), name_.size() + 1);
        pending.dir = dir_;
        pending.active = 1;
        made_ = true;
        return 0;
      }
      if (errno != EEXIST) break;
    }
    const int err = errno;
    restoreHandlers();
    return err;
  }

  [[nodiscard]] int Get() const { return fd_.Get(); }
  int Close() { return fd_.Close(); }

  // Renames the file over `finalName`; returns the errno of a failure, else 0.
  int RenameOver(const std::string& finalName) {
    const CleanupSignalsBlocked blocked;
    if (::renameat(dir_, name_.c_str(), dir_, finalName.c_str()) != 0) return errno;
    release();
    return 0;
  }

private:
  // "." and the final name, cut to leave room, then the process and a
  // number that differs from try to try.
  static std::string candidateName(const std::string& finalName) {
    static unsigned counter = 0;
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long tag = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(++counter) << 30U);
    std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(tag);
    return "." + finalName.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
  }

  void release() {
    pending.active = 0;
    made_ = false;
    restoreHandlers();
  }
  void restoreHandlers() {
    for (std::size_t i = 0; i < kCleanupSignals.size(); ++i) (void)::sigaction(kCleanupSignals[i], &saved_[i], nullptr);
  }

  int dir_;
  Fd fd_;
  std::string name_;
  bool made_ = false;
  std::array<struct sigaction, kCleanupSignals.size()> saved_{};
};

// Refuses what stands at `name` unless it is missing or a regular file the
// user may write, in the words opening it in place would give; `existing`
// receives a regular file's status.
Error checkFinalName(int dir, const std::string& name, const std::string& path, bool& replacing,
                     struct stat& existing) {
  replacing = false;
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return NewPathError("open", path, errno);
  }
  if (S_ISLNK(existing.st_mode)) return NewPathError("open", path, ELOOP);
  if (S_ISDIR(existing.st_mode)) return NewPathError("open", path, EISDIR);
  if (!S_ISREG(existing.st_mode)) return notRegular(path);
  if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return NewPathError("open", path, errno);
  replacing = true;
  return {};
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

Error MkdirAll(const std::string& path, mode_t mode) {
  // A loop, not a recursion: a path of many thousand elements must not use
  // up the stack. The path of an element is `buffer` cut by a NUL at its end.
  std::string buffer = path;
  std::size_t cut = path.size();
  const auto element = [&](std::size_t end) {
    buffer[cut] = cut < path.size() ? path[cut] : '\0';
    cut = end;
    buffer[cut] = '\0';
    return buffer.c_str();
  };
  // Walk up to the deepest directory that exists.
  std::vector<std::size_t> missing; // ends of the elements to make, deepest first
  for (std::size_t end = path.size();;) {
    const char* dir = element(end);
    struct stat st {};
    if (::stat(dir, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return NewPathError("mkdir", dir, ENOTDIR);
      break;
    }
    // "not a directory" is about an element above, which the walk reaches.
    if (errno != ENOENT && errno != ENOTDIR) return NewPathError("mkdir", dir, errno);
    missing.push_back(end);
    // The parent: the path without its trailing slashes, last element and
    // the slashes before that; none for a single relative element.
    std::size_t i = end;
    while (i > 0 && path[i - 1] == '/') --i;
    while (i > 0 && path[i - 1] != '/') --i;
    if (i == 0) break;
    while (i > 1 && path[i - 1] == '/') --i;
    end = i;
  }
  // Then make the missing ones downwards.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const char* dir = element(*it);
    if (::mkdir(dir, mode) == 0) continue;
    const int err = errno;
    // Made meanwhile by another process, or "." or ".." naming a directory
    // made a step before.
    struct stat st {};
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return NewPathError("mkdir", dir, err);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxSize) {
  // O_NONBLOCK only keeps the open of a FIFO from waiting for a writer; the
  // reads then wait as usual.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return NewPathError("open", path, errno);
  if (const int err = clearNonBlocking(fd.Get()); err != 0) return NewPathError("open", path, err);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("read", path, errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > maxSize - content.size()) {
      constexpr std::size_t kMiB = std::size_t{1} << 20;
      if (maxSize % kMiB == 0) return Errorf("read {}: file is larger than {} MiB", path, maxSize / kMiB);
      return Errorf("read {}: file is larger than {} KiB", path, maxSize >> 10);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode, Sync sync) {
  // The new file goes into the directory of the name, so it can be renamed over it.
  const std::size_t slash = path.rfind('/');
  const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return NewPathError("open", path, EISDIR);
  // O_PATH: making a file needs write and search permission, not read.
  const Fd dir(::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return NewPathError("open", path, errno);
  return WriteFileAt(dir.Get(), name, path, data, mode, sync);
}

Error WriteFileAt(int dir, const std::string& name, const std::string& path, std::string_view data, mode_t mode,
                  Sync sync) {
  bool replacing = false;
  struct stat existing {};
  if (Error err = checkFinalName(dir, name, path, replacing, existing)) return err;
  NewFile file(dir);
  if (const int err = file.Create(name, mode); err != 0) return NewPathError("open", path, err);
  if (replacing) {
    // The replaced file's owner where this user may give it (root), then its
    // bits: a change of owner clears set-id bits.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      (void)::fchown(file.Get(), existing.st_uid, existing.st_gid);
    }
    if (::fchmod(file.Get(), existing.st_mode & 07777) != 0) return NewPathError("open", path, errno);
  }
  if (Error err = WriteAll(file.Get(), data, path)) return err;
  if (sync == Sync::kToDisk && ::fsync(file.Get()) != 0) return NewPathError("fsync", path, errno);
  if (const int err = file.Close(); err != 0) return NewPathError("close", path, err);
  if (const int err = file.RenameOver(name); err != 0) return NewPathError("rename", path, err);
  return {};
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return NewPathError("stat", path, errno);
  return st;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME"); // NOLINT(concurrency-mt-unsafe): single-threaded
  if (home == nullptr || *home == '\0') return NewError("$HOME is not defined");
  return std::string(home);
}

} // namespace tessellon
