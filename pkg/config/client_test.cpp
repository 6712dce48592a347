/*
 * Checks the builder's validation, defaults and derived views, then the calls that its REST
 * configuration sends through the tunnel transport. The tests of outgoing calls replace the global
 * sdk::hookDo with a function that ignores the real sender and makes up the reply, so no server is
 * needed. They save the previous hook first and put it back at the end, because the replacement
 * captures objects that live only as long as the test.
 */
#include "pkg/config/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "kube/rest/client.h"
#include "kube/rest/transport.h"
#include "pkg/proxy/transport.h"
#include "sdk/client.h"
#include "sdk/utils/utils.h"

namespace tavor::config {
namespace {

// The smallest set of settings that Build accepts. Server, namespace and token stay empty for a
// test to fill in.
std::shared_ptr<ClientConfigBuilder> Complete() {
  auto b = NewClientConfigBuilder();
  b->WithAccessKeyId("AKID").WithAccessKeySecret("SECRET").WithRegion("r1");
  return b;
}

// The first row lacks both the key id and the region and must yield the credential error, which
// pins the order of the checks. Only the last row, with a complete key, gets as far as the region.
TEST(ClientConfigBuilder, RejectsMissingCredentialsBeforeAMissingRegion) {
  struct Case {
    std::string id, secret, region;
    const kube::Error* want;
  } cases[] = {
      {"", "SECRET", "", &AccessKeyOrSecretIsEmptyError},
      {"AKID", "", "r1", &AccessKeyOrSecretIsEmptyError},
      {"", "", "r1", &AccessKeyOrSecretIsEmptyError},
      {"AKID", "SECRET", "", &RegionNotFoundError},
  };
  for (const auto& c : cases) {
    auto b = NewClientConfigBuilder();
    b->WithAccessKeyId(c.id).WithAccessKeySecret(c.secret).WithRegion(c.region);
    // A failed build is not cached, so the loader operations below each run the checks again and
    // arrive at the same error.
    auto built = b->Build();
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().Is(*c.want)) << built.error().Message();
    // Every operation of the loader reports the same error, also the namespace.
    auto ns = b->Namespace();
    ASSERT_FALSE(ns);
    EXPECT_TRUE(ns.error().Is(*c.want));
    EXPECT_FALSE(b->RawConfig());
    EXPECT_FALSE(b->ClientConfig());
  }
  EXPECT_EQ(AccessKeyOrSecretIsEmptyError.Message(), "access key or access secret is empty");
  EXPECT_EQ(RegionNotFoundError.Message(), "region not found");
  // Identity, not text: an equal message is a different error.
  EXPECT_FALSE(kube::Error::New("region not found").Is(RegionNotFoundError));
}

TEST(ClientConfigBuilder, FillsDefaultsAndKeepsAGivenServerUnchanged) {
  ::setenv("ORBISCLOUD_API_DOMAIN", "localhost:9443", 1);
  auto b = Complete();
  // The server address is composed during this call, so the domain variable has to be set before
  // it.
  auto built = b->Build();
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->Options().ClusterServer, "tavor.r1.localhost:9443");
  EXPECT_EQ((*built)->Options().CurrentContext, "tavor-user");
  EXPECT_EQ((*built)->Options().ClusterName, "tavor");
  // The defaults are written into the builder as well.
  EXPECT_EQ(b->Options().ClusterServer, "tavor.r1.localhost:9443");
  ::unsetenv("ORBISCLOUD_API_DOMAIN");
  // With the variable removed the built-in domain applies at once, which shows that the domain is
  // looked up per call and not remembered.
  EXPECT_EQ(genTAVORClusterServerAddress("cn-x"), "tavor.cn-x.orbiscloudapi.com");

  auto given = Complete();
  given->WithClusterServer("https://example.test:8443");
  auto rest = given->ClientConfig();
  ASSERT_TRUE(rest) << rest.error().Message();
  // Scheme and port pass through as given; a default address would have neither a scheme nor the
  // "tavor." prefix removed.
  EXPECT_EQ(rest->host, "https://example.test:8443");
  EXPECT_EQ(rest->timeout, std::chrono::seconds(60));
  // RESTConfig fills in only the host, the time-out and the transport wrapper, so the rate limits
  // and the user agent keep their initial values.
  EXPECT_EQ(rest->qps, 0);
  EXPECT_EQ(rest->burst, 0);
  EXPECT_TRUE(rest->user_agent.empty());
  ASSERT_TRUE(rest->wrap_transport);
  // The wrapper accepts a null inner transport, and the cast confirms that what it returns is the
  // tunnel.
  auto rt = rest->wrap_transport(nullptr);
  EXPECT_NE(dynamic_cast<proxy::Transport*>(rt.get()), nullptr);
}

