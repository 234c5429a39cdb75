#pragma once

#include "base/error.h"

#include <streambuf>

namespace tessellon {

// Stands under std::cout for its lifetime and remembers the first failed
// write or flush of standard output, whose reason is otherwise gone by the
// time the program ends. Writes still go through C's stdout, with its
// buffering; a failure sets the stream's bad bit as before, and a broken pipe
// still raises SIGPIPE.
class StdoutWatch final : public std::streambuf {
public:
  StdoutWatch();
  ~StdoutWatch() override;
  StdoutWatch(const StdoutWatch&) = delete;
  StdoutWatch& operator=(const StdoutWatch&) = delete;

  // Flushes standard output. Fails with "write error: reason" when anything
  // written to it since the watch began did not arrive.
  Error Finish();

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

private:
  void failed();

  std::streambuf* previous_;
  int error_ = 0;
};

} // namespace tessellon
