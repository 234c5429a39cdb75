#include "base/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Opens `name` below `dir` for writing as WriteFile describes.
Result<Fd> openForWriting(int dir, const std::string& name, const std::string& path, mode_t mode) {
  Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.Valid()) {
    // A FIFO without a reader, a socket or a device without its driver.
    if (errno == ENXIO) return notRegular(path);
    return NewPathError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return NewPathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  if (const int err = clearNonBlocking(fd.Get()); err != 0) return NewPathError("open", path, err);
  return fd;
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
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return NewPathError("mkdir", path, ENOTDIR);
  }
  // Make sure the parent exists, then make this element.
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return NewPathError("mkdir", path, err);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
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
    if (static_cast<std::size_t>(n) > kMaxReadSize - content.size()) {
      return Errorf("read {}: file is larger than {} MiB", path, kMaxReadSize >> 20);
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

Error WriteFile(const std::string& path, std::string_view data, mode_t mode, OnFailure onFailure) {
  return WriteFileAt(AT_FDCWD, path, path, data, mode, onFailure);
}

Error WriteFileAt(int dir, const std::string& name, const std::string& path, std::string_view data, mode_t mode,
                  OnFailure onFailure) {
  Result<Fd> fd = openForWriting(dir, name, path, mode);
  if (!fd) return fd.error();
  Error err = WriteAll(fd->Get(), data, path);
  if (!err) {
    if (const int closeErr = fd->Close(); closeErr != 0) err = NewPathError("close", path, closeErr);
  }
  // The file was opened at this name as a regular file a moment ago; what
  // remains of it is only a truncated copy.
  if (err && onFailure == OnFailure::kRemove) (void)::unlinkat(dir, name.c_str(), 0);
  return err;
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return NewPathError("stat", path, errno);
  return st;
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return NewPathError("lstat", path, errno);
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