TEST(ClientConfigBuilder, NamespaceAndRawConfiguration) {
  auto plain = Complete();
  auto ns = plain->Namespace();
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->name, "default");
  EXPECT_FALSE(ns->explicitly_set);

  auto chosen = Complete();
  // Both settings have to precede Namespace(), which builds and caches the configuration that
  // RawConfig() then reads.
  chosen->WithNamespace("demo").WithClusterServer("127.0.0.1:8443");
  ns = chosen->Namespace();
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->name, "demo");
  EXPECT_TRUE(ns->explicitly_set);

  auto raw = chosen->RawConfig();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->kind, "Config");
  EXPECT_EQ(raw->api_version, "v1");
  ASSERT_EQ(raw->clusters.size(), 1u);
  EXPECT_EQ(raw->clusters.at("tavor").server, "127.0.0.1:8443");
  EXPECT_FALSE(raw->clusters.at("tavor").insecure_skip_tls_verify);
  ASSERT_EQ(raw->contexts.size(), 1u);
  const auto& ctx = raw->contexts.at("tavor-user");
  EXPECT_EQ(ctx.cluster, "tavor");
  EXPECT_EQ(ctx.user, "tavor-user");
  EXPECT_EQ(ctx.ns, "r1");  // the region, whatever the namespace
  EXPECT_EQ(raw->current_context, "");
  EXPECT_EQ(chosen->ConfigAccess(), nullptr);
}

// Eight threads of 20 rounds race through the lazy build and then the cached path. A round adds at
// most one failure, since the second operation is skipped when the first fails.
TEST(ClientConfigBuilder, ConcurrentFirstUsesAllSeeOneConfiguration) {
  auto b = Complete();
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        if (!b->Namespace() || !b->RawConfig()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // rfind with position 0 is a prefix test. The rest of the address is left open because it
  // depends on the API domain setting.
  EXPECT_EQ(b->Options().ClusterServer.rfind("tavor.r1.", 0), 0u);
}

// The REST configuration's requests go out as signed tunnel calls; the credential kind decides
// whether the security token travels.
class SignedCallTest : public ::testing::Test {
 protected:
  // The replacement drops the sender it is handed, records each request with its options, and
  // answers with a 200 envelope whose "body" is Base64 text.
  void SetUp() override {
    saved_ = sdk::hookDo;
    sdk::hookDo = [this](sdk::DoFunc) -> sdk::DoFunc {
      return [this](const sdk::http::Request& r,
                    const sdk::http::Options& o) -> sdk::errors::Result<sdk::http::Response> {
        std::lock_guard lock(mutex_);
        sent_.push_back(r);
        options_.push_back(o);
        sdk::http::Response reply;
        reply.statusCode = 200;
        reply.status = "200 OK";
        reply.body = R"({"code":200,"body":")" +
                     sdk::utils::Base64Encode(R"({"kind":"APIVersions"})") + "\"}";
        return reply;
      };
    };
  }
  // The hook captures this fixture, so leaving it installed would let a later call reach a
  // destroyed object.
  void TearDown() override { sdk::hookDo = saved_; }

  // Names are compared exactly, including case. The "<absent>" result keeps a missing header
  // distinct from one sent with an empty value.
  std::string Header(const sdk::http::Request& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "<absent>";
  }

  std::function<sdk::DoFunc(sdk::DoFunc)> saved_;
  std::mutex mutex_;
  std::vector<sdk::http::Request> sent_;
  std::vector<sdk::http::Options> options_;
};

TEST_F(SignedCallTest, SecurityTokenTravelsOnlyWithATemporaryKey) {
  // The empty token makes RESTConfig choose the plain key credential, "TOKEN-1" the temporary one;
  // everything else about the two calls is expected to be the same.
  for (std::string token : {"", "TOKEN-1"}) {
    sent_.clear();
    auto b = Complete();
    b->WithStsToken(token).WithClusterServer("127.0.0.1:8443");
    auto rest = b->ClientConfig();
    ASSERT_TRUE(rest) << rest.error().Message();
    auto client = kube::rest::RESTClient::New(*rest).value();
    auto got = client->Get().AbsPath("/api").Do();
    ASSERT_TRUE(got) << got.error().Message();
    // The caller sees the decoded inner document, not the envelope the hook returned.
    EXPECT_EQ(got->body, R"({"kind":"APIVersions"})");
    ASSERT_EQ(sent_.size(), 1u);
    const auto& call = sent_[0];
    EXPECT_EQ(call.method, "POST");
    // The server was given without a scheme, and the tunnel call goes out over https. The GET of
    // /api itself travels as a POST to the proxy path.
    EXPECT_EQ(call.url.rfind("https://127.0.0.1:8443", 0), 0u) << call.url;
    EXPECT_NE(call.url.find("/pop/v1/apiserver/proxy"), std::string::npos) << call.url;
    EXPECT_EQ(Header(call, "x-dresk-action"), "VirtualServerProxy");
    EXPECT_EQ(Header(call, "Authorization").rfind("dresk AKID:", 0), 0u);
    EXPECT_EQ(Header(call, "x-dresk-security-token"), token.empty() ? "<absent>" : token);
    EXPECT_EQ(options_[0].timeout, std::chrono::seconds(60));
    EXPECT_EQ(options_[0].connectTimeout, std::chrono::seconds(5));
  }
}

