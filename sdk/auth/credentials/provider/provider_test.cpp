#include "sdk/auth/credentials/provider/provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sdk/http/test_server.h"
#include "sdk/utils/utils.h"

namespace sdk::provider {
namespace {

namespace cred = auth::credentials;
namespace fs = std::filesystem;

const char* const kVariables[] = {"ORBIS_CLOUD_ACCESS_KEY_ID", "ORBIS_CLOUD_ACCESS_KEY_SECRET",
                                  "ORBIS_CLOUD_CREDENTIALS_FILE", "ORBIS_CLOUD_KIVO_METADATA",
                                  "ORBISCLOUD_METADATA_ENDPOINT"};

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    dir_ = fs::temp_directory_path() /
           ("sdk-provider-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    savedHome_ = utils::LookupEnv("HOME");
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  errors::Result<CredentialPtr> Profile(const std::string& text,
                                        const std::string& profile = "default") {
    setenv("ORBIS_CLOUD_CREDENTIALS_FILE", Write("credentials", text).c_str(), 1);
    return ProfileProvider(profile).Resolve();
  }

  fs::path dir_;
  std::optional<std::string> savedHome_;
};

TEST_F(Providers, Environment) {
  auto nothing = ProviderEnv().Resolve();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, nullptr);
  setenv("ORBIS_CLOUD_ACCESS_KEY_ID", "id", 1);
  EXPECT_EQ(*ProviderEnv().Resolve(), nullptr) << "secret unset: nothing";
  setenv("ORBIS_CLOUD_ACCESS_KEY_SECRET", "", 1);
  EXPECT_FALSE(ProviderEnv().Resolve());
  setenv("ORBIS_CLOUD_ACCESS_KEY_SECRET", "sk", 1);
  auto key = ProviderEnv().Resolve();
  ASSERT_TRUE(key && *key);
  auto* ak = dynamic_cast<const cred::AccessKeyCredential*>(key->get());
  ASSERT_NE(ak, nullptr);
  EXPECT_EQ(ak->AccessKeyId, "id");
  EXPECT_EQ(ak->AccessKeySecret, "sk");
}

TEST_F(Providers, ProfileKinds) {
  auto ak = Profile("[default]\ntype = access_key\naccess_key_id = id\naccess_key_secret = sk\n");
  ASSERT_TRUE(ak) << ak.error().Text();
  auto* key = dynamic_cast<const cred::AccessKeyCredential*>(ak->get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->AccessKeySecret, "sk");

  auto role = Profile(
      "[other]\ntype = zelt_role_arn\naccess_key_id = a\naccess_key_secret = b\nrole_arn = r\n"
      "role_session_name = s\n",
      "other");
  ASSERT_TRUE(role);
  auto* arn = dynamic_cast<const cred::RoleArnCredential*>(role->get());
  ASSERT_NE(arn, nullptr);
  EXPECT_EQ(arn->RoleSessionExpiration, 3600);
  EXPECT_EQ(arn->RoleArn, "r");

  auto instance = Profile("[default]\ntype = kivo_zelt_role\nrole_name = web\n");
  ASSERT_TRUE(instance);
  EXPECT_EQ(dynamic_cast<const cred::InstanceRoleCredential*>(instance->get())->RoleName, "web");

  std::string pem =
      Write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\nAAEC\n-----END PRIVATE KEY-----\n");
  auto pair = Profile(
      "[default]\ntype = rsa_key_pair\npublic_key_id = pub\nprivate_key_file = " + pem + "\n");
  ASSERT_TRUE(pair);
  auto* rsa = dynamic_cast<const cred::RsaKeyPairCredential*>(pair->get());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->PrivateKey, "MIIB\nAAEC\n");
  EXPECT_EQ(rsa->SessionExpiration, 3600);
}

