/*
 * Checks the client's behaviour by making whole calls and looking at what went out and what came
 * back. Some tests talk to local TestServer instances; others install an answer through hookDo, so
 * no network is involved. The fixture's Capture sits between the client and the real send
 * operation and records the request and options of each exchange, which lets a test count attempts
 * and read the time-outs and proxy chosen. Hooks, environment variables, the debug printer and the
 * endpoint cache are process-wide, so a test has to set them before the call they affect and must
 * not leave them changed for the next test.
 */
#include "sdk/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "sdk/auth/sign.h"
#include "sdk/auth/signers/algorithms.h"
#include "sdk/endpoints/resolver.h"
#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"
#include "sdk/http/test_server.h"

namespace sdk {
namespace {

using namespace std::chrono_literals;
using http::testing::ReceivedRequest;
using http::testing::Reply;
using http::testing::TestServer;

// Variables that would let the machine's own settings change a result: the proxy choice falls back
// on the first six, SSL_CERT_FILE decides whether a TestServer certificate is accepted, and the
// last one redirects the endpoint lookup. They are cleared before and after each test, so a
// variable a new test sets belongs in this list.
const char* const kProxyVariables[] = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",    "http_proxy",
    "NO_PROXY",    "no_proxy",    "SSL_CERT_FILE", "ORBISCLOUD_LOCATION_ENDPOINT"};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    savedDo_ = hookDo;
  }
  // Restoring hookDo matters because the wrapper made by Capture holds a pointer to this fixture,
  // which is destroyed after the test. The print, environment and date hooks are not covered here,
  // so a test that replaces one has to put it back itself.
  void TearDown() override {
    hookDo = savedDo_;
    for (const char* name : kProxyVariables) unsetenv(name);
    debug() = utils::Debug(false);
  }

  // Records the options of every exchange and lets it through (or answers itself).
  void Capture(
      std::function<errors::Result<http::Response>(const http::Request&)> answer = nullptr) {
    // The outer function receives the real send operation and returns the one the client will use.
    // Recording happens before the answer is known, so failed exchanges and retries count too, and
    // sent_.size() is the number of attempts. The two vectors are filled without a lock, so this
    // must not be combined with calls from several threads.
    hookDo = [this, answer](DoFunc real) -> DoFunc {
      return [this, answer, real](const http::Request& r, const http::Options& o) {
        sent_.push_back(r);
        options_.push_back(o);
        // An empty answer function means the exchange goes on to the real send operation.
        return answer ? answer(r) : real(r, o);
      };
    };
  }

  // Builds a complete POST with a fixed JSON body. An empty host makes the client work out the
  // host itself, from the endpoint rules or the location service. Tests then override single
  // fields: clearing PathPattern, for example, moves the parameters from headers into the query.
  static std::shared_ptr<requests::CommonRequest> Tunnel(const std::string& host) {
    auto r = requests::NewCommonRequest();
    r->SetScheme("https");
    r->SetMethod("POST");
    r->SetDomain(host);
    r->PathPattern = "/pop/v1/apiserver/proxy";
    r->Version = "2019-05-06";
    r->ApiName = "VirtualServerProxy";
    r->Product = "tavor";
    r->ServiceCode = "serverless";
    r->EndpointType = "openAPI";
    r->GetHeaders()["Content-Type"] = "application/json";
    r->SetContent(
        R"({"path":"/api","method":"GET","contentType":"application/json","content":""})");
    return r;
  }

  // With automatic retry off, each call makes a single exchange, which tests that count requests
  // rely on. A non-empty token switches to the STS credential, so that a security token header is
  // sent as well.
  static std::shared_ptr<Client> TunnelClient(const std::string& token = "") {
    auto config = NewConfig();
    config->WithTimeout(60s).WithAutoRetry(false);
    std::shared_ptr<const auth::credentials::Credential> credential;
    if (token.empty()) {
      credential = std::make_shared<auth::credentials::AccessKeyCredential>("AKID", "secret");
    } else {
      credential = std::make_shared<auth::credentials::StsTokenCredential>("AKID", "secret", token);
    }
    auto client = NewClientWithOptions("cn-test", config, credential);
    EXPECT_TRUE(client);
    return *client;
  }

  // Makes a reply without a server. The X-Request-Id header is there so that the text of a server
  // error, which lists the reply's headers, has a known value to compare with.
  static http::Response Status(int code, std::string body = "") {
    http::Response r;
    r.statusCode = code;
    r.status = std::to_string(code) + " X";
    r.header = {{"X-Request-Id", {"rid"}}};
    r.body = std::move(body);
    return r;
  }

  std::vector<http::Request> sent_;
  std::vector<http::Options> options_;

 private:
  std::function<DoFunc(DoFunc)> savedDo_;
};

