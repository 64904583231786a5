// Errors as values, shared by every module of the framework and the provider.
//
// An Error is either empty (success) or carries one message. It converts to
// true when it holds an error, so call sites read like `if (err) return err;`.
// Result<T> holds either a value or an Error.
//
// Thread safety: both are plain values; const methods may be called from
// several threads at once, mutation needs external synchronisation.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tfsdk {

class Error {
 public:
  Error() = default;  // success
  static Error New(std::string message) { return Error(std::move(message)); }

  explicit operator bool() const { return message_.has_value(); }
  bool ok() const { return !message_.has_value(); }
  // The message text; empty for success (and for an error whose message is empty).
  const std::string& message() const {
    static const std::string empty;
    return message_ ? *message_ : empty;
  }
  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

template <typename T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}               // NOLINT: implicit on purpose
  Result(Error error) : data_(std::move(error)) {}           // NOLINT: must hold an error
  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<T>(data_); }
  T& value() & { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<Error>(data_); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace tfsdk
