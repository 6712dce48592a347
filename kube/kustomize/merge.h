#pragma once
// The strategic merge of kustomize, which is its own YAML merger rather than the server's
// algorithm: elements of a keyed list keep the target's order and new ones are appended, a list
// without a merge key is replaced unless its elements carry a "name" (then they are merged by
// name), and of the directives only "$patch" (delete, replace) is understood; others stay in the
// document as plain fields.
#include <nlohmann/json.hpp>

#include "kube/patch/patch_schema.h"

namespace kube::kustomize {

// Merges `patch` into `target`. A null result means the patch deleted the target.
nlohmann::json MergeStrategic(const nlohmann::json& target, const nlohmann::json& patch,
                              const patch::PatchSchemaPtr& schema);

}  // namespace kube::kustomize
