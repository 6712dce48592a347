#pragma once
// The tunnel's wire format and the injectors that fill one tunnelled exchange.
//
// A Kubernetes request travels inside the JSON body (`input`) of one "VirtualServerProxy" service
// call; the call's reply body (`output`) carries the Kubernetes status, header and base64 body.
// Request injectors write into the service request, response injectors into the HTTP response
// handed back to the toolkit; a round trip applies them in order and stops at the first error.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/rest/http.h"
#include "kube/util/error.h"
#include "sdk/requests/common_request.h"
#include "sdk/responses/response.h"

namespace tavor::proxy {

// Fixed coordinates of the tunnel call.
inline constexpr std::string_view kProxyPathPattern = "/pop/v1/apiserver/proxy";
inline constexpr std::string_view kProxyAPIVersion = "2019-05-06";
inline constexpr std::string_view kProxyAPIName = "VirtualServerProxy";
inline constexpr std::string_view kProxyProduct = "tavor";
inline constexpr std::string_view kProxyServiceCode = "serverless";
inline constexpr std::string_view kProxyEndpointType = "openAPI";
// The User-Agent the Kubernetes server sees for every tunnelled request.
inline constexpr std::string_view kTunnelUserAgent = "tavorctl";

// The request body of the tunnel call.
struct input {
  std::string path;         // decoded URL path, then "?" and the canonical query when there is one
  std::string method;       // unchanged HTTP method
  std::string contentType;  // always "application/json"; the real type travels in `header`
  std::string content;      // the Kubernetes request body as text
  kube::rest::Header header;

  // One JSON object with the keys in the order path, method, contentType, content, header
  // ("header" left out when empty). JSON strings can only hold UTF-8 text; a field that is not
  // valid UTF-8 would reach the server altered, so it is refused instead.
  kube::Result<std::string> Marshal() const;
};

// The reply body of the tunnel call.
struct output {
  std::string requestId;
  int code = 0;
  std::string error;
  std::string body;  // base64, standard alphabet with padding; empty means no body
  kube::rest::Header header;

  // Reads the record from the reply bytes; anything that is not such an object (or has no usable
  // status code) fails with "fail to decode responses from tavor, response: <bytes>".
  static kube::Result<output> Unmarshal(std::string_view bytes);
};

// "path" of `input`: the decoded path and, when the URL has a query, "?" and the parameters
// sorted by name (values of one name in their order), percent-encoded, space as "+".
std::string TunnelPath(const kube::rest::URL& url);

// Where the text of the top-level "body" string of a reply record lies in `bytes` (offset and
// length, quotes excluded), found by scanning rather than parsing, so that a large body is never
// copied into a tree. Nothing when the record is not a plain object, the member is absent or not
// a string, or its text holds escapes: the full parser then decides.
std::optional<std::pair<size_t, size_t>> FindBodyText(std::string_view bytes);

// The reply record and its body decoded: the body's text is decoded from `bytes` directly.
struct Reply {
  output record;  // record.body stays empty
  std::string body;
};
kube::Result<Reply> ReadReply(std::string_view bytes);

class RequestInjector {
 public:
  virtual ~RequestInjector() = default;
  virtual kube::Status ApplyToRequest(sdk::requests::CommonRequest& request) = 0;
};

class ResponseInjector {
 public:
  virtual ~ResponseInjector() = default;
  virtual kube::Status ApplyToResponse(kube::rest::HTTPResponse& response) = 0;
};

// Fills the fixed coordinates of the call: HTTPS, the proxy path pattern, API version and name,
// product, service code, endpoint type, POST and a JSON content type.
class MetaRequestInjector : public RequestInjector {
 public:
  kube::Status ApplyToRequest(sdk::requests::CommonRequest& request) override;
};

// Packs the Kubernetes request into the call (host, `input` body), and copies the request's
// protocol into the response.
class HttpRequestInjector : public RequestInjector, public ResponseInjector {
 public:
  explicit HttpRequestInjector(kube::rest::HTTPRequest request) : request(std::move(request)) {}
  kube::Status ApplyToRequest(sdk::requests::CommonRequest& call) override;
  kube::Status ApplyToResponse(kube::rest::HTTPResponse& response) override;

  kube::rest::HTTPRequest request;
};

// Unpacks the call's reply body (`output`) into the response: status, header and decoded body.
class HttpResponseInjector : public ResponseInjector {
 public:
  explicit HttpResponseInjector(sdk::responses::CommonResponse response)
      : response(std::move(response)) {}
  kube::Status ApplyToResponse(kube::rest::HTTPResponse& out) override;

  sdk::responses::CommonResponse response;
};

// The request injectors of one round trip, in the order they apply.
std::vector<std::unique_ptr<RequestInjector>> warpRequest(const kube::rest::HTTPRequest& request);
// The response injectors of one round trip, in the order they apply.
std::vector<std::unique_ptr<ResponseInjector>> wrapResponse(
    const kube::rest::HTTPRequest& request, const sdk::responses::CommonResponse& response);

}  // namespace tavor::proxy
