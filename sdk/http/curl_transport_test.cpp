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

Reply Echo(const ReceivedRequest& r) {
  return Reply{200,
               "OK",
               {{"x-reply", "1"}, {"X-Multi", "a"}, {"x-multi", "b"}},
               r.method + " " + r.target + " " + r.body};
}

class CaEnv : public ::testing::Test {
 protected:
  void Trust(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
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
  Options options{60s, 5s, false, ""};
  for (int i = 0; i < 100; ++i) {
    Request req{"POST",
                "https://" + server.Host() + "/p?a=" + std::to_string(i),
                {{"x-dresk-version", "2019-05-06"}, {"Empty", ""}, {"User-Agent", "ua"}},
                "body"};
    auto reply = transport->RoundTrip(req, options);
    ASSERT_TRUE(reply) << reply.error().Text();
    ASSERT_EQ(reply->statusCode, 200);
    EXPECT_EQ(reply->body, "POST /p?a=" + std::to_string(i) + " body");
  }
  EXPECT_EQ(server.Connections(), 1);
  auto first = server.Requests().front();
  EXPECT_EQ(first.headers[1].first, "x-dresk-version") << "names travel as written";
  EXPECT_TRUE(first.HasHeader("Empty"));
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
  EXPECT_EQ(reply->header.at("X-Multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reply->body, "nf");
}

TEST_F(CurlTransportTest, EmptyPortMeansTheDefaultPort) {
  // "host:" with an empty port is how action-less path URLs are formed; it must still parse.
  TestServer server(Echo);
  auto reply = NewCurlTransport()->RoundTrip({"GET", "http://" + server.Host() + "/x", {}, ""}, {});
  ASSERT_TRUE(reply);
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
  EXPECT_LE(server.Connections(), 4);
}

TEST_F(CurlTransportTest, CertificatesAreCheckedUnlessInsecure) {
  TestServer server(Echo, true);
  auto transport = NewCurlTransport();
  Request req{"GET", "https://" + server.Host() + "/", {}, std::nullopt};
  auto refused = transport->RoundTrip(req, {5s, 5s, false, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<TransportError>()->Kind(), FailureKind::kUnknownAuthority);
  EXPECT_NE(refused.error().Text().find("x509: certificate signed by unknown authority"),
            std::string::npos);
  EXPECT_TRUE(transport->RoundTrip(req, {5s, 5s, true, ""}));
}

TEST_F(CurlTransportTest, TimeoutsAreClassified) {
  TestServer slow([](const ReceivedRequest&) { return Reply{200, "OK", {}, "", 2000ms}; });
  auto transport = NewCurlTransport();
  auto late = transport->RoundTrip({"GET", "http://" + slow.Host() + "/", {}, std::nullopt},
                                   Limits(300ms, 5s));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().As<TransportError>()->Kind(), FailureKind::kClientTimeout);
  EXPECT_NE(late.error().Text().find("Client.Timeout"), std::string::npos);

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
  EXPECT_EQ(refused.error().Text().find("tok"), std::string::npos) << refused.error().Text();
}

TEST_F(CurlTransportTest, ProxyOnlyWhenGivenExplicitly) {
  TestServer proxy([](const ReceivedRequest& r) {
    return Reply{200, "OK", {}, "via proxy " + r.target};
  });
  TestServer origin(Echo);
  // The environment must not steer libcurl: the client evaluates it itself.
  std::string bogus = "http://127.0.0.1:" + std::to_string(testing::ClosedPort());
  setenv("HTTP_PROXY", bogus.c_str(), 1);
  setenv("http_proxy", bogus.c_str(), 1);
  auto transport = NewCurlTransport();
  auto direct = transport->RoundTrip({"GET", "http://" + origin.Host() + "/d", {}, std::nullopt},
                                     Limits(5s, 5s));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(direct->body, "GET /d ");
  auto proxied = transport->RoundTrip({"GET", "http://api.example.invalid/q", {}, std::nullopt},
                                      {5s, 5s, false, "http://" + proxy.Host()});
  ASSERT_TRUE(proxied) << proxied.error().Text();
  EXPECT_EQ(proxied->body, "via proxy http://api.example.invalid/q");
}

}  // namespace
}  // namespace sdk::http
