/*
 * Runs an API call as a loop of attempts, each of which passes down through logging to the
 * transport and comes back as a Result. Send owns the loop and swaps in a rebuilt request between
 * attempts. The debug layer writes each attempt into a CallLog it only refers to, so the log must
 * outlive the layer. That log holds one line at a time: the next attempt renders and clears it,
 * and the owner has to render the last one.
 */
#include "sdk/send_path.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "redact/headers.h"
#include "sdk/client.h"
#include "sdk/errors/client_error.h"
#include "sdk/utils/utils.h"

namespace sdk {

using errors::Error;
using errors::Fail;

namespace {

// The value a header may be printed or logged with: the shared list decides, and the mask is
// the one the client writes for the security token.
std::string LoggedHeaderValue(std::string_view name, std::string_view value) {
  return redact::HeaderValue(name, value, utils::Mask("x"));
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string HostName() {
  // The buffer is zeroed and gethostname is told of one byte less, so a name that fills it still
  // ends in a NUL.
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// JSON text for a log field. Header values are bytes: one that is no UTF-8 is logged with
// U+FFFD in its place instead of making the encoder throw.
std::string JsonText(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return std::string();
  }
}

// Switches unit at 1000 ms and keeps six significant digits: 1,500,000,000 ns gives "1.5s" and
// 250,000 ns gives "0.25ms".
std::string DurationText(std::chrono::nanoseconds d) {
  double ms = static_cast<double>(d.count()) / 1e6;
  if (ms >= 1000) return fmt::format("{:.6g}s", ms / 1000);
  return fmt::format("{:.6g}ms", ms);
}

}  // namespace

std::string RequestUri(const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t slash = url.find_first_of("/?", scheme == std::string::npos ? 0 : scheme + 3);
  std::string uri = slash == std::string::npos ? "/" : url.substr(slash);
  if (!uri.empty() && uri[0] == '?') uri = "/" + uri;
  return http::MaskCredentialQuery(std::move(uri));
}

// --- transport ---

TransportLayer::TransportLayer(std::shared_ptr<http::Transport> transport)
    : send_(hookDo([transport](const http::Request& r, const http::Options& o) {
        // The lambda keeps its own shared_ptr, so the transport lives as long as send_ does.
        // hookDo is called once, when the layer is made.
        return transport->RoundTrip(r, o);
      })) {}

errors::Result<http::Response> TransportLayer::Exchange(const http::Request& request,
                                                        const http::Options& options, int) {
  return send_(request, options);
}

// --- access log ---

void CallLog::Reset() {
  // Blanks every known placeholder, so a field the next attempt never sets, such as {code} after a
  // transport failure, prints as empty and not with the previous attempt's value.
  for (const auto& placeholder : loggerParam()) fields_[placeholder] = "";
}

void CallLog::Set(const std::string& placeholder, std::string value) {
  fields_[placeholder] = std::move(value);
}

// {time} and {ts} are read at rendering. For a retried attempt that is when the next one starts,
// after any wait, while {start_time} was set before its exchange.
void CallLog::Render(const std::optional<Error>& error) {
  fields_["{error}"] = error ? error->Text() : std::string();
  fields_["{time}"] = LocalTime();
  fields_["{ts}"] = utils::GetTimeInFormatISO8601();
  fields_["{channel}"] = LogChannel();
  if (logger_) logger_->Print(fields_);
}

// --- debug output ---

errors::Result<http::Response> DebugLayer::Exchange(const http::Request& request,
                                                    const http::Options& options, int attempt) {
  // The previous attempt's line must go out before the first Set below overwrites its fields. It
  // is rendered without an error even if that attempt failed.
  if (attempt > 0) {
    log_.Render(std::nullopt);
    log_.Reset();
  }
  const std::string uri = RequestUri(request.url);
  const std::string host = http::UrlHost(request.url);
  nlohmann::json headerJson = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    // A one-element array gives request headers the same JSON shape as reply headers, where a name
    // can have several values.
    headerJson[name] = nlohmann::json::array({LoggedHeaderValue(name, value)});
  }
  log_.Set("{host}", host);
  log_.Set("{method}", request.method);
  log_.Set("{uri}", uri);
  log_.Set("{pid}", std::to_string(::getpid()));
  log_.Set("{version}", "1.1");
  log_.Set("{hostname}", HostName());
  log_.Set("{req_headers}", JsonText(headerJson));
  std::size_t q = uri.find('?');
  log_.Set("{target}", q == std::string::npos ? uri : uri.substr(0, q) + uri.substr(q + 1));
  log_.Set("{start_time}", LocalTime());

