#pragma once

#include "base/error.h"
#include "base/result.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace tessellon {

// Whether opening a file follows a symbolic link at its name.
enum class FollowLinks { kYes, kNo };

// Creates the directory and every missing parent with `mode` (before the
// umask); an existing directory is accepted. Fails with "mkdir PATH: reason",
// naming the directory that could not be made.
Error MkdirAll(const std::string& path, mode_t mode = 0755);

// The whole content of a file. Fails with "open PATH: reason" or
// "read PATH: reason".
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Creates the file with `mode` (before the umask) or truncates an existing
// one, keeping its permission bits, and writes `data` whole. Fails with
// "open PATH: reason", "write PATH: reason" or "close PATH: reason".
Error WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644,
                FollowLinks follow = FollowLinks::kYes);

// Writes `data` whole to an open descriptor; `path` only names it in errors.
Error WriteAll(int fd, std::string_view data, const std::string& path);

// The status of a path, following symbolic links. Fails with "stat PATH: reason".
[[nodiscard]] Result<struct stat> Stat(const std::string& path);

// The status of a path itself. Fails with "lstat PATH: reason".
[[nodiscard]] Result<struct stat> Lstat(const std::string& path);

// The lexically cleaned path: repeated slashes and "." elements removed,
// ".." resolved against the preceding element, no trailing slash; "" gives ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// The two paths joined with one slash and cleaned; an empty element is left out.
[[nodiscard]] std::string JoinPath(std::string_view a, std::string_view b);

// The last element of a path after trailing slashes are removed: "" gives
// ".", a path of slashes only gives "/".
[[nodiscard]] std::string BaseName(std::string_view path);

// The current user's home directory, from HOME. Fails when HOME is unset or empty.
[[nodiscard]] Result<std::string> HomeDir();

// An owned file descriptor, closed on destruction.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int Close();

private:
  int fd_ = -1;
};

} // namespace tessellon