Reply TunnelReply(const ReceivedRequest& r) {
  return Reply{200, "OK", {{"Content-Type", "application/json"}}, R"({"code":200,"body":"e30="})"};
}

// Compares names with exact case and returns the first match. The marker for a missing header
// keeps it apart from a header sent with an empty value.
std::string HeaderValue(const http::Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

TEST_F(ClientTest, TunnelCallIsSignedSentOnceAndKeepsItsConnection) {
  TestServer server(TunnelReply, /*tls=*/true);
  // The test server's certificate comes from its own authority, so the client has to be pointed to
  // that CA file before the first call. UnknownAuthorityIsNotRetried shows the failure without it.
  setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  Capture();
  auto client = TunnelClient();
  for (int i = 0; i < 100; ++i) {
    auto request = Tunnel(server.Host());
    auto response = client->ProcessCommonRequest(*request);
    ASSERT_TRUE(response) << response.error().Text();
    ASSERT_EQ(response->GetHttpContentString(), R"({"code":200,"body":"e30="})");
  }
  // One hundred calls over a single connection show that the connection goes back for reuse after
  // each reply. A call that left its reply unread or dropped the connection would raise this
  // count.
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_EQ(sent_.size(), 100u);
  EXPECT_EQ(options_[0].timeout, 60s);
  // The configuration sets no connect time-out, so this is defaultConnectTimeout.
  EXPECT_EQ(options_[0].connectTimeout, 5s);
  EXPECT_FALSE(options_[0].insecure);
  EXPECT_EQ(options_[0].proxy, "");

  const ReceivedRequest got = server.Requests().front();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/pop/v1/apiserver/proxy");
  EXPECT_EQ(got.Header("User-Agent"), DefaultUserAgent());
  EXPECT_TRUE(DefaultUserAgent().starts_with("OrbisCloud (linux; amd64) Cpp/"));
  EXPECT_TRUE(DefaultUserAgent().ends_with(" Core/0.0.1"));
  EXPECT_EQ(got.Header("x-dresk-action"), "VirtualServerProxy");
  EXPECT_EQ(got.Header("x-dresk-version"), "2019-05-06");
  EXPECT_EQ(got.Header("x-sdk-core-version"), "0.0.1");
  EXPECT_EQ(got.Header("x-sdk-invoke-type"), "common");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.Header("Accept-Encoding"), "identity");
  EXPECT_EQ(got.Header("Content-MD5"), utils::GetMD5Base64(got.body));
  // The signature is recomputed from what the server received.
  const std::string stringToSign =
      "POST\napplication/json\n" + got.Header("Content-MD5") + "\napplication/json\n" +
      got.Header("Date") +
      "\nx-dresk-action:VirtualServerProxy\nx-dresk-signature-method:HMAC-SHA1\n"
      "x-dresk-signature-version:1.0\nx-dresk-version:2019-05-06\n/pop/v1/apiserver/proxy";
  // The header holds the key id and an HMAC-SHA1 made with the key secret, both from TunnelClient.
  // The signed text lists the x-dresk headers in name order and leaves out the x-sdk ones, so a
  // new x-dresk header on the request would change the expected string above.
  EXPECT_EQ(got.Header("Authorization"),
            "dresk AKID:" + auth::signers::ShaHmac1(stringToSign, "secret"));
}