// Calls that arrive while the first one is in flight wait for it (and so reuse its connection);
// after it, calls overlap freely.
TEST(SDKAPIClient, FirstCallRunsAloneThenCallsOverlap) {
  std::mutex mutex;
  int in_flight = 0, max_during_first = 0, max_after_first = 0, finished = 0;
  auto saved = sdk::hookDo;
  sdk::hookDo = [&](sdk::DoFunc) -> sdk::DoFunc {
    return [&](const sdk::http::Request&,
               const sdk::http::Options&) -> sdk::errors::Result<sdk::http::Response> {
      {
        std::lock_guard lock(mutex);
        ++in_flight;
        // Until a call has finished, arrivals count towards the first maximum, afterwards towards
        // the second. If the first call runs alone, in_flight reaches 1 in that phase; the three
        // remaining calls can then raise it to 3.
        int& max = finished == 0 ? max_during_first : max_after_first;
        max = std::max(max, in_flight);
      }
      // Sleeping outside the lock keeps the call in flight while others may enter; under the lock
      // the calls could not overlap and the second maximum would stay at 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      {
        std::lock_guard lock(mutex);
        --in_flight;
        ++finished;
      }
      sdk::http::Response reply;
      reply.statusCode = 200;
      reply.body = R"({"code":200})";
      return reply;
    };
  };
  auto b = Complete();
  b->WithClusterServer("127.0.0.1:1");
  auto rest = b->ClientConfig().value();
  // All threads share this one transport, since the rule under test concerns calls made through
  // the same client.
  auto rt = rest.wrap_transport(nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      kube::rest::HTTPRequest request;
      request.url = kube::rest::URL::Parse("http://127.0.0.1:1/api").value();
      EXPECT_TRUE(rt->RoundTrip(request));
    });
  }
  for (auto& t : threads) t.join();
  sdk::hookDo = saved;
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(max_during_first, 1);
  // The test asks for more than 1 and not for exactly 3, because thread scheduling decides how
  // many of the remaining calls coincide.
  EXPECT_GT(max_after_first, 1);
}

// A server that never answers must not cost the time-out once per request: discovery alone
// asks for /api and /apis.
TEST(SDKAPIClient, NoReplyToTheFirstCallFailsTheRestAtOnce) {
  struct Case {
    std::string name;
    std::function<sdk::errors::Result<sdk::http::Response>()> first;
    int calls_after;  // calls that reach the network after the first
  };
  std::vector<Case> cases = {
      {"refused",
       [] {
         return sdk::errors::Fail(sdk::errors::Error::Make<sdk::http::TransportError>(
             sdk::http::FailureKind::kConnect,
             "dial tcp 127.0.0.1:1: connect: connection refused"));
       },
       0},
      {"stalled reply",
       [] {
         return sdk::errors::Fail(sdk::errors::Error::Make<sdk::http::TransportError>(
             sdk::http::FailureKind::kClientTimeout, "context deadline exceeded"));
       },
       0},
      // The gateway answered: later calls may well succeed.
      {"service error",
       [] {
         sdk::http::Response reply;
         reply.statusCode = 503;
         reply.body = R"({"Code":"ServiceUnavailable"})";
         return sdk::errors::Result<sdk::http::Response>(reply);
       },
       2},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto saved = sdk::hookDo;
    sdk::hookDo = [&](sdk::DoFunc) -> sdk::DoFunc {
      return [&](const sdk::http::Request&,
                 const sdk::http::Options&) -> sdk::errors::Result<sdk::http::Response> {
        // The post-increment gives the scripted result to call 0 and a plain 200 to the others,
        // while calls ends up as the total that reached the hook.
        if (calls++ == 0) return c.first();
        sdk::http::Response reply;
        reply.statusCode = 200;
        reply.body = R"({"code":200})";
        return reply;
      };
    };
    auto b = Complete();
    b->WithClusterServer("127.0.0.1:1");
    // Each case builds its own client, so a failure remembered in one case does not carry over to
    // the next.
    auto rt = b->ClientConfig().value().wrap_transport(nullptr);
    kube::rest::HTTPRequest request;
    request.url = kube::rest::URL::Parse("http://127.0.0.1:1/api").value();
    auto first = rt->RoundTrip(request);
    // The first round trip fails in all three cases, the 503 reply included; only the later ones
    // tell a silent server from one that answered.
    ASSERT_FALSE(first) << c.name;
    for (int i = 0; i < 2; ++i) {
      auto later = rt->RoundTrip(request);
      EXPECT_EQ(bool(later), c.calls_after > 0) << c.name;
      if (!later) {
        // When the later requests fail without reaching the network, they repeat the first call's
        // message.
        EXPECT_EQ(later.error().Message(), first.error().Message()) << c.name;
      }
    }
    sdk::hookDo = saved;
    // The total is 1 + 0 = 1 when nothing answered, and 1 + 2 = 3 after the service error, as both
    // later requests go out.
    EXPECT_EQ(calls, 1 + c.calls_after) << c.name;
  }
}

}  // namespace
}  // namespace tavor::config
