#pragma once
// The REST configuration: everything a client needs to reach one API server. The transport
// wrapper is the hook through which the program installs its own transport (the tunnel); the
// toolkit never opens a network connection itself.
#include <chrono>
#include <memory>
#include <string>

#include "kube/rest/http.h"
#include "kube/util/error.h"

namespace kube::rest {

struct ContentConfig {
  // Sent as Accept unless a request sets its own.
  std::string accept_content_types = "application/json";
  // Sent as Content-Type with a body unless a request sets its own.
  std::string content_type = "application/json";
};

struct Config {
  // "host", "host:port" or "scheme://host:port/prefix". Without a scheme, URLs use http (the
  // transport decides how the bytes really travel).
  std::string host;
  // Overall time-out of one request, zero for none. Carried for the transport that owns the
  // connection (the tunnel bounds each call itself); the REST client does not add it to URLs.
  std::chrono::milliseconds timeout{0};
  // Client-side rate limit: 0 means the toolkit default (50 QPS, burst 300), negative QPS none.
  float qps = 0;
  int burst = 0;
  // Empty means DefaultUserAgent().
  std::string user_agent;
  ContentConfig content;
  // Wraps the base transport; the result carries every request.
  TransportWrapper wrap_transport;
  // The base transport handed to the wrapper. Null means a transport that refuses every request,
  // which is right when the wrapper never delegates (the tunnel) and makes mistakes loud.
  std::shared_ptr<RoundTripper> transport;
};

// "tavorctl/<version> (<os>/<arch>)"-style agent used when a config sets none.
std::string DefaultUserAgent();

// The server base URL of a config: scheme, host and optional path prefix.
Result<URL> DefaultServerURL(const Config& config);

}  // namespace kube::rest
