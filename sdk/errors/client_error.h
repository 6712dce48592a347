/*
 * Pairs the client's error codes and message texts with the detail type that NewClientError wraps
 * in an Error handle. The constructor sets the fields and there are no setters, so copies of a
 * handle can share one detail without seeing it change.
 */
#pragma once
// Errors raised by the client itself (bad input, time-outs, unresolved hosts), printed as
// "[code] message" with the cause, when there is one, after "\ncaused by:\n".
#include <optional>
#include <string>

#include "sdk/errors/error.h"

namespace sdk::errors {

inline constexpr const char* kDefaultClientErrorCode = "SDK.ClientError";

inline constexpr const char* kTimeoutErrorCode = "SDK.TimeoutError";
// The two {} places have to be filled in before the text is passed on: NewClientError stores its
// message as given and formats nothing.
inline constexpr const char* kTimeoutErrorMessage =
    "The request timed out {} times({} for retry), perhaps we should have the threshold raised a "
    "little?";
inline constexpr const char* kCanNotResolveEndpointErrorCode = "SDK.CanNotResolveEndpoint";
inline constexpr const char* kUnsupportedParamPositionErrorCode = "SDK.UnsupportedParamPosition";
inline constexpr const char* kUnknownRequestTypeErrorCode = "SDK.UnknownRequestType";
inline constexpr const char* kUnsupportedCredentialErrorCode = "SDK.UnsupportedCredential";
inline constexpr const char* kInvalidParamErrorCode = "SDK.InvalidParam";
inline constexpr const char* kJsonUnmarshalErrorCode = "SDK.JsonUnmarshalError";
inline constexpr const char* kJsonUnmarshalErrorMessage =
    "Failed to unmarshal response, but you can get the data via response.GetHttpStatusCode() and "
    "response.GetHttpContentString()";
inline constexpr const char* kAsyncFunctionNotEnabledCode = "SDK.AsyncFunctionNotEnabled";
inline constexpr const char* kAsyncFunctionNotEnabledMessage =
    "Async function is not enabled in client, please invoke 'client.EnableAsync' function";

class ClientError : public ErrorDetail {
 public:
  ClientError(std::string errorCode, std::string message, std::optional<Error> originError)
      : errorCode_(std::move(errorCode)),
        message_(std::move(message)),
        originError_(std::move(originError)) {}

  std::string Text() const override;
  std::string ErrorCode() const override;
  // Replaces the base class's 0, so a client error reports a status although no reply supplied
  // one.
  int HttpStatus() const override { return 400; }
  std::string Message() const override { return message_; }
  // Points into this object, so the pointer is good only while some Error handle keeps the detail
  // alive.
  const Error* OriginError() const override { return originError_ ? &*originError_ : nullptr; }
  std::string String() const { return Text(); }

 private:
  // Kept as given, perhaps empty; ErrorCode() supplies the default.
  std::string errorCode_;
  std::string message_;
  std::optional<Error> originError_;
};

Error NewClientError(std::string errorCode, std::string message,
                     std::optional<Error> originError = std::nullopt);

}  // namespace sdk::errors
