#pragma once
// Error values for the toolkit and everything above it.
//
// An Error is a cheap, copyable handle to an immutable detail object. Plain errors carry a
// message and an optional cause; richer kinds (server status errors, aggregates, exit-status
// errors, usage errors, no-match errors, transport errors) derive from ErrorDetail and are found
// again with As<T>(), which walks the cause chain the way Go's errors.As does.
#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace kube {

class Error;

// Base of every error kind. Message() is the full text the error prints as.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Message() const = 0;
  // The wrapped error, if any (used by As<T>() and Is()).
  virtual const Error* Cause() const { return nullptr; }
};

class Error {
 public:
  // Wraps a detail object of any kind.
  explicit Error(std::shared_ptr<const ErrorDetail> detail) : detail_(std::move(detail)) {}

  // A plain error with a fixed message.
  static Error New(std::string message);
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> format, Args&&... args) {
    return New(fmt::format(format, std::forward<Args>(args)...));
  }
  // Makes a detail of type T in place.
  template <typename T, typename... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  // "context: message", keeping this error as the cause.
  Error Wrap(std::string context) const;

  std::string Message() const { return detail_->Message(); }
  const Error* Cause() const { return detail_->Cause(); }
  const ErrorDetail& Detail() const { return *detail_; }

  // The first error in the chain (this one first) whose detail is a T, or null.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto p = dynamic_cast<const T*>(e->detail_.get())) return p;
    }
    return nullptr;
  }
  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }
  // True when this error or one of its causes is the very same detail object as `sentinel`
  // (identity comparison for sentinel errors such as "region not found").
  bool Is(const Error& sentinel) const;

 private:
  std::shared_ptr<const ErrorDetail> detail_;
};

// A plain message with an optional cause.
class MessageError : public ErrorDetail {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  MessageError(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_unique<Error>(std::move(cause))) {}
  std::string Message() const override { return message_; }
  const Error* Cause() const override { return cause_.get(); }

 private:
  std::string message_;
  std::unique_ptr<Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}

}  // namespace kube

// Propagates the error of a Result/Status expression, or yields its value.
//   auto obj = KUBE_TRY(client.Get(name));
#define KUBE_TRY(expr)                                                       \
  ({                                                                         \
    auto&& kube_try_result_ = (expr);                                        \
    if (!kube_try_result_) return std::unexpected(kube_try_result_.error()); \
    std::move(kube_try_result_).value();                                     \
  })

// For Status expressions (no value).
#define KUBE_TRY_STATUS(expr)                                                \
  do {                                                                       \
    auto&& kube_try_status_ = (expr);                                        \
    if (!kube_try_status_) return std::unexpected(kube_try_status_.error()); \
  } while (0)
