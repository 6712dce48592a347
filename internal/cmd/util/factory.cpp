#include "internal/cmd/util/factory.h"

namespace tavor::cmd::util {

std::shared_ptr<Factory> NewOrbisCloudFactory(std::shared_ptr<options::Config> config) {
  return std::make_shared<Factory>(std::move(config));
}

// SEAM: the toolkit factory is built over the REST client getter of pkg/options
// (rest_getter.cpp), which lands separately. Until then no resource command can run, and
// asking for the factory says so instead of failing later in an unrelated place.
kube::Result<std::shared_ptr<kube::cmdutil::Factory>> Factory::NewCmdFactory() {
  return kube::Fail("the Kubernetes client factory is not available in this build");
}

}  // namespace tavor::cmd::util
