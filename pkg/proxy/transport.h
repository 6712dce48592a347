#pragma once
// The API tunnel: the HTTP round tripper under every Kubernetes request of the program. The
// Kubernetes API server behind the service is reachable only through the service's signed
// OpenAPI, so each request becomes one "VirtualServerProxy" call (see request.h for the wire
// format) that the Cloud API client signs and sends; the reply becomes the HTTP response the
// toolkit expects.
#include <memory>

#include "kube/rest/http.h"
#include "kube/util/error.h"
#include "sdk/errors/error.h"
#include "sdk/requests/common_request.h"
#include "sdk/responses/response.h"

namespace tavor::proxy {

// What the tunnel needs of the Cloud API client: one signed call, safe for concurrent use.
class APIClient {
 public:
  virtual ~APIClient() = default;
  virtual sdk::errors::Result<sdk::responses::CommonResponse> ProcessCommonRequest(
      sdk::requests::CommonRequest& request) = 0;
};

// A Cloud API client failure seen by the toolkit. The text is the client's own (a service
// error's multi-line block, a time-out, a transport failure), so the fatal error handler prints
// it unchanged; the original error stays reachable for callers that need its code.
class APIError : public kube::ErrorDetail {
 public:
  explicit APIError(sdk::errors::Error error) : error(std::move(error)) {}
  std::string Message() const override { return error.Text(); }
  sdk::errors::Error error;
};

class ReplyStream;

class Transport : public kube::rest::RoundTripper {
 public:
  Transport(std::shared_ptr<kube::rest::RoundTripper> delegate, std::shared_ptr<APIClient> proxy)
      : proxy_(std::move(proxy)), delegate_(std::move(delegate)) {}

  // One tunnelled exchange. Failures of the call itself are errors; a Kubernetes error status
  // (404, 409...) is an ordinary response for the toolkit to interpret. A request with a body
  // writer gets the body of a success there as the reply arrives (see reply_stream.h); an error
  // in the middle of such a reply ends the exchange after what was written.
  kube::Result<kube::rest::HTTPResponse> RoundTrip(const kube::rest::HTTPRequest& request) override;
  // The transport the toolkit would have used; kept so the toolkit can see through the tunnel,
  // never called.
  std::shared_ptr<kube::rest::RoundTripper> Wrapped() const override { return delegate_; }

 private:
  kube::Result<kube::rest::HTTPResponse> Streamed(
      const kube::rest::HTTPRequest& request, ReplyStream& stream,
      sdk::errors::Result<sdk::responses::CommonResponse> reply);

  std::shared_ptr<APIClient> proxy_;
  std::shared_ptr<kube::rest::RoundTripper> delegate_;
};

std::shared_ptr<kube::rest::RoundTripper> NewTransport(
    std::shared_ptr<kube::rest::RoundTripper> delegate, std::shared_ptr<APIClient> proxy);

}  // namespace tavor::proxy
