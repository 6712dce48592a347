#pragma once
// The discovery client: which API groups, versions and resources the server offers, and its
// OpenAPI document. DiscoveryClient asks the server (aggregated discovery first: two requests
// describe everything; older servers get one request per group version, sent in parallel).
// CachedDiscoveryClient (cached_discovery.h) keeps the answers on disk.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kube/discovery/openapi.h"
#include "kube/discovery/types.h"
#include "kube/rest/client.h"

namespace kube::discovery {

// Accept header of discovery requests on /api and /apis: aggregated documents preferred.
inline constexpr std::string_view kAggregatedDiscoveryAccept =
    "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,"
    "application/json;g=apidiscovery.k8s.io;v=v2beta1;as=APIGroupDiscoveryList,application/json";

class DiscoveryInterface {
 public:
  virtual ~DiscoveryInterface() = default;

  virtual Result<APIGroupList> ServerGroups() = 0;
  virtual Result<APIResourceList> ServerResourcesForGroupVersion(
      const std::string& group_version) = 0;
  // All groups and every resource list that could be read. Group versions that failed are named
  // in the result's `error`; the call itself fails only when the groups cannot be read.
  virtual Result<GroupsAndResources> ServerGroupsAndResources();
  // One resource list per group: its preferred version (api-resources, the REST mapper).
  virtual Result<GroupsAndResources> ServerPreferredResources();
  virtual Result<std::shared_ptr<const OpenAPIDocument>> OpenAPISchema() = 0;

  // Forget what is cached so the next call asks the server.
  virtual void Invalidate() {}
  // True when everything returned so far came from the server in this process.
  virtual bool Fresh() const { return true; }
};

class DiscoveryClient : public DiscoveryInterface {
 public:
  explicit DiscoveryClient(std::shared_ptr<rest::RESTClient> client, int parallelism = 8);
  // A client over the config's transport with an HTTP response cache (ETag) in front of it,
  // kept in `http_cache_dir` (no response cache when it is empty).
  static Result<std::shared_ptr<DiscoveryClient>> New(const rest::Config& config,
                                                      const std::string& http_cache_dir = {});

  Result<APIGroupList> ServerGroups() override;
  Result<APIResourceList> ServerResourcesForGroupVersion(const std::string& group_version) override;
  Result<GroupsAndResources> ServerGroupsAndResources() override;
  Result<std::shared_ptr<const OpenAPIDocument>> OpenAPISchema() override;
  // The raw OpenAPI v2 document text.
  Result<std::string> OpenAPISchemaText();
  void Invalidate() override;

  // Fetches several resource lists at once (in parallel). Failures are returned per entry.
  std::vector<std::pair<std::string, Result<APIResourceList>>> FetchResourceLists(
      const std::vector<std::string>& group_versions);

  const std::shared_ptr<rest::RESTClient>& RESTClient() const { return client_; }

 private:
  Result<APIResourceList> FetchResourceList(const std::string& group_version);
  // GET /api or /apis; fills the aggregated memo when the server sends an aggregated document.
  Result<std::vector<APIGroup>> FetchGroups(const std::string& path);

  std::shared_ptr<rest::RESTClient> client_;
  int parallelism_;
  std::mutex mutex_;
  // Resource lists that came with an aggregated discovery document, by group version.
  std::map<std::string, APIResourceList> aggregated_;
  std::shared_ptr<const OpenAPIDocument> openapi_;
};

// Removes subresources ("pods/status") from a resource list: the preferred-resources view lists
// only the resources themselves, as api-resources prints them.
void DropSubresources(APIResourceList& list);

// The group versions of a group list, preferred version of each group first.
std::vector<std::string> AllGroupVersions(const APIGroupList& groups);

// Converts an aggregated discovery document (APIGroupDiscoveryList) to groups and resource lists.
void ParseAggregatedDiscovery(const nlohmann::json& doc, std::vector<APIGroup>& groups,
                              std::vector<APIResourceList>& resources);

}  // namespace kube::discovery
