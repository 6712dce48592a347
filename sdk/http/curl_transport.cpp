#include "sdk/http/curl_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "sdk/http/curl_api.h"
#include "sdk/utils/utils.h"

namespace sdk::http {

namespace {

// libcurl wants "host" rather than "host:" when the port is empty.
std::string NormalizeUrl(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  if (end > start && url[end - 1] == ':') return url.substr(0, end - 1) + url.substr(end);
  return url;
}

// The loaded libcurl; only called once a transport has loaded it successfully.
const CurlApi& Curl() { return *LoadCurl(nullptr); }

// Go names the operation of a failed exchange with the method in title case: "Post", "Get".
std::string GoMethod(std::string_view method) {
  std::string out(method);
  for (std::size_t i = 1; i < out.size(); ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// The host of host[:port], without the brackets of an IPv6 literal.
std::string HostName(std::string_view hostPort) {
  if (hostPort.starts_with('[')) {
    std::size_t close = hostPort.find(']');
    return std::string(
        hostPort.substr(1, close == std::string_view::npos ? hostPort.npos : close - 1));
  }
  std::size_t colon = hostPort.rfind(':');
  return std::string(colon == std::string_view::npos ? hostPort : hostPort.substr(0, colon));
}

std::string JoinHostPort(std::string_view host, long port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// The address libcurl last tried to reach, as Go prints it ("127.0.0.1:443", "[::1]:443");
// the URL's host and port when no address was reached.
std::string PeerAddress(CURL* h, std::string_view url) {
  char* ip = nullptr;
  long port = 0;
  Curl().easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
  Curl().easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
  if (ip != nullptr && ip[0] != '\0' && port > 0) return JoinHostPort(ip, port);
  std::string hostPort = UrlHost(url);
  std::string host = HostName(hostPort);
  std::size_t portAt = hostPort.rfind(':');
  bool hasPort = portAt != std::string::npos && portAt + 1 < hostPort.size() &&
                 hostPort.find(']', portAt) == std::string::npos;
  long fallback = UrlScheme(url) == "https" ? 443 : 80;
  return JoinHostPort(host, hasPort ? std::atol(hostPort.c_str() + portAt + 1) : fallback);
}

std::string LocalAddress(CURL* h) {
  char* ip = nullptr;
  long port = 0;
  Curl().easy_getinfo(h, CURLINFO_LOCAL_IP, &ip);
  Curl().easy_getinfo(h, CURLINFO_LOCAL_PORT, &port);
  return ip != nullptr && ip[0] != '\0' ? JoinHostPort(ip, port) : std::string("0.0.0.0:0");
}

// Go's texts of the system errors a connection meets: strerror with a small first letter.
std::string GoErrno(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Go's x509.HostnameError text, from the certificate libcurl kept of the failed connection:
// "x509: certificate is valid for a, b, not host".
std::string HostnameMismatch(CURL* h, const std::string& host) {
  curl_certinfo* info = nullptr;
  Curl().easy_getinfo(h, CURLINFO_CERTINFO, &info);
  std::vector<std::string> dns, ips;
  if (info != nullptr && info->num_of_certs > 0) {
    static constexpr std::string_view kSan = "X509v3 Subject Alternative Name:";
    for (curl_slist* item = info->certinfo[0]; item != nullptr; item = item->next) {
      std::string_view line = item->data;
      if (!line.starts_with(kSan)) continue;
      line.remove_prefix(kSan.size());
      while (!line.empty()) {
        std::size_t comma = line.find(',');
        std::string_view entry = line.substr(0, comma);
        while (entry.starts_with(' ')) entry.remove_prefix(1);
        if (entry.starts_with("DNS:")) dns.emplace_back(entry.substr(4));
        if (entry.starts_with("IP Address:")) ips.emplace_back(entry.substr(11));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
      }
    }
  }
  in6_addr addr6{};
  in_addr addr4{};
  bool isIp = ::inet_pton(AF_INET, host.c_str(), &addr4) == 1 ||
              ::inet_pton(AF_INET6, host.c_str(), &addr6) == 1;
  if (isIp && ips.empty()) {
    return fmt::format(
        "x509: cannot validate certificate for {} because it doesn't contain any "
        "IP SANs",
        host);
  }
  const auto& valid = isIp ? ips : dns;
  if (valid.empty()) {
    return fmt::format("x509: certificate is not valid for any names, but wanted to match {}",
                       host);
  }
  return fmt::format("x509: certificate is valid for {}, not {}", fmt::join(valid, ", "), host);
}

struct CallState {
  Response response;
  std::size_t maxBody = 0;   // kept of the reply; the rest is read and dropped (0: all)
  std::size_t failBody = 0;  // a longer reply fails the exchange (0: no limit)
  bool bodyTooLarge = false;
  BodyStream* upload = nullptr;
  std::optional<errors::Error> uploadError;
  // The status of the reply whose header is being read (0 before its status line).
  int code = 0;
  // Options::bodySink of the call, if any.
  const std::function<bool(std::string_view)>* sink = nullptr;

  bool Streams() const { return sink != nullptr && *sink && code >= 200 && code < 300; }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<CallState*>(user);
  std::size_t n = size * count;
  if (state->Streams()) {
    // A streamed body is never held, so no limit applies. Returning less than given makes
    // libcurl stop the transfer with a write error.
    return (*state->sink)(std::string_view(data, n)) ? n : 0;
  }
  std::string& body = state->response.body;
  if (state->failBody > 0 && n > state->failBody - std::min(state->failBody, body.size())) {
    // Anything but the whole piece makes libcurl end the exchange.
    state->bodyTooLarge = true;
    return 0;
  }
  if (state->maxBody > 0) {
    std::size_t room = state->maxBody - std::min(state->maxBody, body.size());
    body.append(data, std::min(room, n));
  } else {
    body.append(data, n);
  }
  return n;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<CallState*>(user);
  auto n = state->upload->read(buffer, size * count);
  if (!n) {
    state->uploadError = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// Sizes the body buffer from the announced length, so that a large reply is not copied each time
// the buffer would grow. The announcement is only a hint: lengths past 1 GiB are not trusted.
void ReserveBody(std::string& body, std::string_view length) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec != std::errc() || end != length.data() + length.size()) return;
  constexpr std::size_t kMaxReserve = std::size_t{1} << 30;
  if (n == 0 || n > kMaxReserve) return;
  try {
    body.reserve(n);
  } catch (const std::exception&) {
    // Without the reservation the buffer simply grows as the body arrives.
  }
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<CallState*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new reply (after a proxy's CONNECT answer or a 100).
    Response& r = state->response;
    r.header.clear();
    std::size_t space = line.find(' ');
    r.proto = std::string(line.substr(0, space));
    if (r.proto == "HTTP/2") r.proto = "HTTP/2.0";
    r.status =
        space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    state->code = 0;
    std::string_view digits =
        line.substr(space == std::string_view::npos ? line.size() : space + 1);
    std::from_chars(digits.data(), digits.data() + std::min<std::size_t>(digits.size(), 3),
                    state->code);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::string key = CanonicalHeaderKey(line.substr(0, colon));
  if (key == "Content-Length" && !state->Streams()) ReserveBody(state->response.body, value);
  state->response.header[std::move(key)].emplace_back(value);
  return size * count;
}

class CurlTransport : public Transport {
 public:
  CurlTransport() {
    curl_ = LoadCurl(&loadError_);
    if (curl_ == nullptr) return;
    share_ = Curl().share_init();
    Curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::Lock);
    Curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::Unlock);
    Curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  ~CurlTransport() override {
    if (curl_ == nullptr) return;
    for (CURL* handle : idle_) Curl().easy_cleanup(handle);
    Curl().share_cleanup(share_);
  }

  errors::Result<Response> RoundTrip(const Request& request, const Options& options) override {
    if (curl_ == nullptr) {
      return errors::Fail(errors::Error::Make<TransportError>(
          FailureKind::kOther,
          fmt::format("{} \"{}\": {}", GoMethod(request.method),
                      MaskCredentialQuery(NormalizeUrl(request.url)), loadError_)));
    }
    CURL* handle = Acquire();
    auto result = Perform(handle, request, options);
    Release(handle);
    return result;
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> lock(poolMutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    CURL* handle = Curl().easy_init();
    Curl().easy_setopt(handle, CURLOPT_SHARE, share_);
    return handle;
  }

  void Release(CURL* handle) {
    {
      std::lock_guard<std::mutex> lock(poolMutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
      }
    }
    Curl().easy_cleanup(handle);
  }

  errors::Result<Response> Perform(CURL* h, const Request& request, const Options& options) {
    // A reset keeps the live connections and the caches but forgets every option, so no
    // setting of an earlier call leaks into this one.
    Curl().easy_reset(h);
    CallState state;
    state.maxBody = options.maxReplyBody;
    state.failBody = options.maxBodyBytes;
    state.upload = options.bodyStream.get();
    if (options.bodySink) state.sink = &options.bodySink;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    std::string url = NormalizeUrl(request.url);

    Curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps the server certificate's names so a host name mismatch can say which it is valid for.
    Curl().easy_setopt(h, CURLOPT_CERTINFO, 1L);
    Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    Curl().easy_setopt(h, CURLOPT_WRITEDATA, &state);
    Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeader);
    Curl().easy_setopt(h, CURLOPT_HEADERDATA, &state);

    // Our caller decides about proxies; an empty text stops libcurl reading the proxy
    // variables itself.
    Curl().easy_setopt(h, CURLOPT_PROXY, options.proxy.c_str());
    if (options.timeout.count() > 0) {
      Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(options.timeout.count() / 1000000));
    }
    if (options.connectTimeout.count() > 0) {
      Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count() / 1000000));
    }
    long verify = options.insecure ? 0L : 1L;
    Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
    Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.insecure ? 0L : 2L);
    Curl().easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    Curl().easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, options.insecure ? 0L : 2L);
    // Like Go programs on Linux, honour SSL_CERT_FILE and SSL_CERT_DIR.
    std::string caFile = utils::Getenv("SSL_CERT_FILE");
    std::string caDir = utils::Getenv("SSL_CERT_DIR");
    if (!caFile.empty()) {
      Curl().easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
      Curl().easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile.c_str());
    }
    if (!caDir.empty()) {
      Curl().easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());
      Curl().easy_setopt(h, CURLOPT_PROXY_CAPATH, caDir.c_str());
    }

