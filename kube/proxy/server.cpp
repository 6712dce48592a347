/*
 * Accepts client connections and serves them on detached threads, turning HTTP requests into calls
 * on a round tripper. Server::Serve polls the listener and a wake-up pipe, enters an accepted
 * socket in State::open and starts a thread on State::serve. That loop parses a request with Beast
 * over a PollStream, has respond produce the answer and writes it back, until the connection ends
 * or keep-alive is off. A streamed answer goes out through a ChunkedWriter instead. Shutdown
 * writes to the pipe, upon which Serve shuts down the open sockets and waits for their threads.
 */
#include "kube/proxy/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "kube/proxy/request.h"
#include "kube/rest/headers.h"
#include "kube/rest/transport.h"
#include "kube/util/log.h"

namespace kube::proxy {
namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

int toMillis(std::chrono::seconds s) { return static_cast<int>(s.count() * 1000); }

// A connected socket as a Beast synchronous stream whose every wait is bounded: a read that sees
// nothing for the read time-out, or a write the client does not take within the write time-out,
// fails with timed_out, so no client can hold a connection thread forever.
class PollStream {
 public:
  PollStream(int fd, std::chrono::seconds read_timeout, std::chrono::seconds write_timeout)
      : fd_(fd), read_ms_(toMillis(read_timeout)), write_ms_(toMillis(write_timeout)) {}

