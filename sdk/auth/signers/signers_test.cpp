/*
 * Tests the signer factory, session renewal, refresh errors and the signing algorithms without
 * reaching a real service. Role and key-pair signers send through FakeApi, which records each
 * request and plays back canned replies, while instance-role signers talk to a local HTTP server
 * found through an environment variable. Time comes from the Clock fixture, whose now_ is moved by
 * hand so that renewal can be checked to the second. The fakes and the fixture are captured by
 * pointer or reference, so they must outlive the signers that use them.
 */
#include "sdk/auth/signers/signers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <thread>

#include "sdk/auth/signers/algorithms.h"
#include "sdk/errors/server_error.h"
#include "sdk/http/test_server.h"

namespace sdk::auth::signers {
namespace {

using requests::CommonRequest;
using responses::CommonResponse;

// Builds the response through the library's own parser, so responseCallBack sees the same type as
// after a real send.
CommonResponse Reply(int status, std::string body) {
  http::Response r;
  r.statusCode = status;
  r.body = std::move(body);
  CommonResponse out;
  (void)out.parseFromHttpResponse(r);
  return out;
}

// A fake of the client's send operation that records the requests and answers in turn.
struct FakeApi {
  FakeApi() = default;
  explicit FakeApi(std::vector<std::string> r) : replies(std::move(r)) {}
  std::vector<std::string> replies;
  int status = 200;
  int calls = 0;
  std::vector<requests::StringMap> queries;
  std::vector<std::string> domains;
  std::vector<std::string> signerNames;