    curl_slist* headers = nullptr;
    bool hasAccept = false, hasContentType = false;
    for (const auto& [name, value] : request.headers) {
      std::string lower = utils::ToLower(name);
      hasAccept = hasAccept || lower == "accept";
      hasContentType = hasContentType || lower == "content-type";
      // "Name;" is libcurl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = Curl().slist_append(headers, line.c_str());
    }
    // Send only the headers the caller wrote: no default Accept, form Content-Type or Expect.
    if (!hasAccept) headers = Curl().slist_append(headers, "Accept:");
    if (!hasContentType) headers = Curl().slist_append(headers, "Content-Type:");
    headers = Curl().slist_append(headers, "Expect:");
    Curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    const std::string& method = request.method;
    bool sendBody = (request.body && !request.body->empty()) || options.bodyStream ||
                    method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (state.upload != nullptr) {
      Curl().easy_setopt(h, CURLOPT_POST, 1L);
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(state.upload->length));
      Curl().easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
      Curl().easy_setopt(h, CURLOPT_READDATA, &state);
    } else if (sendBody) {
      static const char kEmpty[] = "";
      const char* data = request.body ? request.body->data() : kEmpty;
      curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
      Curl().easy_setopt(h, CURLOPT_POST, 1L);
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      Curl().easy_setopt(h, CURLOPT_POSTFIELDS, data);
    }
    if (method != "GET" && method != "HEAD" && method != "POST") {
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && sendBody) {
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }

    CURLcode code = Curl().easy_perform(h);
    Curl().slist_free_all(headers);
    if (state.uploadError) return errors::Fail(*state.uploadError);
    if (state.bodyTooLarge) {
      return errors::Fail(errors::Error::Make<TransportError>(
          FailureKind::kBodyTooLarge,
          fmt::format("{} \"{}\": http: response body larger than {} bytes",
                      GoMethod(request.method), MaskCredentialQuery(url), options.maxBodyBytes)));
    }
    if (code != CURLE_OK) {
      bool gotHeaders = !state.response.status.empty();
      return errors::Fail(Classify(h, code, errorBuffer, request, options, gotHeaders));
    }
    long status = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    state.response.statusCode = static_cast<int>(status);
    if (state.response.status.empty()) state.response.status = std::to_string(status);
    return std::move(state.response);
  }

  // Transport failures in the words of Go's net/http ("Post \"URL\": dial tcp ADDR: connect:
  // connection refused"), which users search for and the fatal error handler recognises.
  // libcurl's own text stays in the message only where Go has no equivalent.
  static errors::Error Classify(CURL* h, CURLcode code, const char* errorBuffer,
                                const Request& request, const Options& options, bool gotHeaders) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : Curl().easy_strerror(code);
    std::string url = NormalizeUrl(request.url);
    std::string prefix =
        fmt::format("{} \"{}\": ", GoMethod(request.method), MaskCredentialQuery(url));
    auto make = [&](FailureKind kind, std::string text) {
      return errors::Error::Make<TransportError>(kind, prefix + text);
    };
    auto tls = [&](FailureKind kind, std::string text) {
      return make(kind, "tls: failed to verify certificate: " + text);
    };
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t total = 0, connected = 0, handshaken = 0;
        Curl().easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
        Curl().easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
        Curl().easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshaken);
        std::int64_t limitUs = options.timeout.count() / 1000;
        bool secure = UrlScheme(url) == "https";
        // The overall limit expired when the exchange ran (nearly) that long; otherwise it
        // was the connection set-up that gave up.
        if (limitUs > 0 && total + 50000 >= limitUs) {
          if (gotHeaders) {
            return errors::Error::Make<TransportError>(
                FailureKind::kClientTimeout,
                "context deadline exceeded (Client.Timeout or context cancellation while reading "
                "body)");
          }
          return make(FailureKind::kClientTimeout,
                      "context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
        }
        // libcurl 7.88 records no connect time until the TLS handshake is done too, but
        // names the stalled handshake in its message.
        bool stalledHandshake = (connected > 0 && handshaken == 0) ||
                                detail.find("SSL connection timeout") != std::string::npos;
        if (secure && stalledHandshake) {
          return make(FailureKind::kConnect, "net/http: TLS handshake timeout");
        }
        return make(FailureKind::kConnect,
                    fmt::format("dial tcp {}: i/o timeout", PeerAddress(h, url)));
      }
      case CURLE_COULDNT_CONNECT: {
        long osErrno = 0;
        Curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        std::string reason = osErrno != 0 ? GoErrno(static_cast<int>(osErrno)) : detail;
        return make(FailureKind::kConnect,
                    fmt::format("dial tcp {}: connect: {}", PeerAddress(h, url), reason));
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        return make(FailureKind::kConnect,
                    fmt::format("dial tcp: lookup {}: no such host", HostName(UrlHost(url))));
      case CURLE_COULDNT_RESOLVE_PROXY:
        return make(FailureKind::kConnect, fmt::format("proxyconnect tcp: {}", detail));
      case CURLE_GOT_NOTHING:
        return make(FailureKind::kOther, "EOF");
      case CURLE_PARTIAL_FILE:
        return errors::Error::Make<TransportError>(FailureKind::kOther, "unexpected EOF");
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR: {
        // A peer that resets the connection: Go's client meets the reset where it reads the
        // reply, even when libcurl met it still sending (a broken pipe). The TLS layer reports
        // the reset in its message only, without setting the system error.
        long osErrno = 0;
        Curl().easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        bool reset = osErrno == ECONNRESET || osErrno == EPIPE ||
                     detail.find("Connection reset by peer") != std::string::npos ||
                     detail.find("Broken pipe") != std::string::npos;
        if (reset) {
          return make(FailureKind::kOther, fmt::format("read tcp {}->{}: read: {}", LocalAddress(h),
                                                       PeerAddress(h, url), GoErrno(ECONNRESET)));
        }
        return make(FailureKind::kOther, detail);
      }
      case CURLE_PEER_FAILED_VERIFICATION: {
        long result = 0;
        Curl().easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result);
        switch (result) {
          case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
          case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
          case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
          case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
          case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return tls(FailureKind::kUnknownAuthority,
                       "x509: certificate signed by unknown authority");
          case X509_V_ERR_CERT_HAS_EXPIRED:
          case X509_V_ERR_CERT_NOT_YET_VALID:
            return tls(FailureKind::kOther, "x509: certificate has expired or is not yet valid");
          case X509_V_OK:
          case X509_V_ERR_HOSTNAME_MISMATCH:
          case X509_V_ERR_IP_ADDRESS_MISMATCH:
            // The chain is trusted, so libcurl's own host name check failed.
            return tls(FailureKind::kOther, HostnameMismatch(h, HostName(UrlHost(url))));
          default:
            if (detail.find("target host name") != std::string::npos) {
              return tls(FailureKind::kOther, HostnameMismatch(h, HostName(UrlHost(url))));
            }
            return make(FailureKind::kOther, detail);
        }
      }
      case CURLE_SSL_CONNECT_ERROR:
        // A reset during the TLS handshake reads as a reset too.
        if (detail.find("Connection reset by peer") != std::string::npos) {
          return make(FailureKind::kOther, fmt::format("read tcp {}->{}: read: {}", LocalAddress(h),
                                                       PeerAddress(h, url), GoErrno(ECONNRESET)));
        }
        return make(FailureKind::kOther, detail);
      default:
        return make(FailureKind::kOther, detail);
    }
  }

  static constexpr std::size_t kLocks = 8;
  static constexpr std::size_t kMaxIdle = 16;
  const CurlApi* curl_ = nullptr;  // null when libcurl could not be loaded
  std::string loadError_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
  std::mutex poolMutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace sdk::http
