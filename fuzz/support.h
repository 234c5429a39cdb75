#pragma once

// Helpers shared by the fuzz targets: reporting a finding, feeding an input
// to code that reads files, and temporary directories.

#include <string>
#include <string_view>
#include <vector>

namespace tessellon::fuzzing {

// Reports a failed check on the current input and aborts, which libFuzzer
// records as a crash and saves the input for.
[[noreturn]] void Fail(std::string_view what);

// Fail unless `condition` holds.
inline void Check(bool condition, std::string_view what) {
  if (!condition) Fail(what);
}

// A file in memory, reachable by a path, whose content each input replaces;
// nothing touches the disk. The path goes through /proc/self/fd, so readers
// must follow that link, as they do for `--config <(generate)`.
class MemoryFile {
public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void Set(std::string_view content);
  [[nodiscard]] const std::string& Path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
};

// A fresh directory under TMPDIR (or /tmp); the caller removes it.
[[nodiscard]] std::string MakeTempDir();

// Removes a directory and everything below it; failures are ignored.
void RemoveTree(const std::string& path);

// The pieces of `text` between the separators, the last one included.
[[nodiscard]] std::vector<std::string> Split(std::string_view text, char separator);

} // namespace tessellon::fuzzing
