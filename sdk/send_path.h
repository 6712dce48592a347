#pragma once
// The send path of one call of the Cloud API client, as layers that each do one thing:
//
//   RetryLayer      the attempt rules: which failures and replies are tried again, the wait a
//                   reply asks for, and the time-out error after the last attempt
//   (signing)       each attempt after the first is built and signed anew by the caller's
//                   Rebuild step: a new date, nonce and signature
//   DebugLayer      the debug lines and access-log fields of each attempt
//   TransportLayer  the exchange itself, through hookDo and the HTTP transport
//
// The client makes the stack for each call in one place (Client::sendPath); tests make any
// layer over a fake one below it, with a fake clock and sleeper.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sdk/errors/error.h"
#include "sdk/http/http.h"
#include "sdk/logger.h"

namespace sdk {

// Time as the send path sees it: the clock that measures an attempt's cost and the sleeper
// that waits before a retry. Both are the real ones unless a test gives its own.
struct Timing {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: std::this_thread::sleep_for
};

// One exchange, with the number of the attempt it belongs to (0 for the first).
class Exchanger {
 public:
  virtual ~Exchanger() = default;
  virtual errors::Result<http::Response> Exchange(const http::Request& request,
                                                  const http::Options& options, int attempt) = 0;
};

// The bottom layer: the transport, wrapped by hookDo.
class TransportLayer : public Exchanger {
 public:
  explicit TransportLayer(std::shared_ptr<http::Transport> transport);
  errors::Result<http::Response> Exchange(const http::Request& request,
                                          const http::Options& options, int attempt) override;

 private:
  std::function<errors::Result<http::Response>(const http::Request&, const http::Options&)> send_;
};

// The access-log fields of one call. An attempt's line is rendered when the next attempt
// starts, and the last one when the call ends (with the call's error, if any).
class CallLog {
 public:
  explicit CallLog(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) { Reset(); }
  void Reset();
  void Set(const std::string& placeholder, std::string value);
  bool Wanted() const { return logger_ != nullptr; }
  void Render(const std::optional<errors::Error>& error);

 private:
  std::shared_ptr<Logger> logger_;
  std::map<std::string, std::string> fields_;
};

// Debug output ("> POST /path HTTP/1.1", headers, " Retry Times: N.", the reply's status and
// headers or " Error: ...") and access-log fields of each attempt. Credentials in headers and
// in the request URI are masked.
class DebugLayer : public Exchanger {
 public:
  DebugLayer(std::shared_ptr<Exchanger> next, CallLog& log, Timing timing)
      : next_(std::move(next)), log_(log), timing_(std::move(timing)) {}
  errors::Result<http::Response> Exchange(const http::Request& request,
                                          const http::Options& options, int attempt) override;

 private:
  std::shared_ptr<Exchanger> next_;
  CallLog& log_;
  Timing timing_;
};

struct RetryPolicy {
  bool autoRetry = false;
  // Retries after the first attempt.
  int maxRetryTime = 0;
};

// What an attempt after the first needs: the request built and signed anew, with the options
// of that attempt (the read time-out is decided again).
struct Rebuilt {
  http::Request request;
  http::Options options;
};
using RebuildFunc = std::function<errors::Result<Rebuilt>()>;

// Sends a call's attempts. A transport failure ends the call when retries are off, is the
// cause of SDK.TimeoutError on the last attempt, and ends the call at once when the server's
// certificate authority is unknown. With retries on, failures and replies of 500 or more are
// tried again, after the wait a Retry-After of whole seconds asks for; after the last
// attempt the last reply stands.
class RetryLayer {
 public:
  RetryLayer(std::shared_ptr<Exchanger> next, RetryPolicy policy, Timing timing)
      : next_(std::move(next)), policy_(policy), timing_(std::move(timing)) {}
  errors::Result<http::Response> Send(http::Request request, http::Options options,
                                      const RebuildFunc& rebuild);

 private:
  std::shared_ptr<Exchanger> next_;
  RetryPolicy policy_;
  Timing timing_;
};

// The wait a reply asks for before it is tried again: a Retry-After of whole seconds.
std::optional<std::chrono::seconds> RetryAfter(const http::Response& reply);

// path?query of a URL, with the SecurityToken and Signature query values masked.
std::string RequestUri(const std::string& url);

}  // namespace sdk
