// The one error type that crosses module boundaries, and a value-or-error result.
// Operations return an Error (or MaybeError / Result<T>) instead of throwing; library
// exceptions are caught where they are raised and turned into an Error with their message.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace reelwick {

class Error {
 public:
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // The error's text, as shown to users and written to logs.
  const std::string& message() const { return message_; }
  // A result code for API answers; 0 when the error carries none.
  int code() const { return code_; }

 private:
  std::string message_;
  int code_;
};

// The system's text for an errno value (thread-safe, unlike strerror).
inline std::string ErrnoText(int error_number) {
  return std::generic_category().message(error_number);
}

// None on success, the error otherwise.
using MaybeError = std::optional<Error>;

// A value or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(data_); }
  // The error, or none for a value: for callers that only ask whether it worked.
  MaybeError failure() const { return ok() ? MaybeError() : MaybeError(error()); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace reelwick
