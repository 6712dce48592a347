#pragma once
// Plain HTTP exchange values and the RoundTripper seam. Everything above this header speaks
// these values; only a RoundTripper knows how an exchange actually travels.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kube/util/error.h"

namespace kube::rest {

// Header names are kept in canonical MIME form ("Content-Type", "X-Request-Id").
using Header = std::map<std::string, std::vector<std::string>>;

std::string CanonicalHeaderKey(std::string_view name);

struct URL {
  std::string scheme;  // "http" or "https"
  std::string host;    // host[:port] as given
  std::string path;    // decoded path, "/api/v1/namespaces/default/pods"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in insertion order

  // scheme://host/path?query with the path and query percent-encoded.
  std::string String() const;
  static Result<URL> Parse(std::string_view text);
};

// Receives a response body piece by piece; an error stops the exchange.
using BodyWriter = std::function<Status(std::string_view piece)>;

struct HTTPRequest {
  std::string method = "GET";
  URL url;
  Header header;
  std::string body;
  std::string proto = "HTTP/1.1";
  // When set, a transport that can stream may hand the body of a success response (2xx) here as
  // it arrives, and leave HTTPResponse::body empty; other transports ignore it. Wrappers pass it
  // on with the request.
  BodyWriter body_writer;
};

struct HTTPResponse {
  int status_code = 0;
  std::string status;  // reason text, may be empty
  Header header;
  std::string body;
  std::string proto = "HTTP/1.1";
  int proto_major = 1;
  int proto_minor = 1;
};

// Performs one HTTP exchange. Safe for concurrent use.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<HTTPResponse> RoundTrip(const HTTPRequest& request) = 0;
  // The transport this one wraps, if any.
  virtual std::shared_ptr<RoundTripper> Wrapped() const { return nullptr; }
};

using TransportWrapper =
    std::function<std::shared_ptr<RoundTripper>(std::shared_ptr<RoundTripper>)>;

}  // namespace kube::rest
