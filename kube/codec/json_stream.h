#pragma once
// A manifest stream of concatenated JSON values (what kubectl reads when a file or stdin starts
// with `{`).
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kube/util/error.h"

namespace kube::codec {

// Reads a JSON stream, visiting each value. Returns false (without an error) when the stream
// should be read again from the start as YAML: that happens when a value fails to decode before
// two have been read. The first value is held back until the second one is read, so a stream that
// turns out to be YAML is never visited twice.
Result<bool> VisitJSONValues(std::string_view text,
                             const std::function<Status(nlohmann::json)>& visit);

}  // namespace kube::codec
