#pragma once
// JSON patch (RFC 6902): a list of operations (add, remove, replace, move, copy, test) addressed
// by JSON pointers, applied in order; the first failing operation fails the whole patch.
#include <nlohmann/json.hpp>

#include "kube/util/error.h"

namespace kube::patch {

// Applies `ops` (a JSON array of operation objects) to `doc` and returns the result.
Result<nlohmann::json> ApplyJSONPatch(const nlohmann::json& doc, const nlohmann::json& ops);

}  // namespace kube::patch
