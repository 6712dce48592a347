#include "internal/cmd/exec/stream/websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/cmd/exec/stream/websocket_reader.h"
#include "sdk/utils/utils.h"

namespace tavor::cmd::exec::stream {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// Pieces, and bytes, read ahead of the reader before reading pauses, so that a flood of remote
// output waits in the socket rather than in memory.
constexpr std::size_t kReadAhead = 64;
constexpr std::size_t kReadAheadBytes = 8 << 20;
// How long the closing handshake may take once the session is over.
constexpr std::chrono::seconds kCloseTimeout{5};

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "localhost" and its sub-domains are the loopback host (RFC 6761), also where the system
// resolver does not know them; the cloud client's HTTP library treats them the same way.
bool IsLocalhostName(const std::string& host) {
  constexpr std::string_view kSuffix = ".localhost";
  return host == "localhost" || (host.size() > kSuffix.size() && host.ends_with(kSuffix));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The TLS stream under the WebSocket. Its part in the WebSocket's closing is the TLS shutdown
// (only the asynchronous one is used),
// in which a peer that simply drops the connection without the closing alert (as many servers
// do once the close frames are exchanged) is no failure: otherwise that error would take the
// place of the reason the WebSocket closed for.
class TlsStream : public beast::ssl_stream<beast::tcp_stream> {
 public:
  using beast::ssl_stream<beast::tcp_stream>::ssl_stream;
};

template <class Handler>
void async_teardown(beast::role_type, TlsStream& stream, Handler&& handler) {
  stream.async_shutdown([handler = std::forward<Handler>(handler)](error_code ec) mutable {
    if (ec == ssl::error::stream_truncated || ec == net::error::eof) ec = {};
    std::move(handler)(ec);
  });
}

class WebSocketConn : public Conn {
 public:
  WebSocketConn() : ctx_(ssl::context::tls_client), work_(net::make_work_guard(ioc_)) {
    io_ = std::thread([this] { ioc_.run(); });
  }

  ~WebSocketConn() override {
    // Pending operations are abandoned with the I/O context: closing the socket is all the
    // peer needs to learn that we are gone.
    net::post(ioc_, [this] {
      if (ws_) {
        error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
      }
      ioc_.stop();
    });
    io_.join();
  }

  kube::Status Dial(const DialOptions& options);

  kube::Result<std::optional<std::string>> Read() override {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return !inbox_.empty() || read_ended_; });
    if (inbox_.empty()) {
      if (read_error_) return kube::Fail(*read_error_);
      return std::nullopt;
    }
    std::string message = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= message.size();
    if (read_paused_) {
      read_paused_ = false;
      net::post(ioc_, [this] { reader_->Resume(); });
    }
    return message;
  }

  kube::Status WriteText(std::string_view data) override { return Send(data, false); }
  kube::Status WriteBinary(std::string_view data) override { return Send(data, true); }

  void Close() override {
    net::post(ioc_, [this] {
      if (reader_) reader_->ClosedHere();
      if (close_started_) return;
      close_started_ = true;
      if (ws_->is_open()) {
        ws_->async_close(websocket::close_code::normal, [this](error_code) { CloseSocket(); });
      } else {
        CloseSocket();
      }
    });
  }

 private:
  using Socket = websocket::stream<TlsStream>;
  struct Outgoing {
    std::string data;
    bool binary;
    std::shared_ptr<std::promise<error_code>> done;
  };

  // Runs on the I/O thread from here on.
  void StartReading() {
    reader_.emplace(
        *ws_,
        [this](std::string piece) {
          std::lock_guard lock(mutex_);
          inbox_bytes_ += piece.size();
          inbox_.push_back(std::move(piece));
          readable_.notify_all();
          read_paused_ = inbox_.size() >= kReadAhead || inbox_bytes_ >= kReadAheadBytes;
          return !read_paused_;
        },
        [this](std::optional<kube::Error> error) {
          std::lock_guard lock(mutex_);
          read_ended_ = true;
          read_paused_ = false;
          read_error_ = std::move(error);
          readable_.notify_all();
        });
    reader_->Start();
  }

