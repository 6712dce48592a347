/*
 * Reads values out of JSON objects by key path without throwing on missing or mistyped fields. The
 * other readers build on At, which walks the path, and each then checks the type and picks its own
 * fallback.
 */
#include "kube/describe/fields.h"

namespace kube::describe {

// The pointer refers into `obj` and is valid only as long as it is. An empty path yields `obj`
// itself. Arrays cannot be walked through, and a field holding JSON null is still found, which is
// why Has tests for null separately.
const json* At(const json& obj, Path path) {
  const json* cur = &obj;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

bool Has(const json& obj, Path path) {
  const json* v = At(obj, path);
  return v != nullptr && !v->is_null();
}

std::string Str(const json& obj, Path path) {
  const json* v = At(obj, path);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

int64_t Int(const json& obj, Path path, int64_t fallback) {
  const json* v = At(obj, path);
  if (v == nullptr) return fallback;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>();
  // Fractions are cut towards zero, so 2.9 reads as 2.
  if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
  return fallback;
}

bool Bool(const json& obj, Path path) {
  const json* v = At(obj, path);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

const json& Arr(const json& obj, Path path) {
  // Static, because the function returns a reference that must outlive the call.
  static const json empty = json::array();
  const json* v = At(obj, path);
  return v != nullptr && v->is_array() ? *v : empty;
}

const json& Obj(const json& obj, Path path) {
  static const json empty = json::object();
  const json* v = At(obj, path);
  return v != nullptr && v->is_object() ? *v : empty;
}

std::map<std::string, std::string> StrMap(const json& obj, Path path) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : Obj(obj, path).items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

std::vector<std::string> StrList(const json& obj, Path path) {
  std::vector<std::string> out;
  for (const auto& v : Arr(obj, path)) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string IntOrString(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return std::to_string(value.get<int64_t>());
  }
  // Other types keep their JSON text, so a boolean gives "true".
  return value.is_null() ? "" : value.dump();
}

}  // namespace kube::describe
