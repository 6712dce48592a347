#pragma once
// The HTTP exchange seam of the Cloud API client: request and reply values, the per-call
// settings, and the Transport interface that libcurl implements (tests use fakes).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/error.h"

namespace sdk::http {

using HeaderMap = std::map<std::string, std::vector<std::string>>;

// A request body made piece by piece as it goes out.
struct BodyStream {
  // The exact number of bytes `read` yields, sent as Content-Length.
  std::uint64_t length = 0;
  // Copies the next bytes into `buffer` (at most `capacity`); 0 at the end. An error stops
  // the exchange, which then fails with this error.
  std::function<errors::Result<std::size_t>(char* buffer, std::size_t capacity)> read;
};

struct Request {
  std::string method = "GET";
  // scheme://host[:port]/path?query; an empty port ("host:/") means the scheme's default.
  std::string url;
  // Sent exactly as written (no case folding); a "Host" entry replaces the URL's host.
  std::vector<std::pair<std::string, std::string>> headers;
  // nullopt: no body at all.
  std::optional<std::string> body;
};

struct Response {
  int statusCode = 0;
  // "200 OK"; the reason may be empty.
  std::string status;
  // "HTTP/1.1"
  std::string proto = "HTTP/1.1";
  // Names in canonical form (Content-Type), values in arrival order.
  HeaderMap header;
  std::string body;
};

// Settings of one exchange. They travel with the call, so concurrent calls on one transport
// never see each other's settings.
struct Options {
  // Limits the whole exchange, reading the reply included; 0 means no limit.
  std::chrono::nanoseconds timeout{0};
  // Limits connection set-up (TCP and TLS); 0 means the transport's default.
  std::chrono::nanoseconds connectTimeout{0};
  // Skip the server certificate check.
  bool insecure = false;
  // Proxy URL; empty means a direct connection (the environment is never consulted here).
  std::string proxy;
  // The most of the reply body that is kept; the rest is read and dropped. 0 keeps it all.
  std::size_t maxReplyBody = 0;
  // A request body made piece by piece as it goes out (a file upload), so that it is never
  // held whole; when set it replaces the request's `body`. It can be read only once, so an
  // exchange with one is never repeated.
  std::shared_ptr<BodyStream> bodyStream = nullptr;
  // The most of a reply body that is read; a longer body fails the exchange
  // (FailureKind::kBodyTooLarge). 0 means no limit.
  std::size_t maxBodyBytes = 0;
  // When set, the body of a success reply (2xx) is handed here piece by piece as it arrives
  // instead of being kept in Response::body, so that a long reply is never held whole. Other
  // replies keep their body as usual. A false return ends the exchange with an error; the sink's
  // owner knows why. Transports that cannot stream may ignore it and fill the body.
  std::function<bool(std::string_view piece)> bodySink;
};

// How a transport failure came about; the client decides retries and messages from it.
enum class FailureKind {
  kOther,
  // The overall time-out of the exchange expired.
  kClientTimeout,
  // No connection could be made (refused, unreachable, connect time-out, DNS).
  kConnect,
  // The server certificate is signed by an authority the client does not trust.
  kUnknownAuthority,
  // The reply body went past Options::maxBodyBytes.
  kBodyTooLarge,
};

class TransportError : public errors::ErrorDetail {
 public:
  TransportError(FailureKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  FailureKind Kind() const { return kind_; }

 private:
  FailureKind kind_;
  std::string text_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual errors::Result<Response> RoundTrip(const Request& request, const Options& options) = 0;
};

// The canonical form of a header name: upper case after the start and after each hyphen.
std::string CanonicalHeaderKey(std::string_view name);

// The scheme of a URL in lower case ("https"); empty when it has none.
std::string UrlScheme(std::string_view url);
// host[:port] of a URL as written; an empty port ("host:") is dropped.
std::string UrlHost(std::string_view url);
// The URL with the values of its SecurityToken and Signature query parameters masked, as
// error texts and logs quote it: an action-style query carries both.
std::string MaskCredentialQuery(std::string url);

}  // namespace sdk::http