  CommonApi Api() {
    // Captures `this`: the FakeApi must stay alive and in place while a signer holds the function.
    // The counters have no lock of their own; when threads share a signer, its mutex serializes
    // the calls.
    return [this](CommonRequest& request,
                  const std::shared_ptr<Signer>& signer) -> errors::Result<CommonResponse> {
      queries.push_back(request.GetQueryParams());
      domains.push_back(request.GetDomain());
      signerNames.push_back(signer->GetName());
      // Once the replies run out the last one repeats, so a single entry serves any number of
      // refreshes. At least one entry is needed before a send; the default-constructed FakeApi
      // suits tests that never refresh.
      std::string body = replies[std::min<std::size_t>(calls, replies.size() - 1)];
      ++calls;
      return Reply(status, body);
    };
  }
};

class Clock : public ::testing::Test {
 protected:
  UnixClock Now() {
    // Reads now_ at each call, so a change to it moves time for signers that already exist.
    return [this] { return now_; };
  }
  std::int64_t now_ = 1'700'000'000;
};

// StsRegion and Policy are not set here; a test that needs one sets it on the returned credential,
// which is why it is not const.
std::shared_ptr<credentials::RoleArnCredential> Role(std::int64_t expiration,
                                                     std::string session = "") {
  auto c = std::make_shared<credentials::RoleArnCredential>();
  c->AccessKeyId = "ak";
  c->AccessKeySecret = "sk";
  c->RoleArn = "role/x";
  c->RoleSessionName = std::move(session);
  c->RoleSessionExpiration = expiration;
  return c;
}

const char* kAssumeRoleReply =
    R"({"Credentials":{"AccessKeyId":"STS.id","AccessKeySecret":"sts-secret","SecurityToken":"sts-token"}})";

TEST(Factory, PicksTheSignerByKind) {
  FakeApi api;
  struct Case {
    std::shared_ptr<const credentials::Credential> credential;
    std::string name, type;
  };
  // Left without a key: the factory does not look at the key material, and this test never asks
  // for a signature.
  auto keyPair = std::make_shared<credentials::RsaKeyPairCredential>();
  Case cases[] = {
      {std::make_shared<credentials::AccessKeyCredential>("a", "b"), "HMAC-SHA1", ""},
      {std::make_shared<credentials::BaseCredential>("a", "b"), "HMAC-SHA1", ""},
      {std::make_shared<credentials::StsTokenCredential>("a", "b", "c"), "HMAC-SHA1", ""},
      {std::make_shared<credentials::BearerTokenCredential>("t"), "", "BEARERTOKEN"},
      {Role(0), "HMAC-SHA1", ""},
      {std::make_shared<credentials::StsRoleArnCredential>(), "HMAC-SHA1", ""},
      {keyPair, "HMAC-SHA1", ""},
      {std::make_shared<credentials::InstanceRoleCredential>("r"), "HMAC-SHA1", ""},
      {std::make_shared<credentials::StsRoleNameOnInstanceCredential>("r"), "HMAC-SHA1", ""},
  };
  // The session-based kinds report HMAC-SHA1 with an empty type, even the key pair, because RSA is
  // used only for its refresh request. No session is fetched, since the getters do not refresh.
  for (const auto& c : cases) {
    auto result = NewSignerWithCredential(c.credential, api.Api());
    ASSERT_TRUE(result.signer) << c.credential->TypeName();
    EXPECT_FALSE(result.error) << c.credential->TypeName();
    EXPECT_EQ(result.signer->GetName(), c.name);
    EXPECT_EQ(result.signer->GetType(), c.type);
    EXPECT_EQ(result.signer->GetVersion(), "1.0");
  }
  // A credential type the factory does not know, to reach its final error; TypeName supplies the
  // text shown in the message.
  struct PlainText : credentials::Credential {
    std::string TypeName() const override { return "string"; }
  };
  auto unknown = NewSignerWithCredential(std::make_shared<PlainText>(), api.Api());
  EXPECT_FALSE(unknown.signer);
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->Text(),
            "[SDK.UnsupportedCredential] Specified credential (type = string) is not supported, "
            "please check");
}

TEST(Factory, SessionDurationsAreChecked) {
  FakeApi api;
  // Both sides of each limit are tried, plus zero and a negative value, which select the default
  // instead of failing.
  for (auto [duration, ok] : std::vector<std::pair<int, bool>>{
           {0, true}, {-5, true}, {899, false}, {900, true}, {3600, true}, {3601, false}}) {
    auto role = NewSignerWithCredential(Role(duration), api.Api());
    // A rejected duration must still yield a signer; the error comes alongside it.
    EXPECT_TRUE(role.signer) << duration;
    EXPECT_EQ(!role.error, ok) << duration;
    if (role.error) {
      EXPECT_EQ(
          role.error->Text(),
          "[SDK.InvalidParam] Assume Role session duration should be in the range of 15min - 1Hr");
    }
    auto pair = std::make_shared<credentials::RsaKeyPairCredential>();
    pair->SessionExpiration = duration;
    auto kp = NewSignerWithCredential(pair, api.Api());
    EXPECT_EQ(!kp.error, ok) << duration;
    if (kp.error) {
      EXPECT_NE(kp.error->Text().find("Key Pair session duration"), std::string::npos);
    }
  }
  auto role =
      std::dynamic_pointer_cast<RoleArnSigner>(NewSignerWithCredential(Role(0), api.Api()).signer);
  EXPECT_EQ(role->Updater().credentialExpiration, 3600);
}

TEST_F(Clock, RoleSessionRenewsAfterNinetyFivePercent) {
  FakeApi api{{kAssumeRoleReply}};
  auto signer = std::dynamic_pointer_cast<RoleArnSigner>(
      NewSignerWithCredential(Role(3600, "mine"), api.Api(), Now()).signer);
  auto id = signer->GetAccessKeyId();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "STS.id");
  EXPECT_EQ(api.calls, 1);
  EXPECT_EQ(api.signerNames[0], "HMAC-SHA1");
  // The exact comparison also proves that an empty Policy is left out of the query.
  EXPECT_EQ(api.queries[0],
            (requests::StringMap{
                {"DurationSeconds", "3600"}, {"RoleArn", "role/x"}, {"RoleSessionName", "mine"}}));
  EXPECT_EQ(signer->GetExtraParam(), (utils::StringMap{{"SecurityToken", "sts-token"}}));
  // The session secret signs, not the "sk" of the role credential, with the suffix joined to it as
  // the key.
  EXPECT_EQ(*signer->Sign("text", "&"), ShaHmac1("text", "sts-secret&"));

