#pragma once
// Patch metadata for strategic merge patches: how each field of a kind merges (merge key and
// strategy), looked up field by field while the patch code walks a document.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"
#include "kube/discovery/openapi.h"

namespace kube::patch {

// Strategy and merge key of one field. Strategies are "merge", "replace" and "retainKeys" (a
// field may carry "merge" and "retainKeys" together).
struct FieldMeta {
  std::vector<std::string> strategies;
  std::string merge_key;
  bool Has(std::string_view strategy) const;
};

class PatchSchema;
// The schema below a field, or null when nothing is known about it (every field below then
// merges with the default strategy).
using PatchSchemaPtr = std::shared_ptr<const PatchSchema>;

struct FieldLookup {
  FieldMeta meta;
  PatchSchemaPtr schema;  // for a list: the schema of its elements
};

// Describes one object level of a document. Unknown fields answer an empty FieldLookup, so
// fields the schema does not know merge like plain JSON.
class PatchSchema {
 public:
  virtual ~PatchSchema() = default;
  virtual FieldLookup Field(std::string_view key) const = 0;
};

// Looks a field up through a possibly null schema.
FieldLookup LookupField(const PatchSchemaPtr& schema, std::string_view key);

// The patch metadata published in the server's OpenAPI v2 document
// (x-kubernetes-patch-merge-key / x-kubernetes-patch-strategy), starting at the definition of
// a kind. Null when the document does not describe the kind.
PatchSchemaPtr OpenAPIPatchSchema(std::shared_ptr<const discovery::OpenAPIDocument> doc,
                                  const api::GroupVersionKind& gvk);

}  // namespace kube::patch
