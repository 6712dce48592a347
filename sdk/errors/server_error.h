#pragma once
// The error of a call that the service answered with a non-2xx status, read from the
// service's JSON error reply, and the wrappers that add hints to it.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/utils/debug.h"
#include "sdk/utils/utils.h"

namespace sdk::errors {

// The module's debug printer (made with the flag "sdk" on first use; tests may replace it).
utils::Debug& debug();

using HeaderMap = std::map<std::string, std::vector<std::string>>;

class ServerError : public ErrorDetail {
 public:
  ServerError(int httpStatus, std::string message, std::string comment)
      : httpStatus_(httpStatus), message_(std::move(message)), comment_(std::move(comment)) {}

  std::string Text() const override;
  std::string ErrorCode() const override { return errorCode_; }
  int HttpStatus() const override { return httpStatus_; }
  std::string Message() const override { return message_; }

  const std::string& HostId() const { return hostId_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& Recommend() const { return recommend_; }
  const std::string& Comment() const { return comment_; }
  const std::optional<nlohmann::json>& AccessDeniedDetail() const { return accessDeniedDetail_; }

  HeaderMap RespHeaders;

 private:
  friend Error NewServerError(int, const std::string&, const std::string&);
  friend class SignatureDostNotMatchWrapper;

  int httpStatus_;
  std::string requestId_, hostId_, errorCode_, recommend_, message_, comment_;
  std::optional<nlohmann::json> accessDeniedDetail_;
};

// A service error from the reply: the raw reply is the message unless it is a JSON object
// whose members "RequestId", "HostId", "Code", "Recommend", "Message" (texts) and
// "AccessDeniedDetail" (an object) fill the fields. Members of another JSON type are ignored.
Error NewServerError(int httpStatus, const std::string& responseContent,
                     const std::string& comment);

// Adds hints to a service error; returns whether it handled the error.
class ServerErrorWrapper {
 public:
  virtual ~ServerErrorWrapper() = default;
  virtual bool tryWrap(ServerError& error, const utils::StringMap& wrapInfo) const = 0;
};

// Explains a signature mismatch by comparing the client's string to sign (wrapInfo
// "StringToSign") with the one the service quotes in its message.
class SignatureDostNotMatchWrapper : public ServerErrorWrapper {
 public:
  bool tryWrap(ServerError& error, const utils::StringMap& wrapInfo) const override;
};

inline constexpr const char* kIssueTrackerUrl =
    "https://github.com/orbiscloud/cloud-api-client-cpp/issues";

// Offers the error to each registered wrapper until one handles it. Errors that are not
// service errors pass unchanged.
Error WrapServerError(Error error, const utils::StringMap& wrapInfo);

// The text of a map in the "map[key:value ...]" form used by service error texts.
std::string FormatHeaderMap(const HeaderMap& headers);
std::string FormatJsonPlain(const nlohmann::json& value);

// The string to sign with the value of its "x-dresk-security-token" line masked.
std::string MaskStringToSign(const std::string& stringToSign);

}  // namespace sdk::errors
