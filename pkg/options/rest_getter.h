#pragma once
// The REST client getter over the connection settings: what the Kubernetes toolkit derives
// everything else from. The REST configuration carries the tunnel (pkg/config); discovery is
// cached on disk for six hours under the cache directory, in a subdirectory named after the
// server; the REST mapper loads discovery on first use and knows short names.
//
// Each operation builds anew (a new configuration loader, REST configuration and Cloud API
// client per call); a command that wants its requests to share one client takes them from
// one factory (internal/cmd/util), which keeps one REST configuration.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "kube/cmdutil/factory.h"
#include "pkg/config/client.h"
#include "pkg/options/config_flags.h"

namespace tavor::options {

inline constexpr std::chrono::hours kDiscoveryCacheTTL{6};

// Characters a discovery cache directory name may not hold: anything but letters, digits, "_",
// "/", ".", "(" and ")".
inline constexpr std::string_view overlyCautiousIllegalFileCharacters = "[^(\\w/.)]";

// <parentDir>/<host without its first "https://" and "http://", every illegal character
// replaced by one "_">.
std::string computeDiscoverCacheDir(const std::string& parentDir, std::string host);

class RESTClientGetter : public kube::cmdutil::RESTClientGetter {
 public:
  explicit RESTClientGetter(std::shared_ptr<const Config> config) : config_(std::move(config)) {}

  // A new ClientConfigBuilder from the account key, the server and the namespace.
  std::shared_ptr<kube::cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override;
  kube::Result<kube::rest::Config> ToRESTConfig() override;
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> ToDiscoveryClient() override;
  kube::Result<std::shared_ptr<kube::meta::RESTMapper>> ToRESTMapper() override;

  // The disk-cached discovery client over a given REST configuration (burst and QPS of the
  // connection settings, cache directories from the cache directory and the host).
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> DiscoveryClientFor(
      kube::rest::Config rest) const;
  // The cache directory in force: the default one unless the settings name another.
  std::string CacheDir() const;

 private:
  std::shared_ptr<config::ClientConfigBuilder> toRawKubeConfigLoader() const;

  std::shared_ptr<const Config> config_;
};

// The deferred discovery REST mapper with short-name expansion, over `discovery`.
std::shared_ptr<kube::meta::RESTMapper> NewRESTMapper(
    std::shared_ptr<kube::discovery::DiscoveryInterface> discovery);

}  // namespace tavor::options
