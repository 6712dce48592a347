#pragma once
// Error values of the Cloud API client. Every failure is a value: an Error is a cheap
// handle to a detail object (a client error, a service error, a transport error or a plain
// message), returned through Result<T> = std::expected<T, Error>.
#include <expected>
#include <memory>
#include <string>

namespace sdk::errors {

class Error;

class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // The full text of the error.
  virtual std::string Text() const = 0;
  virtual std::string ErrorCode() const { return std::string(); }
  virtual int HttpStatus() const { return 0; }
  virtual std::string Message() const { return Text(); }
  // The underlying cause, or null.
  virtual const Error* OriginError() const { return nullptr; }
};

class Error {
 public:
  explicit Error(std::shared_ptr<ErrorDetail> detail) : detail_(std::move(detail)) {}

  // A plain error with a fixed text.
  static Error New(std::string text);
  template <typename T, typename... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<T>(std::forward<Args>(args)...));
  }

  std::string Text() const { return detail_->Text(); }
  std::string ErrorCode() const { return detail_->ErrorCode(); }
  int HttpStatus() const { return detail_->HttpStatus(); }
  std::string Message() const { return detail_->Message(); }
  const Error* OriginError() const { return detail_->OriginError(); }

  // The detail itself when it is a T, else null. Service errors are changed in place by
  // the client (reply headers, hints), hence the non-const access.
  template <typename T>
  T* As() const {
    return dynamic_cast<T*>(detail_.get());
  }

 private:
  std::shared_ptr<ErrorDetail> detail_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace sdk::errors
