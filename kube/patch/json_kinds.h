#pragma once
// Small helpers shared by the patch computations: JSON value kinds as a patch compares them.
#include <nlohmann/json.hpp>

namespace kube::patch {

// Two values have the same kind when both are objects, arrays, strings, booleans, numbers (of
// any representation) or null: a change of kind replaces the value instead of merging it.
inline bool SameKind(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) return true;
  return a.type() == b.type();
}

inline const nlohmann::json& EmptyObject() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

}  // namespace kube::patch
