// The connection settings as the toolkit's REST client getter.
#include "kube/discovery/cached_discovery.h"
#include "kube/util/utf8.h"
#include "pkg/config/client.h"
#include "pkg/options/config_flags.h"

namespace tavor::options {
namespace {

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Erases the first match wherever it stands, not just at the start; without a match s stays as it
// is.
void RemoveFirst(std::string& s, std::string_view what) {
  if (auto at = s.find(what); at != std::string::npos) s.erase(at, what.size());
}

bool AllowedInCacheName(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '.' || c == '(' || c == ')';
}

}  // namespace

std::string computeDiscoverCacheDir(const std::string& parentDir, std::string host) {
  RemoveFirst(host, "https://");
  RemoveFirst(host, "http://");
  std::string safe;
  for (size_t i = 0; i < host.size();) {
    // A regular expression over runes sees an invalid byte as one character.
    size_t n = kube::DecodeRune(std::string_view(host).substr(i)).size;
    // A character longer than one byte is replaced without testing its lead byte, and i moves past
    // the whole of it, so the two bytes of é give one underscore.
    if (n == 1 && AllowedInCacheName(static_cast<unsigned char>(host[i]))) {
      safe += host[i];
    } else {
      safe += '_';
    }
    i += n;
  }
  return Join(parentDir, safe);
}

// Settings and environment are read at this call, so a change made later shows in the next loader;
// a null server or namespace is passed as empty text.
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

// Sets the limits on its own copy of rest, so the caller's configuration is untouched. The http
// cache is shared between servers, while the discovery cache gets a directory derived from the
// host.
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
