#pragma once
// Lenient readers for discovery documents: a member that is missing or of the wrong type reads as
// empty, since servers leave optional members out.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kube::discovery {

inline std::string StringField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

inline std::vector<std::string> StringsField(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace kube::discovery
