#pragma once
// A local HTTP endpoint that forwards the Kubernetes API over any round tripper, as kubectl's
// proxy does over its own connection: every client request is checked (Host, path, protocol
// upgrades), mapped onto the API server's request (request.h), sent through the round tripper,
// and the answer is written back. Any Kubernetes client pointed at the endpoint then works
// without credentials of its own.
//
// Each client connection is served by a thread of its own, so a slow or stalled client holds up
// nobody else; the number of connections is bounded (beyond it a client gets 503 with a
// Retry-After and tries again), as are request sizes, so threads and memory stay bounded.
//
//   auto listener = KUBE_TRY(Listener::TCP("127.0.0.1", 8001));
//   Server server(transport, server_url, options);
//   std::cout << "Starting to serve on " << listener.Address() << "\n";
//   server.Serve(listener);          // until Shutdown(), e.g. from a signal handler
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kube/proxy/filter.h"
#include "kube/rest/http.h"
#include "kube/util/error.h"

namespace kube::proxy {

// A listening socket (TCP or Unix), closed (and a Unix socket's file removed) on destruction.
class Listener {
 public:
  // Listens on `address` (an IP address or host name) and `port`; port 0 picks a free one.
  static Result<Listener> TCP(std::string_view address, int port);
  // Listens on a new Unix socket file at `path`, made with mode 0600.
  static Result<Listener> Unix(std::string_view path);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  bool IsTCP() const { return unix_path_.empty(); }
  // "127.0.0.1:8001", "[::1]:8001", or the Unix socket's path.
  const std::string& Address() const { return address_; }
  // The port a TCP listener got (0 for a Unix socket).
  int Port() const { return port_; }

 private:
  Listener() = default;
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
  std::string unix_path_;
};

// A response written to the client piece by piece (chunked), for answers that keep coming.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Sends the status line and header; must come first.
  virtual Status Start(int code, const rest::Header& header) = 0;
  // Sends one chunk at once (empty data is ignored). Fails when the client went away.
  virtual Status Write(std::string_view data) = 0;
  // Whether the client has closed its connection (or the server is shutting down), asked by a
  // stream that waits for something to write.
  virtual bool ClientGone() = 0;
};

// Serves `request` as a stream when it is one the function serves (a watch, a followed log):
// returns false to let the request be forwarded as one exchange. Having started, it writes
// until the stream ends or a write fails; the server ends the chunked body afterwards.
using StreamFunc = std::function<bool(const rest::HTTPRequest& request, StreamWriter& out)>;

struct ServerOptions {
  // Served path prefix, ending in "/".
  std::string api_prefix = "/";
  Filter filter;
  // The message of the Status that refuses protocol upgrades (exec, attach, port-forward).
  std::string upgrade_message = "the proxy cannot carry upgraded connections";
  // TCP keep-alive period of client connections; zero leaves keep-alive off.
  std::chrono::seconds keepalive{0};
  std::size_t max_connections = 256;
  // How long a connection may wait for the next piece of a request (or the next request), and
  // how long a client may take to accept the next piece of an answer.
  std::chrono::seconds read_timeout{120};
  std::chrono::seconds write_timeout{60};
  StreamFunc stream;
};

class Server {
 public:
  // Requests go to `server` (scheme and host) through `upstream`.
  Server(std::shared_ptr<rest::RoundTripper> upstream, rest::URL server, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves connections until Shutdown(); then closes the open connections and waits
  // up to `grace` for their threads to end (a request waiting on its answer finishes first).
  Status Serve(const Listener& listener,
               std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Makes Serve return. Async-signal-safe, so a SIGINT handler may call it.
  void Shutdown();

  // Connections being served now.
  std::size_t ActiveConnections() const;

 private:
  // What connection threads share with the server; they hold it, so a thread that outlives
  // Serve's grace period still finds it.
  struct State;
  std::shared_ptr<State> state_;
  int wake_[2] = {-1, -1};
};

}  // namespace kube::proxy
