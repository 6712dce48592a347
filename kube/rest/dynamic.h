#pragma once
// The dynamic client: create, read, update, patch, delete and list any resource as unstructured
// JSON, addressed by group/version/resource. Options travel as the query parameters the API
// server knows (dryRun, fieldManager, fieldValidation, force, gracePeriodSeconds,
// propagationPolicy, resourceVersion, labelSelector, fieldSelector, limit, continue).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kube/api/object.h"
#include "kube/api/schema.h"
#include "kube/rest/client.h"

namespace kube::rest {

struct GetOptions {
  std::string resource_version;
};

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
  std::string resource_version;
  std::string resource_version_match;
  int64_t limit = 0;
  std::string continue_token;
  std::optional<int64_t> timeout_seconds;
};

struct WriteOptions {
  bool dry_run = false;  // dryRun=All
  std::string field_manager;
  std::string field_validation;  // "Strict", "Warn", "Ignore" or "" (server default)
  std::optional<bool> force;     // server-side apply only
};
using CreateOptions = WriteOptions;
using UpdateOptions = WriteOptions;
using PatchOptions = WriteOptions;

struct DeleteOptions {
  bool dry_run = false;
  std::optional<int64_t> grace_period_seconds;
  std::string propagation_policy;  // "Orphan", "Background", "Foreground"
  std::string precondition_uid;
  std::string precondition_resource_version;
  // The DeleteOptions body the server reads.
  nlohmann::json ToJSON() const;
};

// How list requests ask for their answer.
struct ListFormat {
  bool as_table = false;        // server-side Table
  bool include_object = false;  // with the whole object in every row
};

// One resource of one group version, optionally within a namespace.
class ResourceClient {
 public:
  ResourceClient(std::shared_ptr<RESTClient> client, api::GroupVersionResource gvr, std::string ns);

  // A copy addressing another namespace ("" for cluster scope or all namespaces).
  ResourceClient Namespace(std::string ns) const;

  Result<api::Object> Get(std::string_view name, const GetOptions& options = {},
                          std::string_view subresource = {}) const;
  // One page (or the whole list when options.limit is 0).
  Result<api::Object> List(const ListOptions& options = {}, const ListFormat& format = {}) const;
  // Every page, following "continue" tokens: pages of `chunk_size` (0 = one request), each
  // handed to `visit` as it arrives. An expired continue token is returned as the error (410
  // Expired), since earlier pages have already been handed out.
  Status ListPages(const ListOptions& options, int64_t chunk_size, const ListFormat& format,
                   const std::function<Status(api::Object page)>& visit) const;
  // ListPages gathered into one object: the first page with "items" (or Table "rows") of all
  // pages and no continue token. An expired continue token restarts once with a full list.
  Result<api::Object> ListAll(const ListOptions& options, int64_t chunk_size = 500,
                              const ListFormat& format = {}) const;

  Result<api::Object> Create(const api::Object& obj, const CreateOptions& options = {},
                             std::string_view subresource = {}) const;
  Result<api::Object> Update(const api::Object& obj, const UpdateOptions& options = {},
                             std::string_view subresource = {}) const;
  Result<api::Object> Patch(std::string_view name, std::string_view patch_type, std::string data,
                            const PatchOptions& options = {},
                            std::string_view subresource = {}) const;
  // The server's answer: the object (possibly still terminating) or a Success Status.
  Result<api::Object> Delete(std::string_view name, const DeleteOptions& options = {}) const;
  Status DeleteCollection(const DeleteOptions& options, const ListOptions& list_options) const;

  // A request for this resource with the path filled in, for anything not covered above.
  Request NewRequest(std::string verb) const;

  const api::GroupVersionResource& GVR() const { return gvr_; }
  const std::string& NamespaceName() const { return namespace_; }

 private:
  std::shared_ptr<RESTClient> client_;
  api::GroupVersionResource gvr_;
  std::string namespace_;
};

class DynamicClient {
 public:
  explicit DynamicClient(std::shared_ptr<RESTClient> client) : client_(std::move(client)) {}
  static Result<std::shared_ptr<DynamicClient>> New(const Config& config);

  ResourceClient Resource(const api::GroupVersionResource& gvr, std::string ns = {}) const {
    return ResourceClient(client_, gvr, std::move(ns));
  }
  const std::shared_ptr<RESTClient>& RESTClientPtr() const { return client_; }

 private:
  std::shared_ptr<RESTClient> client_;
};

// Adds the list options to a request as query parameters.
void ApplyListOptions(Request& request, const ListOptions& options);
void ApplyWriteOptions(Request& request, const WriteOptions& options);

}  // namespace kube::rest