// Walks through the sources of a call's time-out. The order of calls matters, because a client
// remembers the time-out of an earlier call in its HTTP client and later calls without their own
// inherit it.
TEST_F(ClientTest, TimeoutRules) {
  Capture([](const http::Request&) { return Status(200); });
  auto oneSecond = NewConfig();
  oneSecond->WithTimeout(1s);
  auto client = *NewClientWithOptions(
      "", oneSecond, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  EXPECT_EQ(options_.back().timeout, 60s) << "a positive Timeout only switches on the fixed minute";

  auto plain = *NewClientWithAccessKey("", "a", "b");
  auto kivo = [](const char* action) {
    auto r = Tunnel("h");
    r->Product = "KIVO";
    r->ApiName = action;
    return r;
  };
  // An action without an entry in the time-out table gets defaultReadTimeout, 10 s. This call also
  // leaves those 10 s in the HTTP client, which the next check depends on.
  ASSERT_TRUE(plain->ProcessCommonRequest(*kivo("NotInTable")));
  EXPECT_EQ(options_.back().timeout, 10s);
  ASSERT_TRUE(plain->ProcessCommonRequest(*kivo("RunInstances")));
  EXPECT_EQ(options_.back().timeout, 10s) << "inherited through the HTTP client's time-out";
  // A new client has no inherited value yet, so its first RunInstances call gets the 86 s meant
  // for that action. On the client above, the same action got 10 s.
  auto fresh = *NewClientWithAccessKey("", "a", "b");
  ASSERT_TRUE(fresh->ProcessCommonRequest(*kivo("RunInstances")));
  EXPECT_EQ(options_.back().timeout, 86s);

  auto own = Tunnel("h");
  own->SetReadTimeout(3s);
  own->SetConnectTimeout(2s);
  ASSERT_TRUE(fresh->ProcessCommonRequest(*own));
  EXPECT_EQ(options_.back().timeout, 3s);
  EXPECT_EQ(options_.back().connectTimeout, 2s);
  fresh->SetConnectTimeout(7s);
  ASSERT_TRUE(fresh->ProcessCommonRequest(*Tunnel("h")));
  // This request sets no read time-out, yet it gets the 3 s of the previous one through the HTTP
  // client. The connect time-out comes from the client's new setting of 7 s.
  EXPECT_EQ(options_.back().timeout, 3s);
  EXPECT_EQ(options_.back().connectTimeout, 7s);
}

TEST_F(ClientTest, RefusedConnectionIsRetriedThenReportedAsTimeout) {
  Capture();
  auto config = NewConfig();
  config->WithAutoRetry(true).WithMaxRetryTime(3);
  auto client = *NewClientWithOptions(
      "", config, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));
  auto request = Tunnel("127.0.0.1:" + std::to_string(http::testing::ClosedPort()));
  auto result = client->ProcessCommonRequest(*request);
  ASSERT_FALSE(result);
  // MaxRetryTime counts the retries after the first attempt: 1 + 3 = 4 exchanges.
  EXPECT_EQ(sent_.size(), 4u);
  EXPECT_EQ(result.error().ErrorCode(), "SDK.TimeoutError");
  EXPECT_EQ(result.error().Message(),
            "The request timed out 4 times(4 for retry), perhaps we should have the threshold "
            "raised a little? Connect "
            "timeout. Please set a valid ConnectTimeout.");
  ASSERT_NE(result.error().OriginError(), nullptr);
  // The time-out error wraps the transport error, and its text ends with the text of that cause,
  // so the real reason for the failure stays visible.
  EXPECT_TRUE(
      result.error().Text().ends_with("\ncaused by:\n" + result.error().OriginError()->Text()));

  // A client made from an access key alone does not retry. In that case the failure is not
  // reworded as SDK.TimeoutError, and the caller can still get at the http::TransportError.
  auto noRetry = *NewClientWithAccessKey("", "a", "b");
  sent_.clear();
  auto plain = noRetry->ProcessCommonRequest(
      *Tunnel("127.0.0.1:" + std::to_string(http::testing::ClosedPort())));
  ASSERT_FALSE(plain);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_NE(plain.error().As<http::TransportError>(), nullptr) << "the transport error as it is";
}

TEST_F(ClientTest, SlowServerGivesTheReadTimeoutSentence) {
  TestServer slow([](const ReceivedRequest&) { return Reply{200, "OK", {}, "", 1500ms}; });
  auto config = NewConfig();
  // Automatic retry stays on with zero retries: a single exchange is made, but the failure still
  // gets the time-out wording that a client without automatic retry does not give.
  config->WithAutoRetry(true).WithMaxRetryTime(0);
  auto client = *NewClientWithOptions(
      "", config, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));
  auto request = Tunnel(slow.Host());
  request->SetScheme("http");
  // The server accepts the connection and answers after 1500 ms, so a limit of 300 ms runs out
  // while waiting for the reply. That selects the read sentence, not the connect one.
  request->SetReadTimeout(300ms);
  auto result = client->ProcessCommonRequest(*request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().ends_with(
      "1 times(1 for retry), perhaps we should have the threshold raised a "
      "little? Read timeout. Please set a valid ReadTimeout."))
      << result.error().Message();
}

