#pragma once
// The toolkit factory: the one object through which commands obtain everything derived from
// the connection settings (REST configuration, discovery, REST mapper, namespace, clients,
// OpenAPI schema, resource builders). Commands never build HTTP requests or clients by hand.
//
// Two layers:
//   RESTClientGetter  - the four primitives the program supplies (the connection Config):
//                       REST configuration, discovery client, REST mapper, config loader.
//   Factory           - what commands use; FactoryFromGetter derives all of it from a getter.
//
// A program wires it once:
//   auto getter = std::make_shared<MyConnectionConfig>(...);   // implements RESTClientGetter
//   std::shared_ptr<kube::cmdutil::Factory> f = kube::cmdutil::NewFactory(getter);
// and a command then does:
//   auto [ns, explicit_ns] = KUBE_TRY(f->ToRawKubeConfigLoader()->Namespace());
//   auto mapping = KUBE_TRY(KUBE_TRY(f->ToRESTMapper())->MappingFor("deploy"));
//   auto client = KUBE_TRY(f->ClientForMapping(mapping)).Namespace(ns);
//   auto obj = KUBE_TRY(client.Get("web"));
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kube/discovery/discovery.h"
#include "kube/discovery/openapi.h"
#include "kube/meta/restmapper.h"
#include "kube/rest/client.h"
#include "kube/rest/config.h"
#include "kube/rest/dynamic.h"
#include "kube/util/error.h"

namespace kube::resource {
class Builder;
}

namespace kube::cmdutil {

// The in-memory client configuration (clusters and contexts), as a kubeconfig would hold it.
struct RawConfig {
  struct Cluster {
    std::string server;
    bool insecure_skip_tls_verify = false;
  };
  struct Context {
    std::string cluster;
    std::string user;  // auth-info name
    std::string ns;    // "namespace"
  };
  std::string kind = "Config";
  std::string api_version = "v1";
  std::map<std::string, Cluster> clusters;
  std::map<std::string, Context> contexts;
  std::string current_context;
};

// The namespace of a command and whether the user chose it (-n): an explicit namespace is
// enforced against the namespaces written in manifests.
struct NamespaceInfo {
  std::string name;
  bool explicitly_set = false;
};

// The client-configuration loader (kubectl's "raw kube config loader").
class ClientConfigLoader {
 public:
  virtual ~ClientConfigLoader() = default;
  virtual Result<cmdutil::RawConfig> RawConfig() = 0;
  // The REST configuration of the current context.
  virtual Result<rest::Config> ClientConfig() = 0;
  virtual Result<NamespaceInfo> Namespace() = 0;
  // Where the configuration is persisted; null when it lives only in memory.
  virtual const void* ConfigAccess() const { return nullptr; }
};

// The primitives a program supplies. Each call may build a new object (nothing is required to
// be memoised); errors (missing credentials, ...) are returned unchanged to the command.
class RESTClientGetter {
 public:
  virtual ~RESTClientGetter() = default;
  virtual Result<rest::Config> ToRESTConfig() = 0;
  virtual Result<std::shared_ptr<discovery::DiscoveryInterface>> ToDiscoveryClient() = 0;
  virtual Result<std::shared_ptr<meta::RESTMapper>> ToRESTMapper() = 0;
  virtual std::shared_ptr<ClientConfigLoader> ToRawKubeConfigLoader() = 0;
};

// What commands use.
class Factory : public RESTClientGetter {
 public:
  // An unversioned REST client (requests name their group version).
  virtual Result<std::shared_ptr<rest::RESTClient>> RESTClient() = 0;
  virtual Result<std::shared_ptr<rest::DynamicClient>> DynamicClient() = 0;
  // A REST client for the mapping's group version (shares the factory's transport).
  virtual Result<std::shared_ptr<rest::RESTClient>> RESTClientForMapping(
      const meta::RESTMapping& mapping) = 0;
  // A resource client for the mapping, not bound to a namespace yet (.Namespace(ns)).
  virtual Result<rest::ResourceClient> ClientForMapping(const meta::RESTMapping& mapping) = 0;
  // The server's OpenAPI v2 document (from the discovery cache when young enough).
  virtual Result<std::shared_ptr<const discovery::OpenAPIDocument>> OpenAPISchema() = 0;
  // A new resource builder over this factory.
  virtual std::shared_ptr<resource::Builder> NewBuilder() = 0;
};

// Defined with the resource builder (kube/resource); declared here so the factory can hand
// builders out without this header depending on the builder's.
std::shared_ptr<resource::Builder> NewBuilder(Factory& factory);

// The Factory over a program's getter. Within one factory, clients share one REST
// configuration and transport, made at the first request for a client; discovery and the
// mapper are asked of the getter once and kept, so one command reads discovery at most once.
class FactoryFromGetter : public Factory, public std::enable_shared_from_this<FactoryFromGetter> {
 public:
  explicit FactoryFromGetter(std::shared_ptr<RESTClientGetter> getter)
      : getter_(std::move(getter)) {}

  Result<rest::Config> ToRESTConfig() override { return getter_->ToRESTConfig(); }
  std::shared_ptr<ClientConfigLoader> ToRawKubeConfigLoader() override {
    return getter_->ToRawKubeConfigLoader();
  }

  Result<std::shared_ptr<discovery::DiscoveryInterface>> ToDiscoveryClient() override {
    std::lock_guard lock(mutex_);
    if (!discovery_) discovery_ = KUBE_TRY(getter_->ToDiscoveryClient());
    return discovery_;
  }

  Result<std::shared_ptr<meta::RESTMapper>> ToRESTMapper() override {
    std::lock_guard lock(mutex_);
    if (!mapper_) mapper_ = KUBE_TRY(getter_->ToRESTMapper());
    return mapper_;
  }

  Result<std::shared_ptr<rest::RESTClient>> RESTClient() override {
    std::lock_guard lock(mutex_);
    if (!client_) {
      auto config = KUBE_TRY(getter_->ToRESTConfig());
      client_ = KUBE_TRY(rest::RESTClient::New(config));
    }
    return client_;
  }

  Result<std::shared_ptr<rest::DynamicClient>> DynamicClient() override {
    auto client = KUBE_TRY(RESTClient());
    return std::make_shared<rest::DynamicClient>(std::move(client));
  }

  Result<std::shared_ptr<rest::RESTClient>> RESTClientForMapping(
      const meta::RESTMapping&) override {
    // The REST client is unversioned: every request carries the mapping's group version.
    return RESTClient();
  }

  Result<rest::ResourceClient> ClientForMapping(const meta::RESTMapping& mapping) override {
    auto client = KUBE_TRY(RESTClient());
    return rest::ResourceClient(std::move(client), mapping.resource, "");
  }

  Result<std::shared_ptr<const discovery::OpenAPIDocument>> OpenAPISchema() override {
    auto disco = KUBE_TRY(ToDiscoveryClient());
    return disco->OpenAPISchema();
  }

  std::shared_ptr<resource::Builder> NewBuilder() override { return cmdutil::NewBuilder(*this); }

 private:
  std::shared_ptr<RESTClientGetter> getter_;
  std::mutex mutex_;
  std::shared_ptr<discovery::DiscoveryInterface> discovery_;
  std::shared_ptr<meta::RESTMapper> mapper_;
  std::shared_ptr<rest::RESTClient> client_;
};

inline std::shared_ptr<Factory> NewFactory(std::shared_ptr<RESTClientGetter> getter) {
  return std::make_shared<FactoryFromGetter>(std::move(getter));
}

}  // namespace kube::cmdutil
