#include "internal/cmd/util/factory.h"

#include "internal/cmd/util/toolkit_factory.h"

namespace tavor::cmd::util {

std::shared_ptr<Factory> NewOrbisCloudFactory(std::shared_ptr<options::Config> config) {
  return std::make_shared<Factory>(std::move(config));
}

// The toolkit factory keeps one REST configuration for the run, so a command's requests share
// one Cloud API client and connection.
kube::Result<std::shared_ptr<kube::cmdutil::Factory>> Factory::NewCmdFactory() {
  return NewToolkitFactory(config_);
}

}  // namespace tavor::cmd::util
