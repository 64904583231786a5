// Errors as values, shared by every module of the framework and the provider.
//
// An Error is either empty (success) or a failure with a kind, a message
// and, for the host's diagnostics, an optional detail and the attribute it
// concerns. It converts to true when it holds an error, so call sites read
// like `if (err) return err;`. Result<T> holds either a value or an Error.
// Both are [[nodiscard]]: a failure cannot be dropped by forgetting it.
//
// Code decides on the kind, never on the text:
//
//   auto server = client.GetServer(ctx, id);
//   if (server.error().Is(tfsdk::ErrorKind::kNotFound)) { ...gone... }
//   if (!server.ok()) return server.error().Prefixed("Error getting instance: ");
//
// A callback's error becomes one diagnostic: the message is its summary, as
// it is; Detail and Attribute, when given, are its detail and its path.
//
// Thread safety: both are plain values; const methods may be called from
// several threads at once, mutation needs external synchronisation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tfsdk {

// What kind of failure an Error is.
enum class ErrorKind {
  kOther,         // none of the kinds below
  kNotFound,      // the object asked for does not exist (any more)
  kInvalidInput,  // the input (configuration, import ID, a peer's value) is refused
  kFromApi,       // the remote service answered with a failure
  kInterrupted,   // cut short because the host asked the provider to stop
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  // A failure of kind kOther.
  static Error New(std::string message) { return Error(ErrorKind::kOther, std::move(message)); }
  static Error NotFound(std::string message) {
    return Error(ErrorKind::kNotFound, std::move(message));
  }
  static Error InvalidInput(std::string message) {
    return Error(ErrorKind::kInvalidInput, std::move(message));
  }
  static Error FromApi(std::string message) {
    return Error(ErrorKind::kFromApi, std::move(message));
  }
  static Error Interrupted(std::string message) {
    return Error(ErrorKind::kInterrupted, std::move(message));
  }

  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }
  // The kind of a failure; kOther for success.
  ErrorKind kind() const { return data_ ? data_->kind : ErrorKind::kOther; }
  // True when this is a failure of `kind`.
  bool Is(ErrorKind k) const { return data_ && data_->kind == k; }

  // The message text; empty for success (and for an error whose message is empty).
  const std::string& message() const { return data_ ? data_->message : Empty(); }
  // The diagnostic's detail; empty when none was given.
  const std::string& detail() const { return data_ ? data_->detail : Empty(); }
  // The top-level attribute the diagnostic points at; empty: the whole block.
  const std::string& attribute() const { return data_ ? data_->attribute : Empty(); }

  // The same failure (kind, detail, attribute) with `prefix` put before its
  // message, for a caller that says what it was doing. Success stays success.
  Error Prefixed(std::string_view prefix) const {
    if (!data_) return {};
    Error e = Copy();
    e.data_->message.insert(0, prefix);
    return e;
  }
  // The same failure with `suffix` after its message.
  Error Suffixed(std::string_view suffix) const {
    if (!data_) return {};
    Error e = Copy();
    e.data_->message.append(suffix);
    return e;
  }
  // The same failure (kind, detail, attribute) with another message.
  Error WithMessage(std::string message) const {
    if (!data_) return {};
    Error e = Copy();
    e.data_->message = std::move(message);
    return e;
  }
  // The same failure with a detail / pointing at `name`.
  Error WithDetail(std::string detail) const {
    if (!data_) return {};
    Error e = Copy();
    e.data_->detail = std::move(detail);
    return e;
  }
  Error AtAttribute(std::string name) const {
    if (!data_) return {};
    Error e = Copy();
    e.data_->attribute = std::move(name);
    return e;
  }

  bool operator==(const Error& other) const {
    if (!data_ || !other.data_) return !data_ && !other.data_;
    return data_->kind == other.data_->kind && data_->message == other.data_->message &&
           data_->detail == other.data_->detail && data_->attribute == other.data_->attribute;
  }

 private:
  struct Data {
    ErrorKind kind;
    std::string message;
    std::string detail;
    std::string attribute;
  };
  Error(ErrorKind kind, std::string message)
      : data_(std::make_shared<Data>(Data{kind, std::move(message), {}, {}})) {}
  // A failure with a private copy of the data, to change.
  Error Copy() const {
    Error e;
    e.data_ = std::make_shared<Data>(*data_);
    return e;
  }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  // Shared between copies (an Error is copied often and changed rarely):
  // never changed once shared; the builders change a Copy().
  std::shared_ptr<Data> data_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : data_(std::move(error)) {}  // NOLINT: must hold an error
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
