// Replacing a file whole: the new file beside the name, its signal guard,
// the rename, the directory sync and the in-place fallback.
#include "base/file_writer.h"

#include "base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace tessellon {

namespace {

Error notRegular(const std::string& path) { return Errorf("open {}: not a regular file", path); }

// The signals whose default action ends the process; SIGKILL, which ends
// it too, cannot be caught. The fault signals are among them: a named new
// file is removed also when the program crashes while it is written.
const std::vector<int>& endingSignals() {
  static const std::vector<int> kSignals = [] {
    std::vector<int> list = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                             SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.push_back(signal);
    return list;
  }();
  return kSignals;
}

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : endingSignals()) sigaddset(&set, signal);
  return set;
}

// The named new file of the write in progress, for the signal handler:
// changed only while the ending signals are blocked.
struct PendingName {
  volatile std::sig_atomic_t active = 0;
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
PendingName pending; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): read by the handler

extern "C" void RemovePendingAndReraise(int signal) {
  const int savedErrno = errno;
  if (pending.active != 0) (void)::unlinkat(pending.dir, pending.name, 0);
  pending.active = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal, &fallback, nullptr);
  // Delivered with the default action once the handler returns; a fault
  // signal comes back by itself when the faulting instruction runs again.
  (void)::raise(signal);
  errno = savedErrno;
}

// Blocks the ending signals for its lifetime, so that neither the handler
// sees the pending name half-changed nor a name is given and taken back with
// the program ended in between.
class EndingSignalsBlocked {
public:
  EndingSignalsBlocked() {
    const sigset_t set = endingSignalSet();
    (void)::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsBlocked() { (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
  sigset_t saved_{};
};

// Whether an unnamed file can be given a name: linkat needs the file's
// /proc/self/fd entry (AT_EMPTY_PATH is not open to every user).
bool unnamedFilesLinkable() {
  static const bool kLinkable = ::access("/proc/self/fd", X_OK) == 0;
  return kLinkable;
}

// A failed step of giving the new file its name: the operation that the
// error names and the errno, 0 when it succeeded.
struct CommitResult {
  const char* op = "";
  int err = 0;
};

// What stands between the final name and the process id in the name of a
// named new file: ".NAME.tmp-PID-N".
constexpr std::string_view kTempMark = ".tmp-";

// The new file of one write, in the directory of the name it replaces. It
// is made without a name where the file system allows that (O_TMPFILE),
// so that it vanishes with the process whatever ends it, and gets a name
// only once it is complete. Elsewhere it has a hidden name from the start,
// which it removes on every failure and on every signal whose default
// action ends the program. It is gone when the object goes, unless it was
// renamed over the final name.
class NewFile {
public:
  NewFile(int dir, Staging staging) : dir_(dir), staging_(staging) {}
  ~NewFile() {
    if (!named_) return;
    const EndingSignalsBlocked blocked;
    (void)::unlinkat(dir_, name_.c_str(), 0);
    release();
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file; returns the errno of a failure, else 0.
  int Create(const std::string& finalName, mode_t mode) {
    if (staging_ == Staging::kUnnamedWherePossible && unnamedFilesLinkable()) {
      fd_ = Fd(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      if (fd_.Valid()) {
        lock();
        return 0;
      }
      // A file system without unnamed files refuses them with EOPNOTSUPP, a
      // kernel that predates them opens the directory itself (EISDIR).
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    return createNamed(finalName, mode);
  }

  [[nodiscard]] int Get() const { return fd_.Get(); }

  // Closes the file and renames it over `finalName`, an unnamed one first
  // linked in under a hidden name. On a failure nothing of it is left.
  CommitResult Commit(const std::string& finalName) {
    const EndingSignalsBlocked blocked;
    if (!named_) {
      if (const int err = linkUnder(finalName); err != 0) return {"open", err};
    }
    if (const int err = fd_.Close(); err != 0) {
      (void)::unlinkat(dir_, name_.c_str(), 0);
      release();
      return {"close", err};
    }
    if (::renameat(dir_, name_.c_str(), dir_, finalName.c_str()) != 0) {
      const int err = errno;
      (void)::unlinkat(dir_, name_.c_str(), 0);
      release();
      return {"rename", err};
    }
    release();
    return {};
  }

private:
  // "." and the final name, cut to leave room, then the process and a
  // number that differs from try to try.
  static std::string candidateName(const std::string& finalName) {
    static unsigned counter = 0;
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long tag = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(++counter) << 30U);
    std::string suffix = std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(tag);
    return "." + finalName.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
  }

  // Creates the file exclusively under a hidden name no other write uses,
  // with the handlers that remove it in place first.
  int createNamed(const std::string& finalName, mode_t mode) {
    const EndingSignalsBlocked blocked;
    installHandlers();
    // Another process writing the same name picks another number; a name
    // taken all the same only costs another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = candidateName(finalName);
      fd_ = Fd(::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd_.Valid()) {
        markNamed();
        lock();
        return 0;
      }
      if (errno != EEXIST) break;
    }
    const int err = errno;
    restoreHandlers();
    return err;
  }

  // Gives the complete unnamed file a hidden name; signals are blocked.
  int linkUnder(const std::string& finalName) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = candidateName(finalName);
      if (::linkat(AT_FDCWD, self.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && ::linkat(fd_.Get(), "", dir_, name_.c_str(), AT_EMPTY_PATH) == 0)) {
        markNamed();
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Held until the file is closed: a write in another process namespace,
  // whose process id means nothing here, is still seen to be under way.
  void lock() const { (void)::flock(fd_.Get(), LOCK_EX | LOCK_NB); }

  void markNamed() {
    std::memcpy(pending.name, name_.c_str(), name_.size() + 1);
    pending.dir = dir_;
    pending.active = 1;
    named_ = true;
  }

  // The handler goes on every ending signal that has its default action:
  // one ignored when the program started (nohup) stays ignored, and one
  // the program handles itself keeps its handler.
  void installHandlers() {
    sigemptyset(&installed_);
    struct sigaction handler {};
    handler.sa_handler = RemovePendingAndReraise;
    handler.sa_mask = endingSignalSet();
    for (const int signal : endingSignals()) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      if (::sigaction(signal, &handler, nullptr) == 0) sigaddset(&installed_, signal);
    }
  }
  void restoreHandlers() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int signal : endingSignals()) {
      if (sigismember(&installed_, signal) == 1) (void)::sigaction(signal, &fallback, nullptr);
    }
    sigemptyset(&installed_);
  }
  void release() {
    pending.active = 0;
    named_ = false;
    restoreHandlers();
  }

  int dir_;
  Staging staging_;
  Fd fd_;
  std::string name_;
  bool named_ = false;
  sigset_t installed_{};
};

// The digits at the end of `text`, taken off it.
std::string_view takeDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] >= '0' && text[text.size() - 1 - n] <= '9') ++n;
  const std::string_view digits = text.substr(text.size() - n);
  text.remove_suffix(n);
  return digits;
}

