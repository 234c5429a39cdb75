// The fuzz harnesses' shared helpers.

#include "support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tessellon::fuzzing {

void Fail(std::string_view what) {
  // The precision bounds the read, since a string_view need not end in a NUL byte.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

MemoryFile::MemoryFile() {
  fd_ = ::memfd_create("tessellon-fuzz", MFD_CLOEXEC);
  if (fd_ < 0) Fail(std::string("memfd_create: ") + std::strerror(errno));
  // The path resolves only while fd_ stays open in this process.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { ::close(fd_); }

void MemoryFile::Set(std::string_view content) {
  // Emptying the file first keeps the tail of a longer earlier input from surviving behind a
  // shorter one.
  if (::ftruncate(fd_, 0) != 0) Fail(std::string("ftruncate: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may be partial, so each round resumes at offset `done`.
    const ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("pwrite: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessellon-fuzz-XXXXXX";
  // mkdtemp replaces the X's in `pattern` itself, which then holds the directory's real name.
  if (::mkdtemp(pattern.data()) == nullptr) Fail(std::string("mkdtemp: ") + std::strerror(errno));
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // The error_code overload reports file system errors without throwing, which matters to
  // destructors such as ~Request.
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Splitting "a,,b" at ',' gives "a", "" and "b"; empty text gives one empty piece.
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

} // namespace tessellon::fuzzing
