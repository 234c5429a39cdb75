#pragma once

// Result<T>: a value or the error that prevented it.

#include "base/error.h"

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessellon {

// A value or the error that prevented it (g++ 12 has no std::expected).
template <class T> class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Error>, "use Error for operations without a value");

public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}    // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) { // NOLINT
    assert(std::get<1>(data_) && "a failed Result needs an error");
  }

  [[nodiscard]] bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return std::get<0>(data_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(data_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error of a failed result; empty for a successful one.
  [[nodiscard]] Error error() const { return ok() ? Error() : std::get<1>(data_); }

private:
  std::variant<T, Error> data_;
};

} // namespace tessellon
