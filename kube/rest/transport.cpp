/*
 * Builds the chain a request passes through and implements its links. From the outside in, a
 * request meets the retry layer, then the logging layer, then the transport that the configuration
 * supplies or wraps. Because retries sit outside logging, each attempt is logged with its own
 * status and duration, and the wait between attempts is not part of that time. Bodies and header
 * values go through the masking functions before they are logged.
 */
#include "kube/rest/transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "kube/rest/headers.h"
#include "kube/rest/secret_mask.h"
#include "kube/util/duration.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"
#include "kube/util/strings.h"
#include "redact/headers.h"

namespace kube::rest {
namespace {

// Gives "404 Not Found" style text, filling in the phrase from StatusText when the response has
// none. A code without a known phrase prints as the bare number: 418 with an empty status gives
// "418".
std::string StatusLine(const HTTPResponse& resp) {
  std::string text = resp.status;
  if (text.empty()) text = std::string(StatusText(resp.status_code));
  // Some transports put the whole "200 OK" in the status text already.
  if (text.rfind(std::to_string(resp.status_code), 0) == 0) return text;
  // Reached only when the text does not already start with the code, so the number is not printed
  // twice.
  return text.empty() ? std::to_string(resp.status_code)
                      : fmt::format("{} {}", resp.status_code, text);
}

// A header with several values gets one line per value, and each value is masked on its own.
void LogHeaders(const Header& header) {
  for (const auto& [name, values] : header) {
    for (const auto& v : values)
      kube::log::Info(fmt::format("    {}: {}", name, MaskHeaderValue(name, v)));
  }
}

// The command shows method, headers and URL but not the request body, which is logged separately.
// Header values are masked, so the command cannot be replayed as it stands where a credential was
// hidden.
std::string CurlCommand(const HTTPRequest& req) {
  std::string out = fmt::format("curl -v -X{} ", req.method);
  for (const auto& [name, values] : req.header) {
    for (const auto& v : values)
      out += fmt::format(" -H \"{}: {}\"", name, MaskHeaderValue(name, v));
  }
  return out + fmt::format(" '{}'", req.url.String());
}

}  // namespace

Result<HTTPResponse> NoNetworkRoundTripper::RoundTrip(const HTTPRequest& request) {
  return Fail(fmt::format("no transport is configured for {} requests", request.url.host));
}

// Passes this package's mask text along, so hidden headers and hidden Secret values look the same
// in the log.
std::string MaskHeaderValue(std::string_view name, std::string_view value) {
  return redact::HeaderValue(name, value, kMaskedValue);
}

Result<HTTPResponse> DebuggingRoundTripper::RoundTrip(const HTTPRequest& request) {
  int v = 0;
  // Searches from the top so that the highest enabled level wins; a verbosity above 9 is treated
  // as 9.
  for (int level = 9; level >= 6; --level) {
    if (kube::log::V(level)) {
      v = level;
      break;
    }
  }
  // Below level 6 the request goes straight through, without the cost of formatting or masking.
  if (v == 0) return delegate_->RoundTrip(request);

  std::string url = request.url.String();
  if (v >= 8)
    kube::log::Info(fmt::format("\"Request Body\" body={}",
                                Quote(MaskSecretValues(request.body, request.url.path))));
  if (v >= 9) kube::log::Info(CurlCommand(request));
  if (v >= 7) {
    kube::log::Info(fmt::format("{} {}", request.method, url));
    kube::log::Info("Request Headers:");
    LogHeaders(request.header);
  }
  // The steady clock is used because a change of the system time must not distort the measured
  // duration.
  auto start = std::chrono::steady_clock::now();
  auto result = delegate_->RoundTrip(request);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // A transport failure has no status to print, which leaves the gap before "in". The error itself
  // is handed back to the caller unchanged and is not logged here.
  if (!result) {
    if (v >= 7) {
      kube::log::Info(fmt::format("Response Status:  in {} milliseconds", ms));
    } else {
      kube::log::Info(fmt::format("{} {}  in {} milliseconds", request.method, url, ms));
    }
    return result;
  }
  if (v >= 7) {
    kube::log::Info(fmt::format("Response Status: {} in {} milliseconds", StatusLine(*result), ms));
    if (v >= 8) {
      kube::log::Info("Response Headers:");
      LogHeaders(result->header);
    }
  } else {
    kube::log::Info(
        fmt::format("{} {} {} in {} milliseconds", request.method, url, StatusLine(*result), ms));
  }
  // A reply carries no path of its own, so the request's path tells the masker whether this is
  // Secret traffic. Only the logged copy is masked; the caller gets the real body.
  if (v >= 8)
    kube::log::Info(fmt::format("\"Response Body\" body={}",
                                Quote(MaskSecretValues(result->body, request.url.path))));
  return result;
}

// Order matters here: the caller's wrapper goes on first, so the logging layer sees requests
// before that wrapper changes them.
std::shared_ptr<RoundTripper> TransportFor(const Config& config) {
  std::shared_ptr<RoundTripper> rt = config.transport;
  if (!rt) rt = std::make_shared<NoNetworkRoundTripper>();
  if (config.wrap_transport) {
    // The wrapper gets a copy of the pointer, so if it returns null the unwrapped transport is
    // still there to use.
    auto wrapped = config.wrap_transport(rt);
    if (wrapped) rt = std::move(wrapped);
  }
  return std::make_shared<RetryRoundTripper>(std::make_shared<DebuggingRoundTripper>(std::move(rt)),
                                             RealClock());
}

namespace {

// The wait a server asks for: only 429 and 5xx answers with a Retry-After in whole seconds
// count, as the Kubernetes client reads it (a negative number means no wait; an HTTP date or
// other text means no retry).
std::optional<std::chrono::seconds> RetryAfter(const HTTPResponse& resp) {
  if (resp.status_code != 429 && resp.status_code < 500) return std::nullopt;
  std::string text = HeaderGet(resp.header, "Retry-After");
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // At most 18 digits are accepted, which always fits in 64 bits, so std::stoll below cannot throw
  // for range.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The sign is looked at only after the digits pass: "-5" means retry at once, while "-x" means
  // no retry.
  if (text.front() == '-') return std::chrono::seconds(0);
  return std::chrono::seconds(std::stoll(std::string(digits)));
}

}  // namespace

// Attempts count from 1, so the default of 10 retries allows 11 sends in all. A transport failure
// leaves through KUBE_TRY at once, without a retry.
Result<HTTPResponse> RetryRoundTripper::RoundTrip(const HTTPRequest& request) {
  for (int attempt = 1;; ++attempt) {
    auto resp = KUBE_TRY(delegate_->RoundTrip(request));
    // Once the retries are used up the header is no longer read, and the last answer is returned
    // even if it asks for another wait.
    auto wait = attempt <= max_retries_ ? RetryAfter(resp) : std::nullopt;
    if (!wait) return resp;
    if (log::V(4)) {
      log::Info(fmt::format("Got a Retry-After {} response for attempt {} to {}",
                            Duration(*wait).String(), attempt, request.url.String()));
    }
    clock_->Sleep(*wait);
  }
}

// The views point at string literals, so they stay valid for the whole program. StatusLine relies
// on the empty result for unlisted codes.
std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace kube::rest