  if (debug().Active()) {
    debug()("> {} {} HTTP/1.1", request.method, uri);
    debug()("> Host: {}", host);
    for (const auto& [name, value] : request.headers) {
      debug()("> {}: [{}]", name, LoggedHeaderValue(name, value));
    }
    debug()(">");
    debug()(" Retry Times: {}.", attempt);
  }

  // The clock is read right around the exchange, so the cost leaves out the logging above. It is
  // set before the failure return, so failed attempts have a cost too.
  auto start = timing_.now();
  auto reply = next_->Exchange(request, options, attempt);
  log_.Set("{cost}", DurationText(timing_.now() - start));
  if (!reply) {
    debug()(" Error: {}.", reply.error().Text());
    return reply;
  }
  log_.Set("{code}", std::to_string(reply->statusCode));
  nlohmann::json replyHeaders = nlohmann::json::object();
  for (const auto& [name, values] : reply->header) {
    for (const auto& value : values) replyHeaders[name].push_back(LoggedHeaderValue(name, value));
  }
  log_.Set("{res_headers}", JsonText(replyHeaders));
  if (debug().Active()) {
    debug()("< {} {}", reply->proto, reply->status);
    for (const auto& [name, values] : reply->header) {
      std::vector<std::string> shown;
      for (const auto& value : values) shown.push_back(LoggedHeaderValue(name, value));
      debug()("< {}: [{}]", name, fmt::join(shown, " "));
    }
    debug()("<");
  }
  return reply;
}

// --- retry ---

std::optional<std::chrono::seconds> RetryAfter(const http::Response& reply) {
  auto it = reply.header.find("Retry-After");
  if (it == reply.header.end() || it->second.empty()) return std::nullopt;
  const std::string& text = it->second.front();
  long long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole value: "2" gives 2 s, while "soon", "2.5", a negative number or
  // one that overflows gives no wait. "0" is returned as zero, which Send treats as no wait.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

errors::Result<http::Response> RetryLayer::Send(http::Request request, http::Options options,
                                                const RebuildFunc& rebuild) {
  std::optional<http::Response> reply;
  // maxRetryTime 3 means attempts 0 to 3, four exchanges. A negative setting counts as 0, so the
  // loop body runs at least once.
  const int lastAttempt = std::max(0, policy_.maxRetryTime);
  for (int attempt = 0; attempt <= lastAttempt; ++attempt) {
    auto result = next_->Exchange(request, options, attempt);
    if (result) {
      reply = std::move(*result);
    } else {
      const Error& error = result.error();
      if (!policy_.autoRetry) return Fail(error);
      const auto* transportError = error.As<http::TransportError>();
      if (attempt >= lastAttempt) {
        // The text is searched as well because an error need not hold a TransportError. Any other
        // failure, a refused connection included, gets the connect wording.
        bool readTimeout =
            (transportError && transportError->Kind() == http::FailureKind::kClientTimeout) ||
            error.Text().find("Client.Timeout") != std::string::npos;
        std::string message =
            fmt::format(fmt::runtime(errors::kTimeoutErrorMessage), attempt + 1, attempt + 1);
        message += readTimeout ? " Read timeout. Please set a valid ReadTimeout."
                               : " Connect timeout. Please set a valid ConnectTimeout.";
        return Fail(errors::NewClientError(errors::kTimeoutErrorCode, message, error));
      }
      if ((transportError && transportError->Kind() == http::FailureKind::kUnknownAuthority) ||
          error.Text().find("x509: certificate signed by unknown authority") != std::string::npos) {
        return Fail(error);
      }
      // Drops the reply of an earlier attempt. Otherwise a 503 with Retry-After 2 followed by a
      // failed connection would make the call wait those 2 s again.
      reply.reset();
    }

    if (!policy_.autoRetry || (reply && reply->statusCode < 500)) break;
    // Leaving here, before the wait and the rebuild, keeps the last attempt from sleeping or
    // signing for a request that is never sent.
    if (attempt >= lastAttempt) break;
    if (reply) {
      if (auto wait = RetryAfter(*reply); wait && wait->count() > 0) {
        if (timing_.sleep) {
          timing_.sleep(*wait);
        } else {
          std::this_thread::sleep_for(*wait);
        }
      }
    }
    // If the rebuild fails, its error ends the call, and the reply that led to the retry is
    // dropped.
    auto next = rebuild();
    if (!next) return Fail(next.error());
    request = std::move(next->request);
    options = std::move(next->options);
  }
  // reply is set here: a failure either returned above or, with retries on and attempts left,
  // passed both breaks and went round again.
  return std::move(*reply);
}

}  // namespace sdk