TEST_F(Providers, ProfileErrors) {
  struct Case {
    std::string text, want;
  };
  Case cases[] = {
      {"[default]\ntype = access_key\naccess_key_id = id\naccess_key_secret =\n",
       "ERROR: Value can't be empty"},
      {"[default]\ntype = access_key\naccess_key_id = id\n", "ERROR: Failed to get value"},
      {"[default]\ntype = sts\n", "ERROR: Failed to get credential"},
      {"[default]\naccess_key_id = id\n", "ERROR: Can not find credential type"},
      {"[other]\ntype = access_key\n", "ERROR: Can not load section"},
      {"[default]\ntype = rsa_key_pair\npublic_key_id = p\nprivate_key_file = /nonexistent/key\n",
       "ERROR: Can not get private_key"},
      {"[default\nbroken", "ERROR: Can not open file"},
  };
  for (const auto& c : cases) {
    auto result = Profile(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(result.error().Text().starts_with(c.want))
        << c.text << " -> " << result.error().Text();
  }
  setenv("ORBIS_CLOUD_CREDENTIALS_FILE", "", 1);
  EXPECT_EQ(ProviderProfile().Resolve().error().Text(),
            "Environment variable 'ORBIS_CLOUD_CREDENTIALS_FILE' cannot be empty");
  setenv("ORBIS_CLOUD_CREDENTIALS_FILE", (dir_ / "missing").c_str(), 1);
  EXPECT_TRUE(ProviderProfile().Resolve().error().Text().starts_with("ERROR: Can not open file"));
}

TEST_F(Providers, DefaultProfilePath) {
  setenv("HOME", dir_.c_str(), 1);
  auto nothing = ProviderProfile().Resolve();
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, nullptr) << "no file at the default path: nothing";
  Write(".orbiscloud/credentials",
        "[default]\ntype = access_key\naccess_key_id = home\naccess_key_secret = s\n");
  auto found = ProviderProfile().Resolve();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(dynamic_cast<const cred::AccessKeyCredential*>(found->get())->AccessKeyId, "home");
  setenv("HOME", "", 1);
  EXPECT_EQ(ProviderProfile().Resolve().error().Text(),
            "The default credential file path is invalid");
}

TEST_F(Providers, InstanceMetadataOverHttp) {
  int status = 200;
  std::string body =
      R"({"AccessKeyId":"a","AccessKeySecret":"b","SecurityToken":"t","Code":"Success"})";
  http::testing::TestServer server([&](const http::testing::ReceivedRequest&) {
    return http::testing::Reply{status, "X", {}, body};
  });
  std::string base = "http://" + server.Host() + "/roles/";
  setenv("ORBISCLOUD_METADATA_ENDPOINT", base.c_str(), 1);
  EXPECT_EQ(*ProviderInstance().Resolve(), nullptr);
  setenv("ORBIS_CLOUD_KIVO_METADATA", "", 1);
  EXPECT_EQ(ProviderInstance().Resolve().error().Text(),
            "Environmental variable 'ORBIS_CLOUD_KIVO_METADATA' are empty");
  setenv("ORBIS_CLOUD_KIVO_METADATA", "web", 1);
  auto sts = ProviderInstance().Resolve();
  ASSERT_TRUE(sts) << sts.error().Text();
  EXPECT_EQ(dynamic_cast<const cred::StsTokenCredential*>(sts->get())->AccessKeyStsToken, "t");
  EXPECT_EQ(server.Requests().at(0).target, "/roles/web");

  struct Case {
    int status;
    std::string body, want;
  };
  Case cases[] = {
      {404, "", "The role was not found in the instance"},
      {403, "", "Received 403 when getting security credentials for web"},
      {200, R"({"AccessKeyId":"a","AccessKeySecret":"b"})", "SecurityToken not in map"},
      {200, R"({"AccessKeyId":1,"AccessKeySecret":"b","SecurityToken":"t"})",
       "AccessKeyId is not a string in map"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    auto result = ProviderInstance().Resolve();
    ASSERT_FALSE(result) << c.want;
    EXPECT_EQ(result.error().Text(), c.want);
  }
}

TEST_F(Providers, InstanceProviderAsksItsMetadataLookup) {
  setenv("ORBIS_CLOUD_KIVO_METADATA", "r", 1);
  std::string asked;
  InstanceCredentialsProvider provider(
      [&](const std::string& url) -> errors::Result<MetadataReply> {
        asked = url;
        return std::unexpected(errors::Error::New("no network here"));
      });
  auto result = provider.Resolve();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "no network here");
  EXPECT_TRUE(asked.ends_with("/r"));
}

}  // namespace
}  // namespace sdk::provider
