#include "pkg/proxy/transport.h"

#include "pkg/proxy/request.h"

namespace tavor::proxy {

kube::Result<kube::rest::HTTPResponse> Transport::RoundTrip(
    const kube::rest::HTTPRequest& request) {
  auto call = sdk::requests::NewCommonRequest();
  for (auto& injector : warpRequest(request)) {
    KUBE_TRY_STATUS(injector->ApplyToRequest(*call));
  }
  auto reply = proxy_->ProcessCommonRequest(*call);
  if (!reply) return kube::Fail(kube::Error::Make<APIError>(reply.error()));
  kube::rest::HTTPResponse response;
  for (auto& injector : wrapResponse(request, *reply)) {
    KUBE_TRY_STATUS(injector->ApplyToResponse(response));
  }
  return response;
}

std::shared_ptr<kube::rest::RoundTripper> NewTransport(
    std::shared_ptr<kube::rest::RoundTripper> delegate, std::shared_ptr<APIClient> proxy) {
  return std::make_shared<Transport>(std::move(delegate), std::move(proxy));
}

}  // namespace tavor::proxy
