#pragma once
// The toolkit factory: the one object of a run that owns the clients commands use (one REST
// configuration, one REST client and transport, one discovery client, one REST mapper) and
// hands out namespace, OpenAPI schema, resource builders and the clock. Commands never build
// HTTP requests or clients by hand.
//
// The program supplies only how to reach its server, as a RESTClientGetter (the connection
// settings: a configuration loader and a discovery client over a REST configuration); tests
// supply a fake one (kube/cmdtesting). A program wires it once:
//   auto f = kube::cmdutil::NewFactory(my_connection_config);   // a RESTClientGetter
// and a command then does:
//   auto [ns, explicit_ns] = KUBE_TRY(f->ToRawKubeConfigLoader()->Namespace());
//   auto mapping = KUBE_TRY(KUBE_TRY(f->ToRESTMapper())->MappingFor("deploy"));
//   auto client = KUBE_TRY(f->ClientForMapping(mapping)).Namespace(ns);
//   auto obj = KUBE_TRY(client.Get("web"));
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kube/discovery/discovery.h"
#include "kube/discovery/openapi.h"
#include "kube/meta/restmapper.h"
#include "kube/rest/client.h"
#include "kube/rest/config.h"
#include "kube/rest/dynamic.h"
#include "kube/rest/warnings.h"
#include "kube/util/clock.h"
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

// How a program reaches its server. Each call builds anew (nothing is memoised here); errors
// (missing credentials, ...) are returned unchanged to the command. The factory asks for the
// loader once and builds its discovery client over its own REST configuration, so that one
// run's requests share one transport.
class RESTClientGetter {
 public:
  virtual ~RESTClientGetter() = default;
  virtual std::shared_ptr<ClientConfigLoader> ToRawKubeConfigLoader() = 0;
  // The discovery client (with whatever caches the program keeps) over `config`.
  virtual Result<std::shared_ptr<discovery::DiscoveryInterface>> DiscoveryClientFor(
      rest::Config config) = 0;

  // A new REST configuration: the loader's client configuration.
  Result<rest::Config> ToRESTConfig() { return ToRawKubeConfigLoader()->ClientConfig(); }
  // A new discovery client over a new REST configuration.
  Result<std::shared_ptr<discovery::DiscoveryInterface>> ToDiscoveryClient() {
    auto config = KUBE_TRY(ToRESTConfig());
    return DiscoveryClientFor(std::move(config));
  }
  // A new REST mapper over a new discovery client.
  Result<std::shared_ptr<meta::RESTMapper>> ToRESTMapper() {
    auto discovery = KUBE_TRY(ToDiscoveryClient());
    return NewRESTMapper(std::move(discovery));
  }

  // The deferred discovery mapper with short-name expansion over `discovery`; its warnings go
  // to the process's warning handler.
  static std::shared_ptr<meta::RESTMapper> NewRESTMapper(
      std::shared_ptr<discovery::DiscoveryInterface> discovery) {
    return std::make_shared<meta::DiscoveryRESTMapper>(
        std::move(discovery),
        [](std::string_view text) { rest::DefaultWarningHandler()->HandleClientWarning(text); });
  }
};

class Factory;
// Defined with the resource builder (kube/resource); declared here so the factory can hand
// builders out without this header depending on the builder's.
std::shared_ptr<resource::Builder> NewBuilder(Factory& factory);

// What commands use; one per run. Everything is made on first use (after flag parsing, since
// the getter reads the flags) and kept: the loader, the REST configuration, the REST client
// and transport, discovery (read at most once per run) and the mapper built over it. Failures
// are not kept: the next call tries again and reports the same error. Thread-safe.
class Factory {
 public:
  explicit Factory(std::shared_ptr<RESTClientGetter> getter,
                   std::shared_ptr<kube::Clock> clock = kube::RealClock())
      : getter_(std::move(getter)), clock_(std::move(clock)) {}

  std::shared_ptr<ClientConfigLoader> ToRawKubeConfigLoader() {
    std::lock_guard lock(mutex_);
    return loaderLocked();
  }

  // The REST configuration of the run.
  Result<rest::Config> ToRESTConfig() {
    std::lock_guard lock(mutex_);
    return restConfigLocked();
  }

  Result<std::shared_ptr<discovery::DiscoveryInterface>> ToDiscoveryClient() {
    std::lock_guard lock(mutex_);
    return discoveryLocked();
  }

  Result<std::shared_ptr<meta::RESTMapper>> ToRESTMapper() {
    std::lock_guard lock(mutex_);
    if (!mapper_) {
      auto discovery = KUBE_TRY(discoveryLocked());
      mapper_ = RESTClientGetter::NewRESTMapper(std::move(discovery));
    }
    return mapper_;
  }

  // An unversioned REST client (requests name their group version).
  Result<std::shared_ptr<rest::RESTClient>> RESTClient() {
    std::lock_guard lock(mutex_);
    if (!client_) {
      auto config = KUBE_TRY(restConfigLocked());
      client_ = KUBE_TRY(rest::RESTClient::New(config));
    }
    return client_;
  }

  Result<std::shared_ptr<rest::DynamicClient>> DynamicClient() {
    auto client = KUBE_TRY(RESTClient());
    return std::make_shared<rest::DynamicClient>(std::move(client));
  }

  // A resource client for the mapping, not bound to a namespace yet (.Namespace(ns)).
  Result<rest::ResourceClient> ClientForMapping(const meta::RESTMapping& mapping) {
    auto client = KUBE_TRY(RESTClient());
    return rest::ResourceClient(std::move(client), mapping.resource, "");
  }

  // The server's OpenAPI v2 document (from the discovery cache when young enough).
  Result<std::shared_ptr<const discovery::OpenAPIDocument>> OpenAPISchema() {
    auto disco = KUBE_TRY(ToDiscoveryClient());
    return disco->OpenAPISchema();
  }

  // A new resource builder over this factory.
  std::shared_ptr<resource::Builder> NewBuilder() { return cmdutil::NewBuilder(*this); }

  // The time source for retries, waits, back-off and ages: the wall clock, or a fake one in
  // tests.
  const std::shared_ptr<kube::Clock>& Clock() const { return clock_; }

 private:
  std::shared_ptr<ClientConfigLoader> loaderLocked() {
    if (!loader_) loader_ = getter_->ToRawKubeConfigLoader();
    return loader_;
  }
  Result<rest::Config> restConfigLocked() {
    if (!rest_) rest_ = KUBE_TRY(loaderLocked()->ClientConfig());
    return *rest_;
  }
  Result<std::shared_ptr<discovery::DiscoveryInterface>> discoveryLocked() {
    if (!discovery_) {
      auto config = KUBE_TRY(restConfigLocked());
      discovery_ = KUBE_TRY(getter_->DiscoveryClientFor(std::move(config)));
    }
    return discovery_;
  }

  std::shared_ptr<RESTClientGetter> getter_;
  std::shared_ptr<kube::Clock> clock_;
  std::mutex mutex_;
  std::shared_ptr<ClientConfigLoader> loader_;
  std::optional<rest::Config> rest_;
  std::shared_ptr<discovery::DiscoveryInterface> discovery_;
  std::shared_ptr<meta::RESTMapper> mapper_;
  std::shared_ptr<rest::RESTClient> client_;
};

inline std::shared_ptr<Factory> NewFactory(std::shared_ptr<RESTClientGetter> getter,
                                           std::shared_ptr<kube::Clock> clock = kube::RealClock()) {
  return std::make_shared<Factory>(std::move(getter), std::move(clock));
}

}  // namespace kube::cmdutil