TEST_F(ClientTest, ServerErrorsAndRetries) {
  std::vector<int> statuses;
  std::size_t next = 0;
  Capture([&](const http::Request&) {
    // Answers follow the list, and its last entry repeats once the list is used up: {503, 503,
    // 200} ends in success, while {500} fails for as long as the client tries. Since next has
    // already been advanced when the body is built, the first reply carries R1 and the fourth R4.
    int code = statuses[std::min(next++, statuses.size() - 1)];
    return Status(code, code == 200 ? "{}"
                                    : R"({"Code":"Busy","Message":"try later","RequestId":"R)" +
                                          std::to_string(next) + R"("})");
  });
  int dates = 0;
  // The date is fetched while signing, so counting the fetches counts the signatures.
  auth::hookGetDate = [&dates](const std::function<std::string()>& fn) {
    ++dates;
    return fn();
  };
  auto config = NewConfig();
  config->WithAutoRetry(true).WithMaxRetryTime(3);
  auto retrying = *NewClientWithOptions(
      "", config, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));

  statuses = {503, 503, 200};
  ASSERT_TRUE(retrying->ProcessCommonRequest(*Tunnel("h")));
  EXPECT_EQ(sent_.size(), 3u);
  EXPECT_EQ(dates, 3) << "each attempt is signed anew";

  statuses = {500};
  // The answer function holds statuses and next by reference, so refilling the list, rewinding the
  // index and clearing sent_ starts a new scenario on the same hook.
  next = 0;
  sent_.clear();
  auto failed = retrying->ProcessCommonRequest(*Tunnel("h"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(sent_.size(), 4u);
  auto* serverError = failed.error().As<errors::ServerError>();
  ASSERT_NE(serverError, nullptr);
  // R4 belongs to the fourth reply, which shows that the error handed to the caller describes the
  // last attempt and not the first.
  EXPECT_EQ(serverError->RequestId(), "R4");
  EXPECT_EQ(serverError->HttpStatus(), 500);

  statuses = {503};
  next = 0;
  sent_.clear();
  auto once = *NewClientWithAccessKey("", "a", "b");
  auto busy = once->ProcessCommonRequest(*Tunnel("h"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(busy.error().Text(),
            "SDK.ServerError\nErrorCode: Busy\nRecommend: \nRequestId: R1\nMessage: try later\n"
            "RespHeaders: map[X-Request-Id:[rid]]");
  // The counting hook refers to the local variable dates, so it has to be replaced before this
  // function returns.
  auth::hookGetDate = [](const std::function<std::string()>& fn) { return fn(); };
}

TEST_F(ClientTest, UnknownAuthorityIsNotRetried) {
  TestServer server(TunnelReply, true);
  Capture();
  auto config = NewConfig();
  config->WithAutoRetry(true).WithMaxRetryTime(3);
  auto client = *NewClientWithOptions(
      "", config, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));
  auto result = client->ProcessCommonRequest(*Tunnel(server.Host()));
  ASSERT_FALSE(result);
  // Three retries are allowed, but a certificate failure would only repeat itself, so the client
  // stops after the first exchange.
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_NE(result.error().Text().find("x509: certificate signed by unknown authority"),
            std::string::npos);
  // Switching the check off (client-wide or per request) lets the call through.
  auto request = Tunnel(server.Host());
  // This takes the per-request way; the client's own setting stays false.
  request->SetHTTPSInsecure(true);
  EXPECT_TRUE(client->ProcessCommonRequest(*request));
}

TEST_F(ClientTest, ProxySelection) {
  Capture([](const http::Request&) { return Status(200); });
  auto client = *NewClientWithAccessKey("", "a", "b");
  // Makes one call and returns the proxy recorded for it, or the error when the choice itself
  // fails. The same client is used throughout, so the checks below also show that the environment
  // is read again for each call and not kept from the first.
  auto proxyFor = [&](const std::string& scheme,
                      const std::string& host) -> errors::Result<std::string> {
    auto r = Tunnel(host);
    r->SetScheme(scheme);
    auto result = client->ProcessCommonRequest(*r);
    if (!result) return std::unexpected(result.error());
    return options_.back().proxy;
  };
  EXPECT_EQ(proxyFor("https", "api.example"), "");
  setenv("HTTP_PROXY", "http://plain-proxy:3128", 1);
  EXPECT_EQ(proxyFor("https", "api.example"), "") << "HTTP_PROXY does not apply to https";
  EXPECT_EQ(proxyFor("http", "api.example"), "http://plain-proxy:3128");
  // The lower-case name counts while the upper-case one is unset. Two lines further down
  // HTTPS_PROXY is set as well and wins, and after that the client's own setting beats both.
  setenv("https_proxy", "http://lower-proxy:3128", 1);
  EXPECT_EQ(proxyFor("https", "api.example"), "http://lower-proxy:3128");
  setenv("HTTPS_PROXY", "http://tls-proxy:3128", 1);
  EXPECT_EQ(proxyFor("https", "api.example"), "http://tls-proxy:3128");
  client->SetHttpsProxy("http://own-proxy:1");
  EXPECT_EQ(proxyFor("https", "api.example"), "http://own-proxy:1");

  setenv("NO_PROXY", "other,*.example", 1);
  EXPECT_EQ(proxyFor("https", "api.example"), "");
  // The list is split at commas and each entry is searched for anywhere in the host, so *.example
  // also covers api.example.org with its port.
  EXPECT_EQ(proxyFor("https", "api.example.org:8443"), "") << "unanchored search";
  EXPECT_EQ(proxyFor("https", "api.test"), "http://own-proxy:1");
  // The client's own list takes the place of NO_PROXY.
  client->SetNoProxy("api\\.test");
  EXPECT_EQ(proxyFor("https", "api.test"), "");

  // A pattern that cannot be parsed fails the call; it is not skipped, which would silently send
  // the request through the proxy.
  client->SetNoProxy("[");
  auto broken = proxyFor("https", "api.test");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("error parsing regexp")) << broken.error().Text();
  // Both no-proxy lists are cleared first, so the failure below can only come from the proxy URL,
  // which has a space in its host.
  client->SetNoProxy("");
  unsetenv("NO_PROXY");
  client->SetHttpsProxy("http://bad host");
  EXPECT_FALSE(proxyFor("https", "api.test"));
}

TEST_F(ClientTest, ProxyIsUsedOnTheWire) {
  TestServer proxy([](const ReceivedRequest& r) {
    return Reply{200, "OK", {}, "proxied " + r.target};
  });
  TestServer origin([](const ReceivedRequest& r) { return Reply{200, "OK", {}, "direct"}; });
  std::string proxyUrl = "http://" + proxy.Host();
  setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  auto client = *NewClientWithAccessKey("", "a", "b");
  // Names under .invalid never resolve, so a reply can only have come through the proxy. A plain
  // HTTP proxy is sent the full URL as the request target, which the proxy echoes in its body.
  auto viaProxy = Tunnel("api.example.invalid");
  viaProxy->SetScheme("http");
  auto reply = client->ProcessCommonRequest(*viaProxy);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->GetHttpContentString(),
            "proxied http://api.example.invalid/pop/v1/apiserver/proxy");

  // The escaped dots make this a pattern for the literal loopback address. HTTP_PROXY is still
  // set, so a reply from the origin proves that the exception took effect.
  setenv("NO_PROXY", "127\\.0\\.0\\.1", 1);
  auto direct = Tunnel(origin.Host());
  direct->SetScheme("http");
  auto reply2 = client->ProcessCommonRequest(*direct);
  ASSERT_TRUE(reply2) << reply2.error().Text();
  EXPECT_EQ(reply2->GetHttpContentString(), "direct");
}

