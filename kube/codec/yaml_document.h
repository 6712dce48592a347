#pragma once
// One YAML document, without separators, turned into JSON as kubectl turns it: shared by the
// readers of whole streams (yaml_decode, document_stream).
#include <nlohmann/json.hpp>
#include <string_view>

#include "kube/util/error.h"

namespace kube::codec {

// Null for a document that is empty or holds only comments. Errors read "error converting YAML
// to JSON: yaml: line N: <problem>".
Result<nlohmann::json> ParseYAMLDocument(std::string_view text);

}  // namespace kube::codec