  // 3600 * 0.95 is 3420: at an age of 3419 seconds the session is kept, and one second later it is
  // renewed. The calls to GetExtraParam and Sign above ran at age 0, so the count is still 1.
  now_ += 3419;
  ASSERT_TRUE(signer->GetAccessKeyId());
  EXPECT_EQ(api.calls, 1);
  now_ += 1;
  ASSERT_TRUE(signer->GetAccessKeyId());
  EXPECT_EQ(api.calls, 2);
}

TEST_F(Clock, RoleWithoutNameOrMembers) {
  // The secret and the token are missing, so responseCallBack stores no session yet reports
  // success.
  FakeApi api{{R"({"Credentials":{"AccessKeyId":"id"}})"}};
  auto credential = Role(0);
  credential->StsRegion = "cn-x";
  auto signer = std::dynamic_pointer_cast<RoleArnSigner>(
      NewSignerWithCredential(credential, api.Api(), Now()).signer);
  // The session name is empty, so New generates one: the prefix followed by a number, hence the
  // longer size.
  EXPECT_TRUE(signer->RoleSessionName().starts_with(kDefaultRoleSessionNamePrefix));
  EXPECT_GT(signer->RoleSessionName().size(), std::string(kDefaultRoleSessionNamePrefix).size());
  auto id = signer->GetAccessKeyId();
  ASSERT_TRUE(id);
  // Success with an empty id, not an error, is what an incomplete reply gives.
  EXPECT_EQ(*id, "");
  EXPECT_FALSE(signer->GetSessionCredential());
  EXPECT_EQ(api.domains[0], "sts.cn-x.orbiscloudapi.com");
  // No session: signing fails cleanly instead of using an empty key.
  EXPECT_FALSE(signer->Sign("x", ""));
}

TEST_F(Clock, RoleRefreshFailures) {
  FakeApi api{{R"({"Code":"NoPermission","Message":"m"})"}};
  // Any status other than 200 counts as a refusal, even one in the 2xx range.
  api.status = 201;
  auto signer = NewSignerWithCredential(Role(900), api.Api(), Now()).signer;
  auto id = signer->GetAccessKeyId();
  ASSERT_FALSE(id);
  auto* serverError = id.error().As<errors::ServerError>();
  ASSERT_NE(serverError, nullptr);
  EXPECT_EQ(serverError->Comment(), "refresh session token failed");
  // The code is taken from the reply body, while the comment above is the text passed by
  // responseCallBack.
  EXPECT_EQ(id.error().ErrorCode(), "NoPermission");

  // Status stays 200 here, so the failure comes from parsing the body.
  FakeApi garbage{{"not json"}};
  auto second = NewSignerWithCredential(Role(900), garbage.Api(), Now()).signer;
  auto err = second->GetAccessKeyId();
  ASSERT_FALSE(err);
  EXPECT_TRUE(
      err.error().Text().starts_with("refresh RoleArn sts token err, json.Unmarshal fail: "));
}

TEST_F(Clock, SharedRoleSignerRefreshesOnce) {
  FakeApi api{{kAssumeRoleReply}};
  auto signer = NewSignerWithCredential(Role(3600), api.Api(), Now()).signer;
  std::vector<std::thread> threads;
  // Eight threads make 400 calls in total while the clock stands still. The first one to take the
  // lock refreshes; the others wait and then find a valid session, so a single send is expected.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto id = signer->GetAccessKeyId();
        ASSERT_TRUE(id);
        ASSERT_EQ(*id, "STS.id");
      }
    });
  }
  // Joining first makes the unlocked read of `calls` below free of races.
  for (auto& t : threads) t.join();
  EXPECT_EQ(api.calls, 1);
}

