// Paths and plain file access: the owned descriptor, directory creation,
// bounded reads, status, and the lexical path forms.
#pragma once

#include "base/error.h"
#include "base/result.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessellon {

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

// The largest file ReadFile accepts: far above any configuration or
// definitions file, low enough that /dev/zero cannot exhaust memory.
inline constexpr std::size_t kMaxReadSize = std::size_t{16} << 20;

// Creates the directory and every missing parent with `mode` (before the
// umask); an existing directory, also one that another process makes at the
// same moment, is accepted. Fails with "mkdir PATH: reason", naming the
// directory that could not be made ("mkdir PATH: symbolic link to the
// missing directory TARGET" where a link to nothing stands at its name); a
// path too long for the system fails at once, however many elements it has.
Error MkdirAll(const std::string& path, mode_t mode = 0755);

// What ReadFile reads. kAnyFile: whatever opens, a FIFO or a device too.
// kRegularFile: only a regular file; anything else at the name (a FIFO, a
// device, a socket) is refused once opened, before a byte is read, so no
// writer that holds a FIFO open can keep the reader waiting. A directory
// fails at its read either way.
enum class Reading { kAnyFile, kRegularFile };

// The whole content of a file of at most `maxSize` bytes. A FIFO is opened
// without waiting for a writer and, with kAnyFile, read to its end; with no
// writer it reads as empty. Fails with "open PATH: reason", "open PATH: not
// a regular file" (kRegularFile), "read PATH: reason" or "read PATH: file is
// larger than 16 MiB" (the bound in whole MiB, else in KiB).
[[nodiscard]] Result<std::string> ReadFile(const std::string& path, std::size_t maxSize = kMaxReadSize,
                                           Reading reading = Reading::kAnyFile);

// The status of a path, following symbolic links. Fails with "stat PATH: reason".
[[nodiscard]] Result<struct stat> Stat(const std::string& path);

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

} // namespace tessellon