TEST_F(ClientTest, UserAgentEntries) {
  Capture([](const http::Request&) { return Status(200); });
  auto config = NewConfig();
  config->WithUserAgent("x");
  auto client = *NewClientWithOptions(
      "", config, std::make_shared<auth::credentials::AccessKeyCredential>("a", "b"));
  client->AppendUserAgent("Tool", "1");
  client->AppendUserAgent("Other", "o");
  client->AppendUserAgent("core", "9");
  auto r = Tunnel("h");
  r->AppendUserAgent("Tool", "2");
  ASSERT_TRUE(client->ProcessCommonRequest(*r));
  // The request's Tool/2 replaces the client's Tool/1, and the entry named core is dropped, so the
  // real core version cannot be overridden. The text from the configuration comes last, under
  // Extra.
  EXPECT_EQ(HeaderValue(sent_.back(), "User-Agent"),
            DefaultUserAgent() + " Other/o Tool/2 Extra/x");
}

TEST_F(ClientTest, SourceAddressForwarding) {
  Capture([](const http::Request&) { return Status(200); });
  auto client = *NewClientWithAccessKey("", "a", "b");
  client->SourceIp = "10.0.0.1";
  client->SecureTransport = "true";
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  EXPECT_EQ(HeaderValue(sent_.back(), "x-dresk-proxy-source-ip"), "10.0.0.1");
  EXPECT_EQ(HeaderValue(sent_.back(), "x-dresk-proxy-secure-transport"), "true");

  auto rpc = Tunnel("h");
  // Without a path pattern the call takes the query form, so the two values travel as URL
  // parameters and not as x-dresk-proxy headers.
  rpc->PathPattern = "";
  ASSERT_TRUE(client->ProcessCommonRequest(*rpc));
  EXPECT_NE(sent_.back().url.find("SourceIp=10.0.0.1"), std::string::npos);
  EXPECT_NE(sent_.back().url.find("SecureTransport=true"), std::string::npos);

  // The two values are forwarded together: when SecureTransport is not an accepted value, the
  // source address is left out as well.
  client->SecureTransport = "yes";
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  EXPECT_EQ(HeaderValue(sent_.back(), "x-dresk-proxy-source-ip"), "<absent>");
}