  // Fills only the first non-empty buffer, and perhaps only part of it; Beast and Asio call again
  // for the rest, as with any read_some.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      if (b.size() != 0) return transfer(b.data(), b.size(), POLLIN, read_ms_, ec);
    }
    // No room in any buffer counts as success with zero bytes, not as the end of the stream.
    ec = {};
    return 0;
  }
  // Beast's synchronous stream requirements ask for a throwing overload beside the error_code one.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::const_buffer b = *it;
      if (b.size() != 0) {
        // The const_cast only serves transfer's single pointer type for both directions: with
        // POLLOUT the bytes go to send, which does not modify them.
        return transfer(const_cast<void*>(b.data()), b.size(), POLLOUT, write_ms_, ec);
      }
    }
    ec = {};
    return 0;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Waits for nothing: whether the client has closed its side (or sent more) right now.
  bool PeerClosed() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // The peeked byte stays in the socket for the next read. Pending data therefore counts as a
    // client still there, and only a zero result, the end of its stream, as closed.
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  // One poll and one recv or send, repeated after interruptions. Returns the bytes moved, or 0
  // with ec set. The time-out applies to each wait, not to a whole message, so a slow client that
  // keeps sending may take longer in total.
  std::size_t transfer(void* data, std::size_t size, short events, int timeout_ms, error_code& ec) {
    for (;;) {
      pollfd p{fd_, events, 0};
      int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ec = net::error::timed_out;
        return 0;
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
      // would by default end the whole process.
      ssize_t n =
          events == POLLIN ? ::recv(fd_, data, size, 0) : ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      // Callers skip empty buffers, so size is never 0 here and a zero result from recv can only
      // mean that the client ended its side.
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  int fd_;
  int read_ms_;
  int write_ms_;
};

// A CR or LF would end the header line early and make the rest of the value read as another header
// line.
bool headerValueSafe(std::string_view v) {
  return v.find_first_of("\r\n") == std::string_view::npos;
}

// Drops hop-by-hop headers, which concern one connection only, and names or values with line
// breaks. insert, unlike set, keeps repeated values, so a header with two values goes out as two
// lines.
template <class Message>
void copyHeader(const rest::Header& header, Message& msg) {
  for (const auto& [name, values] : header) {
    if (IsHopByHopHeader(name) || name.empty() || !headerValueSafe(name)) continue;
    for (const auto& v : values) {
      if (headerValueSafe(v)) msg.insert(boost::beast::string_view(name.data(), name.size()), v);
    }
  }
}

http::status toStatus(int code) { return static_cast<http::status>(code); }

// The upstream's own reason text wins over the standard one. With neither, the reason stays unset
// and Beast writes its default for the code.
void setReason(http::response_header<>& h, int code, const std::string& given) {
  std::string_view text = given.empty() ? rest::StatusText(code) : std::string_view(given);
  if (!text.empty()) h.reason(boost::beast::string_view(text.data(), text.size()));
}

error_code writeResponse(PollStream& stream, const rest::HTTPResponse& r, unsigned version,
                         bool keep_alive) {
  http::response<http::string_body> res{toStatus(r.status_code), version};
  setReason(res.base(), r.status_code, r.status);
  copyHeader(r.header, res);
  res.body() = r.body;
  res.keep_alive(keep_alive);
  // Derives the message framing from the body, so it must come after the body is set and after the
  // upstream's headers are copied.
  res.prepare_payload();
  error_code ec;
  http::write(stream, res, ec);
  return ec;
}

// Writes one answer piece by piece as HTTP chunks.
class ChunkedWriter : public StreamWriter {
 public:
  ChunkedWriter(PollStream& stream, unsigned version) : stream_(stream), version_(version) {}

  Status Start(int code, const rest::Header& header) override {
    http::response<http::empty_body> res{toStatus(code), version_};
    setReason(res.base(), code, "");
    copyHeader(header, res);
    res.chunked(true);
    // A streamed answer is the last on its connection: serve returns after it, so the client is
    // told not to send another request.
    res.keep_alive(false);
    http::response_serializer<http::empty_body> sr{res};
    error_code ec;
    http::write_header(stream_, sr, ec);
    if (ec) return fail(ec);
    // Set only once the header is out, since respond uses it to tell whether an ordinary answer
    // can still be sent.
    started_ = true;
    return {};
  }

  Status Write(std::string_view data) override {
    // In chunked coding a chunk of length zero marks the end of the body, so an empty piece must
    // not be written as one.
    if (data.empty()) return {};
    error_code ec;
    // make_chunk adds the hexadecimal size and line ends: "hello" goes out as "5\r\nhello\r\n".
    net::write(stream_, http::make_chunk(net::const_buffer(data.data(), data.size())), ec);
    if (ec) return fail(ec);
    return {};
  }

  bool ClientGone() override { return failed_ || stream_.PeerClosed(); }

  void End() {
    // Without a header there is no body to end, and after a failed write the body is incomplete
    // and must not be marked as finished.
    if (!started_ || failed_) return;
    error_code ec;
    net::write(stream_, http::make_chunk_last(), ec);
  }
  bool Started() const { return started_; }

 private:
  Status fail(const error_code& ec) {
    failed_ = true;
    return Fail("writing to the client: " + ec.message());
  }
  PollStream& stream_;
  unsigned version_;
  bool started_ = false;
  bool failed_ = false;
};

// Ends a connection after an answer the client may not have waited for (a refused body): the
// client gets the answer instead of a reset (which unread request bytes would cause at close),
// since the proxy reads and drops what still comes for a short while.
void lingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[16 * 1024];
  // Bounds the whole wait, however much the client sends. Since one poll lasts up to 100 ms, a
  // poll begun at 490 ms can stretch it to about 590 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // The client closed or the connection failed, so nothing is left to drain. The descriptor
    // stays open here; the connection thread started by Serve closes it.
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

// Errors that mean the client left or fell silent. serve treats them as a normal end only when no
// byte of a new request had arrived.
bool isQuietEnd(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::timed_out ||
         ec == net::error::broken_pipe;
}

// Fits strerror texts into the middle of a message: "Address already in use" becomes "address
// already in use". The cast matters because tolower is undefined for negative char values.
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: "::1"
// and 8001 give "[::1]:8001".
std::string joinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

// ---- Listener ---------------------------------------------------------------------------------

Result<Listener> Listener::TCP(std::string_view address, int port) {
  std::string host(address);
  std::string where = joinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // With AI_PASSIVE a null host yields the wildcard address, so an empty address listens on all
  // interfaces.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Fail(fmt::format("listen tcp {}: lookup {}: {}", where, host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  Listener l;
  // Only the first address found is tried. From here on l owns the descriptor, so the early
  // returns below close it through the destructor.
  l.fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (l.fd_ < 0) return Fail(fmt::format("listen tcp {}: socket: {}", where, std::strerror(errno)));
  // SO_REUSEADDR lets a restarted proxy bind its port while connections of the previous run are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(l.fd_, found->ai_addr, found->ai_addrlen) != 0) {
    return Fail(fmt::format("listen tcp {}: bind: {}", where, lowerFirst(std::strerror(errno))));
  }
  if (::listen(l.fd_, SOMAXCONN) != 0) {
    return Fail(fmt::format("listen tcp {}: listen: {}", where, lowerFirst(std::strerror(errno))));
  }
  // Asks the kernel for the address really bound, because port 0 is replaced by a free port at
  // bind. Address() thus shows the numeric form, even when a host name was given.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  char text[INET6_ADDRSTRLEN] = {};
  if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    l.port_ = ntohs(a->sin6_port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    l.port_ = ntohs(a->sin_port);
  }
  l.address_ = joinHostPort(text, l.port_);
  return l;
}