class InstanceRole : public Clock {
 protected:
  // The variable belongs to the whole process, so it is removed to keep later tests from reaching
  // a server that has gone.
  void TearDown() override { unsetenv("ORBISCLOUD_METADATA_ENDPOINT"); }
  void Serve(http::testing::TestServer& server) {
    // The trailing slash matters, because the signer appends the role name directly.
    std::string url = "http://" + server.Host() + "/meta/";
    setenv("ORBISCLOUD_METADATA_ENDPOINT", url.c_str(), 1);
  }
};

TEST_F(InstanceRole, ExpirationComesFromTheReply) {
  // Declared before the server, which captures it by reference, so it outlives the server. It is
  // filled in later, before the first request is made.
  std::string body;
  http::testing::TestServer server([&](const http::testing::ReceivedRequest&) {
    return http::testing::Reply{200, "OK", {}, body};
  });
  Serve(server);
  body = nlohmann::json{{"Code", "Success"},
                        {"AccessKeyId", "iid"},
                        {"AccessKeySecret", "isecret"},
                        {"SecurityToken", "itoken"},
                        {"Expiration", utils::FormatISO8601(now_ + 1000)}}
             .dump();
  // Passed only to satisfy the factory; the last check of this test confirms that it is never
  // called.
  FakeApi api{{""}};
  auto signer = std::dynamic_pointer_cast<InstanceRoleSigner>(
      NewSignerWithCredential(std::make_shared<credentials::InstanceRoleCredential>("myrole"),
                              api.Api(), Now())
          .signer);
  EXPECT_EQ(signer->GetExtraParam(), utils::StringMap{}) << "no refresh for extra parameters";
  auto id = signer->GetAccessKeyId();
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "iid");
  EXPECT_EQ(server.Requests().at(0).target, "/meta/myrole");
  // The reply's absolute expiry lies 1000 seconds ahead of now_, and this remainder replaces the
  // initial 60.
  EXPECT_EQ(signer->Updater().credentialExpiration, 1000);
  EXPECT_EQ(signer->GetExtraParam(), (utils::StringMap{{"SecurityToken", "itoken"}}));
  // 1000 * 0.95 is 950, so at 949 seconds there is still one request, and at 950 a second one.
  now_ += 949;
  ASSERT_TRUE(signer->GetAccessKeyId());
  EXPECT_EQ(server.Requests().size(), 1u);
  now_ += 1;
  ASSERT_TRUE(signer->GetAccessKeyId());
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(api.calls, 0);
}

