#include "pkg/config/transport.h"

namespace tavor::config {

sdk::errors::Result<sdk::responses::CommonResponse> SDKAPIClient::ProcessCommonRequest(
    sdk::requests::CommonRequest& request) {
  if (!primed_.load(std::memory_order_acquire)) {
    std::unique_lock lock(priming_);
    if (!primed_.load(std::memory_order_acquire)) {
      auto result = client_->ProcessCommonRequest(request);
      // A first call that got no reply at all (refused, timed out, TLS failure) says the
      // server cannot be reached: every later call of the command would wait out the same
      // time-out for the same error, so they get this one at once.
      if (!result && NoReply(result.error())) unreachable_ = result.error();
      // Otherwise later calls no longer wait: a failed first call has nothing to share.
      primed_.store(true, std::memory_order_release);
      return result;
    }
  }
  if (unreachable_) return sdk::errors::Fail(*unreachable_);
  return client_->ProcessCommonRequest(request);
}

bool SDKAPIClient::NoReply(const sdk::errors::Error& error) {
  if (error.As<sdk::http::TransportError>() != nullptr) return true;
  const sdk::errors::Error* cause = error.OriginError();
  return cause != nullptr && cause->As<sdk::http::TransportError>() != nullptr;
}

kube::rest::TransportWrapper NewTransportWrapper(std::shared_ptr<proxy::APIClient> client) {
  return [client = std::move(client)](std::shared_ptr<kube::rest::RoundTripper> rt) {
    return proxy::NewTransport(std::move(rt), client);
  };
}

}  // namespace tavor::config