Result<Listener> Listener::Unix(std::string_view path) {
  std::string p(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a closing zero byte, which comes from the zeroed addr since
  // memcpy copies only the characters. On Linux, where sun_path has 108 bytes, 107 characters
  // still fit.
  if (p.empty() || p.size() >= sizeof addr.sun_path) {
    return Fail(fmt::format("listen unix {}: bind: invalid argument", p));
  }
  std::memcpy(addr.sun_path, p.data(), p.size());
  Listener l;
  l.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd_ < 0) return Fail(fmt::format("listen unix {}: socket: {}", p, std::strerror(errno)));
  // The socket file is made owner-only from the start: whoever can connect acts with the
  // user's credentials. The command is still single-threaded here, so the umask change is
  // seen by nobody else.
  mode_t old = ::umask(0177);
  int rc = ::bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved at once, because later calls may change errno before the message is built.
  int bind_errno = errno;
  ::umask(old);
  if (rc != 0) {
    return Fail(fmt::format("listen unix {}: bind: {}", p, lowerFirst(std::strerror(bind_errno))));
  }
  // Set only after bind succeeded, since the destructor unlinks this path: a bind that fails
  // because the file exists must not delete a socket belonging to another process.
  l.unix_path_ = p;
  ::chmod(p.c_str(), 0600);
  if (::listen(l.fd_, SOMAXCONN) != 0) {
    return Fail(fmt::format("listen unix {}: listen: {}", p, lowerFirst(std::strerror(errno))));
  }
  l.address_ = p;
  return l;
}

Listener::Listener(Listener&& other) noexcept { *this = std::move(other); }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    this->~Listener();
    // The source gives up its descriptor here and its path below, so its destructor neither closes
    // the socket nor removes the file that this object now owns.
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    address_ = std::move(other.address_);
    unix_path_ = std::exchange(other.unix_path_, {});
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  unix_path_.clear();
}

// ---- Server -----------------------------------------------------------------------------------

struct Server::State {
  // Connection threads use upstream, server and options without the mutex, so these must not
  // change while serving, and upstream and options.stream must bear concurrent calls.
  std::shared_ptr<rest::RoundTripper> upstream;
  rest::URL server;
  ServerOptions options;

  // Guards open and stopping. It is not held while a request is read, forwarded or answered.
  std::mutex mutex;
  // Signalled when a connection leaves open; Serve waits on it for the set to become empty.
  std::condition_variable idle;
  std::set<int> open;  // fds of the connections being served
  bool stopping = false;

  // The answer to one request, unless it was streamed.
  std::optional<rest::HTTPResponse> respond(const IncomingRequest& in, PollStream& stream,
                                            unsigned version);
  void serve(int fd);
};

