#pragma once
// How a local API proxy reads its clients' requests and what it sends on: the mapping of one
// client request onto the API server's request (prefix stripped, path and query decoded, only
// the headers the API server acts on kept), the refusals a client gets instead (each a plain
// HTTP error for broken HTTP, or a Kubernetes Status that kubectl and client libraries print),
// and the response headers that must not be passed back.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kube/rest/http.h"

namespace kube::proxy {

// kube-apiserver's default limit on a request body; larger bodies are refused before they are
// read whole.
inline constexpr std::size_t kMaxRequestBodyBytes = 3 * 1024 * 1024;
// Request line and header fields together. Kubernetes clients send a few hundred bytes; the limit
// bounds what one connection can make the proxy hold.
inline constexpr std::size_t kMaxRequestHeaderBytes = 64 * 1024;

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A request as the proxy read it from a client.
struct IncomingRequest {
  std::string method;
  std::string target;   // the request target as sent: "/api/v1/pods?watch=1"
  rest::Header header;  // canonical names
  std::string body;
};

using BeastRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the header and body limits above on a parser of client requests.
void ApplyLimits(BeastRequestParser& parser);

IncomingRequest FromBeast(const BeastRequest& request);

// Either the request to send to the API server, or the answer the client gets instead.
using Mapped = std::expected<rest::HTTPRequest, rest::HTTPResponse>;

// Maps a client request onto the API server at `server` (scheme and host; its path is not used).
// `api_prefix` ends in "/"; it is stripped from the path unless it begins with "/api", as
// kubectl's proxy does, and a path outside it is not found. Only the headers the API server acts
// on travel (content negotiation and impersonation); the client's own credentials never do.
Mapped ToUpstreamRequest(const IncomingRequest& in, const rest::URL& server,
                         std::string_view api_prefix);

// Whether the client asks to switch protocols (exec, attach, port-forward, WebSockets), which a
// proxy whose requests are single exchanges cannot carry.
bool IsUpgrade(const IncomingRequest& in);

// A Kubernetes Status answer ("kind": "Status", "status": "Failure").
rest::HTTPResponse StatusResponse(int code, std::string_view reason, std::string_view message);
// A plain-text answer, as Go's HTTP server gives for broken HTTP ("400 Bad Request").
rest::HTTPResponse TextResponse(int code, std::string_view text);

// The answer to a request that could not be read: too large a body (413 with a Status), too
// large a header (431), anything else (400).
rest::HTTPResponse ReadFailureResponse(const boost::system::error_code& ec);

// Headers that describe one hop of a connection (and Content-Length, which the proxy writes
// itself); they are not passed on in either direction.
bool IsHopByHopHeader(std::string_view name);

// Parses one whole request from `bytes` with the proxy's limits and maps it, as the server does
// with what it reads from a socket (used by tests and the fuzz target).
Mapped ParseAndMap(std::string_view bytes, const rest::URL& server, std::string_view api_prefix);

}  // namespace kube::proxy
