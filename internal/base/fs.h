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

// Whether WriteFile makes the new content durable before it takes the name:
// the manifest is, the APT files, rewritten by every build, need not be.
enum class Sync { kNone, kToDisk };

// Creates the directory and every missing parent with `mode` (before the
// umask); an existing directory, also one that another process makes at the
// same moment, is accepted. Fails with "mkdir PATH: reason", naming the
// directory that could not be made; a path too long for the system fails at
// once, however many elements it has.
Error MkdirAll(const std::string& path, mode_t mode = 0755);

// The whole content of a file of at most `maxSize` bytes. A FIFO is opened
// without waiting for a writer and read to its end; with no writer it reads
// as empty. Fails with "open PATH: reason", "read PATH: reason" or "read
// PATH: file is larger than 16 MiB" (the bound in whole MiB, else in KiB).
[[nodiscard]] Result<std::string> ReadFile(const std::string& path, std::size_t maxSize = kMaxReadSize);

// How WriteFile makes its new file. kUnnamedWherePossible: without a name
// (O_TMPFILE) where the file system allows it, so that nothing of it
// outlives the process, whatever ends it; it is named only once complete.
// Elsewhere, and always with kNamed, it has a hidden name beside the final
// one from the start. kNamed is there for the tests of that way.
enum class Staging { kUnnamedWherePossible, kNamed };

// Replaces the file at `path` with `data` whole, or leaves it as it was: the
// data goes to a new file in the same directory, which is renamed over the
// name. A new file gets `mode` (before the umask), a replaced one keeps its
// own permission bits (and, where the user may, its owner). What stands at
// the name must be a regular file the user may write: a symbolic link is
// never followed, a FIFO never waited for. With Sync::kToDisk the data
// reaches the disk before the rename, and the rename before the return.
// On any failure the new file is removed; a named one also when a signal
// whose default action ends the program arrives meanwhile (signals that are
// ignored or handled keep their disposition). Where the directory takes no
// new file but the existing file may be written, or the name cannot be
// renamed over because it is a mount point, the existing file is emptied
// and written in place instead. Fails with "open PATH: reason" (a link gives
// "too many levels of symbolic links", a FIFO, socket or device "not a
// regular file"), "create file in DIR: reason" (the directory refuses the
// new file and there is no file to write in place), "write PATH: reason",
// "fsync PATH: reason", "close PATH: reason", "rename PATH: reason" or
// "fsync DIR: reason".
Error WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644, Sync sync = Sync::kNone,
                Staging staging = Staging::kUnnamedWherePossible);

// As WriteFile, for `name` in the directory descriptor `dir` (the new file
// is made in that directory too); `path` names the file in errors, and its
// directory part the directory.
Error WriteFileAt(int dir, const std::string& name, const std::string& path, std::string_view data, mode_t mode = 0644,
                  Sync sync = Sync::kNone, Staging staging = Staging::kUnnamedWherePossible);

// Writes `data` whole to an open descriptor; `path` only names it in errors.
Error WriteAll(int fd, std::string_view data, const std::string& path);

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
