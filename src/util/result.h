/*
 * Holds either a success value or an error message; both convert implicitly, so a function can
 * return a plain value or fail(...) alike. Callers test ok() first, then read value() or error().
 * The void form has no value to hold and keeps a flag instead of a variant.
 */
#pragma once
// An expected failure is a value carrying one human-readable message. Exceptions never cross a thread or
// the command boundary; operations that can fail return Result<T>.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tabulo {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With NDEBUG defined the assert is gone, and std::get throws std::bad_variant_access on a
  // failed result.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  // Also chosen for an rvalue, so *std::move(r) yields a const reference; std::move(r).value()
  // lets the value be moved out.
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).message;
  }
  // The Error moved out converts to a Result of another type, which passes a failure up.
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_;
  }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  // Separate from the text, so fail("") still counts as a failure.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tabulo
