#pragma once
// The server's OpenAPI v2 document (/openapi/v2), indexed for what commands ask of it: the
// schema of a kind, the patch merge keys and strategies of a field, and whether the server
// accepts dry-run requests for a kind.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"
#include "kube/util/error.h"

namespace kube::discovery {

// How a list or map field is merged by a strategic merge patch.
struct PatchMeta {
  std::string merge_key;                // x-kubernetes-patch-merge-key
  std::vector<std::string> strategies;  // x-kubernetes-patch-strategy split on ","
  std::string list_type;                // x-kubernetes-list-type
  std::vector<std::string> list_map_keys;
  std::string map_type;  // x-kubernetes-map-type
  bool HasStrategy(std::string_view s) const;
};

class OpenAPIDocument {
 public:
  static Result<std::shared_ptr<const OpenAPIDocument>> Parse(std::string_view json);
  explicit OpenAPIDocument(nlohmann::json doc);

  // The definition of a kind, or null when the document has none.
  const nlohmann::json* SchemaFor(const api::GroupVersionKind& gvk) const;
  // The definition name of a kind ("io.k8s.api.apps.v1.Deployment"), or "".
  std::string DefinitionNameFor(const api::GroupVersionKind& gvk) const;
  // Follows "$ref" (and single-element allOf wrappers) to the schema they name.
  const nlohmann::json* Resolve(const nlohmann::json* schema) const;
  // The schema of a field below a kind, path given as field names ({"spec", "template",
  // "spec", "containers"}); array items are entered implicitly. Null when unknown.
  const nlohmann::json* FieldSchema(const api::GroupVersionKind& gvk,
                                    const std::vector<std::string>& path) const;
  // Patch metadata of that field (empty when the field is unknown or carries none).
  PatchMeta PatchMetaFor(const api::GroupVersionKind& gvk,
                         const std::vector<std::string>& path) const;
  // Patch metadata from a field's schema itself.
  static PatchMeta PatchMetaOf(const nlohmann::json& field_schema);
  // True when the PATCH operation of the kind lists a "dryRun" parameter.
  // Whether the kind's PATCH operation takes the query parameter `name` ("fieldValidation").
  bool SupportsQueryParam(const api::GroupVersionKind& gvk, std::string_view name) const;
  bool SupportsDryRun(const api::GroupVersionKind& gvk) const;
  // True when the PATCH operation of the kind consumes strategic merge patches (built-in kinds;
  // custom resources do not).
  bool SupportsStrategicMerge(const api::GroupVersionKind& gvk) const;

  const nlohmann::json& Raw() const { return doc_; }

 private:
  const nlohmann::json* PatchOperation(const api::GroupVersionKind& gvk) const;

  nlohmann::json doc_;
  std::map<api::GroupVersionKind, std::string> definitions_by_gvk_;
  std::map<api::GroupVersionKind, std::string> patch_paths_by_gvk_;
};

}  // namespace kube::discovery
