#pragma once
// Strategic merge patch: the patch type of built-in kinds, where the patch metadata of a field
// (merge key, strategy) decides whether a list is replaced or merged element by element. Lists
// merge with the directives "$patch", "$setElementOrder/<field>", "$retainKeys" and
// "$deleteFromPrimitiveList/<field>"; objects and keys come out sorted as the server expects.
#include <nlohmann/json.hpp>

#include "kube/patch/json_merge_patch.h"
#include "kube/patch/patch_schema.h"
#include "kube/util/error.h"

namespace kube::patch {

// The patch that turns `original` into `modified` (additions, changes and deletions).
Result<nlohmann::json> CreateTwoWayStrategicMergePatch(const nlohmann::json& original,
                                                       const nlohmann::json& modified,
                                                       const PatchSchemaPtr& schema);

// The three-way patch of a client-side apply: what `modified` (the new manifest) sets that
// differs from `current` (the live object), plus the deletion of what `original` (the
// configuration applied last) had and `modified` dropped. Fields only the live object has
// (defaults, other writers) are left alone. Null documents count as {}. With `overwrite` false a
// patch that touches a field changed live since the last apply fails with a ConflictError.
Result<nlohmann::json> CreateThreeWayStrategicMergePatch(const nlohmann::json& original,
                                                         const nlohmann::json& modified,
                                                         const nlohmann::json& current,
                                                         const PatchSchemaPtr& schema,
                                                         bool overwrite);

// Applies a strategic merge patch to `target` the way the server does, directives included.
Result<nlohmann::json> ApplyStrategicMergePatch(const nlohmann::json& target,
                                                const nlohmann::json& patch,
                                                const PatchSchemaPtr& schema);

}  // namespace kube::patch
