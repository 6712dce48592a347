#pragma once
// The transport wrapper that installs the API tunnel under a REST configuration.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "kube/rest/http.h"
#include "pkg/proxy/transport.h"
#include "sdk/client.h"
#include "sdk/http/http.h"

namespace tavor::config {

// The tunnel's view of a Cloud API client. One instance serves every tunnelled request of one
// REST configuration, so its kept-alive connection is reused across them.
//
// The very first call runs alone: calls that arrive while it is in flight (discovery asks for
// /api and /apis at once) wait for it, then reuse the connection it opened instead of each
// opening one with a TLS handshake of its own. From then on calls run concurrently. When the
// first call gets no reply at all, every later call fails at once with its error instead of
// waiting out the same time-out again.
class SDKAPIClient : public proxy::APIClient {
 public:
  explicit SDKAPIClient(std::shared_ptr<sdk::Client> client) : client_(std::move(client)) {}
  sdk::errors::Result<sdk::responses::CommonResponse> ProcessCommonRequest(
      sdk::requests::CommonRequest& request) override;
  const std::shared_ptr<sdk::Client>& Client() const { return client_; }

 private:
  // True for a transport failure: no reply came back (unlike a service error).
  static bool NoReply(const sdk::errors::Error& error);

  std::shared_ptr<sdk::Client> client_;
  std::mutex priming_;
  std::atomic<bool> primed_ = false;
  // Set (before primed_) when the first call got no reply.
  std::optional<sdk::errors::Error> unreachable_;
};

// Given the toolkit's round tripper, returns the tunnel over `client`.
kube::rest::TransportWrapper NewTransportWrapper(std::shared_ptr<proxy::APIClient> client);

}  // namespace tavor::config
