#include "internal/cmd/proxy/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/proxy/streams.h"
#include "kube/rest/transport.h"
#include "kube/util/log.h"

namespace tavor::cmd::proxy {
namespace {

constexpr const char* kProxyLong = R"(
		Creates a proxy server or application-level gateway between localhost and the Kubernetes API server. All incoming data enters through one port and gets forwarded to the Kubernetes API server through the Tavor API, signed with your access key, so that any Kubernetes client can reach Tavor without credentials of its own.)";

constexpr const char* kProxyExample = R"(
		# To proxy all of the Kubernetes API and nothing else
		%s proxy --api-prefix=/

		# To proxy the entire Kubernetes API at a different root
		# You can get pods info with 'curl localhost:8001/custom/api/v1/pods'
		%s proxy --api-prefix=/custom/

		# Run a proxy to the Kubernetes API server on an arbitrary local port
		# The chosen port for the server will be output to stdout
		%s proxy --port=0

		# Run a proxy and point the stock kubectl at it
		%s proxy --write-kubeconfig=tavor.kubeconfig
		# then, in another shell: KUBECONFIG=tavor.kubeconfig kubectl get pods)";

// The tunnel of a proxy that serves for hours. The Cloud API client of one REST configuration
// gives up on a server that did not answer its first call, which suits a command of a few
// requests; here, after a request that failed in transport, the next one gets a new REST
// configuration (a new client and connection), so a network outage ends when the network is
// back.
class RenewingTransport : public kube::rest::RoundTripper {
 public:
  explicit RenewingTransport(std::shared_ptr<kube::cmdutil::ClientConfigLoader> loader)
      : loader_(std::move(loader)) {}

  kube::Result<kube::rest::HTTPResponse> RoundTrip(
      const kube::rest::HTTPRequest& request) override {
    auto rt = KUBE_TRY(current());
    auto resp = rt->RoundTrip(request);
    if (!resp) {
      std::lock_guard lock(mutex_);
      if (rt_ == rt) rt_.reset();
    }
    return resp;
  }

 private:
  kube::Result<std::shared_ptr<kube::rest::RoundTripper>> current() {
    std::lock_guard lock(mutex_);
    if (!rt_) {
      auto config = KUBE_TRY(loader_->ClientConfig());
      std::shared_ptr<kube::rest::RoundTripper> base = config.transport;
      if (!base) base = std::make_shared<kube::rest::NoNetworkRoundTripper>();
      if (config.wrap_transport) {
        if (auto wrapped = config.wrap_transport(base)) base = std::move(wrapped);
      }
      // Requests are logged for -v as the program's own are, with secrets masked. Retries on
      // 429 and 5xx are left to the clients, which would otherwise multiply them.
      rt_ = std::make_shared<kube::rest::DebuggingRoundTripper>(std::move(base));
    }
    return rt_;
  }