TEST_F(ClientTest, InitialisationChecks) {
  Client client;
  auto bad = client.InitWithAccessKey("cn test", "a", "b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "regionId contains invalid characters");
  ASSERT_TRUE(client.InitWithAccessKey("cn-test_1", "a", "b"));
  EXPECT_EQ(client.GetConfig()->MaxRetryTime, 3);
  EXPECT_EQ(client.GetConfig()->Scheme, "HTTP");
  // Zero means that no call has set the HTTP client's time-out yet.
  EXPECT_EQ(client.HttpClientTimeout(), 0s);

  Capture([](const http::Request&) { return Status(200); });
  // Network is a public field with no check on assignment, so it is checked during the call. That
  // happens even though the request names its own host, and before anything is sent.
  client.Network = "bad net";
  auto network = client.ProcessCommonRequest(*Tunnel("h"));
  ASSERT_FALSE(network);
  EXPECT_EQ(network.error().Text(), "netWork contains invalid characters");
  EXPECT_TRUE(sent_.empty());

  Client role;
  auto credential = std::make_shared<auth::credentials::RoleArnCredential>();
  credential->RoleSessionExpiration = 100;
  auto invalid = role.InitWithOptions("", NewConfig(), credential);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().ErrorCode(), "SDK.InvalidParam");
  // Initialisation failed because of the session length of 100, yet the signer is in place. A
  // non-null signer therefore does not prove that initialisation succeeded; check the returned
  // status.
  EXPECT_NE(role.GetSigner(), nullptr) << "the client keeps the signer it got";
}

TEST_F(ClientTest, EndpointRulesAndSchemeDefault) {
  Capture([](const http::Request&) { return Status(200); });
  auto client = *NewClientWithAccessKey("", "a", "b");
  // With an empty endpoint map the host is put together from the product, the network and the
  // region: tavor, vpc and cn-x give tavor-vpc.cn-x. This is why a missing region is an error
  // here.
  client->SetEndpointRules({}, "regional", "vpc");
  auto r = Tunnel("");
  r->SetScheme("");
  auto missing = client->ProcessCommonRequest(*r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "RegionId is empty, please set a valid RegionId.");
  auto r2 = Tunnel("");
  // With no scheme on the request, the configuration's default, HTTP, is used, as the URL below
  // shows.
  r2->SetScheme("");
  r2->SetRegionId("cn-x");
  ASSERT_TRUE(client->ProcessCommonRequest(*r2));
  EXPECT_EQ(sent_.back().url, "http://tavor-vpc.cn-x.orbiscloudapi.com:/pop/v1/apiserver/proxy");
}

