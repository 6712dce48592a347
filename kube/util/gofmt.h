#pragma once
// Go's fmt %v text for JSON values.
//
// Several outputs print values the way a Go program would with fmt.Sprint: JSONPath scalars,
// table and custom-columns cells, template debug dumps, and the Go template engine. Strings print
// raw (also inside composites), maps as `map[k1:v1 k2:v2]` with sorted keys, lists as `[a b]`, null
// as `<nil>`, floats in strconv's shortest 'g' form (`1e+06`).
#include <nlohmann/json.hpp>
#include <string>

namespace kube {

// fmt.Sprint(v) for a value decoded from JSON.
std::string GoSprint(const nlohmann::json& v);

// Appends fmt.Sprint(v) to `out`.
void AppendGoSprint(std::string& out, const nlohmann::json& v);

}  // namespace kube
