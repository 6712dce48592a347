/*
 * Runs the transport from NewCurlTransport against TestServer instances and bare loopback sockets,
 * checking connection reuse, header handling, certificate checks, time limits, error wording and
 * proxy choice. Handlers decide what a server replies, and the tests read either the reply or the
 * TransportError inside the failed result. Trust in a server's certificate passes through the
 * process-wide SSL_CERT_FILE variable, which the tests set before they create the transport. The
 * fixture clears that variable and the proxy ones after each test, so one test's settings do not
 * reach the next.
 */
#include "sdk/http/curl_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "sdk/http/test_server.h"

namespace sdk::http {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;

// Options with the two time limits and no proxy.
Options Limits(std::chrono::nanoseconds timeout, std::chrono::nanoseconds connect_timeout) {
  Options o;
  o.timeout = timeout;
  o.connectTimeout = connect_timeout;
  return o;
}
using testing::Reply;
using testing::TestServer;

// The body repeats method, target and body joined by spaces, so a test can see what arrived. With
// an empty request body the trailing space remains, as in "GET /d ".
Reply Echo(const ReceivedRequest& r) {
  return Reply{200,
               "OK",
               {{"x-reply", "1"}, {"X-Multi", "a"}, {"x-multi", "b"}},
               r.method + " " + r.target + " " + r.body};
}

class CaEnv : public ::testing::Test {
 protected:
  // The last argument makes setenv overwrite, so a later call replaces the file named by an
  // earlier one.
  void Trust(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  // Runs even when a fatal assertion ends the test early, which is why the clean-up is here and
  // not in the test bodies.
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
  }
};

using CurlTransportTest = CaEnv;

TEST_F(CurlTransportTest, OneHandshakeForAHundredCallsAndExactHeaders) {
  TestServer server(Echo, /*tls=*/true);
  Trust(server.CaFile());
  auto transport = NewCurlTransport();
  // In order: total time limit, connection limit, whether to skip certificate checks, and the
  // proxy URL, where empty means none.
  Options options{60s, 5s, false, ""};
  for (int i = 0; i < 100; ++i) {
    Request req{"POST",
                "https://" + server.Host() + "/p?a=" + std::to_string(i),
                {{"x-dresk-version", "2019-05-06"}, {"Empty", ""}, {"User-Agent", "ua"}},
                "body"};
    auto reply = transport->RoundTrip(req, options);
    // A fatal assertion is needed here, as the lines below dereference reply.
    ASSERT_TRUE(reply) << reply.error().Text();
    ASSERT_EQ(reply->statusCode, 200);
    EXPECT_EQ(reply->body, "POST /p?a=" + std::to_string(i) + " body");
  }
  // A single connection for 100 calls means a single TLS handshake, so every later call reused the
  // first one's connection.
  EXPECT_EQ(server.Connections(), 1);
  auto first = server.Requests().front();
  // Index 0 is taken by Host, which libcurl sends ahead of the caller's headers.
  EXPECT_EQ(first.headers[1].first, "x-dresk-version") << "names travel as written";
  // libcurl reads "Name:" without a value as an order to drop the header, so an empty value has to
  // be passed in its special "Name;" form to be sent.
  EXPECT_TRUE(first.HasHeader("Empty"));
  // libcurl can add these three by itself, for example a form Content-Type on POST data. Only
  // headers the caller gave may go out.
  EXPECT_FALSE(first.HasHeader("Accept"));
  EXPECT_FALSE(first.HasHeader("Content-Type"));
  EXPECT_FALSE(first.HasHeader("Expect"));
}

TEST_F(CurlTransportTest, RepliesKeepStatusAndCanonicalHeaders) {
  TestServer server([](const ReceivedRequest&) {
    return Reply{404, "Not Found", {{"x-multi", "a"}, {"X-MULTI", "b"}}, "nf"};
  });
  auto reply = NewCurlTransport()->RoundTrip(
      {"GET", "http://" + server.Host() + "/x", {}, std::nullopt}, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusCode, 404);
  EXPECT_EQ(reply->status, "404 Not Found");
  EXPECT_EQ(reply->proto, "HTTP/1.1");
  // Both spellings land under one canonical key, with the values in the order they were sent.
  EXPECT_EQ(reply->header.at("X-Multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reply->body, "nf");
}

TEST_F(CurlTransportTest, EmptyPortMeansTheDefaultPort) {
  // "host:" with an empty port is how action-less path URLs are formed; it must still parse.
  TestServer server(Echo);
  auto reply = NewCurlTransport()->RoundTrip({"GET", "http://" + server.Host() + "/x", {}, ""}, {});
  ASSERT_TRUE(reply);
  // With no port number the default for http, 80, is dialled. A kConnect failure shows the URL
  // parsed and got as far as dialling; this needs nothing to be listening on loopback port 80.
  Request bare{"GET", "http://127.0.0.1:/x", {}, std::nullopt};
  auto refused = NewCurlTransport()->RoundTrip(bare, Limits(1s, 1s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<TransportError>()->Kind(), FailureKind::kConnect);
}

TEST_F(CurlTransportTest, ConcurrentCallsShareOneTransport) {
  TestServer server(Echo, true);
  Trust(server.CaFile());
  auto transport = NewCurlTransport();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the other locals are
    // captured by reference and must outlive the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto reply = transport->RoundTrip(
            {"POST", "https://" + server.Host() + "/t" + std::to_string(t), {}, "x"},
            {10s, 5s, false, ""});
        if (reply && reply->body == "POST /t" + std::to_string(t) + " x") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
  // Each thread has one call in flight at a time, so four threads need at most four connections
  // for their 40 calls.
  EXPECT_LE(server.Connections(), 4);
}

TEST_F(CurlTransportTest, CertificatesAreCheckedUnlessInsecure) {
  TestServer server(Echo, true);
  // Trust is not called, so the server's certificate authority is unknown to this transport.
  auto transport = NewCurlTransport();
  Request req{"GET", "https://" + server.Host() + "/", {}, std::nullopt};
  auto refused = transport->RoundTrip(req, {5s, 5s, false, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<TransportError>()->Kind(), FailureKind::kUnknownAuthority);
  EXPECT_NE(refused.error().Text().find("x509: certificate signed by unknown authority"),
            std::string::npos);
  // The same transport and request succeed once checks are off, so the option applies per call and
  // the earlier refusal leaves nothing behind.
  EXPECT_TRUE(transport->RoundTrip(req, {5s, 5s, true, ""}));
}

TEST_F(CurlTransportTest, TimeoutsAreClassified) {
  // The reply is held back for 2000ms, well past the 300ms total limit, while the 5s connection
  // limit stays out of play.
  TestServer slow([](const ReceivedRequest&) { return Reply{200, "OK", {}, "", 2000ms}; });
  auto transport = NewCurlTransport();
  auto late = transport->RoundTrip({"GET", "http://" + slow.Host() + "/", {}, std::nullopt},
                                   Limits(300ms, 5s));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().As<TransportError>()->Kind(), FailureKind::kClientTimeout);
  EXPECT_EQ(late.error().Text(),
            "Get \"http://" + slow.Host() +
                "/\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");

  // A listener that never answers: the TCP connection is made by the kernel, the TLS
  // handshake then stalls until the connection set-up limit.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to pick a free one, which getsockname reads back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string silentUrl = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  // The limits are swapped from the first case: 300ms for connecting runs out long before the 5s
  // total, so the kind is kConnect and not kClientTimeout.
  auto stalled = transport->RoundTrip({"GET", silentUrl, {}, std::nullopt}, Limits(5s, 300ms));
  ::close(silent);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().As<TransportError>()->Kind(), FailureKind::kConnect);
  EXPECT_EQ(stalled.error().Text(), "Get \"" + silentUrl + "\": net/http: TLS handshake timeout");

  int closed = testing::ClosedPort();
  auto refused =
      transport->RoundTrip({"GET",
                            "http://127.0.0.1:" + std::to_string(closed) + "/?SecurityToken=tok",
                            {},
                            std::nullopt},
                           Limits(1s, 1s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<TransportError>()->Kind(), FailureKind::kConnect);
  EXPECT_EQ(refused.error().Text().find("Client.Timeout"), std::string::npos);
  // The search is case-sensitive, so the parameter name SecurityToken does not match; only a
  // leaked value would.
  EXPECT_EQ(refused.error().Text().find("tok"), std::string::npos) << refused.error().Text();
}

// Failures read as Go's net/http words them, so the fatal error handler's rules ("connection
// refused") and users' searches work; the quoted URL is the one that was dialled.
TEST_F(CurlTransportTest, FailuresSpeakGosWords) {
  auto transport = NewCurlTransport();
  std::string closed = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  // An empty port after a host that has one ("host:port:") is how the request URL arrives.
  auto refused = transport->RoundTrip(
      {"POST", "https://" + closed + ":/pop/v1/apiserver/proxy?Signature=sig", {}, ""},
      {5s, 5s, false, ""});
  ASSERT_FALSE(refused);
  // The text drops the stray colon after the port and shows the signature masked.
  EXPECT_EQ(refused.error().Text(), "Post \"https://" + closed +
                                        "/pop/v1/apiserver/proxy?Signature=******\": dial tcp " +
                                        closed + ": connect: connection refused");

  // The .invalid domain is reserved and never resolves. No address is known at that point, so the
  // text has none after "dial tcp".
  auto unknown = transport->RoundTrip({"GET", "http://no-such-host.invalid/", {}, std::nullopt},
                                      {5s, 5s, false, ""});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(),
            "Get \"http://no-such-host.invalid/\": dial tcp: lookup no-such-host.invalid: no "
            "such host");
  EXPECT_EQ(unknown.error().As<TransportError>()->Kind(), FailureKind::kConnect);

  // One certificate, the host used to reach it, and the ending expected in the error. The two
  // numbers in a cert are offsets from now that bound its validity: -7200 to -3600 has already
  // ended, 3600 to 7200 has not begun.
  struct Case {
    std::string name;
    testing::TestCert cert;
    std::string host;  // "localhost" or the IP
    std::string text;
  };
  std::vector<Case> cases = {
      {"untrusted", {}, "127.0.0.1", "x509: certificate signed by unknown authority"},
      {"expired",
       {"IP:127.0.0.1", -7200, -3600},
       "127.0.0.1",
       "x509: certificate has expired or is not yet valid"},
      {"not yet valid",
       {"IP:127.0.0.1", 3600, 7200},
       "127.0.0.1",
       "x509: certificate has expired or is not yet valid"},
      {"other names",
       {"DNS:api.example.test,DNS:other.example.test"},
       "localhost",
       "x509: certificate is valid for api.example.test, other.example.test, not localhost"},
      {"other address",
       {"IP:10.9.8.7,DNS:localhost"},
       "127.0.0.1",
       "x509: certificate is valid for 10.9.8.7, not 127.0.0.1"},
      {"no address",
       {"DNS:localhost"},
       "127.0.0.1",
       "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs"},
  };
  for (const auto& c : cases) {
    TestServer server(Echo, true, c.cert);
    // The other cases trust the authority, so that the date or name mismatch is the failure
    // reported and not an unknown authority.
    if (c.name != "untrusted") Trust(server.CaFile());
    std::string url = "https://" + c.host + ":" + std::to_string(server.Port()) + "/";
    auto failed =
        NewCurlTransport()->RoundTrip({"GET", url, {}, std::nullopt}, {5s, 5s, false, ""});
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().Text(),
              "Get \"" + url + "\": tls: failed to verify certificate: " + c.text)
        << c.name;
    // TearDown runs only after the whole loop, so the variable is cleared here to keep one case's
    // authority from the next.
    unsetenv("SSL_CERT_FILE");
  }
}

TEST_F(CurlTransportTest, ProxyOnlyWhenGivenExplicitly) {
  // A proxy receives the full URL as its target, so echoing the target proves which route the
  // request took.
  TestServer proxy([](const ReceivedRequest& r) {
    return Reply{200, "OK", {}, "via proxy " + r.target};
  });
  TestServer origin(Echo);
  // The environment must not steer libcurl: the client evaluates it itself.
  std::string bogus = "http://127.0.0.1:" + std::to_string(testing::ClosedPort());
  // Both spellings point at a closed port, so a call that obeyed either would fail to connect.
  setenv("HTTP_PROXY", bogus.c_str(), 1);
  setenv("http_proxy", bogus.c_str(), 1);
  auto transport = NewCurlTransport();
  auto direct = transport->RoundTrip({"GET", "http://" + origin.Host() + "/d", {}, std::nullopt},
                                     Limits(5s, 5s));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(direct->body, "GET /d ");
  // This host cannot be resolved locally, so success means the name was left to the proxy.
  auto proxied = transport->RoundTrip({"GET", "http://api.example.invalid/q", {}, std::nullopt},
                                      {5s, 5s, false, "http://" + proxy.Host()});
  ASSERT_TRUE(proxied) << proxied.error().Text();
  EXPECT_EQ(proxied->body, "via proxy http://api.example.invalid/q");
}

}  // namespace
}  // namespace sdk::http
