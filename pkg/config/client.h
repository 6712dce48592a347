#pragma once
// The in-memory client configuration. The program keeps no kubeconfig file: the builder
// assembles clusters, contexts and the namespace from the account key, region, server and
// namespace of the command line, checks that credentials and region are present, and hands the
// toolkit a REST configuration whose transport is the API tunnel, backed by one Cloud API client
// signed with the user's credential.
#include <memory>
#include <mutex>
#include <string>

#include "kube/cmdutil/factory.h"
#include "kube/rest/config.h"
#include "kube/util/error.h"

namespace tavor::config {

// The settings the configuration is built from, as the user gave them and as Build completes
// them.
struct ClientConfigOption {
  std::string Region;
  std::string CurrentContext;  // also the user (auth-info) name of the context
  std::string ClusterName;
  std::string DefaultNamespace;
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string StsToken;
  std::string ClusterServer;  // host, optionally with scheme and port, the tunnel calls go to
};

// Sentinels, compared by identity (Error::Is).
extern const kube::Error AccessKeyOrSecretIsEmptyError;  // "access key or access secret is empty"
extern const kube::Error RegionNotFoundError;            // "region not found"

inline constexpr const char* kDefaultContext = "tavor-user";
inline constexpr const char* kDefaultClusterName = "tavor";
// Overall time-out of a tunnelled request and of the service call carrying it.
inline constexpr std::chrono::seconds kRequestTimeout{60};

// The region's default server: "tavor.<region>.<API domain>", no scheme, no port of its own
// (the API domain setting may carry one).
std::string genTAVORClusterServerAddress(const std::string& region);

// A built configuration. Immutable.
class ClientConfig {
 public:
  explicit ClientConfig(ClientConfigOption options) : options_(std::move(options)) {}
  const ClientConfigOption& Options() const { return options_; }

  // One cluster (the server) and one context; the context's namespace is the region id.
  kube::cmdutil::RawConfig RawConfig() const;
  // The REST configuration with the tunnel installed over a new Cloud API client; fails only
  // when that client cannot be initialised.
  kube::Result<kube::rest::Config> RESTConfig() const;
  // The namespace given by the user (explicit), else "default".
  kube::cmdutil::NamespaceInfo Namespace() const;
  const void* ConfigAccess() const { return nullptr; }

 private:
  ClientConfigOption options_;
};

// Collects the settings and builds the configuration on first use. As the toolkit's
// configuration loader, every operation first builds (under a lock, at most once on success)
// so that missing credentials are reported even by commands that only ask for the namespace.
class ClientConfigBuilder : public kube::cmdutil::ClientConfigLoader {
 public:
  ClientConfigBuilder& WithRegion(std::string v);
  ClientConfigBuilder& WithNamespace(std::string v);
  ClientConfigBuilder& WithAccessKeyId(std::string v);
  ClientConfigBuilder& WithAccessKeySecret(std::string v);
  ClientConfigBuilder& WithStsToken(std::string v);
  ClientConfigBuilder& WithClusterServer(std::string v);

  // Checks credentials, then region; fills the defaults (into the builder's options too) and
  // makes the configuration.
  kube::Result<std::shared_ptr<const config::ClientConfig>> Build();

  kube::Result<kube::cmdutil::RawConfig> RawConfig() override;
  kube::Result<kube::rest::Config> ClientConfig() override;
  kube::Result<kube::cmdutil::NamespaceInfo> Namespace() override;

  ClientConfigOption Options() const;

 private:
  kube::Result<std::shared_ptr<const config::ClientConfig>> getConfig();

  std::mutex build_lock_;    // serialises the lazy build
  mutable std::mutex lock_;  // guards options_ and config_
  ClientConfigOption options_;
  std::shared_ptr<const config::ClientConfig> config_;
};

std::shared_ptr<ClientConfigBuilder> NewClientConfigBuilder();

}  // namespace tavor::config
