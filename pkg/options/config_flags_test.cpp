/*
 * Checks the settings without any server: flag binding, the environment fallback, the defaults and
 * the cache directory. Tests that depend on the environment hold a ScopedEnv, which must exist
 * before the code under test reads the variables and must outlive that read.
 */
#include "pkg/options/config_flags.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavor::options {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      // The old value is copied into a string, as setenv may invalidate the pointer getenv gave.
      // No value is kept apart from an empty one, so an unset variable is unset again.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ConfigTest, FlagsWinOverEnvironmentFieldByField) {
  ScopedEnv env({{"ORBISCLOUD_ACCESS_KEY", "env-id"},
                 {"ORBISCLOUD_SECRET_KEY", "env-secret"},
                 {"ORBISCLOUD_STS_TOKEN", nullptr},
                 {"ORBISCLOUD_REGION", "env-region"}});
  auto c = NewConfig();
  cli::FlagSet fs;
  // Lets --access_key_id be found as --access-key-id.
  fs.SetNormalizeFunc(cli::WordSepNormalize);
  c->AddFlags(fs);
  ASSERT_TRUE(fs.Parse(
      {"--access_key_id", "flag-id", "--access-key-secret=", "-n", "demo", "-s", "https://k"}));
  // The secret's flag was given empty, so the environment's value is taken; the token has neither
  // flag nor variable and stays empty.
  EXPECT_EQ(c->GetAccountKey(), (AccountKey{"flag-id", "env-secret", "", "env-region"}));
  EXPECT_EQ(*c->namespace_, "demo");
  EXPECT_EQ(*c->api_server, "https://k");
}

TEST(ConfigTest, DefaultsAndChaining) {
  auto c = NewConfig();
  EXPECT_EQ(c->DiscoveryBurst(), 300);
  EXPECT_EQ(c->DiscoveryQPS(), 0.0f);
  c->WithDiscoveryQPS(100).WithDiscoveryQPS(50).WithDiscoveryBurst(10);
  EXPECT_EQ(c->DiscoveryQPS(), 50.0f);
  EXPECT_EQ(c->DiscoveryBurst(), 10);
  for (const auto* p : {&c->namespace_, &c->api_server, &c->access_key, &c->access_secret_key,
                        &c->sts_token, &c->region}) {
    ASSERT_TRUE(*p);
    EXPECT_EQ(**p, "");
  }
}

TEST(ConfigTest, FlagsAreRegisteredOnlyForPresentSettings) {
  auto c = NewConfig();
  // Must come before AddFlags, which looks at the reference while registering.
  c->sts_token.reset();
  cli::FlagSet fs;
  c->AddFlags(fs);
  EXPECT_EQ(fs.Lookup("sts-token"), nullptr);
  ASSERT_NE(fs.Lookup("access-key-id"), nullptr);
  EXPECT_EQ(fs.Lookup("access-key-id")->usage, "Orbis Cloud Access Key Id ");
  EXPECT_EQ(fs.ShorthandLookup("s")->name, "server");
  EXPECT_EQ(fs.ShorthandLookup("n")->name, "namespace");
}

TEST(ConfigTest, CacheDirectoryFromEnvironmentOrHome) {
  {
    ScopedEnv env({{"TAVORCACHEDIR", "/var/cache/tavor"}});
    EXPECT_EQ(*NewConfig()->cache_dir, "/var/cache/tavor");
  }
  // Empty and unset must lead to the same default under HOME.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv env({{"TAVORCACHEDIR", value}, {"HOME", "/home/someone"}});
    EXPECT_EQ(*NewConfig()->cache_dir, "/home/someone/.tavor/cache");
  }
}

}  // namespace
}  // namespace tavor::options
