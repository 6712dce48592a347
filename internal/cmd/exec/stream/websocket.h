#pragma once
// The WebSocket client connection of the web shell (RFC 6455 over TLS), optionally through an
// HTTP proxy tunnel (CONNECT). All socket work runs on one I/O thread of the connection, so
// one thread may wait in Read while another writes.
#include <chrono>
#include <memory>
#include <string>

#include "internal/cmd/exec/stream/conn.h"
#include "kube/util/error.h"

namespace tavor::cmd::exec::stream {

struct DialOptions {
  // host or host:port (443 when absent) of the wss:// URL.
  std::string host;
  // Path and query, starting with "/".
  std::string target;
  // The Origin header of the opening handshake.
  std::string origin;
  // An http:// proxy URL to tunnel through, or empty for a direct connection.
  std::string proxy;
  // Limits the TCP connect, the proxy tunnel, the TLS handshake and the opening handshake.
  std::chrono::seconds handshake_timeout{30};
  // A connection that stays silent this long (pings unanswered) counts as lost; 0 for never.
  std::chrono::seconds idle_timeout{60};
};

kube::Result<std::shared_ptr<Conn>> DialWebSocket(const DialOptions& options);

// The parts of an http:// proxy URL ("http://user:pass@host:port", scheme optional).
struct ProxyURL {
  std::string host;
  std::string port;
  // "user:password" as written (percent-decoded), or empty.
  std::string userinfo;
};
kube::Result<ProxyURL> ParseProxyURL(const std::string& url);

// host and port of "host[:port]" (also "[v6]:port"), with `default_port` when absent.
std::pair<std::string, std::string> SplitHostPort(const std::string& hostport,
                                                  const std::string& default_port);

}  // namespace tavor::cmd::exec::stream
