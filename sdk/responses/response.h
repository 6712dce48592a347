#pragma once
// Replies of service API calls: the status, headers and body of the HTTP reply, and the
// decoding of a typed reply's body (tolerant JSON or XML) into its declared fields.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/http/http.h"

namespace sdk::responses {

struct JsonField;

// A nested object: the fields of the member structure.
struct NestedFields {
  std::function<std::vector<JsonField>()> fields;
};

using FieldTarget = std::variant<std::string*, bool*, std::int8_t*, std::uint8_t*, std::int16_t*,
                                 std::uint16_t*, std::int32_t*, std::uint32_t*, std::int64_t*,
                                 std::uint64_t*, float*, double*, nlohmann::json*, NestedFields>;

// One declared field of a typed reply: its JSON key (matched case-sensitively) or XML
// element name, and where its value goes.
struct JsonField {
  std::string key;
  FieldTarget target;
};

class BaseResponse {
 public:
  virtual ~BaseResponse() = default;

  // Keeps the reply: status, headers and body. Passed by value so that a caller done with the
  // reply can move it in and a large body is held once.
  errors::Status parseFromHttpResponse(http::Response reply);

  bool IsSuccess() const { return httpStatus_ >= 200 && httpStatus_ < 300; }
  int GetHttpStatus() const { return httpStatus_; }
  const http::HeaderMap& GetHttpHeaders() const { return httpHeaders_; }
  const std::string& GetHttpContentString() const { return origin_ ? origin_->body : kNoContent; }
  const std::string& GetHttpContentBytes() const { return GetHttpContentString(); }
  const std::shared_ptr<const http::Response>& GetOriginHttpResponse() const { return origin_; }

  // "HTTP/1.1 200 OK", the headers (values joined by ";"), a blank line and the body.
  std::string String() const;

  // The common response keeps its body undecoded.
  virtual bool IsCommon() const { return false; }
  // The declared fields a typed reply decodes its body into.
  virtual std::vector<JsonField> Fields() { return {}; }

 private:
  int httpStatus_ = 0;
  http::HeaderMap httpHeaders_;
  static inline const std::string kNoContent;
  std::shared_ptr<const http::Response> origin_;
};

// The reply of a generic call; callers read the body themselves.
class CommonResponse : public BaseResponse {
 public:
  bool IsCommon() const override { return true; }
};

inline std::shared_ptr<CommonResponse> NewCommonResponse() {
  return std::make_shared<CommonResponse>();
}

// Reads the reply into the response. A non-2xx status gives a ServerError; a typed reply's
// body is decoded by `format` ("JSON" tolerant decoding or "XML").
errors::Status Unmarshal(BaseResponse& response, http::Response reply, const std::string& format);

// Decodes the members of a JSON object into declared fields with the tolerant rules; the
// error text names the decoder and the problem.
errors::Status DecodeJsonFields(const nlohmann::json& object, const std::vector<JsonField>& fields);
errors::Status DecodeXmlFields(const std::string& body, const std::vector<JsonField>& fields);

}  // namespace sdk::responses
