/*
 * Turns a client's HTTP request into the one sent to the API server, or into the answer the client
 * gets instead. A parser with limits set reads the bytes, FromBeast copies the message into a
 * plain structure, and ToUpstreamRequest checks and rewrites it. Refusals travel as the error side
 * of Mapped and hold a complete response, so a caller can send it as it is. The functions share no
 * mutable state, but ApplyLimits has to run before a parser is given any bytes.
 */
#include "kube/proxy/request.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <nlohmann/json.hpp>

#include "kube/rest/headers.h"
#include "kube/rest/transport.h"

namespace kube::proxy {
namespace http = boost::beast::http;

namespace {

// Compares without regard to case, as header names and tokens require. The casts to unsigned char
// matter because std::tolower is undefined for negative values, which a plain char above 127 can
// have.
bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsFold(text.substr(0, prefix.size()), prefix);
}

// Whether a comma-separated header value lists `token` (case-insensitive).
bool listsToken(std::string_view value, std::string_view token) {
  // Takes one item per round: "keep-alive, Upgrade" gives "keep-alive", then " Upgrade", which is
  // trimmed before the comparison. Whole items are compared, so "upgrade-x" does not match
  // "upgrade".
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equalsFold(item, token)) return true;
  }
  return false;
}

// The request headers the API server acts on. Everything else (the client's Authorization
// above all, its User-Agent, Accept-Encoding, connection headers) stays on this side: the
// tunnel signs the call with the user's own credential.
bool forwardedHeader(std::string_view name) {
  return equalsFold(name, "Accept") || equalsFold(name, "Content-Type") ||
         equalsFold(name, "Impersonate-User") || equalsFold(name, "Impersonate-Group") ||
         equalsFold(name, "Impersonate-Uid") || startsWithFold(name, "Impersonate-Extra-");
}

// Bridges Boost's string view to the standard one without a copy, so the result is valid only as
// long as the text it points to.
std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

rest::HTTPResponse notFound() { return TextResponse(404, "404 page not found\n"); }

}  // namespace

void ApplyLimits(BeastRequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeaderBytes));
  parser.body_limit(kMaxRequestBodyBytes);
}

IncomingRequest FromBeast(const BeastRequest& request) {
  IncomingRequest in;
  in.method = std::string(view(request.method_string()));
  in.target = std::string(view(request.target()));
  for (const auto& field : request) {
    // Repeated fields collect under one canonical name, so several Impersonate-Group lines all
    // survive and differently cased spellings end up together.
    in.header[rest::CanonicalHeaderKey(view(field.name_string()))].emplace_back(
        view(field.value()));
  }
  in.body = request.body();
  return in;
}

Mapped ToUpstreamRequest(const IncomingRequest& in, const rest::URL& server,
                         std::string_view api_prefix) {
  // Only origin-form targets ("/path?query") name a resource of this server.
  if (!in.target.starts_with('/')) return std::unexpected(TextResponse(400, "400 Bad Request"));
  // Parsing also decodes the path, so the prefix test below sees "/%63ustom/" as "/custom/".
  auto parsed = rest::URL::Parse(in.target);
  if (!parsed) return std::unexpected(TextResponse(400, "400 Bad Request"));

  rest::HTTPRequest out;
  out.method = in.method;
  out.url.scheme = server.scheme;
  out.url.host = server.host;
  out.url.path = std::move(parsed->path);
  out.url.query = std::move(parsed->query);
  if (!out.url.path.starts_with(api_prefix)) return std::unexpected(notFound());
  if (!api_prefix.starts_with("/api")) {
    // The prefix ends in "/", so removing it also takes the slash the path needs:
    // "/custom/api/v1/pods" becomes "api/v1/pods" and "/custom/" becomes empty. The next line
    // restores it.
    out.url.path.erase(0, api_prefix.size());
    if (!out.url.path.starts_with('/')) out.url.path.insert(0, "/");
  }

  for (const auto& [name, values] : in.header) {
    if (!forwardedHeader(name)) continue;
    for (const auto& v : values) out.header[rest::CanonicalHeaderKey(name)].push_back(v);
  }
  // The tunnel carries a body as text; a compressed one would arrive mangled.
  std::string encoding = rest::HeaderGet(in.header, "Content-Encoding");
  // Content-Encoding is not among the forwarded headers, so the server could not learn that the
  // body is compressed. "identity" means no encoding and passes.
  if (!encoding.empty() && !equalsFold(encoding, "identity")) {
    return std::unexpected(StatusResponse(
        415, "UnsupportedMediaType",
        "the proxy cannot forward a request body with Content-Encoding " + encoding));
  }
  out.body = in.body;
  return out;
}

