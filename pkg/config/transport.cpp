#include "pkg/config/transport.h"

namespace tavor::config {

kube::rest::TransportWrapper NewTransportWrapper(std::shared_ptr<proxy::APIClient> client) {
  return [client = std::move(client)](std::shared_ptr<kube::rest::RoundTripper> rt) {
    return proxy::NewTransport(std::move(rt), client);
  };
}

}  // namespace tavor::config
