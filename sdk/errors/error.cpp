/*
 * Supplies the plain-text error behind Error::New; code, status and cause stay at ErrorDetail's
 * defaults, and Message() returns the same text.
 */
#include "sdk/errors/error.h"

namespace sdk::errors {

namespace {

class PlainError : public ErrorDetail {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error Error::New(std::string text) { return Make<PlainError>(std::move(text)); }

}  // namespace sdk::errors
