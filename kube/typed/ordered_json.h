#pragma once
// Objects in the order of the API's Go types print their fields in that order (kubectl's -o json
// and the last-applied annotation of typed objects), not sorted; these write such values.
#include <nlohmann/json.hpp>
#include <string>

namespace kube::typed {

using Ordered = nlohmann::ordered_json;

// Go's json.Marshal of the value: compact, fields in their order.
std::string MarshalOrdered(const Ordered& value);
// kubectl's -o json: four-space indent, fields in their order, one trailing line feed.
std::string PrintOrderedJSON(const Ordered& value);
// The same value with sorted keys, for everything else (YAML, names, templates, requests).
nlohmann::json ToSorted(const Ordered& value);

}  // namespace kube::typed