TEST_F(ClientTest, HostFromTheLocationServiceIsCached) {
  std::atomic<int> lookups{0};
  // Declared before it is created because the handler needs the server's own address for its
  // answer. The handler first runs when a request arrives, and by then the pointer is set.
  std::unique_ptr<TestServer> server;
  server = std::make_unique<TestServer>(
      [&](const ReceivedRequest& r) {
        // One server plays both parts: it answers the endpoint lookup with its own address and
        // then serves the actual call.
        if (r.target.find("Action=DescribeEndpoints") != std::string::npos) {
          ++lookups;
          return Reply{
              200,
              "OK",
              {},
              nlohmann::json{{"Success", true},
                             {"Endpoints", {{"Endpoint", {{{"Endpoint", server->Host()}}}}}}}
                  .dump()};
        }
        return Reply{200, "OK", {}, "served " + r.target};
      },
      true);
  setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
  setenv("ORBISCLOUD_LOCATION_ENDPOINT", server->Host().c_str(), 1);
  // The cache is shared by the whole process, so it is emptied to make sure that the first call
  // really performs a lookup.
  endpoints::endpointCache().Clear();
  auto client = *NewClientWithAccessKey("cn-loc", "a", "b");
  for (int i = 0; i < 2; ++i) {
    auto r = Tunnel("");
    auto reply = client->ProcessCommonRequest(*r);
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->GetHttpContentString(), "served /pop/v1/apiserver/proxy");
  }
  // Two calls but one lookup: the second call took its host from the cache.
  EXPECT_EQ(lookups, 1);
  auto first = server->Requests().front();
  EXPECT_NE(first.target.find("Id=cn-loc"), std::string::npos);
  EXPECT_NE(first.target.find("ServiceCode=serverless"), std::string::npos);
  EXPECT_NE(first.target.find("Type=openAPI"), std::string::npos);
  EXPECT_NE(first.target.find("Signature="), std::string::npos);
}

TEST_F(ClientTest, DebugOutputMasksTheTokenAndTheSignature) {
  TestServer server(TunnelReply, true);
  setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  std::vector<std::string> lines;
  auto savedPrint = utils::hookPrint;
  auto savedEnv = utils::hookGetEnv;
  utils::hookPrint = [&](const std::string& line) { lines.push_back(line); };

  // Flags are compared as whole entries, so sdk2 must not switch on the printer for sdk. The
  // printer is made again after each change because the flag is read in Init.
  utils::hookGetEnv = [] { return std::string("sdk2"); };
  debug() = utils::Init("sdk");
  auto client = TunnelClient("super-secret-token");
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel(server.Host())));
  EXPECT_TRUE(lines.empty());

  utils::hookGetEnv = [] { return std::string("foo,sdk"); };
  debug() = utils::Init("sdk");
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel(server.Host())));
  utils::hookPrint = savedPrint;
  utils::hookGetEnv = savedEnv;

  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_NE(all.find("> POST /pop/v1/apiserver/proxy HTTP/1.1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("> Host: " + server.Host() + "\n"), std::string::npos);
  EXPECT_NE(all.find("> x-dresk-security-token: [******]\n"), std::string::npos);
  EXPECT_NE(all.find("\n>\n Retry Times: 0.\n< HTTP/1.1 200 OK\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\n<\n{\"code\":200"), std::string::npos);
  EXPECT_EQ(all.find("super-secret-token"), std::string::npos) << all;
  // A signature can be replayed while its date is fresh: only the key id shows.
  EXPECT_NE(all.find("> Authorization: [dresk AKID:******]\n"), std::string::npos) << all;
  // Takes the real signature from what the server received and searches the whole output for it,
  // so a leak on some other line would be noticed too.
  std::string authorization = server.Requests().back().Header("Authorization");
  ASSERT_TRUE(authorization.starts_with("dresk AKID:")) << authorization;
  std::string signature = authorization.substr(std::string("dresk AKID:").size());
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(all.find(signature), std::string::npos) << all;
}

TEST_F(ClientTest, DebugOutputAndAccessLogMaskCredentialsInTheReply) {
  // The web shell's token reply: the token opens a terminal once, for anyone who has it.
  Capture([](const http::Request&) {
    return Status(200, R"({"RequestId":"r","Data":{"Token":"one-time"},"Success":true})");
  });
  std::vector<std::string> lines;
  auto savedPrint = utils::hookPrint;
  utils::hookPrint = [&](const std::string& line) { lines.push_back(line); };
  // Switches the printer on directly, without going through the environment flag.
  debug() = utils::Debug(true);
  auto client = TunnelClient();
  std::ostringstream out;
  client->SetLogger("", "", &out, "{res_body}");
  auto reply = client->ProcessCommonRequest(*Tunnel("h"));
  utils::hookPrint = savedPrint;
  ASSERT_TRUE(reply);
  // Masking applies to what is printed and logged; the caller still gets the token unchanged.
  EXPECT_EQ(reply->GetHttpContentString(),
            R"({"RequestId":"r","Data":{"Token":"one-time"},"Success":true})");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"RequestId":"r","Data":{"Token":"******"},"Success":true})");
  EXPECT_EQ(out.str(),
            "[INFO]{\"RequestId\":\"r\",\"Data\":{\"Token\":\"******\"},\"Success\":true}\n");
}

