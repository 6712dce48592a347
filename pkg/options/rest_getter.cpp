// The connection settings as the toolkit's REST client getter.
#include "kube/discovery/cached_discovery.h"
#include "pkg/config/client.h"
#include "pkg/options/config_flags.h"

namespace tavor::options {
namespace {

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

void RemoveFirst(std::string& s, std::string_view what) {
  if (auto at = s.find(what); at != std::string::npos) s.erase(at, what.size());
}

bool AllowedInCacheName(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '.' || c == '(' || c == ')';
}

// Length of the UTF-8 sequence starting at s[i]; a byte that starts no valid sequence counts
// as one character, as a regular-expression engine over runes sees it.
size_t CharLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string computeDiscoverCacheDir(const std::string& parentDir, std::string host) {
  RemoveFirst(host, "https://");
  RemoveFirst(host, "http://");
  std::string safe;
  for (size_t i = 0; i < host.size();) {
    size_t n = CharLength(host, i);
    if (n == 1 && AllowedInCacheName(static_cast<unsigned char>(host[i]))) {
      safe += host[i];
    } else {
      safe += '_';
    }
    i += n;
  }
  return Join(parentDir, safe);
}

std::shared_ptr<kube::cmdutil::ClientConfigLoader> Config::ToRawKubeConfigLoader() {
  AccountKey key = GetAccountKey();
  auto builder = config::NewClientConfigBuilder();
  builder->WithRegion(key.region)
      .WithAccessKeyId(key.access_key)
      .WithAccessKeySecret(key.access_secret)
      .WithStsToken(key.sts_token)
      .WithClusterServer(api_server ? *api_server : std::string())
      .WithNamespace(namespace_ ? *namespace_ : std::string());
  return builder;
}

std::string Config::CacheDir() const {
  std::string fallback = DefaultCacheDir();
  if (cache_dir && !cache_dir->empty() && *cache_dir != fallback) return *cache_dir;
  return fallback;
}

kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> Config::DiscoveryClientFor(
    kube::rest::Config rest) {
  rest.burst = static_cast<int>(DiscoveryBurst());
  rest.qps = DiscoveryQPS();
  std::string cache = CacheDir();
  std::string http_cache = Join(cache, "http");
  std::string discovery_cache = computeDiscoverCacheDir(Join(cache, "discovery"), rest.host);
  auto client = KUBE_TRY(kube::discovery::CachedDiscoveryClient::New(
      rest, discovery_cache, http_cache,
      std::chrono::duration_cast<std::chrono::seconds>(kDiscoveryCacheTTL)));
  return std::shared_ptr<kube::discovery::DiscoveryInterface>(std::move(client));
}

}  // namespace tavor::options
