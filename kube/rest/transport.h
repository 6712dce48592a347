#pragma once
// Building the transport stack of a REST configuration, and the round trippers the toolkit adds
// around the program's own transport: request logging for -v (with secrets masked) and the
// "no network" base transport.
#include <memory>
#include <string>
#include <string_view>

#include "kube/rest/config.h"
#include "kube/rest/http.h"
#include "kube/util/clock.h"

namespace kube::rest {

// Fails every request: the base transport when the wrapper is expected to carry everything.
class NoNetworkRoundTripper : public RoundTripper {
 public:
  Result<HTTPResponse> RoundTrip(const HTTPRequest& request) override;
};

// Logs requests and responses the way kubectl users know from -v:
//   6: "GET https://host/api/v1/pods 200 OK in 12 milliseconds"
//   7: the request line, "Request Headers:" and "Response Status: 200 OK in 12 milliseconds"
//   8: also "Response Headers:", "Request Body" and "Response Body"
//   9: also the request as a curl command
// Verbosity is read at each request, so one transport serves any -v.
class DebuggingRoundTripper : public RoundTripper {
 public:
  explicit DebuggingRoundTripper(std::shared_ptr<RoundTripper> delegate)
      : delegate_(std::move(delegate)) {}
  Result<HTTPResponse> RoundTrip(const HTTPRequest& request) override;
  std::shared_ptr<RoundTripper> Wrapped() const override { return delegate_; }

 private:
  std::shared_ptr<RoundTripper> delegate_;
};

// Sends a request again when the server answers 429 or 5xx with a Retry-After of whole
// seconds, after that wait, as the Kubernetes client does: at most `max_retries` times, then
// the last answer stands. Transport failures are not retried. Waits go through `clock`.
class RetryRoundTripper : public RoundTripper {
 public:
  static constexpr int kDefaultMaxRetries = 10;
  RetryRoundTripper(std::shared_ptr<RoundTripper> delegate, std::shared_ptr<Clock> clock,
                    int max_retries = kDefaultMaxRetries)
      : delegate_(std::move(delegate)), clock_(std::move(clock)), max_retries_(max_retries) {}
  Result<HTTPResponse> RoundTrip(const HTTPRequest& request) override;
  std::shared_ptr<RoundTripper> Wrapped() const override { return delegate_; }

 private:
  std::shared_ptr<RoundTripper> delegate_;
  std::shared_ptr<Clock> clock_;
  int max_retries_;
};

// config.transport (or NoNetworkRoundTripper), wrapped by config.wrap_transport, wrapped in the
// DebuggingRoundTripper, wrapped in a RetryRoundTripper on the real clock.
std::shared_ptr<RoundTripper> TransportFor(const Config& config);

// The value a header may be logged with: the value of a header on the shared list of printable
// headers (redact/headers.h), Authorization's scheme word, and "<masked>" for everything else.
std::string MaskHeaderValue(std::string_view name, std::string_view value);

// "OK", "Not Found"...: the reason phrase of an HTTP status code ("" when unknown).
std::string_view StatusText(int code);

}  // namespace kube::rest
