#pragma once
// Discovery documents as the API server serves them (/api, /apis, /api/v1, /apis/<g>/<v>), in
// the form the REST mapper and api-resources use, with their JSON encodings for the disk cache.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::discovery {

struct APIResource {
  std::string name;  // plural; "pods/status" for a subresource
  std::string singular_name;
  bool namespaced = false;
  std::string group;  // only when the kind lives elsewhere (Scale, Eviction)
  std::string version;
  std::string kind;
  std::vector<std::string> verbs;
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  std::string storage_version_hash;

  bool IsSubresource() const { return name.find('/') != std::string::npos; }
  nlohmann::json ToJSON() const;
  static APIResource FromJSON(const nlohmann::json& j);
};

struct APIResourceList {
  std::string group_version;  // "v1", "apps/v1"
  std::vector<APIResource> resources;

  nlohmann::json ToJSON() const;
  static Result<APIResourceList> FromJSON(const nlohmann::json& j);
};

struct GroupVersionForDiscovery {
  std::string group_version;
  std::string version;
};

struct APIGroup {
  std::string name;  // "" for the core group
  std::vector<GroupVersionForDiscovery> versions;
  GroupVersionForDiscovery preferred_version;
};

struct APIGroupList {
  std::vector<APIGroup> groups;

  nlohmann::json ToJSON() const;
  static Result<APIGroupList> FromJSON(const nlohmann::json& j);
};

// Some group versions could not be read; the others were. Commands print what they found and
// then this error.
class GroupDiscoveryFailedError : public ErrorDetail {
 public:
  std::vector<std::pair<std::string, Error>> groups;  // group version -> its error
  std::string Message() const override;
};

// Every group with the resource lists that could be read; `error` (a GroupDiscoveryFailedError)
// names the group versions that could not.
struct GroupsAndResources {
  APIGroupList groups;
  std::vector<APIResourceList> resources;
  std::optional<Error> error;
};

}  // namespace kube::discovery
