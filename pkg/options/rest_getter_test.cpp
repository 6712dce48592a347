/*
 * Runs the settings end to end, from NewConfig through discovery to the REST mapper, with the
 * Cloud API replaced by a function in this process. FakeServerTest points HOME at a scratch
 * directory and sets the ORBISCLOUD variables, then installs Answer through sdk::hookDo, so
 * tunnelled requests end there and are recorded. Its tests look at the recorded calls, the cache
 * files on disk and the errors returned. SetUp must run before NewConfig, which reads the cache
 * location when it is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kube/meta/restmapper.h"
#include "pkg/config/client.h"
#include "pkg/options/config_flags.h"
#include "sdk/client.h"
#include "sdk/utils/utils.h"

namespace tavor::options {
namespace {

namespace fs = std::filesystem;

// The dash in cn-x is not in the allowed set and turns into an underscore like the port's colon; a
// slash inside the host stays and makes a subdirectory.
TEST(ComputeDiscoverCacheDir, NamesTheDirectoryAfterTheHost) {
  struct Case {
    std::string host, want;
  } cases[] = {
      {"tavor.cn-x.orbiscloudapi.com", "/c/discovery/tavor.cn_x.orbiscloudapi.com"},
      {"https://example.test:8443", "/c/discovery/example.test_8443"},
      {"127.0.0.1:8443", "/c/discovery/127.0.0.1_8443"},
      {"http://h(1)/x", "/c/discovery/h(1)/x"},
      // Only the first occurrence of each scheme goes, "https://" first.
      {"http://https://h", "/c/discovery/h"},
      {"https://h?a=b c", "/c/discovery/h_a_b_c"},
      {"h\xc3\xa9:1", "/c/discovery/h__1"},  // one "_" per character, not per byte
  };
  for (const auto& c : cases)
    EXPECT_EQ(computeDiscoverCacheDir("/c/discovery", c.host), c.want) << c.host;
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    Save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Newest first, since one variable can be saved more than once: for ORBISCLOUD_SECRET_KEY,
    // SetUp saves the outer value and a test's Unset then saves SECRET. Going backwards, the outer
    // value is written last and stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Save(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Answers tunnel calls like a small Kubernetes server (core v1 with pods) and records the
// Kubernetes paths asked for.
class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Leftovers of an earlier run
    // are removed first, since an old discovery cache could answer in place of the fake server.
    home_ = fs::temp_directory_path() / ("rest-getter-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    env_.Set("HOME", home_.string());
    env_.Unset("TAVORCACHEDIR");
    env_.Set("ORBISCLOUD_API_DOMAIN", "example.test");
    env_.Set("ORBISCLOUD_ACCESS_KEY", "AKID");
    env_.Set("ORBISCLOUD_SECRET_KEY", "SECRET");
    env_.Set("ORBISCLOUD_REGION", "r1");
    env_.Unset("ORBISCLOUD_STS_TOKEN");
    saved_ = sdk::hookDo;
    // Ignores the function it is given, so requests do not go on to the real transport.
    sdk::hookDo = [this](sdk::DoFunc) -> sdk::DoFunc {
      return [this](const sdk::http::Request& r, const sdk::http::Options&) { return Answer(r); };
    };
  }
  // The environment is restored later, when env_ is destroyed with the fixture.
  void TearDown() override {
    sdk::hookDo = saved_;
    fs::remove_all(home_);
  }

  // There are two statuses: the outer HTTP reply is 200 in each case, while the Kubernetes status
  // travels as code inside the JSON record, next to the base64 body. An unknown path thus gives an
  // outer 200 with code 404.
  sdk::errors::Result<sdk::http::Response> Answer(const sdk::http::Request& r) {
    auto in = nlohmann::json::parse(r.body.value_or("{}"));
    std::string path = in.value("path", "");
    {
      // Requests may come from several threads, as discovery asks for /api and /apis at once.
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      hosts_.push_back(r.url);
    }
    int code = 200;
    nlohmann::json body;
    if (path == "/api") {
      body = {{"kind", "APIVersions"}, {"versions", {"v1"}}};
    } else if (path == "/apis") {
      body = {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", nlohmann::json::array()}};
    } else if (path == "/api/v1") {
      body = {{"kind", "APIResourceList"},
              {"groupVersion", "v1"},
              {"resources",
               {{{"name", "pods"},
                 {"singularName", "pod"},
                 {"namespaced", true},
                 {"kind", "Pod"},
                 {"verbs", {"get", "list"}},
                 {"shortNames", {"po"}}}}}};
    } else {
      code = 404;
      body = {{"kind", "Status"}, {"code", 404}, {"reason", "NotFound"}};
    }
    nlohmann::json out = {{"code", code},
                          {"body", sdk::utils::Base64Encode(body.dump())},
                          {"header", {{"Content-Type", {"application/json"}}}}};
    sdk::http::Response reply;
    reply.statusCode = 200;
    reply.status = "200 OK";
    reply.body = out.dump();
    return reply;
  }

  size_t Calls() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }

  ScopedEnv env_;
  fs::path home_;
  std::function<sdk::DoFunc(sdk::DoFunc)> saved_;
  std::mutex mutex_;
  std::vector<std::string> paths_, hosts_;
};

TEST_F(FakeServerTest, DiscoveryIsCachedPerServerAndReusedWithinItsLifetime) {
  auto config = NewConfig();  // reads TAVORCACHEDIR/HOME now
  Config& getter = *config;
  auto mapper = getter.ToRESTMapper();
  ASSERT_TRUE(mapper) << mapper.error().Message();
  // The fake's pods resource lists po as a short name, which the mapper expands to pods.
  auto mapping = (*mapper)->MappingFor("po");
  ASSERT_TRUE(mapping) << mapping.error().Message();
  EXPECT_EQ(mapping->resource.resource, "pods");
  ASSERT_GT(Calls(), 0u);
  EXPECT_EQ(hosts_[0].rfind("https://tavor.r1.example.test", 0), 0u) << hosts_[0];

  fs::path dir = home_ / ".tavor" / "cache" / "discovery" / "tavor.r1.example.test";
  EXPECT_TRUE(fs::exists(dir / "v1" / "serverresources.json")) << dir;

  // A second run within the lifetime asks the server nothing for discovery.
  size_t before = Calls();
  // A fresh Config shares no settings object with the first, so an unchanged count shows that
  // discovery was answered from the cache on disk.
  auto second = NewConfig()->ToRESTMapper();
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->MappingFor("pods"));
  EXPECT_EQ(Calls(), before);

  // --server names its own cache directory, scheme dropped and the port's colon replaced.
  *config->api_server = "https://127.0.0.1:8443";
  auto other = getter.ToRESTMapper();
  ASSERT_TRUE(other);
  // The new server has no cache yet, so this lookup sends requests and hosts_ gains entries for
  // it.
  ASSERT_TRUE((*other)->MappingFor("pods"));
  EXPECT_TRUE(fs::exists(home_ / ".tavor" / "cache" / "discovery" / "127.0.0.1_8443"));
  EXPECT_EQ(hosts_.back().rfind("https://127.0.0.1:8443", 0), 0u) << hosts_.back();
}

TEST_F(FakeServerTest, ConfigurationErrorsComeBackUnchangedFromEveryOperation) {
  env_.Unset("ORBISCLOUD_SECRET_KEY");
  auto settings = NewConfig();
  Config& getter = *settings;
  EXPECT_TRUE(getter.ToRESTConfig().error().Is(config::AccessKeyOrSecretIsEmptyError));
  EXPECT_TRUE(getter.ToDiscoveryClient().error().Is(config::AccessKeyOrSecretIsEmptyError));
  EXPECT_TRUE(getter.ToRESTMapper().error().Is(config::AccessKeyOrSecretIsEmptyError));
  EXPECT_TRUE(getter.ToRawKubeConfigLoader()->Namespace().error().Is(
      config::AccessKeyOrSecretIsEmptyError));

  // The key is resolved at each operation, so the same getter sees this change; with the secret
  // back, the region is what is missing.
  env_.Set("ORBISCLOUD_SECRET_KEY", "SECRET");
  env_.Unset("ORBISCLOUD_REGION");
  EXPECT_TRUE(getter.ToRESTMapper().error().Is(config::RegionNotFoundError));
  // Missing settings are found before anything is sent.
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(FakeServerTest, FlagsWinOverTheEnvironmentAndTheNamespaceIsExplicitOnlyWhenGiven) {
  auto config = NewConfig();
  Config& getter = *config;
  auto ns = getter.ToRawKubeConfigLoader()->Namespace();
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->name, "default");
  EXPECT_FALSE(ns->explicitly_set);

  *config->namespace_ = "demo";
  *config->region = "r2";
  // Writing the strings directly has the effect of parsing flags; r2 then wins over r1 from the
  // environment.
  ns = getter.ToRawKubeConfigLoader()->Namespace();
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->name, "demo");
  EXPECT_TRUE(ns->explicitly_set);
  auto rest = getter.ToRESTConfig();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->host, "tavor.r2.example.test");
}

// Runs without the fixture, under whatever environment the process has, so it compares with
// DefaultCacheDir and not with a fixed path.
TEST(RESTClientGetter, CacheDirectoryIsTheDefaultUnlessTheSettingsNameAnother) {
  auto config = NewConfig();
  Config& getter = *config;
  EXPECT_EQ(getter.CacheDir(), DefaultCacheDir());
  *config->cache_dir = "";
  EXPECT_EQ(getter.CacheDir(), DefaultCacheDir());
  *config->cache_dir = "/elsewhere";
  EXPECT_EQ(getter.CacheDir(), "/elsewhere");
}

}  // namespace
}  // namespace tavor::options
