#pragma once
// The toolkit factory of one run: the Kubernetes toolkit's Factory over the connection
// settings. Within it, every client shares one REST configuration, so all tunnelled requests
// of a command go through one Cloud API client and its one kept-alive connection; discovery is
// read once and the REST mapper is built over that same discovery client.
#include <memory>
#include <mutex>
#include <optional>

#include "kube/cmdutil/factory.h"
#include "pkg/options/config_flags.h"
#include "pkg/options/rest_getter.h"

namespace tavor::cmd::util {

// The connection settings' REST client getter, with the REST configuration, discovery client
// and mapper kept after their first successful build. Failures are not kept: the next call
// tries again (and reports the same configuration error).
class SharedRESTClientGetter : public kube::cmdutil::RESTClientGetter {
 public:
  explicit SharedRESTClientGetter(std::shared_ptr<const options::Config> config)
      : base_(std::move(config)) {}

  kube::Result<kube::rest::Config> ToRESTConfig() override;
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> ToDiscoveryClient() override;
  kube::Result<std::shared_ptr<kube::meta::RESTMapper>> ToRESTMapper() override;
  std::shared_ptr<kube::cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override;

 private:
  kube::Result<kube::rest::Config> restConfigLocked();
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> discoveryLocked();

  options::RESTClientGetter base_;
  std::mutex mutex_;
  std::optional<kube::rest::Config> rest_;
  std::shared_ptr<kube::discovery::DiscoveryInterface> discovery_;
  std::shared_ptr<kube::meta::RESTMapper> mapper_;
};

// The toolkit factory over `config`. Making it reads nothing; the account key, server and
// namespace are read when a command first asks for a client, after flag parsing.
std::shared_ptr<kube::cmdutil::Factory> NewToolkitFactory(
    std::shared_ptr<const options::Config> config);

}  // namespace tavor::cmd::util