  kube::Status Send(std::string_view data, bool binary) {
    auto done = std::make_shared<std::promise<error_code>>();
    auto written = done->get_future();
    net::post(ioc_, [this, message = std::string(data), binary, done]() mutable {
      outbox_.push_back(Outgoing{std::move(message), binary, std::move(done)});
      if (!writing_) WriteNext();
    });
    error_code ec = written.get();
    if (ec) return kube::Fail(kube::Error::New("websocket: " + ec.message()));
    return {};
  }

  void WriteNext() {
    if (outbox_.empty() || close_started_) {
      for (auto& item : outbox_) item.done->set_value(net::error::operation_aborted);
      outbox_.clear();
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_->binary(outbox_.front().binary);
    ws_->async_write(net::buffer(outbox_.front().data), [this](error_code ec, std::size_t) {
      Outgoing item = std::move(outbox_.front());
      outbox_.pop_front();
      item.done->set_value(ec);
      if (ec) close_started_ = true;
      WriteNext();
    });
  }

  void CloseSocket() {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(*ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  kube::Status Tunnel(const std::string& target, const ProxyURL& proxy);

  net::io_context ioc_;
  ssl::context ctx_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::optional<Socket> ws_;
  std::thread io_;

  // I/O thread only.
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool close_started_ = false;
  std::optional<PieceReader<Socket>> reader_;

  // Shared between the I/O thread and the reader.
  std::mutex mutex_;
  std::condition_variable readable_;
  std::deque<std::string> inbox_;
  std::size_t inbox_bytes_ = 0;
  bool read_ended_ = false;
  std::optional<kube::Error> read_error_;
  bool read_paused_ = false;
};

// Asks the proxy for a tunnel to `target` (host:port) over the connected socket.
kube::Status WebSocketConn::Tunnel(const std::string& target, const ProxyURL& proxy) {
  auto& socket = beast::get_lowest_layer(*ws_);
  http::request<http::empty_body> request{http::verb::connect, target, 11};
  request.set(http::field::host, target);
  if (!proxy.userinfo.empty()) {
    request.set(http::field::proxy_authorization,
                "Basic " + sdk::utils::Base64Encode(proxy.userinfo));
  }
  http::async_write(socket, request, net::use_future).get();
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body: the tunnel follows
  http::async_read_header(socket, buffer, parser, net::use_future).get();
  const auto& reply = parser.get();
  if (reply.result_int() != 200) {
    return kube::Fail(kube::Error::Format("proxyconnect tcp: the proxy answered {} {}",
                                          reply.result_int(), std::string(reply.reason())));
  }
  return {};
}

kube::Status WebSocketConn::Dial(const DialOptions& options) {
  auto [host, port] = SplitHostPort(options.host, "443");
  std::optional<ProxyURL> proxy;
  if (!options.proxy.empty()) proxy = KUBE_TRY(ParseProxyURL(options.proxy));

  // Like the cloud API client, trust SSL_CERT_FILE and SSL_CERT_DIR when they are set.
  ctx_.set_verify_mode(ssl::verify_peer);
  std::string ca_file = Getenv("SSL_CERT_FILE"), ca_dir = Getenv("SSL_CERT_DIR");
  error_code ec;
  if (!ca_file.empty()) ctx_.load_verify_file(ca_file, ec);
  if (!ec && !ca_dir.empty()) ctx_.add_verify_path(ca_dir, ec);
  if (!ec && ca_file.empty() && ca_dir.empty()) ctx_.set_default_verify_paths(ec);
  if (ec)
    return kube::Fail(
        kube::Error::Format("tls: loading the trusted certificates: {}", ec.message()));
  ws_.emplace(ioc_, ctx_);

  const std::string dial_host = proxy ? proxy->host : host;
  const std::string dial_port = proxy ? proxy->port : port;
  std::string stage = fmt::format("dial tcp: lookup {}", dial_host);
  try {
    auto& socket = beast::get_lowest_layer(*ws_);
    socket.expires_after(options.handshake_timeout);
    std::vector<tcp::endpoint> endpoints;
    if (IsLocalhostName(dial_host)) {
      auto number = static_cast<unsigned short>(std::strtoul(dial_port.c_str(), nullptr, 10));
      endpoints.emplace_back(net::ip::address_v4::loopback(), number);
      endpoints.emplace_back(net::ip::address_v6::loopback(), number);
    } else {
      tcp::resolver resolver(ioc_);
      for (const auto& entry :
           resolver.async_resolve(dial_host, dial_port, net::use_future).get()) {
        endpoints.push_back(entry.endpoint());
      }
    }
    stage = fmt::format("dial tcp {}:{}", dial_host, dial_port);
    socket.async_connect(endpoints, net::use_future).get();
    if (proxy) {
      stage = fmt::format("proxyconnect tcp {}:{}", dial_host, dial_port);
      KUBE_TRY_STATUS(Tunnel(host + ":" + port, *proxy));
    }

    stage = fmt::format("tls: handshake with {}", host);
    auto& tls = ws_->next_layer();
    if (SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1) {
      return kube::Fail(kube::Error::Format("{}: cannot set the server name", stage));
    }
    tls.set_verify_callback(ssl::host_name_verification(host));
    tls.async_handshake(ssl::stream_base::client, net::use_future).get();

    // From here the WebSocket's own time limits apply, not the socket's.
    socket.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.handshake_timeout;
    limits.idle_timeout =
        options.idle_timeout.count() > 0
            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idle_timeout)
            : websocket::stream_base::none();
    limits.keep_alive_pings = options.idle_timeout.count() > 0;
    ws_->set_option(limits);
    std::string origin = options.origin;
    ws_->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    stage = fmt::format("websocket: handshake with {}", options.host);
    websocket::response_type reply;
    try {
      ws_->async_handshake(reply, options.host, options.target, net::use_future).get();
    } catch (const boost::system::system_error& e) {
      if (e.code() != websocket::error::upgrade_declined) throw;
      std::string text = fmt::format("websocket: bad handshake: {} {}", reply.result_int(),
                                     std::string(reply.reason()));
      std::string body = reply.body();
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) {
        body.pop_back();
      }
      if (!body.empty() && body.size() <= 512) text += ": " + body;
      return kube::Fail(kube::Error::New(text));
    }
    limits.handshake_timeout = kCloseTimeout;
    ws_->set_option(limits);
  } catch (const boost::system::system_error& e) {
    std::string why = e.code() == beast::error::timeout ? "i/o timeout" : e.code().message();
    return kube::Fail(kube::Error::Format("{}: {}", stage, why));
  }
  net::post(ioc_, [this] { StartReading(); });
  return {};
}

}  // namespace