bool IsUpgrade(const IncomingRequest& in) {
  // Either header is enough, so an upgrade is noticed even when the client sends only one of the
  // pair.
  if (!rest::HeaderGet(in.header, "Upgrade").empty()) return true;
  for (const auto& v : rest::HeaderValues(in.header, "Connection")) {
    if (listsToken(v, "upgrade")) return true;
  }
  return false;
}

rest::HTTPResponse StatusResponse(int code, std::string_view reason, std::string_view message) {
  // The ordered type keeps the fields as listed here; the default JSON type would sort them by
  // name.
  nlohmann::ordered_json status = {
      {"kind", "Status"},
      {"apiVersion", "v1"},
      {"metadata", nlohmann::ordered_json::object()},
      {"status", "Failure"},
      {"message", std::string(message)},
      {"reason", std::string(reason)},
      {"code", code},
  };
  rest::HTTPResponse resp;
  resp.status_code = code;
  resp.status = std::string(rest::StatusText(code));
  resp.header["Content-Type"] = {"application/json"};
  // The message can contain text from a client or a failed call. Invalid UTF-8 in it is replaced,
  // where the default handler would throw.
  resp.body = status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return resp;
}

rest::HTTPResponse TextResponse(int code, std::string_view text) {
  rest::HTTPResponse resp;
  resp.status_code = code;
  resp.status = std::string(rest::StatusText(code));
  resp.header["Content-Type"] = {"text/plain; charset=utf-8"};
  resp.body = std::string(text);
  return resp;
}

rest::HTTPResponse ReadFailureResponse(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) {
    return StatusResponse(
        413, "RequestEntityTooLarge",
        "Request entity too large: limit is " + std::to_string(kMaxRequestBodyBytes));
  }
  if (ec == http::error::header_limit) {
    return TextResponse(431, "431 Request Header Fields Too Large");
  }
  return TextResponse(400, "400 Bad Request");
}

bool IsHopByHopHeader(std::string_view name) {
  for (std::string_view h :
       {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
        "Te", "Trailer", "Transfer-Encoding", "Upgrade", "Content-Length"}) {
    if (equalsFold(name, h)) return true;
  }
  return false;
}

// Stops at the end of the first complete request and ignores bytes after it. Each outcome other
// than a complete message goes through ReadFailureResponse.
Mapped ParseAndMap(std::string_view bytes, const rest::URL& server, std::string_view api_prefix) {
  BeastRequestParser parser;
  ApplyLimits(parser);
  // Without eager parsing, put would stop after the header and leave the body for another call.
  parser.eager(true);
  boost::beast::error_code ec;
  while (!ec && !parser.is_done() && !bytes.empty()) {
    size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // need_more only says that the bytes at hand do not complete the next element, so it is
    // cleared. If nothing was consumed either, the break below prevents an endless loop.
    if (ec == http::error::need_more) ec = {};
    if (used == 0) break;
    bytes.remove_prefix(used);
  }
  if (!ec && !parser.is_done()) {
    // Tells the parser that no more input follows. A message cut short gets an error here or on
    // the next line, and so ends as a 400.
    parser.put_eof(ec);
    if (!ec && !parser.is_done()) ec = http::error::need_more;
  }
  if (ec) return std::unexpected(ReadFailureResponse(ec));
  IncomingRequest in = FromBeast(parser.get());
  return ToUpstreamRequest(in, server, api_prefix);
}

}  // namespace kube::proxy
