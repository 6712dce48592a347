/*
 * Collects settings through chained setters, checks and completes them in Build, and freezes a
 * copy in an immutable ClientConfig, from which the cluster list, REST configuration and namespace
 * are derived. The loader operations go through getConfig, which returns the configuration already
 * built or builds it on first use. Settings therefore have to be in place before the first such
 * operation: a setter called later changes the builder's options but not the configuration already
 * made.
 */
#include "pkg/config/client.h"

#include "pkg/config/transport.h"
#include "pkg/proxy/transport.h"
#include "sdk/auth/credentials/credentials.h"
#include "sdk/client.h"
#include "sdk/config.h"

namespace tavor::config {

const kube::Error AccessKeyOrSecretIsEmptyError =
    kube::Error::New("access key or access secret is empty");
const kube::Error RegionNotFoundError = kube::Error::New("region not found");

// Region "r1" with the API domain "localhost:9443" gives "tavor.r1.localhost:9443". An empty
// region would leave two adjacent dots, so Build checks the region before calling this.
std::string genTAVORClusterServerAddress(const std::string& region) {
  return "tavor." + region + "." + sdk::ApiDomain();
}

kube::cmdutil::RawConfig ClientConfig::RawConfig() const {
  kube::cmdutil::RawConfig raw;
  raw.kind = "Config";
  raw.api_version = "v1";
  // RESTConfig looks the server up under the same ClusterName key; with a different key, its
  // operator[] would quietly insert an entry with an empty server.
  raw.clusters[options_.ClusterName] = {options_.ClusterServer, /*insecure_skip_tls_verify=*/false};
  // The context carries the region id as its namespace; the namespace a command uses comes
  // from Namespace(), never from here.
  raw.contexts[options_.CurrentContext] = {options_.ClusterName, options_.CurrentContext,
                                           options_.Region};
  // current_context is left empty even though a context is present.
  return raw;
}

kube::Result<kube::rest::Config> ClientConfig::RESTConfig() const {
  auto settings = sdk::NewConfig();
  settings->WithTimeout(kRequestTimeout);
  std::shared_ptr<const sdk::auth::credentials::Credential> credential;
  // The presence of a token alone selects the credential kind; Build does not check the token.
  if (!options_.StsToken.empty()) {
    credential = std::make_shared<sdk::auth::credentials::StsTokenCredential>(
        options_.AccessKeyId, options_.AccessKeySecret, options_.StsToken);
  } else {
    credential = std::make_shared<sdk::auth::credentials::AccessKeyCredential>(
        options_.AccessKeyId, options_.AccessKeySecret);
  }
  auto client = sdk::NewClientWithOptions(options_.Region, settings, credential);
  // The SDK's error is wrapped as proxy::APIError, so callers of the toolkit do not meet the SDK's
  // own error type.
  if (!client) return kube::Fail(kube::Error::Make<proxy::APIError>(client.error()));

  auto raw = RawConfig();
  kube::rest::Config rest;
  rest.host = raw.clusters[options_.ClusterName].server;
  rest.timeout = kRequestTimeout;
  rest.wrap_transport = NewTransportWrapper(std::make_shared<SDKAPIClient>(*client));
  return rest;
}

kube::cmdutil::NamespaceInfo ClientConfig::Namespace() const {
  // The flag records that a namespace was given, not that it differs: an explicit "default" yields
  // {"default", true}.
  if (!options_.DefaultNamespace.empty()) return {options_.DefaultNamespace, true};
  return {"default", false};
}

// Each setter locks for its own assignment only, so a chain of them is not one atomic update.
ClientConfigBuilder& ClientConfigBuilder::WithRegion(std::string v) {
  std::lock_guard guard(lock_);
  options_.Region = std::move(v);
  return *this;
}
ClientConfigBuilder& ClientConfigBuilder::WithNamespace(std::string v) {
  std::lock_guard guard(lock_);
  options_.DefaultNamespace = std::move(v);
  return *this;
}
ClientConfigBuilder& ClientConfigBuilder::WithAccessKeyId(std::string v) {
  std::lock_guard guard(lock_);
  options_.AccessKeyId = std::move(v);
  return *this;
}
ClientConfigBuilder& ClientConfigBuilder::WithAccessKeySecret(std::string v) {
  std::lock_guard guard(lock_);
  options_.AccessKeySecret = std::move(v);
  return *this;
}
ClientConfigBuilder& ClientConfigBuilder::WithStsToken(std::string v) {
  std::lock_guard guard(lock_);
  options_.StsToken = std::move(v);
  return *this;
}
ClientConfigBuilder& ClientConfigBuilder::WithClusterServer(std::string v) {
  std::lock_guard guard(lock_);
  options_.ClusterServer = std::move(v);
  return *this;
}

ClientConfigOption ClientConfigBuilder::Options() const {
  std::lock_guard guard(lock_);
  return options_;
}

// Holds lock_ from the checks to the assignment, so no setter can slip in between. A direct call
// makes a new configuration each time; holders of an earlier one keep theirs.
kube::Result<std::shared_ptr<const ClientConfig>> ClientConfigBuilder::Build() {
  std::lock_guard guard(lock_);
  if (options_.AccessKeyId.empty() || options_.AccessKeySecret.empty()) {
    return kube::Fail(AccessKeyOrSecretIsEmptyError);
  }
  if (options_.Region.empty()) return kube::Fail(RegionNotFoundError);
  if (options_.ClusterServer.empty())
    options_.ClusterServer = genTAVORClusterServerAddress(options_.Region);
  if (options_.CurrentContext.empty()) options_.CurrentContext = kDefaultContext;
  if (options_.ClusterName.empty()) options_.ClusterName = kDefaultClusterName;
  // The config:: prefix is needed because, inside the builder, plain ClientConfig names the member
  // function.
  config_ = std::make_shared<const config::ClientConfig>(options_);
  return config_;
}

kube::Result<std::shared_ptr<const ClientConfig>> ClientConfigBuilder::getConfig() {
  // Callers queue here so that concurrent first uses build once; a failed build leaves the
  // configuration unset and the next caller tries again.
  std::lock_guard building(build_lock_);
  {
    // The inner scope releases lock_ before Build takes it again; std::mutex is not recursive, so
    // holding it across the call would deadlock.
    std::lock_guard guard(lock_);
    if (config_) return config_;
  }
  return Build();
}

kube::Result<kube::cmdutil::RawConfig> ClientConfigBuilder::RawConfig() {
  auto built = getConfig();
  if (!built) return kube::Fail(built.error());
  return (*built)->RawConfig();
}

kube::Result<kube::rest::Config> ClientConfigBuilder::ClientConfig() {
  auto built = KUBE_TRY(getConfig());
  return built->RESTConfig();
}

kube::Result<kube::cmdutil::NamespaceInfo> ClientConfigBuilder::Namespace() {
  auto built = KUBE_TRY(getConfig());
  return built->Namespace();
}

std::shared_ptr<ClientConfigBuilder> NewClientConfigBuilder() {
  return std::make_shared<ClientConfigBuilder>();
}

}  // namespace tavor::config
