#include "pkg/proxy/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "kube/util/base64.h"
#include "sdk/utils/quote_reply.h"

namespace tavor::proxy {
namespace {

using kube::Error;
using kube::Fail;

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (d < min || d > max) return false;
    }
    i += n + 1;
  }
  return true;
}

Error NotText(std::string_view what) {
  return Error::Format(
      "cannot send the request through the tunnel: its {} is not valid UTF-8 text, and the tunnel "
      "carries it inside a JSON string, which would alter it",
      what);
}

// A JSON string as the JSON library writes it: quote, backslash and control bytes escaped (the
// common ones in short form, the rest as \u00xx), everything else, UTF-8 included, as it is.
void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t plain = i;
    while (plain < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++plain;
    }
    out.append(s.data() + i, plain - i);
    if (plain == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[plain]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    i = plain + 1;
  }
  out += '"';
}

// Go's url.QueryEscape: unreserved bytes stay, space becomes "+", everything else "%XX".
void QueryEscape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// A broken reply can be megabytes long and hold Secret data: quote only its start.
Error DecodeFailure(std::string_view bytes) {
  return Error::Format("fail to decode responses from tavor, response: {}",
                       sdk::utils::QuoteReply(bytes));
}

// "HTTP/1.1" -> {1, 1}; anything else keeps HTTP/1.1.
std::pair<int, int> ProtoVersion(std::string_view proto) {
  int major = 1, minor = 1;
  if (proto.starts_with("HTTP/")) {
    if (std::sscanf(std::string(proto.substr(5)).c_str(), "%d.%d", &major, &minor) < 1) major = 1;
  }
  return {major, minor};
}

}  // namespace

std::string TunnelPath(const kube::rest::URL& url) {
  std::string out = url.path;
  if (url.query.empty()) return out;
  auto sorted = url.query;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '?';
  bool first = true;
  for (const auto& [name, value] : sorted) {
    if (!first) out += '&';
    first = false;
    QueryEscape(out, name);
    out += '=';
    QueryEscape(out, value);
  }
  return out;
}

kube::Result<std::string> input::Marshal() const {
  if (!ValidUTF8(path)) return Fail(NotText("path"));
  if (!ValidUTF8(method)) return Fail(NotText("method"));
  if (!ValidUTF8(content)) return Fail(NotText("body"));
  for (const auto& [name, values] : header) {
    if (!ValidUTF8(name)) return Fail(NotText("header name"));
    for (const auto& v : values) {
      if (!ValidUTF8(v)) return Fail(NotText(fmt::format("header \"{}\"", name)));
    }
  }
  // Written directly rather than through a JSON tree: the content can be megabytes (a large
  // object being applied), and copying it into a tree and escaping it byte by byte was a large
  // part of such a command's time. The bytes are those of the JSON library's compact form.
  std::string out;
  out.reserve(content.size() + path.size() + 256);
  out += "{\"path\":";
  AppendJSONString(out, path);
  out += ",\"method\":";
  AppendJSONString(out, method);
  out += ",\"contentType\":";
  AppendJSONString(out, contentType);
  out += ",\"content\":";
  AppendJSONString(out, content);
  if (!header.empty()) {
    out += ",\"header\":{";
    bool first = true;
    for (const auto& [name, values] : header) {
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, name);
      out += ":[";
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        AppendJSONString(out, values[i]);
      }
      out += ']';
    }
    out += '}';
  }
  out += '}';
  return out;
}

kube::Result<output> output::Unmarshal(std::string_view bytes) {
  auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(DecodeFailure(bytes));
  output out;
  try {
    auto text = [&](const char* key, std::string& field) -> bool {
      auto it = doc.find(key);
      if (it == doc.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      field = it->get<std::string>();
      return true;
    };
    if (!text("requestId", out.requestId) || !text("error", out.error) || !text("body", out.body)) {
      return Fail(DecodeFailure(bytes));
    }
    // A reply without a Kubernetes status is not a response the toolkit could act on.
    auto code = doc.find("code");
    if (code == doc.end() || !code->is_number_integer()) return Fail(DecodeFailure(bytes));
    auto value = code->get<long long>();
    if (value < 100 || value > 999) return Fail(DecodeFailure(bytes));
    out.code = static_cast<int>(value);
    if (auto h = doc.find("header"); h != doc.end() && !h->is_null()) {
      if (!h->is_object()) return Fail(DecodeFailure(bytes));
      for (const auto& [name, values] : h->items()) {
        auto& list = out.header[name];
        if (values.is_null()) continue;
        if (!values.is_array()) return Fail(DecodeFailure(bytes));
        for (const auto& v : values) {
          if (!v.is_string()) return Fail(DecodeFailure(bytes));
          list.push_back(v.get<std::string>());
        }
      }
    }
  } catch (const nlohmann::json::exception&) {
    return Fail(DecodeFailure(bytes));
  }
  return out;
}

namespace {

bool JSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && JSONSpace(s[i])) ++i;
  return i;
}

