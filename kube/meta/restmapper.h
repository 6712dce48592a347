#pragma once
// The REST mapper: turns what users type ("po", "deploy.apps", "Deployment", "pods.v1.",
// "deployments.v1.apps") and what manifests say (apiVersion + kind) into the resource, kind and
// scope the server serves, using discovery. The mapper loads discovery on first use and, when a
// look-up misses on cached data, invalidates the cache and tries once more with fresh data, so a
// newly installed resource type is found without waiting for the cache to expire.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"
#include "kube/discovery/discovery.h"

namespace kube::meta {

enum class Scope { kNamespace, kRoot };

struct RESTMapping {
  api::GroupVersionResource resource;
  api::GroupVersionKind gvk;
  Scope scope = Scope::kNamespace;
  bool Namespaced() const { return scope == Scope::kNamespace; }
};

class RESTMapper {
 public:
  virtual ~RESTMapper() = default;

  // Fully qualified resources matching a partial one (empty group or version match any; the
  // resource may be a plural, singular or short name, in any case), most preferred first.
  virtual Result<std::vector<api::GroupVersionResource>> ResourcesFor(
      const api::GroupVersionResource& partial) = 0;
  virtual Result<api::GroupVersionResource> ResourceFor(const api::GroupVersionResource& partial);
  virtual Result<api::GroupVersionKind> KindFor(const api::GroupVersionResource& partial) = 0;
  // The mapping of a kind (case-insensitive) in the first of `versions` the server serves, or
  // in its preferred version when `versions` is empty.
  virtual Result<RESTMapping> RESTMappingFor(const api::GroupKind& gk,
                                             const std::vector<std::string>& versions = {}) = 0;
  // Every served version of a kind, preferred first.
  virtual Result<std::vector<RESTMapping>> RESTMappingsFor(const api::GroupKind& gk) = 0;
  virtual Result<std::string> ResourceSingularizer(std::string_view resource) = 0;
  // The resources of a category ("all"), in discovery order; nullopt when no resource has it.
  virtual Result<std::optional<std::vector<api::GroupResource>>> ExpandCategory(
      std::string_view category) = 0;
  // Drops loaded data (and the discovery cache) so the next look-up starts fresh.
  virtual void Reset() = 0;

  // A user's TYPE[.VERSION][.GROUP] argument, read as a resource first and as a kind second.
  // A miss is a NoMatchError naming the resource ("the server doesn't have a resource type
  // \"foo\"" at the fatal handler).
  Result<RESTMapping> MappingFor(std::string_view resource_or_kind_arg);
  // The mapping of an object's apiVersion and kind.
  Result<RESTMapping> MappingForGVK(const api::GroupVersionKind& gvk);
};

// The mapper over discovery (deferred, reloading on a miss, short names and categories from
// discovery).
class DiscoveryRESTMapper : public RESTMapper {
 public:
  // Receives the mapper's own warnings: a short name that more than one resource declares.
  using WarningFunc = std::function<void(std::string_view)>;

  explicit DiscoveryRESTMapper(std::shared_ptr<discovery::DiscoveryInterface> discovery,
                               WarningFunc warn = nullptr);

  Result<std::vector<api::GroupVersionResource>> ResourcesFor(
      const api::GroupVersionResource& partial) override;
  Result<api::GroupVersionKind> KindFor(const api::GroupVersionResource& partial) override;
  Result<RESTMapping> RESTMappingFor(const api::GroupKind& gk,
                                     const std::vector<std::string>& versions = {}) override;
  Result<std::vector<RESTMapping>> RESTMappingsFor(const api::GroupKind& gk) override;
  Result<std::string> ResourceSingularizer(std::string_view resource) override;
  Result<std::optional<std::vector<api::GroupResource>>> ExpandCategory(
      std::string_view category) override;
  void Reset() override;

 private:
  struct Entry {
    api::GroupVersionResource gvr;
    std::string singular;
    std::string kind;
    bool namespaced = false;
    bool preferred = false;  // in the group's preferred version
    std::vector<std::string> short_names;
    std::vector<std::string> categories;
  };

  Status EnsureLoaded();
  Status Load();
  // Runs a look-up; on a NoMatchError over cached discovery, reloads fresh data and runs it again.
  template <typename F>
  auto WithReload(F&& lookup) -> decltype(lookup());

  std::vector<const Entry*> MatchResources(const api::GroupVersionResource& partial) const;
  std::optional<api::GroupResource> ExpandShortName(const api::GroupVersionResource& partial) const;
  std::vector<const Entry*> MatchKinds(const api::GroupKind& gk) const;

  std::shared_ptr<discovery::DiscoveryInterface> discovery_;
  WarningFunc warn_;
  std::recursive_mutex mutex_;
  bool loaded_ = false;
  std::vector<Entry> entries_;  // discovery order: groups as listed, preferred version first
};

}  // namespace kube::meta
