#pragma once
// Objects the generators build keep their fields in the order of the API's Go types, since
// kubectl prints such objects (-o json, the last-applied annotation) in that order rather
// than sorted.
#include <nlohmann/json.hpp>
#include <string>

namespace tavor::cmd::create {

using Ordered = nlohmann::ordered_json;

// Go's json.Marshal of the value: compact, fields in their order.
std::string MarshalOrdered(const Ordered& value);
// kubectl's -o json: four-space indent, fields in their order, one trailing line feed.
std::string PrintOrderedJSON(const Ordered& value);
// The same value with sorted keys, for everything else (YAML, names, templates, requests).
nlohmann::json ToSorted(const Ordered& value);

}  // namespace tavor::cmd::create
