#pragma once

// The watch on standard output that remembers why a write to it failed.

#include "base/error.h"

#include <streambuf>
#include <string_view>

namespace tessellon {

// Stands under std::cout for its lifetime and remembers the first failed
// write or flush of standard output, whose reason is otherwise gone by the
// time the program ends. Writes still go through C's stdout, with its
// buffering; a failure sets the stream's bad bit as before (the programs
// ignore SIGPIPE, so a broken pipe is such a failure).
class StdoutWatch final : public std::streambuf {
public:
  StdoutWatch();
  ~StdoutWatch() override;
  StdoutWatch(const StdoutWatch&) = delete;
  StdoutWatch& operator=(const StdoutWatch&) = delete;

  // Flushes standard output and returns `status`; when anything written to it
  // since the watch began did not arrive, writes "PROGRAM: write error:
  // reason" to standard error instead and returns 1.
  [[nodiscard]] int ExitStatus(std::string_view program, int status);

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

private:
  // Fails with "write error: reason" when output went missing.
  Error finish();
  void failed();

  std::streambuf* previous_;
  int error_ = 0;
};

} // namespace tessellon
