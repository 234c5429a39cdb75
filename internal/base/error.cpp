// The error values and their messages.

#include "base/error.h"

#include "base/text.h"

#include <cerrno>
#include <cstring>

namespace tessellon {

namespace {

class PlainError final : public ErrorBase {
public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] std::string Text() const override { return message_; }

private:
  std::string message_;
};

class WrappedError final : public ErrorBase {
public:
  WrappedError(std::string prefix, Error cause) : prefix_(std::move(prefix)), cause_(std::move(cause)) {}
  [[nodiscard]] std::string Text() const override { return prefix_ + ": " + cause_.Message(); }
  [[nodiscard]] Error Cause() const override { return cause_; }

private:
  std::string prefix_;
  Error cause_;
};

} // namespace

// Ends a chain: bodies that wrap nothing inherit this empty Error, which tests false and stops the
// walk.
Error ErrorBase::Cause() const { return {}; }

Error NewError(std::string message) { return Error(std::make_shared<PlainError>(std::move(message))); }

Error Wrap(Error cause, std::string prefix) {
  return Error(std::make_shared<WrappedError>(std::move(prefix), std::move(cause)));
}

std::string ErrnoText(int errnum) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  return ToLowerAscii(strerror_r(errnum, buffer, sizeof buffer));
}

std::string PathError::Text() const {
  if (path_.empty()) return op_ + ": " + ErrnoText(errnum_);
  return op_ + " " + path_ + ": " + ErrnoText(errnum_);
}

Error NewPathError(std::string op, std::string path, int errnum) {
  return Error(std::make_shared<PathError>(std::move(op), std::move(path), errnum));
}

bool IsNotExist(const Error& err) {
  // As looks at one level only, so a PathError with ENOENT under two Wrap calls is found on the
  // third pass; an empty err skips the loop.
  for (Error e = err; e; e = e.Cause()) {
    if (const auto* p = e.As<PathError>(); p != nullptr && p->Errno() == ENOENT) return true;
  }
  return false;
}

} // namespace tessellon