// The process id in `entry` when it is the name of a named new file of a
// write of `finalName` as NewFile makes them: ".", the final name (cut to
// leave room when the whole would be too long), ".tmp-", the process id,
// "-" and a number.
std::optional<pid_t> newFilePid(std::string_view entry, std::string_view finalName) {
  std::string_view rest = entry;
  if (!rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (takeDigits(rest).empty() || !rest.ends_with('-')) return std::nullopt;
  rest.remove_suffix(1);
  const std::string_view pidText = takeDigits(rest);
  if (!rest.ends_with(kTempMark)) return std::nullopt;
  rest.remove_suffix(kTempMark.size());
  const bool cut = entry.size() == NAME_MAX && rest.size() < finalName.size() && finalName.starts_with(rest);
  if (rest != finalName && !cut) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The directory part of a path as a user gave it: "." for a bare name.
std::string dirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

// Returns the errno of a failed fallocate, else 0.
int allocate(int fd, off_t from, off_t to) {
  for (;;) {
    if (::fallocate(fd, 0, from, to - from) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Returns the errno of a failed write of zeros over [from, to), else 0.
int writeZeros(int fd, off_t from, off_t to) {
  static const std::array<char, 65536> kZeros{};
  while (from < to) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(to - from, kZeros.size()));
    const ssize_t n = ::pwrite(fd, kZeros.data(), size, from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    from += n;
  }
  return 0;
}

// Grows the file from `oldSize` to `size` bytes with room for all of them,
// so that writing them cannot run out of space: the blocks are allocated
// past the old end, or written with zeros where the file system allocates
// nothing ahead. On a failure (a full disk, a file size limit) the file is
// cut back to its old size, its content as it was.
Error reserve(int fd, off_t oldSize, off_t size, const std::string& path) {
  if (size <= oldSize) return {};
  int err = allocate(fd, oldSize, size);
  if (err == EOPNOTSUPP || err == ENOSYS) err = writeZeros(fd, oldSize, size);
  if (err == 0) return {};
  (void)::ftruncate(fd, oldSize);
  return NewPathError("write", path, err);
}

// Writes the existing file at `name` itself where no new file can take its
// name; it keeps its inode, owner and permission bits. The new size is
// reserved before a byte of the old content is overwritten, so that a full
// disk fails the write with the old file as it was, and the ending signals
// wait until the file is whole: such a signal then ends the program with the
// new content in place. A SIGKILL or a crash of the machine meanwhile can
// still leave part of the new content over the old.
Error writeInPlace(int dir, const std::string& name, const std::string& path, std::string_view data, Sync sync) {
  const EndingSignalsBlocked blocked;
  // No O_TRUNC: a FIFO swapped in meanwhile is refused before anything is
  // changed, and O_NONBLOCK keeps its open from waiting.
  Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return errno == ENXIO ? notRegular(path) : NewPathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return NewPathError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  const auto size = static_cast<off_t>(data.size());
  if (Error err = reserve(fd.Get(), st.st_size, size, path)) return err;
  if (Error err = WriteAll(fd.Get(), data, path)) return err;
  // Cut only now: until the new content is whole, the file holds all of it.
  if (size < st.st_size && ::ftruncate(fd.Get(), size) != 0) return NewPathError("write", path, errno);
  if (sync == Sync::kToDisk && ::fsync(fd.Get()) != 0) return NewPathError("fsync", path, errno);
  if (const int err = fd.Close(); err != 0) return NewPathError("close", path, err);
  return {};
}

// Makes the rename in `dir` durable. A directory the user may not read
// cannot be opened for that, and some file systems cannot sync one: the
// file is in place all the same.
Error syncDirectory(int dir, const std::string& dirPath) {
  const Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return {};
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return NewPathError("fsync", dirPath, errno);
  return {};
}

} // namespace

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

void RemoveStaleNewFiles(int dir, const std::string& name) {
  // A SIGKILL between the link and the rename leaves a complete copy; another
  // user's file, above all, is left alone.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    (void)::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const struct dirent* entry = ::readdir(stream)) { // NOLINT(concurrency-mt-unsafe): one stream per call
    const std::optional<pid_t> pid = newFilePid(entry->d_name, name);
    // A process that runs, or one of another user's (EPERM), may still be writing.
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    const Fd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    stale.emplace_back(entry->d_name);
  }
  (void)::closedir(stream);
  for (const std::string& leftover : stale) (void)::unlinkat(dir, leftover.c_str(), 0);
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode, Sync sync, Staging staging) {
  // The new file goes into the directory of the name, so it can be renamed over it.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return NewPathError("open", path, EISDIR);
  // O_PATH: making a file needs write and search permission, not read.
  const Fd dir(::open(dirOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return NewPathError("open", path, errno);
  return WriteFileAt(dir.Get(), name, path, data, mode, sync, staging);
}

Error WriteFileAt(int dir, const std::string& name, const std::string& path, std::string_view data, mode_t mode,
                  Sync sync, Staging staging) {
  bool replacing = false;
  struct stat existing {};
  if (Error err = checkFinalName(dir, name, path, replacing, existing)) return err;
  RemoveStaleNewFiles(dir, name);
  NewFile file(dir, staging);
  if (const int err = file.Create(name, mode); err != 0) {
    // The directory takes no new file: an existing file the user may write
    // is written in place, else the directory is what failed.
    if (err == EACCES || err == EPERM) {
      if (replacing) return writeInPlace(dir, name, path, data, sync);
      return NewPathError("create file in", dirOf(path), err);
    }
    return NewPathError("open", path, err);
  }
  if (replacing) {
    // The new file is this user's: another user's file is never handed back
    // to its owner, who could then change what this user relies on. It
    // keeps the replaced file's bits, set-id bits only from this user's own.
    const mode_t kept = existing.st_uid == ::geteuid() ? 07777 : 01777;
    if (::fchmod(file.Get(), existing.st_mode & kept) != 0) return NewPathError("open", path, errno);
  }
  if (Error err = WriteAll(file.Get(), data, path)) return err;
  if (sync == Sync::kToDisk && ::fsync(file.Get()) != 0) return NewPathError("fsync", path, errno);
  const CommitResult commit = file.Commit(name);
  // A mount point (a file bind-mounted at the name) cannot be renamed over:
  // the file itself is written then. (Another user's file in a sticky
  // directory, which cannot be renamed over either, is left alone: its
  // owner could change it under the reader at any time.)
  if (replacing && commit.err == EBUSY && std::strcmp(commit.op, "rename") == 0) {
    return writeInPlace(dir, name, path, data, sync);
  }
  if (commit.err != 0) return NewPathError(commit.op, path, commit.err);
  if (sync == Sync::kToDisk) return syncDirectory(dir, dirOf(path));
  return {};
}

} // namespace tessellon
