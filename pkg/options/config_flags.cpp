/*
 * Builds one run's connection settings, binds them to command-line flags and resolves the account
 * key. NewConfig allocates the text settings and fixes the cache directory from the environment at
 * that moment; AddFlags hands raw pointers to those strings to the flag set, so the strings must
 * stay in place until parsing is done. GetAccountKey reads flags and environment again on each
 * call, so it must come after parsing to see the flags.
 */
#include "pkg/options/config_flags.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavor::options {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string HomeDir() {
  if (std::string home = Env("HOME"); !home.empty()) return home;
  // Without HOME, ask the password database (the account may still have a home).
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir) {
    // pw_dir points into buf, so the path is copied into the returned string before buf goes.
    return result->pw_dir;
  }
  return "";
}

// An empty a adds no slash: without a home directory the default cache becomes the relative path
// .tavor/cache.
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// An empty flag counts as not given, so --region= still falls back to the environment.
std::string Pick(const std::shared_ptr<std::string>& flag, const char* env) {
  if (flag && !flag->empty()) return *flag;
  return Env(env);
}

}  // namespace

std::string DefaultCacheDir() {
  if (std::string dir = Env("TAVORCACHEDIR"); !dir.empty()) return dir;
  return Join(Join(HomeDir(), ".tavor"), "cache");
}

std::shared_ptr<Config> NewConfig() {
  auto c = std::make_shared<Config>();
  c->cache_dir = std::make_shared<std::string>(DefaultCacheDir());
  c->namespace_ = std::make_shared<std::string>();
  c->api_server = std::make_shared<std::string>();
  c->access_key = std::make_shared<std::string>();
  c->access_secret_key = std::make_shared<std::string>();
  c->sts_token = std::make_shared<std::string>();
  c->region = std::make_shared<std::string>();
  c->discovery_burst_ = 300;
  c->discovery_qps_ = 0;
  return c;
}

void Config::AddFlags(cli::FlagSet& flags) {
  if (access_key)
    flags.StringVar(access_key.get(), "access-key-id", *access_key, "Orbis Cloud Access Key Id ");
  if (access_secret_key) {
    flags.StringVar(access_secret_key.get(), "access-key-secret", *access_secret_key,
                    "Orbis Cloud Access Key Secret");
  }
  if (sts_token) flags.StringVar(sts_token.get(), "sts-token", *sts_token, "Orbis Cloud STS Token");
  if (region) flags.StringVar(region.get(), "region", *region, "region");
  if (api_server) {
    flags.StringVarP(api_server.get(), "server", "s", *api_server,
                     "The address and port of the Kubernetes API server");
  }
  if (namespace_) {
    flags.StringVarP(namespace_.get(), "namespace", "n", *namespace_,
                     "If present, the namespace scope for this CLI request");
  }
}

// The four fields are resolved apart, so an id from a flag can meet a secret from the environment.
AccountKey Config::GetAccountKey() const {
  return AccountKey{
      Pick(access_key, "ORBISCLOUD_ACCESS_KEY"),
      Pick(access_secret_key, "ORBISCLOUD_SECRET_KEY"),
      Pick(sts_token, "ORBISCLOUD_STS_TOKEN"),
      Pick(region, "ORBISCLOUD_REGION"),
  };
}

}  // namespace tavor::options
