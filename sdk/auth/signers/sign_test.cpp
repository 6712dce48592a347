// Signature composition with fixed date and nonce. The expected strings to sign and
// signatures were computed independently (printf | openssl dgst -sha1 -hmac ... | base64).
#include "sdk/auth/sign.h"

#include <gtest/gtest.h>

#include "sdk/auth/signers/algorithms.h"
#include "sdk/auth/signers/signers.h"
#include "sdk/requests/common_request.h"
#include "sdk/requests/rpc_request.h"
#include "sdk/utils/debug.h"

namespace sdk::auth {
namespace {

using signers::AccessKeySigner;
using signers::BearerTokenSigner;
using signers::StsTokenSigner;
namespace cred = credentials;

constexpr const char* kContent =
    R"({"path":"/api/v1/namespaces/demo/pods","method":"GET","contentType":"application/json","content":""})";

class Fixed : public ::testing::Test {
 protected:
  void SetUp() override {
    hookGetDate = [](const std::function<std::string()>& fn) {
      std::string real = fn();
      // The ISO form is 20 characters, the HTTP date 29.
      return real.size() == 20 ? std::string("2024-03-05T07:08:09Z")
                               : std::string("Tue, 05 Mar 2024 07:08:09 GMT");
    };
    hookGetNonce = [](const std::function<std::string()>&) {
      return std::string("0123456789abcdef0123456789abcdef");
    };
  }
  void TearDown() override {
    auto pass = [](const std::function<std::string()>& fn) { return fn(); };
    hookGetDate = pass;
    hookGetNonce = pass;
  }

