#include "pkg/config/url_reader.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "sdk/client.h"
#include "sdk/http/curl_transport.h"

namespace tavor::config {
namespace {

// Go's default dialer gives up connecting after 30 seconds; the exchange itself has no limit,
// as with kubectl.
constexpr std::chrono::seconds kConnectTimeout{30};

// The transport words a failure as Go's HTTP client does ("Get \"URL\": cause"); the toolkit
// adds the method and URL itself, so only the cause is passed on.
std::string Cause(const std::string& text) {
  auto open = text.find(" \"");
  auto close = open == std::string::npos ? std::string::npos : text.find("\": ", open + 2);
  return close == std::string::npos ? text : text.substr(close + 3);
}

}  // namespace

kube::resource::URLReader NewURLReader() {
  // The reader is installed at every start, but only `-f URL` uses it: the transport (and with it
  // libcurl and the TLS library's configuration) is made on the first read, so that commands that
  // never fetch a manifest do not pay for loading them.
  struct Lazy {
    std::once_flag once;
    std::shared_ptr<sdk::http::Transport> transport;
  };
  auto lazy = std::make_shared<Lazy>();
  return [lazy](const std::string& url) -> kube::Result<kube::rest::HTTPResponse> {
    std::call_once(lazy->once, [&] { lazy->transport = sdk::http::NewCurlTransport(); });
    auto& transport = lazy->transport;
    auto proxy = sdk::ProxyForURL(url);
    if (!proxy) return kube::Fail(kube::Error::New(proxy.error().Message()));
    sdk::http::Request request;
    request.url = url;
    sdk::http::Options options;
    options.connectTimeout = kConnectTimeout;
    options.proxy = *proxy;
    options.maxBodyBytes = kube::resource::kMaxURLBodyBytes;
    auto reply = transport->RoundTrip(request, options);
    if (!reply) {
      const auto* failure = reply.error().As<sdk::http::TransportError>();
      if (failure != nullptr && failure->Kind() == sdk::http::FailureKind::kBodyTooLarge) {
        return kube::Fail(kube::resource::ErrURLBodyTooLarge());
      }
      return kube::Fail(kube::Error::New(Cause(reply.error().Message())));
    }
    kube::rest::HTTPResponse resp;
    resp.status_code = reply->statusCode;
    resp.status = reply->status;
    resp.header = reply->header;
    resp.body = std::move(reply->body);
    return resp;
  };
}

}  // namespace tavor::config
