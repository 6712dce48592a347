/*
 * Accepts connections on one thread and gives each its own worker thread, which reads requests
 * from the socket, records them, calls the handler and writes its reply. The constructor prepares
 * the certificate and the listening socket before it starts the accept thread, so the threads can
 * use both without a lock. Workers share the request list under a mutex, and the loops that wait
 * for input look at an atomic stop flag every 50 ms. The destructor sets that flag and joins the
 * accept thread before the workers.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the Cloud API client: plain or TLS with
// a throw-away self-signed certificate, keep-alive, a handler per request, and counters of
// connections and requests. Only test binaries include this header.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sdk::http::testing {

struct ReceivedRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names without regard to case and returns the first match. A missing header and one
  // with an empty value both give an empty string; HasHeader tells them apart. The sizes are
  // compared first because a string_view need not end in a zero byte.
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return std::string();
  }
  bool HasHeader(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
    }
    return false;
  }
};

// What a handler returns. Serve adds Content-Length itself, so `headers` should not name it;
// `delay` is waited out after the handler returns and before the first byte is written.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
inline int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back; listen
  // is never called on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The server certificate of a TLS test server: its names and validity (seconds from now).
struct TestCert {
  std::string san = "IP:127.0.0.1,DNS:localhost";
  // Negative offsets lie in the past: -3600 makes the certificate valid since an hour ago, and a
  // negative notAfter makes one that has already expired.
  long notBefore = -3600;
  long notAfter = 86400;
};

// The handler runs on the worker threads without the mutex held, so requests on different
// connections can call it at the same time; state it shares needs its own locking.
class TestServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit TestServer(Handler handler, bool tls = false, TestCert cert = {})
      : handler_(std::move(handler)) {
    // A client that rejects the certificate hangs up while the handshake still writes to it:
    // that must end the connection, not the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) MakeTls(cert);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    // The order matters: once the accept thread has been joined no new worker can appear, so the
    // list taken below is complete.
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The threads are moved out so that the joins run without the mutex; a worker that still has
      // to record a request needs it and could otherwise never finish.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listenFd_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (!caFile_.empty()) std::remove(caFile_.c_str());
  }

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // PEM file of the certificate, to be trusted through SSL_CERT_FILE.
  const std::string& CaFile() const { return caFile_; }
  // Counts accepted TCP connections, including those whose TLS handshake fails afterwards.
  int Connections() const { return connections_; }
  // Returns a copy. A request is recorded before its handler runs, so a client that has its reply
  // will find the request here.
  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Subject and issuer are the same name and the key signs its own certificate, so the one PEM
  // file serves as the trust anchor too.
  void MakeTls(const TestCert& spec) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), spec.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.notAfter);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, spec.san.c_str());
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_EXTENSION* bc =
        X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert, bc, -1);
    X509_EXTENSION_free(bc);
    // Signing comes after every field and extension is set, since the signature covers them all.
    X509_sign(cert, key, EVP_sha256());

    char path[] = "/tmp/sdk-test-ca-XXXXXX";
    // mkstemp writes the chosen name over the X's, so `path` has to be a writable array.
    int fd = ::mkstemp(path);
    FILE* f = ::fdopen(fd, "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    caFile_ = path;

    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to the certificate and key, so these can be released.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      // The 50 ms limit returns control to the loop condition; a bare accept would not notice
      // stop_ until another client connected.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Waits until bytes can be read or the server stops.
  bool WaitReadable(int fd, SSL* ssl) {
    while (!stop_) {
      // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone could
      // wait while data is ready.
      if (ssl && SSL_pending(ssl) > 0) return true;
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  // Gives the number of bytes read; zero or less means end of stream, an error or a stopping
  // server, and Serve then closes the connection.
  long Read(int fd, SSL* ssl, char* buf, int size) {
    if (!WaitReadable(fd, ssl)) return -1;
    return ssl ? SSL_read(ssl, buf, size) : ::read(fd, buf, static_cast<size_t>(size));
  }

  void WriteAll(int fd, SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      long n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                   : ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void Serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) <= 0) {
        SSL_free(ssl);
        ::close(fd);
        return;
      }
    }
    // Lives across requests: bytes that arrive beyond one request stay here as the start of the
    // next.
    std::string buffer;
    char chunk[16384];
    while (!stop_) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        long n = Read(fd, ssl, chunk, sizeof chunk);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      {
        ReceivedRequest req;
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
        req.method = first.substr(0, s1);
        req.target = first.substr(s1 + 1, s2 - s1 - 1);
        req.version = first.substr(s2 + 1);
        std::size_t contentLength = 0;
        // `head` was cut before its final line break, so the last header line finds no "\r\n",
        // takes the rest of the text and ends the loop.
        while (lineEnd != std::string::npos) {
          std::size_t start = lineEnd + 2;
          lineEnd = head.find("\r\n", start);
          std::string line = head.substr(
              start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
          std::size_t colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          req.headers.emplace_back(line.substr(0, colon), value);
        }
        // Only Content-Length gives a body; without it the body is empty and later bytes count as
        // the next request.
        if (req.HasHeader("Content-Length"))
          contentLength = std::stoul(req.Header("Content-Length"));
        while (buffer.size() < contentLength) {
          long n = Read(fd, ssl, chunk, sizeof chunk);
          if (n <= 0) goto done;
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        req.body = buffer.substr(0, contentLength);
        buffer.erase(0, contentLength);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(req);
        }
        Reply reply = handler_(req);
        auto until = std::chrono::steady_clock::now() + reply.delay;
        // Sleeps in 10 ms steps so that a long delay does not hold up the destructor; when
        // stopped, the connection closes without a reply.
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (stop_) break;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        WriteAll(fd, ssl, out);
      }
    }
  done:
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  // Null for a plain server; Serve chooses between TLS and plain by it.
  SSL_CTX* ctx_ = nullptr;
  std::string caFile_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  // Guards workers_ and requests_; mutable so that the const Requests can lock it.
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace sdk::http::testing
