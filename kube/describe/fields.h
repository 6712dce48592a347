#pragma once
// Lenient reads of object fields: a missing or mistyped field reads as empty, as the typed
// structures a describer is usually written against would hold it.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kube::describe {

using json = nlohmann::json;
using Path = std::initializer_list<std::string_view>;

// The field at `path`, or null.
const json* At(const json& obj, Path path);
bool Has(const json& obj, Path path);
std::string Str(const json& obj, Path path);
int64_t Int(const json& obj, Path path, int64_t fallback = 0);
bool Bool(const json& obj, Path path);
// The array at `path`, or an empty one.
const json& Arr(const json& obj, Path path);
// The object at `path`, or an empty one.
const json& Obj(const json& obj, Path path);
// A map of strings (labels, annotations, selectors, data); other values are skipped.
std::map<std::string, std::string> StrMap(const json& obj, Path path);
std::vector<std::string> StrList(const json& obj, Path path);
// An int-or-string value as Go prints it ("80", "http", "25%").
std::string IntOrString(const json& value);

}  // namespace kube::describe
