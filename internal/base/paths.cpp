// Paths and plain file access: the owned descriptor, directory creation,
// bounded reads, status, and the lexical path forms.
#include "base/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The error of a link to nothing where a directory is to be made, naming
// where the link leads.
Error danglingLink(const char* link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, target.data(), target.size());
  if (n < 0) return NewPathError("mkdir", link, EEXIST);
  target.resize(static_cast<std::size_t>(n));
  const std::string_view path(link);
  const std::size_t slash = path.rfind('/');
  if (!target.starts_with('/') && slash != std::string_view::npos) target = JoinPath(path.substr(0, slash + 1), target);
  return Errorf("mkdir {}: symbolic link to the missing directory {}", link, CleanPath(target));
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
    // A link there leads nowhere, or the walk would have followed it.
    struct stat st {};
    if (::lstat(dir, &st) != 0) return NewPathError("mkdir", dir, err);
    if (S_ISLNK(st.st_mode)) return danglingLink(dir);
    if (!S_ISDIR(st.st_mode)) return NewPathError("mkdir", dir, err);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxSize, Reading reading) {
  // O_NONBLOCK only keeps the open of a FIFO from waiting for a writer; the
  // reads then wait as usual.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return NewPathError("open", path, errno);
  if (reading == Reading::kRegularFile) {
    // Asked of the open descriptor, so that nothing can be swapped in after
    // the question.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return NewPathError("stat", path, errno);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Errorf("open {}: not a regular file", path);
  }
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
