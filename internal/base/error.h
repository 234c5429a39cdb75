#pragma once

// The error value: a message and an optional cause, wrapped as "prefix: cause",
// and the path error whose text names the call, the path and the reason.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tessellon {

class Error;

// The polymorphic body of an error: its text and, for wrapped errors, the
// error it wraps. Subclasses (UserError, PathError, ...) are recognised by
// their dynamic type through Error::As.
class ErrorBase {
public:
  virtual ~ErrorBase() = default;
  // The whole text of the error, including every prefix of its chain, as in
  // "cannot create solver: mkdir /cache: permission denied".
  [[nodiscard]] virtual std::string Text() const = 0;
  // The wrapped error, or an empty Error when there is none.
  [[nodiscard]] virtual Error Cause() const;
};

// A shared, immutable error value. An empty Error means "no error", so a
// function that can only fail returns Error and callers test it with if.
class [[nodiscard]] Error {
public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> body) : body_(std::move(body)) {}

  explicit operator bool() const noexcept { return body_ != nullptr; }
  // The error's text; empty for no error.
  [[nodiscard]] std::string Message() const { return body_ ? body_->Text() : std::string(); }
  // The wrapped error, empty when there is none.
  [[nodiscard]] Error Cause() const;
  // This error's body as T when its dynamic type is T, else nullptr. Does not
  // look at the causes: a wrapper of a T is not a T.
  template <class T> [[nodiscard]] const T* As() const { return dynamic_cast<const T*>(body_.get()); }
  // The first error of the chain (this one first) whose type is T, or nullptr.
  template <class T> [[nodiscard]] const T* Find() const;

private:
  std::shared_ptr<const ErrorBase> body_;
};

// A plain error with a fixed message.
[[nodiscard]] Error NewError(std::string message);

// An error whose message is "prefix: " followed by the cause's message and
// whose Cause() is `cause`.
[[nodiscard]] Error Wrap(Error cause, std::string prefix);

// NewError with a {fmt} format.
template <class... Args> [[nodiscard]] Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return NewError(fmt::format(format, std::forward<Args>(args)...));
}

// A failed system call on a path, worded "op path: reason" with the reason in
// lower case ("mkdir /cache: permission denied"), or "op: reason" when the
// call has no path ("pipe: too many open files").
class PathError final : public ErrorBase {
public:
  PathError(std::string op, std::string path, int errnum)
      : op_(std::move(op)), path_(std::move(path)), errnum_(errnum) {}
  [[nodiscard]] std::string Text() const override;
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] int Errno() const { return errnum_; }

private:
  std::string op_;
  std::string path_;
  int errnum_;
};

[[nodiscard]] Error NewPathError(std::string op, std::string path, int errnum);

// The system's description of errnum in lower case ("permission denied").
[[nodiscard]] std::string ErrnoText(int errnum);

// True when some PathError of the chain carries ENOENT.
[[nodiscard]] bool IsNotExist(const Error& err);

// ---------------------------------------------------------------------------

inline Error Error::Cause() const { return body_ ? body_->Cause() : Error(); }

template <class T> const T* Error::Find() const {
  for (Error e = *this; e; e = e.Cause()) {
    if (const T* t = e.As<T>()) return t;
  }
  return nullptr;
}

} // namespace tessellon