// Runs the checks from cheapest to costliest and returns the first refusal as the answer. nullopt
// means that a stream has already written its answer, so the caller must write nothing more.
std::optional<rest::HTTPResponse> Server::State::respond(const IncomingRequest& in,
                                                         PollStream& stream, unsigned version) {
  std::string host = rest::HeaderGet(in.header, "Host");
  if (!options.filter.AcceptsHost(host)) {
    if (log::V(3)) log::Info(fmt::format("Filter rejecting {} {} {}", in.method, in.target, host));
    return TextResponse(403, "Forbidden\n");
  }
  if (IsUpgrade(in)) return StatusResponse(400, "BadRequest", options.upgrade_message);
  auto mapped = ToUpstreamRequest(in, server, options.api_prefix);
  // A request that cannot be mapped carries its ready-made HTTP answer as the error.
  if (!mapped) return std::move(mapped.error());
  // Tested on the mapped path, the one that would go upstream, rather than on the raw target the
  // client sent.
  if (options.filter.RejectsPath(mapped->url.path)) {
    if (log::V(3)) {
      log::Info(fmt::format("Filter rejecting {} {} {}", in.method, mapped->url.path, host));
    }
    return TextResponse(403, "Forbidden\n");
  }
  if (options.stream) {
    ChunkedWriter writer(stream, version);
    // False means the function declined the request, which then goes on to the plain exchange
    // below.
    if (options.stream(*mapped, writer)) {
      if (writer.Started()) {
        writer.End();
        return std::nullopt;
      }
      return StatusResponse(500, "InternalError", "the stream ended before it began");
    }
  }
  auto resp = upstream->RoundTrip(*mapped);
  if (!resp) {
    log::Error("Error while proxying request: " + resp.error().Message());
    // Only a failure to get any reply becomes a 503; error statuses the upstream did answer with
    // are passed on below.
    return StatusResponse(503, "ServiceUnavailable",
                          "error trying to reach the API server: " + resp.error().Message());
  }
  return std::move(*resp);
}