// Past the string that opens at s[i] ('"'), or npos when it does not end.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Past the value that starts at s[i]; nested values are matched by bracket depth (the full
// parser validates them later), scalars run to the next delimiter.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  while (i < s.size() && !JSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

}  // namespace

std::optional<std::pair<size_t, size_t>> FindBodyText(std::string_view s) {
  constexpr auto npos = std::string_view::npos;
  std::optional<std::pair<size_t, size_t>> found;
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = SkipSpace(s, i + 1);
  if (i < s.size() && s[i] == '}') return std::nullopt;
  while (i < s.size()) {
    if (s[i] != '"') return std::nullopt;
    size_t key_end = SkipString(s, i);
    if (key_end == npos) return std::nullopt;
    std::string_view key = s.substr(i + 1, key_end - i - 2);
    i = SkipSpace(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = SkipSpace(s, i + 1);
    size_t value_end = SkipValue(s, i);
    if (value_end == npos || value_end == i) return std::nullopt;
    if (key.find('\\') != npos) return std::nullopt;  // an escaped key: leave it to the parser
    if (key == "body") {
      // The last member of a name wins, as with the parser.
      found.reset();
      if (s[i] == '"') {
        std::string_view text = s.substr(i + 1, value_end - i - 2);
        // One scan per character sought: find_first_of would make a call per byte of the body.
        for (char c : {'\\', '\r', '\n'}) {
          if (text.find(c) != npos) return std::nullopt;
        }
        found.emplace(i + 1, text.size());
      }
    }
    i = SkipSpace(s, value_end);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') return SkipSpace(s, i + 1) == s.size() ? found : std::nullopt;
    if (s[i] != ',') return std::nullopt;
    i = SkipSpace(s, i + 1);
  }
  return std::nullopt;
}

kube::Result<Reply> ReadReply(std::string_view bytes) {
  Reply reply;
  if (auto span = FindBodyText(bytes)) {
    // The record without its body is small: parse that, and decode the body from the reply.
    auto [at, size] = *span;
    std::string rest;
    rest.reserve(bytes.size() - size);
    rest.append(bytes.substr(0, at)).append(bytes.substr(at + size));
    if (auto record = output::Unmarshal(rest)) {
      reply.record = std::move(*record);
      reply.body = KUBE_TRY(kube::DecodeBase64(bytes.substr(at, size)));
      return reply;
    }
  }
  reply.record = KUBE_TRY(output::Unmarshal(bytes));
  reply.body = KUBE_TRY(kube::DecodeBase64(reply.record.body));
  reply.record.body.clear();
  return reply;
}

kube::Status MetaRequestInjector::ApplyToRequest(sdk::requests::CommonRequest& request) {
  request.SetScheme("https");
  request.PathPattern = std::string(kProxyPathPattern);
  request.Version = std::string(kProxyAPIVersion);
  request.ApiName = std::string(kProxyAPIName);
  request.Product = std::string(kProxyProduct);
  request.ServiceCode = std::string(kProxyServiceCode);
  request.EndpointType = std::string(kProxyEndpointType);
  request.SetMethod("POST");
  request.addHeaderParam("Content-Type", "application/json");
  return {};
}

kube::Status HttpRequestInjector::ApplyToRequest(sdk::requests::CommonRequest& call) {
  input in;
  in.path = TunnelPath(request.url);
  call.SetDomain(request.url.host);
  request.header["User-Agent"] = {std::string(kTunnelUserAgent)};
  in.method = request.method;
  in.contentType = "application/json";
  in.header = request.header;
  in.content = request.body;
  call.SetContent(KUBE_TRY(in.Marshal()));
  return {};
}

kube::Status HttpRequestInjector::ApplyToResponse(kube::rest::HTTPResponse& response) {
  response.proto = request.proto;
  auto [major, minor] = ProtoVersion(request.proto);
  response.proto_major = major;
  response.proto_minor = minor;
  return {};
}

kube::Status HttpResponseInjector::ApplyToResponse(kube::rest::HTTPResponse& out) {
  auto reply = KUBE_TRY(ReadReply(response.GetHttpContentBytes()));
  out.header = std::move(reply.record.header);
  out.status_code = reply.record.code;
  out.status.clear();
  out.body = std::move(reply.body);
  return {};
}

std::vector<std::unique_ptr<RequestInjector>> warpRequest(const kube::rest::HTTPRequest& request) {
  std::vector<std::unique_ptr<RequestInjector>> out;
  out.push_back(std::make_unique<MetaRequestInjector>());
  out.push_back(std::make_unique<HttpRequestInjector>(request));
  return out;
}

std::vector<std::unique_ptr<ResponseInjector>> wrapResponse(
    const kube::rest::HTTPRequest& request, const sdk::responses::CommonResponse& response) {
  std::vector<std::unique_ptr<ResponseInjector>> out;
  out.push_back(std::make_unique<HttpRequestInjector>(request));
  out.push_back(std::make_unique<HttpResponseInjector>(response));
  return out;
}

}  // namespace tavor::proxy
