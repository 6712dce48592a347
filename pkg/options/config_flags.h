#pragma once
// The connection settings of one run: the flags every command inherits (access key, region,
// server, namespace) with their environment fallbacks, and the discovery cache location.
// Everything that talks to the service derives from this one record; deriving happens on
// demand, so building it reads nothing from disk or network.
//
// It is the toolkit's REST client getter: the configuration loader is a ClientConfigBuilder
// (pkg/config) whose REST configuration carries the tunnel; discovery is cached on disk for
// six hours under the cache directory, in a subdirectory named after the server. Each
// operation builds anew; the run's toolkit factory (kube/cmdutil/factory.h) asks once and
// keeps what it got, so a command's requests share one Cloud API client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/flag.h"
#include "kube/cmdutil/factory.h"

namespace tavor::options {

// The account key as resolved from flags, then environment.
struct AccountKey {
  std::string access_key;
  std::string access_secret;
  std::string sts_token;
  std::string region;
  bool operator==(const AccountKey&) const = default;
};

inline constexpr std::chrono::hours kDiscoveryCacheTTL{6};

// Characters a discovery cache directory name may not hold: anything but letters, digits, "_",
// "/", ".", "(" and ")".
inline constexpr std::string_view overlyCautiousIllegalFileCharacters = "[^(\\w/.)]";

// <parentDir>/<host without its first "https://" and "http://", every illegal character
// replaced by one "_">.
std::string computeDiscoverCacheDir(const std::string& parentDir, std::string host);

class Config : public kube::cmdutil::RESTClientGetter {
 public:
  // Text settings are shared so that flags bind to them; all are non-null after NewConfig.
  std::shared_ptr<std::string> cache_dir;
  std::shared_ptr<std::string> namespace_;
  std::shared_ptr<std::string> api_server;
  std::shared_ptr<std::string> access_key;
  std::shared_ptr<std::string> access_secret_key;
  std::shared_ptr<std::string> sts_token;
  std::shared_ptr<std::string> region;

  // Binds the text settings to flags of `flags` (the root's persistent flags); a setting
  // whose reference is null gets no flag.
  void AddFlags(cli::FlagSet& flags);

  Config& WithDiscoveryBurst(int64_t burst) {
    discovery_burst_ = burst;
    return *this;
  }
  Config& WithDiscoveryQPS(float qps) {
    discovery_qps_ = qps;
    return *this;
  }
  int64_t DiscoveryBurst() const { return discovery_burst_; }
  float DiscoveryQPS() const { return discovery_qps_; }

  // Resolved anew at every call: a non-empty flag wins, else the environment variable
  // (ORBISCLOUD_ACCESS_KEY, ORBISCLOUD_SECRET_KEY, ORBISCLOUD_STS_TOKEN, ORBISCLOUD_REGION).
  AccountKey GetAccountKey() const;

  // A new ClientConfigBuilder from the account key, the server and the namespace.
  std::shared_ptr<kube::cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override;
  // The disk-cached discovery client over `rest` (burst and QPS of these settings, cache
  // directories from the cache directory and the host).
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> DiscoveryClientFor(
      kube::rest::Config rest) override;
  // The cache directory in force: the default one unless the settings name another.
  std::string CacheDir() const;

 private:
  friend std::shared_ptr<Config> NewConfig();
  int64_t discovery_burst_ = 300;
  float discovery_qps_ = 0;
};

std::shared_ptr<Config> NewConfig();

// TAVORCACHEDIR when non-empty, else <home>/.tavor/cache.
std::string DefaultCacheDir();

}  // namespace tavor::options
