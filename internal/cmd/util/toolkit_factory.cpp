/*
 * Builds the REST configuration, discovery client and mapper on first demand, each from the one
 * before, and returns the kept ones afterwards. The public methods that use them take the mutex,
 * then call the Locked helpers, which expect it held.
 */
#include "internal/cmd/util/toolkit_factory.h"

namespace tavor::cmd::util {

// The mutex is not recursive, so a Locked helper must not call a public method that takes it.
kube::Result<kube::rest::Config> SharedRESTClientGetter::restConfigLocked() {
  if (!rest_) rest_ = KUBE_TRY(base_.ToRESTConfig());
  return *rest_;
}

kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>>
SharedRESTClientGetter::discoveryLocked() {
  if (!discovery_) {
    auto rest = KUBE_TRY(restConfigLocked());
    discovery_ = KUBE_TRY(base_.DiscoveryClientFor(std::move(rest)));
  }
  return discovery_;
}

kube::Result<kube::rest::Config> SharedRESTClientGetter::ToRESTConfig() {
  std::lock_guard lock(mutex_);
  return restConfigLocked();
}

kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>>
SharedRESTClientGetter::ToDiscoveryClient() {
  std::lock_guard lock(mutex_);
  return discoveryLocked();
}

kube::Result<std::shared_ptr<kube::meta::RESTMapper>> SharedRESTClientGetter::ToRESTMapper() {
  std::lock_guard lock(mutex_);
  if (!mapper_) mapper_ = options::NewRESTMapper(KUBE_TRY(discoveryLocked()));
  return mapper_;
}

// Needs no lock, as it touches none of the kept objects.
std::shared_ptr<kube::cmdutil::ClientConfigLoader> SharedRESTClientGetter::ToRawKubeConfigLoader() {
  return base_.ToRawKubeConfigLoader();
}

std::shared_ptr<kube::cmdutil::Factory> NewToolkitFactory(
    std::shared_ptr<const options::Config> config) {
  return kube::cmdutil::NewFactory(std::make_shared<SharedRESTClientGetter>(std::move(config)));
}

}  // namespace tavor::cmd::util