TEST_F(InstanceRole, ReplyErrors) {
  int status = 200;
  std::string body;
  http::testing::TestServer server([&](const http::testing::ReceivedRequest&) {
    return http::testing::Reply{status, "X", {}, body};
  });
  Serve(server);
  struct Case {
    int status;
    std::string body, want;
  };
  // The 201 reply gets as far as responseCallBack and its message, while the 500 one already fails
  // in refreshApi, which explains the different prefix. {"Code":1} checks that a non-text Code is
  // treated like a wrong one.
  Case cases[] = {
      {201, "busy", "refresh Kivo sts token err, httpStatus: 201, message = busy"},
      {200, "{", "refresh Kivo sts token err, json.Unmarshal fail: "},
      {200, R"({"Code":"Failed"})", "refresh Kivo sts token err, Code is not Success"},
      {200, R"({"Code":1})", "refresh Kivo sts token err, Code is not Success"},
      {200,
       R"({"Code":"Success","AccessKeyId":"a","AccessKeySecret":"b","SecurityToken":"c","Expiration":"soon"})",
       "refresh Kivo sts token err, cannot parse Expiration"},
      {500, "down", "SDK.ServerError"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    // A new signer for each case, so no session from an earlier one can hide the error. The send
    // function may be null because this signer never calls it.
    InstanceRoleSigner signer(std::make_shared<credentials::InstanceRoleCredential>("r"), nullptr);
    auto id = signer.GetAccessKeyId();
    ASSERT_FALSE(id) << c.body;
    EXPECT_TRUE(id.error().Text().starts_with(c.want)) << id.error().Text();
  }
  // An unparsable expiration still stores the credential.
  body = cases[4].body;
  status = 200;
  InstanceRoleSigner signer(std::make_shared<credentials::InstanceRoleCredential>("r"), nullptr);
  (void)signer.GetAccessKeyId();
  EXPECT_TRUE(signer.GetSessionCredential());
}

// Makes a 2048-bit RSA key and returns its PKCS#8 DER form in Base64, as Sha256WithRsa takes it.
// The key itself goes to `out`, and the caller must release it with EVP_PKEY_free.
std::string NewPkcs8RsaKey(EVP_PKEY** out) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself, so it has to be released with
  // OPENSSL_free once it has been encoded.
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::string encoded = utils::Base64Encode(
      std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  *out = key;
  return encoded;
}

TEST(Algorithms, Sha256WithRsaVerifiesAndBadKeysFail) {
  EVP_PKEY* key = nullptr;
  std::string encoded = NewPkcs8RsaKey(&key);
  // Line feeds, as a PEM body read from a file has them, are ignored.
  std::string wrapped = encoded.substr(0, 64) + "\n" + encoded.substr(64);
  auto signature = Sha256WithRsa("text to sign", wrapped);
  ASSERT_TRUE(signature) << signature.error().Text();
  // The signature comes back as Base64 text, while EVP_DigestVerify needs the raw bytes.
  std::string raw = *utils::Base64Decode(*signature);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  // Verified by OpenSSL with the same key instead of compared with a stored value, as the key is
  // new on each run. 12 is the length of "text to sign"; a result of 1 means the signature
  // matches.
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                             reinterpret_cast<const unsigned char*>("text to sign"), 12),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  // A well-formed PKCS#8 key of the wrong algorithm: it has to be refused for not being RSA, not
  // for failing to parse.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(ec);
  unsigned char* der = nullptr;
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::string ecKey = utils::Base64Encode(
      std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(ec);
  // Three stages of failure: text that is not Base64, valid Base64 that holds no key, and a valid
  // key that is not RSA.
  for (const std::string& bad : {std::string("!!"), utils::Base64Encode("not a key"), ecKey}) {
    EXPECT_FALSE(Sha256WithRsa("x", bad));
  }
  // A SHA-1 digest has 20 bytes, which Base64 turns into 28 characters, padding included. Empty
  // text and an empty key are accepted.
  EXPECT_EQ(ShaHmac1("", "").size(), 28u);
}

TEST_F(Clock, KeyPairRefreshIsSignedWithTheRsaKey) {
  EVP_PKEY* key = nullptr;
  auto credential = std::make_shared<credentials::RsaKeyPairCredential>();
  credential->PrivateKey = NewPkcs8RsaKey(&key);
  // Can be freed at once, since the credential holds the encoded text and not the key object.
  EVP_PKEY_free(key);
  credential->PublicKeyId = "pub-1";
  FakeApi api{
      {R"({"SessionAccessKey":{"SessionAccessKeyId":"sid","SessionAccessKeySecret":"ssec"}})"}};
  auto signer = NewSignerWithCredential(credential, api.Api(), Now()).signer;
  auto id = signer->GetAccessKeyId();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "sid");
  // FakeApi records which signer was handed over but does not call its Sign, so this checks the
  // choice of the RSA signer and not a signature.
  EXPECT_EQ(api.signerNames[0], "SHA256withRSA");
  // SessionExpiration was left unset, and the default of 3600 is what reaches the request.
  EXPECT_EQ(api.queries[0],
            (requests::StringMap{{"DurationSeconds", "3600"}, {"PublicKeyId", "pub-1"}}));
  EXPECT_EQ(signer->GetExtraParam(), utils::StringMap{});
  // Once the session exists, signing switches to HMAC-SHA1 with the session secret plus the
  // suffix.
  EXPECT_EQ(*signer->Sign("t", "&"), ShaHmac1("t", "ssec&"));
}

}  // namespace
}  // namespace sdk::auth::signers
