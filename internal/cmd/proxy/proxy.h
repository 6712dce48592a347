#pragma once
// The `proxy` command: a local HTTP endpoint that forwards the Kubernetes API through the API
// tunnel, so that any Kubernetes client (the stock kubectl, client libraries, scripts) reaches
// Tavor without credentials of its own. Flags and texts follow kubectl's proxy; --write-kubeconfig
// also writes a kubeconfig file that points at the endpoint.
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/proxy/filter.h"
#include "kube/proxy/server.h"
#include "kube/rest/http.h"
#include "kube/util/clock.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::proxy {

inline constexpr int kDefaultPort = 8001;

struct ProxyOptions {
  int Port = kDefaultPort;
  std::string Address = "127.0.0.1";
  std::string UnixSocket;
  std::string AcceptHosts{kube::proxy::kDefaultAcceptHosts};
  std::string RejectPaths{kube::proxy::kDefaultRejectPaths};
  std::string APIPrefix = "/";
  kube::Duration Keepalive;
  std::string WriteKubeconfig;

  kube::IOStreams IOStreams;

  explicit ProxyOptions(kube::IOStreams streams) : IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, cli::Command& cmd);
  kube::Status Validate() const;
  kube::Status RunProxy();

 private:
  bool acceptHostsSet_ = false;
  std::optional<kube::proxy::Filter> filter_;
  std::shared_ptr<kube::rest::RoundTripper> upstream_;
  kube::rest::URL server_;
  std::shared_ptr<kube::Clock> clock_;
  std::string namespace_;  // written into the kubeconfig when -n was given
};

// Whether `address` names this host's loopback interface only.
bool IsLoopback(std::string_view address);

// The kubeconfig text of a proxy reachable at `server` ("http://127.0.0.1:8001"): one cluster,
// one context (with `ns` when not empty) and a user without credentials.
std::string KubeconfigFor(std::string_view server, std::string_view ns);

// The URL clients use to reach a proxy listening on `address`:`port` under `api_prefix`.
std::string ClientURL(std::string_view address, int port, std::string_view api_prefix);

std::unique_ptr<cli::Command> NewCmdProxy(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams);

}  // namespace tavor::cmd::proxy
