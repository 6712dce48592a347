#include "pkg/config/transport.h"

namespace tavor::config {

sdk::errors::Result<sdk::responses::CommonResponse> SDKAPIClient::ProcessCommonRequest(
    sdk::requests::CommonRequest& request) {
  if (!primed_.load(std::memory_order_acquire)) {
    std::unique_lock lock(priming_);
    if (!primed_.load(std::memory_order_acquire)) {
      auto result = client_->ProcessCommonRequest(request);
      // Whatever the outcome, later calls no longer wait: a failed first call has nothing to
      // share, and holding them back would only delay their own errors.
      primed_.store(true, std::memory_order_release);
      return result;
    }
  }
  return client_->ProcessCommonRequest(request);
}

kube::rest::TransportWrapper NewTransportWrapper(std::shared_ptr<proxy::APIClient> client) {
  return [client = std::move(client)](std::shared_ptr<kube::rest::RoundTripper> rt) {
    return proxy::NewTransport(std::move(rt), client);
  };
}

}  // namespace tavor::config