void Server::State::serve(int fd) {
  PollStream stream(fd, options.read_timeout, options.write_timeout);
  // Lives across requests: a read may take in bytes of the next request, and these must be there
  // for the next parser.
  boost::beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser handles a single message, so each request needs a new one.
    BeastRequestParser parser;
    ApplyLimits(parser);
    error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (!ec) {
      // The header is read on its own because a client that sent "Expect: 100-continue" may hold
      // back its body until it gets the go-ahead.
      const auto& expect = parser.get()[http::field::expect];
      if (boost::beast::iequals(expect, "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        net::write(stream, net::const_buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return;
      }
      http::read(stream, buffer, parser, ec);
    }
    if (ec) {
      // A connection that ends or idles out between requests just closes.
      if (isQuietEnd(ec) && !parser.got_some()) return;
      // With the connection broken in mid-request nobody is left to answer. A time-out in
      // mid-request is not among these and gets an error answer.
      if (ec == net::error::eof || ec == net::error::connection_reset ||
          ec == net::error::broken_pipe) {
        return;
      }
      (void)writeResponse(stream, ReadFailureResponse(ec), 11, false);
      lingeringClose(fd);
      return;
    }
    const BeastRequest& request = parser.get();
    unsigned version = request.version();
    bool keep_alive = request.keep_alive();
    IncomingRequest in = FromBeast(request);
    auto resp = respond(in, stream, version);
    if (!resp) return;  // a streamed answer ends its connection
    {
      // Looked up after respond, since Serve may have begun stopping while the request waited for
      // its upstream.
      std::lock_guard lock(mutex);
      if (stopping) keep_alive = false;
    }
    if (log::V(4)) log::Info(fmt::format("{} {} {}", in.method, in.target, resp->status_code));
    if (writeResponse(stream, *resp, version, keep_alive)) return;
    if (!keep_alive) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
}

Server::Server(std::shared_ptr<rest::RoundTripper> upstream, rest::URL server,
               ServerOptions options)
    : state_(std::make_shared<State>()) {
  state_->upstream = std::move(upstream);
  state_->server = std::move(server);
  state_->options = std::move(options);
  // A prefix given as "/k8s" becomes "/k8s/", and an empty one "/".
  if (!state_->options.api_prefix.ends_with('/')) state_->options.api_prefix += '/';
  // The pipe is non-blocking so that Shutdown cannot hang in a signal handler. A constructor has
  // no status to return, so a failure is kept as -1 and reported by Serve.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

// Serve polls this pipe, so it must have returned by now. Connection threads use only the shared
// state and may still be running.
Server::~Server() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void Server::Shutdown() {
  if (wake_[1] >= 0) {
    char c = 'x';
    // Serve never reads this byte, so the pipe stays readable: a Shutdown before Serve still
    // counts, and a later Serve on this object ends at once.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
}

std::size_t Server::ActiveConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open.size();
}

namespace {

// The answer of a proxy that serves as many connections as it may: the client tries again
// shortly (Kubernetes clients honour Retry-After on 503).
void refuseBusy(int fd) {
  rest::HTTPResponse r = StatusResponse(503, "ServiceUnavailable",
                                        "the proxy is serving as many connections as it may; "
                                        "try again");
  std::string text = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: "
      "1\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      r.body.size(), r.body);
  // Serve may call this with the state mutex held, so the send must not wait; a client that cannot
  // take the answer just sees the connection close.
  [[maybe_unused]] ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

void setKeepAlive(int fd, std::chrono::seconds period) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // TCP_NODELAY above applies in any case; only the keep-alive probes depend on the period. A
  // period of 30 means a first probe after 30 idle seconds and 30 seconds between further ones.
  if (period.count() <= 0) return;
  int secs = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

}  // namespace

Status Server::Serve(const Listener& listener, std::chrono::milliseconds grace) {
  if (wake_[0] < 0) return Fail("cannot create the proxy's wake-up pipe");
  auto state = state_;
  for (;;) {
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("poll: {}", std::strerror(errno)));
    }
    // Checked before the listener, so a shutdown wins over connections still waiting to be
    // accepted.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: wait a moment instead of spinning on the pending connection.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    if (listener.IsTCP()) setKeepAlive(fd, state->options.keepalive);
    {
      std::lock_guard lock(state->mutex);
      // Refused sockets never enter open, so they neither count toward the limit nor get shut down
      // at the end.
      if (state->open.size() >= state->options.max_connections) {
        refuseBusy(fd);
        continue;
      }
      state->open.insert(fd);
    }
    try {
      // The thread holds its own reference to the state, since it is detached and may outlive both
      // Serve and the Server.
      std::thread([state, fd] {
        state->serve(fd);
        // Erasing comes before closing, under the lock: once closed, the number may be given to a
        // new connection, and a stale entry would make Serve shut down the wrong socket.
        std::lock_guard lock(state->mutex);
        state->open.erase(fd);
        ::close(fd);
        state->idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be started, so the entry is taken back here before refuseBusy closes the
      // descriptor.
      std::lock_guard lock(state->mutex);
      state->open.erase(fd);
      refuseBusy(fd);
    }
  }
  // Wake every connection: their reads and writes end at once, and a request waiting on its
  // answer writes it (or fails to) and ends.
  std::unique_lock lock(state->mutex);
  state->stopping = true;
  // Uses shutdown rather than close, because each connection thread still uses its descriptor and
  // closes it itself.
  for (int fd : state->open) ::shutdown(fd, SHUT_RDWR);
  // Threads still busy after the grace period are left running, and Serve reports success either
  // way.
  state->idle.wait_for(lock, grace, [&] { return state->open.empty(); });
  return {};
}

}  // namespace kube::proxy