TEST_F(ClientTest, AccessLogMasksTheSignature) {
  Capture([](const http::Request&) { return Status(200); });
  auto client = TunnelClient("tok");
  std::ostringstream out;
  client->SetLogger("", "", &out, "{req_headers}");
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  std::string authorization;
  // Reads the header from the request as it was sent, so the log is compared with the real
  // signature and not with one computed here.
  for (const auto& [name, value] : sent_.back().headers) {
    if (name == "Authorization") authorization = value;
  }
  ASSERT_TRUE(authorization.starts_with("dresk AKID:")) << authorization;
  EXPECT_EQ(out.str().find(authorization), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("Authorization":["dresk AKID:******"])"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(R"("x-dresk-security-token":["******"])"), std::string::npos)
      << out.str();
}

TEST_F(ClientTest, AccessLogLines) {
  Capture([](const http::Request&) { return Status(201, "made"); });
  auto client = *NewClientWithAccessKey("", "a", "b");
  std::ostringstream out;
  client->SetLogger("", "", &out, "{method} {uri} {code} {res_body} {error}");
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  // The {error} field is empty on success, which leaves the space before the line break.
  EXPECT_EQ(out.str(), "[INFO]POST /pop/v1/apiserver/proxy 201 made \n");
  client->CloseLogger();
  ASSERT_TRUE(client->ProcessCommonRequest(*Tunnel("h")));
  EXPECT_EQ(out.str(), "[INFO]POST /pop/v1/apiserver/proxy 201 made \n");
  // The message remains available after the logger is closed, without the level prefix and the
  // line break.
  EXPECT_EQ(client->GetLoggerMsg(), "POST /pop/v1/apiserver/proxy 201 made ");
  EXPECT_EQ(LogChannel(), "OrbisCloud");
}

// Four threads with 25 calls each share one client, and each call has its own request because the
// client modifies the request it is given. Capture is left out on purpose, since its vectors have
// no lock. At most four connections means that idle ones are reused under load.
TEST_F(ClientTest, ConcurrentCallsOnOneClient) {
  TestServer server(TunnelReply, true);
  setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  auto client = TunnelClient("tok");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = Tunnel(server.Host());
        if (client->ProcessCommonRequest(*r)) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 100);
  EXPECT_LE(server.Connections(), 4);
}

TEST_F(ClientTest, TaskPool) {
  auto client = *NewClientWithAccessKey("", "a", "b");
  auto without = client->AddAsyncTask([] {});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().Text(),
            "[SDK.AsyncFunctionNotEnabled] Async function is not enabled in client, please invoke "
            "'client.EnableAsync' function");
  std::vector<std::string> lines;
  auto savedPrint = utils::hookPrint;
  utils::hookPrint = [&](const std::string& line) { lines.push_back(line); };
  client->EnableAsync(2, 4);
  // The second call prints a warning and changes nothing else that the test can see.
  client->EnableAsync(3, 4);
  utils::hookPrint = savedPrint;
  EXPECT_EQ(lines, std::vector<std::string>{"warning: Please not call EnableAsync repeatedly"});
  std::atomic<int> ran{0};
  // Twenty tasks go through a queue of four, so AddAsyncTask has to wait for room when the queue
  // is full and must not refuse the task.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->AddAsyncTask([&] { ++ran; }));
  client->Shutdown();
  // Shutdown returns after the queued tasks have run, so the count can be read without further
  // waiting.
  EXPECT_EQ(ran, 20);
  // After Shutdown a task is still accepted with a success status but is not run, so the status
  // alone does not tell a caller that the work will happen.
  EXPECT_TRUE(client->AddAsyncTask([&] { ++ran; }));
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace sdk
