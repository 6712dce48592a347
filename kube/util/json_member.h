#pragma once
// Members of JSON objects that came from outside (server replies, manifests, cache files), read
// without exceptions. nlohmann's value() throws when the value is no object or the member holds
// another type than the fallback's; these give the fallback in both cases instead, as Go's
// unstructured accessors read a missing or mistyped field.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kube {

// The member `key` of `obj` whatever its type, or `fallback` when there is none.
inline nlohmann::json Member(const nlohmann::json& obj, std::string_view key,
                             nlohmann::json fallback = nullptr) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

// The string member `key` of `obj`, or `fallback` when it is absent or no string.
inline std::string StringMember(const nlohmann::json& obj, std::string_view key,
                                std::string fallback = "") {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The integer member `key` of `obj`, or `fallback` when it is absent or no integer.
inline std::int64_t IntMember(const nlohmann::json& obj, std::string_view key,
                              std::int64_t fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

}  // namespace kube
