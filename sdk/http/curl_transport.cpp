#include "sdk/http/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include "sdk/http/curl_api.h"
#include "sdk/utils/utils.h"

namespace sdk::http {

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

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

// Error texts quote the URL; a security token in an action-style query must not show.
std::string MaskUrl(std::string url) {
  static constexpr std::string_view kKey = "SecurityToken=";
  std::size_t at = 0;
  while ((at = url.find(kKey, at)) != std::string::npos) {
    if (at > 0 && url[at - 1] != '?' && url[at - 1] != '&') {
      at += kKey.size();
      continue;
    }
    std::size_t begin = at + kKey.size();
    std::size_t end = url.find('&', begin);
    if (end == std::string::npos) end = url.size();
    url.replace(begin, end - begin, utils::Mask(url.substr(begin, end - begin)));
    at = begin;
  }
  return url;
}

struct CallState {
  Response response;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<CallState*>(user)->response.body.append(data, size * count);
  return size * count;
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
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::string key = CanonicalHeaderKey(line.substr(0, colon));
  if (key == "Content-Length") ReserveBody(state->response.body, value);
  state->response.header[std::move(key)].emplace_back(value);
  return size * count;
}

// The loaded libcurl; only called once a transport has loaded it successfully.
const CurlApi& Curl() { return *LoadCurl(nullptr); }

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
          fmt::format("{} \"{}\": {}", request.method, MaskUrl(request.url), loadError_)));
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
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    std::string url = NormalizeUrl(request.url);

    Curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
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
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
    bool sendBody = (request.body && !request.body->empty()) || method == "POST" ||
                    method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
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
    if (code != CURLE_OK) return errors::Fail(Classify(h, code, errorBuffer, request, options));
    long status = 0;
    Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    state.response.statusCode = static_cast<int>(status);
    if (state.response.status.empty()) state.response.status = std::to_string(status);
    return std::move(state.response);
  }

  static errors::Error Classify(CURL* h, CURLcode code, const char* errorBuffer,
                                const Request& request, const Options& options) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : Curl().easy_strerror(code);
    std::string prefix = fmt::format("{} \"{}\": ", request.method, MaskUrl(request.url));
    auto make = [&](FailureKind kind, std::string text) {
      return errors::Error::Make<TransportError>(kind, prefix + text);
    };
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t total = 0;
        Curl().easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total);
        std::int64_t limitUs = options.timeout.count() / 1000;
        // The overall limit expired when the exchange ran (nearly) that long; otherwise it
        // was the connection set-up that gave up.
        if (limitUs > 0 && total + 50000 >= limitUs) {
          return make(FailureKind::kClientTimeout,
                      fmt::format("Client.Timeout exceeded while awaiting the reply ({})", detail));
        }
        return make(FailureKind::kConnect, fmt::format("dial tcp: i/o timeout ({})", detail));
      }
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return make(FailureKind::kConnect, detail);
      case CURLE_PEER_FAILED_VERIFICATION: {
        long result = 0;
        Curl().easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result);
        if (result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
            result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
            result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
            result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
            result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) {
          return make(
              FailureKind::kUnknownAuthority,
              fmt::format("tls: failed to verify certificate: x509: certificate signed by unknown "
                          "authority ({})",
                          detail));
        }
        return make(FailureKind::kOther, detail);
      }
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