std::pair<std::string, std::string> SplitHostPort(const std::string& hostport,
                                                  const std::string& default_port) {
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close != std::string::npos) {
      std::string host = hostport.substr(1, close - 1);
      if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
        return {host, hostport.substr(close + 2)};
      }
      return {host, default_port};
    }
  }
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos || hostport.find(':') != colon) return {hostport, default_port};
  std::string port = hostport.substr(colon + 1);
  return {hostport.substr(0, colon), port.empty() ? default_port : port};
}

kube::Result<ProxyURL> ParseProxyURL(const std::string& url) {
  std::string_view rest = url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, scheme_end);
    if (scheme != "http") {
      return kube::Fail(kube::Error::Format(
          "proxy {}: only http:// proxies can carry the web-shell connection", url));
    }
    rest.remove_prefix(scheme_end + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  ProxyURL proxy;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    proxy.userinfo = PercentDecode(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  // libcurl, which carries the other calls, takes 1080 as a proxy's port when none is given.
  std::tie(proxy.host, proxy.port) = SplitHostPort(std::string(rest), "1080");
  if (proxy.host.empty()) return kube::Fail(kube::Error::Format("proxy {}: no host", url));
  return proxy;
}

kube::Result<std::shared_ptr<Conn>> DialWebSocket(const DialOptions& options) {
  auto conn = std::make_shared<WebSocketConn>();
  KUBE_TRY_STATUS(conn->Dial(options));
  return std::shared_ptr<Conn>(std::move(conn));
}

}  // namespace tavor::cmd::exec::stream
