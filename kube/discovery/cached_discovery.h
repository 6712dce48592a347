#pragma once
// Discovery with an on-disk cache: servergroups.json and one serverresources.json per group
// version (core: <dir>/v1/, others: <dir>/<group>/<version>/), and the OpenAPI document, each
// valid for a time-to-live (kubectl's six hours). Within the TTL a run makes no discovery
// request at all. A directory that cannot be written is not an error: discovery then simply
// goes to the server every time.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kube/discovery/discovery.h"

namespace kube::discovery {

inline constexpr std::chrono::hours kDefaultDiscoveryTTL{6};

class CachedDiscoveryClient : public DiscoveryInterface {
 public:
  CachedDiscoveryClient(std::shared_ptr<DiscoveryClient> delegate, std::filesystem::path cache_dir,
                        std::chrono::seconds ttl = kDefaultDiscoveryTTL);
  // Discovery over `config` with the document cache in `discovery_dir` and the HTTP response
  // cache in `http_cache_dir`.
  static Result<std::shared_ptr<CachedDiscoveryClient>> New(
      const rest::Config& config, const std::string& discovery_dir,
      const std::string& http_cache_dir, std::chrono::seconds ttl = kDefaultDiscoveryTTL);

  Result<APIGroupList> ServerGroups() override;
  Result<APIResourceList> ServerResourcesForGroupVersion(const std::string& group_version) override;
  Result<GroupsAndResources> ServerGroupsAndResources() override;
  Result<GroupsAndResources> ServerPreferredResources() override;
  Result<std::shared_ptr<const OpenAPIDocument>> OpenAPISchema() override;
  void Invalidate() override;
  bool Fresh() const override;

  const std::shared_ptr<DiscoveryClient>& Delegate() const { return delegate_; }

 private:
  std::filesystem::path GroupsFile() const;
  std::filesystem::path ResourcesFile(const std::string& group_version) const;
  std::filesystem::path OpenAPIFile() const;
  // The file's content when it is young enough and (after Invalidate) written by this client.
  std::optional<std::string> ReadCached(const std::filesystem::path& path);
  void WriteCached(const std::filesystem::path& path, const std::string& content);
  Result<GroupsAndResources> Resources(bool preferred_only);

  std::shared_ptr<DiscoveryClient> delegate_;
  std::filesystem::path dir_;
  std::chrono::seconds ttl_;
  mutable std::mutex mutex_;
  bool invalidated_ = false;
  bool fresh_ = true;
  std::set<std::filesystem::path> our_files_;
  std::optional<APIGroupList> groups_;
  std::shared_ptr<const OpenAPIDocument> openapi_;
};

}  // namespace kube::discovery