  static std::shared_ptr<requests::CommonRequest> Tunnel() {
    auto r = requests::NewCommonRequest();
    r->SetScheme("https");
    r->SetMethod("POST");
    r->SetDomain("tavor.r1.example.com");
    r->PathPattern = "/pop/v1/apiserver/proxy";
    r->Version = "2019-05-06";
    r->ApiName = "VirtualServerProxy";
    r->Product = "tavor";
    r->GetHeaders()["Content-Type"] = "application/json";
    r->SetContent(kContent);
    r->TransToDreskRequest();
    return r;
  }
  static std::shared_ptr<requests::CommonRequest> AssumeRole() {
    auto r = requests::NewCommonRequest();
    r->SetScheme("https");
    r->SetDomain("sts.example.com");
    r->Version = "2015-04-01";
    r->ApiName = "AssumeRole";
    r->Product = "Sts";
    r->GetQueryParams() = {{"RoleArn", "acs:ram::1:role/x"},
                           {"RoleSessionName", "s n~*"},
                           {"DurationSeconds", "3600"}};
    r->TransToDreskRequest();
    return r;
  }
};

AccessKeySigner KeySigner() {
  return AccessKeySigner(std::make_shared<cred::AccessKeyCredential>("testid", "testsecret"));
}

TEST_F(Fixed, RoaVectorWithAccessKey) {
  auto r = Tunnel();
  AccessKeySigner signer = KeySigner();
  ASSERT_TRUE(Sign(*r, signer, "ignored"));
  EXPECT_EQ(r->GetStringToSign(),
            "POST\napplication/json\n0QvtcbT85qnChZTwGHHW7g==\napplication/json\nTue, 05 Mar 2024 "
            "07:08:09 GMT\n"
            "x-dresk-action:VirtualServerProxy\nx-dresk-signature-method:HMAC-SHA1\nx-dresk-"
            "signature-version:1.0\n"
            "x-dresk-version:2019-05-06\n/pop/v1/apiserver/proxy");
  EXPECT_EQ(r->GetHeaders().at("Authorization"), "dresk testid:xfblfODaJQ3BXVI+UkK5FE67Pdw=");
  EXPECT_EQ(r->GetHeaders().at("Content-MD5"), "0QvtcbT85qnChZTwGHHW7g==");
  EXPECT_EQ(r->GetHeaders().at("Date"), "Tue, 05 Mar 2024 07:08:09 GMT");
  EXPECT_EQ(r->GetHeaders().at("Accept"), "application/json");
  EXPECT_EQ(r->GetQueryParams().size(), 0u);
}

TEST_F(Fixed, RoaVectorWithSecurityToken) {
  auto r = Tunnel();
  StsTokenSigner signer(std::make_shared<cred::StsTokenCredential>("testid", "testsecret", "tok"));
  ASSERT_TRUE(Sign(*r, signer, ""));
  EXPECT_NE(
      r->GetStringToSign().find("x-dresk-action:VirtualServerProxy\nx-dresk-security-token:tok\n"
                                "x-dresk-signature-method"),
      std::string::npos);
  EXPECT_EQ(r->GetHeaders().at("Authorization"), "dresk testid:fgmc2czcKHsXueYtEavj+xHVfPk=");
  EXPECT_EQ(r->GetQueryParams().count("SecurityToken"), 0u);
}

TEST_F(Fixed, RpcVector) {
  auto r = AssumeRole();
  AccessKeySigner signer = KeySigner();
  ASSERT_TRUE(Sign(*r, signer, "cn-test"));
  EXPECT_EQ(
      r->GetStringToSign(),
      "GET&%2F&AccessKeyId%3Dtestid%26Action%3DAssumeRole%26DurationSeconds%3D3600%26Format%3DJSON%"
      "26RegionId%3D"
      "cn-test%26RoleArn%3Dacs%253Aram%253A%253A1%253Arole%252Fx%26RoleSessionName%3Ds%2520n~%252A%"
      "26"
      "SignatureMethod%3DHMAC-SHA1%26SignatureNonce%3D0123456789abcdef0123456789abcdef%"
      "26SignatureType%3D%26"
      "SignatureVersion%3D1.0%26Timestamp%3D2024-03-05T07%253A08%253A09Z%26Version%3D2015-04-01");
  EXPECT_EQ(r->GetQueryParams().at("Signature"), "jmoYd1G5qZlaTd3FVWCpZhuak7k=");
  EXPECT_EQ(r->GetHeaders().at("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r->GetHeaders().count("Authorization"), 0u);
  EXPECT_TRUE(
      r->BuildUrl().starts_with("https://sts.example.com/?AccessKeyId=testid&Action=AssumeRole&"));
}

TEST_F(Fixed, RpcKeepsRegionAndCarriesTheToken) {
  auto r = AssumeRole();
  r->GetQueryParams()["RegionId"] = "";
  StsTokenSigner signer(std::make_shared<cred::StsTokenCredential>("id", "s", "tok"));
  ASSERT_TRUE(Sign(*r, signer, "cn-test"));
  EXPECT_EQ(r->GetQueryParams().at("RegionId"), "");
  EXPECT_EQ(r->GetQueryParams().at("SecurityToken"), "tok");
  EXPECT_EQ(r->GetHeaders().count("x-dresk-security-token"), 0u);
}

TEST_F(Fixed, ResigningReplacesEarlierValues) {
  int n = 0;
  hookGetNonce = [&n](const std::function<std::string()>&) {
    return "nonce" + std::to_string(++n);
  };
  auto r = AssumeRole();
  AccessKeySigner signer = KeySigner();
  ASSERT_TRUE(Sign(*r, signer, "x"));
  std::string first = r->GetQueryParams().at("Signature");
  ASSERT_TRUE(Sign(*r, signer, "x"));
  EXPECT_EQ(r->GetQueryParams().at("SignatureNonce"), "nonce2");
  EXPECT_NE(r->GetQueryParams().at("Signature"), first);
  EXPECT_EQ(r->GetStringToSign().find("Signature%3D"), std::string::npos)
      << "old signature is not signed";
}

TEST_F(Fixed, RoaHeaderRules) {
  struct Case {
    std::string name;
    std::optional<std::string> contentType;
    requests::StringMap form;
    std::string content;
    std::string accept;
    std::string wantContentType;
    std::string wantPrefix;  // start of the string to sign
  };
  const std::string emptyMd5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
  Case cases[] = {
      {"no body",
       std::nullopt,
       {},
       "",
       "JSON",
       "application/octet-stream",
       "POST\napplication/json\n" + emptyMd5 + "\napplication/octet-stream\nTue"},
      {"empty content type stays and has no line",
       "",
       {},
       "",
       "XML",
       "",
       "POST\napplication/xml\n" + emptyMd5 + "\nTue"},
      {"form replaces content, keeps caller type",
       "application/json",
       {{"a", "b c"}},
       "raw",
       "",
       "application/json",
       "POST\napplication/octet-stream\n" + utils::GetMD5Base64("a=b+c") + "\napplication/json\n"},
      {"form gets the form type",
       std::nullopt,
       {{"a", "1"}},
       "",
       "JSON",
       "application/x-www-form-urlencoded",
       "POST\n"},
  };
  for (const auto& c : cases) {
    auto r = Tunnel();
    r->GetHeaders().erase("Content-Type");
    if (c.contentType) r->GetHeaders()["Content-Type"] = *c.contentType;
    r->GetFormParams() = c.form;
    r->SetContent(c.content);
    r->SetAcceptFormat(c.accept);
    r->GetHeaders()["X-Dresk-Foo"] = "not canonical";
    AccessKeySigner signer = KeySigner();
    ASSERT_TRUE(Sign(*r, signer, ""));
    EXPECT_EQ(r->GetHeaders().at("Content-Type"), c.wantContentType) << c.name;
    EXPECT_TRUE(r->GetStringToSign().starts_with(c.wantPrefix)) << c.name << "\n"
                                                                << r->GetStringToSign();
    EXPECT_EQ(r->GetStringToSign().find("X-Dresk-Foo"), std::string::npos);
    if (!c.form.empty()) {
      EXPECT_EQ(r->GetContent(), utils::GetUrlFormedMap(c.form));
    }
  }
}

TEST_F(Fixed, RoaCanonicalResourceIsRaw) {
  auto r = Tunnel();
  r->GetQueryParams() = {{"b", "x y/é"}, {"a", ""}};
  AccessKeySigner signer = KeySigner();
  ASSERT_TRUE(Sign(*r, signer, ""));
  EXPECT_TRUE(r->GetStringToSign().ends_with("\n/pop/v1/apiserver/proxy?a&b=x y/é"));
  EXPECT_TRUE(r->BuildUrl().ends_with("?a=&b=x+y%2F%C3%A9"));
}

TEST_F(Fixed, BearerToken) {
  BearerTokenSigner signer(std::make_shared<cred::BearerTokenCredential>("bt"));
  auto roa = Tunnel();
  ASSERT_TRUE(Sign(*roa, signer, ""));
  EXPECT_EQ(roa->GetHeaders().at("Authorization"), "dresk :");
  EXPECT_EQ(roa->GetHeaders().at("x-dresk-bearer-token"), "bt");
  auto rpc = AssumeRole();
  ASSERT_TRUE(Sign(*rpc, signer, ""));
  EXPECT_EQ(rpc->GetQueryParams().at("SignatureMethod"), "");
  EXPECT_EQ(rpc->GetQueryParams().at("SignatureType"), "BEARERTOKEN");
  EXPECT_EQ(rpc->GetQueryParams().at("AccessKeyId"), "");
  EXPECT_EQ(rpc->GetQueryParams().at("Signature"), "");
}

TEST_F(Fixed, EmptyTokenStillTravels) {
  auto r = Tunnel();
  StsTokenSigner signer(std::make_shared<cred::StsTokenCredential>("id", "s", ""));
  ASSERT_TRUE(Sign(*r, signer, ""));
  EXPECT_EQ(r->GetHeaders().at("x-dresk-security-token"), "");
}

class OtherStyle : public requests::RpcRequest {
 public:
  std::string GetStyle() const override { return "SOAP"; }
  std::string TypeName() const override { return "*main.OtherStyle"; }
};

TEST_F(Fixed, UnknownStyleChangesNothing) {
  OtherStyle r;
  auto before = r.GetHeaders();
  AccessKeySigner signer = KeySigner();
  auto s = Sign(r, signer, "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "[SDK.UnknownRequestType] Unknown Request Type: *main.OtherStyle");
  EXPECT_EQ(r.GetHeaders(), before);
}

TEST_F(Fixed, DebugLineMasksTheToken) {
  std::vector<std::string> lines;
  auto savedEnv = utils::hookGetEnv;
  auto savedPrint = utils::hookPrint;
  utils::hookGetEnv = [] { return std::string("sdk"); };
  utils::hookPrint = [&](const std::string& line) { lines.push_back(line); };
  auto r = Tunnel();
  StsTokenSigner signer(std::make_shared<cred::StsTokenCredential>("id", "s", "very-secret-token"));
  debug() = utils::Debug(true);
  ASSERT_TRUE(Sign(*r, signer, ""));
  debug() = utils::Debug(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("stringToSign: POST\n"));
  EXPECT_NE(lines[0].find("x-dresk-security-token:******\n"), std::string::npos);
  utils::hookGetEnv = savedEnv;
  utils::hookPrint = savedPrint;
  for (const auto& line : lines)
    EXPECT_EQ(line.find("very-secret-token"), std::string::npos) << line;
}

}  // namespace
}  // namespace sdk::auth
