#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace telvorn {

// What a caller can test an error for. Wrapping keeps the cause's kind, so a
// "does not exist" deep inside a reader is still visible at the top.
enum class ErrorKind {
  kOther,
  kNotExist,
  kPermission,
  kIO,
  kParse,
  kInvalid,
  kTimeout,
};

// An error value: its full text, its kind, and the error it wraps (if any).
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // The error that a "%w" in `message` stood for. `message` is the full text,
  // already holding the cause's text where the "%w" was.
  static Error Wrap(std::string message, const Error& cause) {
    Error e(std::move(message), cause.kind_);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message,
                                   ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error(std::move(message), kind));
}

// The one place where errno values become errors: "<op> <path>: <strerror>",
// the way system errors read throughout the service. With `op` and `path`
// both empty it is the bare "<strerror>".
Error ErrnoError(int err, std::string_view op, std::string_view path);

}  // namespace telvorn
