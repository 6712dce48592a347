/*
 * Builds the text of client errors, with each cause's own text nested below, so a chain of causes
 * prints outermost first.
 */
#include "sdk/errors/client_error.h"

namespace sdk::errors {

std::string ClientError::ErrorCode() const {
  // An empty code is replaced on reading, so Text() has no "[]" case.
  return errorCode_.empty() ? std::string(kDefaultClientErrorCode) : errorCode_;
}

std::string ClientError::Text() const {
  std::string text = "[" + ErrorCode() + "] " + message_;
  if (originError_) text += "\ncaused by:\n" + originError_->Text();
  return text;
}

Error NewClientError(std::string errorCode, std::string message, std::optional<Error> originError) {
  return Error::Make<ClientError>(std::move(errorCode), std::move(message), std::move(originError));
}

}  // namespace sdk::errors
