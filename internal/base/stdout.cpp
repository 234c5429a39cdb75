// The watch on standard output.

#include "base/stdout.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace tessellon {

StdoutWatch::StdoutWatch() : previous_(std::cout.rdbuf(this)) {}

StdoutWatch::~StdoutWatch() { std::cout.rdbuf(previous_); }

int StdoutWatch::ExitStatus(std::string_view program, int status) {
  // Output that never arrived makes the run a failure, whatever the command said.
  if (const Error err = finish()) {
    std::cerr << program << ": " << err.Message() << '\n';
    return 1;
  }
  return status;
}

Error StdoutWatch::finish() {
  std::cout.flush();
  // Output written with C's functions is caught here as well.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed();
  if (error_ == 0) return {};
  return NewError("write error: " + ErrnoText(error_));
}

StdoutWatch::int_type StdoutWatch::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (std::fputc(c, stdout) == EOF) {
    failed();
    return traits_type::eof();
  }
  return c;
}

std::streamsize StdoutWatch::xsputn(const char* text, std::streamsize count) {
  const std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(count), stdout);
  if (written < static_cast<std::size_t>(count)) failed();
  return static_cast<std::streamsize>(written);
}

int StdoutWatch::sync() {
  if (std::fflush(stdout) == 0) return 0;
  failed();
  return -1;
}

void StdoutWatch::failed() {
  // The first failure names the cause; a later one only repeats it.
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

} // namespace tessellon