  std::shared_ptr<kube::cmdutil::ClientConfigLoader> loader_;
  std::mutex mutex_;
  std::shared_ptr<kube::rest::RoundTripper> rt_;
};

// The server a SIGINT or SIGTERM shuts down.
std::atomic<kube::proxy::Server*> signalled_server{nullptr};

void onTerminationSignal(int) {
  if (auto* server = signalled_server.load()) server->Shutdown();
}

// Installs the termination handlers for the life of one Serve.
class TerminationSignals {
 public:
  explicit TerminationSignals(kube::proxy::Server& server) {
    signalled_server.store(&server);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~TerminationSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    signalled_server.store(nullptr);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

kube::Status writePrivateFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return kube::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  // An existing file keeps its mode through O_TRUNC; the file says where the user's keys can
  // be used, so it is made private whatever it was.
  ::fchmod(fd, 0600);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return kube::Fail(fmt::format("write {}: {}", path, std::strerror(e)));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return kube::Fail(fmt::format("close {}: {}", path, std::strerror(errno)));
  return {};
}

// A YAML double-quoted scalar.
std::string yamlQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool IsLoopback(std::string_view address) {
  std::string a(address);
  if (a == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, a.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ClientURL(std::string_view address, int port, std::string_view api_prefix) {
  std::string host(address);
  // A proxy on every interface is reached on this host through loopback.
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::" || host == "[::]") host = "::1";
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  std::string url = fmt::format("http://{}:{}", host, port);
  // Only a prefix the proxy strips lies in front of the API's own paths.
  if (!api_prefix.starts_with("/api")) {
    std::string_view prefix = api_prefix;
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    url += prefix;
  }
  return url;
}

std::string KubeconfigFor(std::string_view server, std::string_view ns) {
  std::string context = "    cluster: tavor-proxy\n";
  if (!ns.empty()) context += "    namespace: " + yamlQuote(ns) + "\n";
  context += "    user: tavor-proxy\n";
  return fmt::format(
      "apiVersion: v1\n"
      "kind: Config\n"
      "clusters:\n"
      "- cluster:\n"
      "    server: {}\n"
      "  name: tavor-proxy\n"
      "contexts:\n"
      "- context:\n"
      "{}"
      "  name: tavor-proxy\n"
      "current-context: tavor-proxy\n"
      "preferences: {{}}\n"
      "users:\n"
      "- name: tavor-proxy\n"
      "  user: {{}}\n",
      yamlQuote(server), context);
}

kube::Status ProxyOptions::Complete(kube::cmdutil::Factory& f, cli::Command& cmd) {
  acceptHostsSet_ = cmd.Flags().Changed("accept-hosts");
  if (!APIPrefix.ends_with('/')) APIPrefix += '/';
  auto loader = f.ToRawKubeConfigLoader();
  auto config = KUBE_TRY(loader->ClientConfig());
  auto base = KUBE_TRY(kube::rest::DefaultServerURL(config));
  server_.scheme = base.scheme;
  server_.host = base.host;
  auto ns = KUBE_TRY(loader->Namespace());
  if (ns.explicitly_set) namespace_ = ns.name;
  upstream_ = std::make_shared<RenewingTransport>(std::move(loader));
  clock_ = f.Clock();
  filter_ = KUBE_TRY(kube::proxy::Filter::New(AcceptHosts, RejectPaths));
  return {};
}

kube::Status ProxyOptions::Validate() const {
  if (Port != kDefaultPort && !UnixSocket.empty()) {
    return kube::Fail("cannot set --unix-socket and --port at the same time");
  }
  if (!UnixSocket.empty() && !WriteKubeconfig.empty()) {
    return kube::Fail(
        "cannot set --unix-socket and --write-kubeconfig at the same time: a kubeconfig names "
        "an HTTP address");
  }
  // Anyone who reaches a proxy acts with the user's keys; serving beyond this host is a choice
  // the user must make twice.
  if (UnixSocket.empty() && !IsLoopback(Address) && !acceptHostsSet_) {
    return kube::Fail(
        fmt::format("--address={} serves beyond this host: give --accept-hosts with the host names "
                    "clients use to reach it",
                    Address));
  }
  return {};
}

kube::Status ProxyOptions::RunProxy() {
  auto listener = UnixSocket.empty() ? KUBE_TRY(kube::proxy::Listener::TCP(Address, Port))
                                     : KUBE_TRY(kube::proxy::Listener::Unix(UnixSocket));
  if (UnixSocket.empty() && !IsLoopback(Address)) {
    IOStreams.err << fmt::format(
        "Warning: the proxy serves on {}: anyone who can reach it acts on Tavor with your "
        "access key\n",
        listener.Address());
  }
  if (!WriteKubeconfig.empty()) {
    std::string url = ClientURL(Address, listener.Port(), APIPrefix);
    KUBE_TRY_STATUS(writePrivateFile(WriteKubeconfig, KubeconfigFor(url, namespace_)));
  }

  kube::proxy::ServerOptions options;
  options.api_prefix = APIPrefix;
  options.filter = *filter_;
  options.keepalive = std::chrono::seconds(static_cast<long>(Keepalive.Seconds()));
  // The tunnel answers a watch only when it ends: watches are chains of short calls instead,
  // streamed to the client event by event.
  options.stream = kube::proxy::NewStreamFunc(upstream_, server_, clock_);
  const std::string& name = help::CommandName();
  options.upgrade_message = fmt::format(
      "exec, attach and port-forward cannot pass through {0} proxy, which forwards single "
      "requests: use '{0} exec' to open a shell in a container",
      name);
  kube::proxy::Server server(upstream_, server_, std::move(options));
  IOStreams.out << "Starting to serve on " << listener.Address() << std::endl;
  TerminationSignals signals(server);
  return server.Serve(listener);
}

std::unique_ptr<cli::Command> NewCmdProxy(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams) {
  auto o = std::make_shared<ProxyOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "proxy [--port=PORT] [--api-prefix=prefix]";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Run a proxy to the Kubernetes API server";
  cmd->long_text = help::LongDesc(kProxyLong);
  cmd->example = help::Examples(help::Wrapper(kProxyExample, 4));
  cmd->run = [o, factory](cli::Command& c, const cli::Args&) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, c))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->RunProxy());
  };
  auto& flags = cmd->Flags();
  flags.StringVar(&o->AcceptHosts, "accept-hosts", std::string(kube::proxy::kDefaultAcceptHosts),
                  "Regular expression for hosts that the proxy should accept.");
  flags.StringVar(&o->Address, "address", "127.0.0.1", "The IP address on which to serve on.");
  flags.StringVar(&o->APIPrefix, "api-prefix", "/", "Prefix to serve the proxied API under.");
  flags.DurationVar(&o->Keepalive, "keepalive", kube::Duration(),
                    "keepalive specifies the keep-alive period for an active network connection. "
                    "Set to 0 to disable keepalive.");
  flags.IntVarP(&o->Port, "port", "p", kDefaultPort,
                "The port on which to run the proxy. Set to 0 to pick a random port.");
  flags.StringVar(&o->RejectPaths, "reject-paths", std::string(kube::proxy::kDefaultRejectPaths),
                  "Regular expression for paths that the proxy should reject.");
  flags.StringVarP(&o->UnixSocket, "unix-socket", "u", "",
                   "Unix socket on which to run the proxy.");
  flags.StringVar(&o->WriteKubeconfig, "write-kubeconfig", "",
                  "Write a kubeconfig file (mode 0600, without credentials) that points at the "
                  "proxy, so that other Kubernetes clients use it: KUBECONFIG=FILE kubectl get "
                  "pods.");
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::proxy
