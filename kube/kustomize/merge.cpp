/*
 * Lays a patch over a target and returns the merged value, leaving both inputs unchanged.
 * MergeValue chooses by the patch's type: MergeMap handles objects and MergeList lists, and the
 * schema is looked up field by field on the way down. On the way up, null means removal: the
 * caller drops the key or list element it came from.
 */
#include "kube/kustomize/merge.h"

#include <algorithm>

namespace kube::kustomize {
namespace {

using nlohmann::json;

std::string Directive(const json& v) {
  if (!v.is_object()) return "";
  auto it = v.find("$patch");
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

json WithoutDirective(json v) {
  if (v.is_object()) v.erase("$patch");
  return v;
}

json MergeValue(const json& dest, const json& patch, const patch::FieldLookup& field);

// Target {a: 1, b: 2} with patch {a: null, c: 3} gives {b: 2, c: 3}. A $patch value other than
// delete or replace is dropped and the map merges normally.
json MergeMap(const json& dest, const json& patch, const patch::PatchSchemaPtr& schema) {
  const std::string directive = Directive(patch);
  if (directive == "delete") return nullptr;
  if (directive == "replace") return WithoutDirective(patch);
  json out = dest.is_object() ? dest : json::object();
  for (const auto& [key, value] : patch.items()) {
    if (key == "$patch") continue;
    if (value.is_null()) {
      out.erase(key);
      continue;
    }
    auto it = out.find(key);
    if (it == out.end() || it->is_null()) {
      // Merged against null rather than copied, so that nulls and directives in nested maps are
      // not carried into the result: {y: null} arrives as {}.
      json added = MergeValue(json(), value, patch::LookupField(schema, key));
      if (!added.is_null()) out[key] = std::move(added);
      continue;
    }
    json merged = MergeValue(*it, value, patch::LookupField(schema, key));
    if (merged.is_null()) {
      out.erase(key);
    } else {
      *it = std::move(merged);
    }
  }
  return out;
}

// The key a list merges by: the schema's, or "name" when the schema knows nothing of the list
// and its elements carry names.
std::string MergeKey(const json& dest, const json& patch, const patch::FieldLookup& field,
                     bool& keyed) {
  keyed = false;
  // If the schema states a strategy or key, it decides alone, and a list without the merge
  // strategy is replaced. The search for names below is just the fallback, where one named element
  // in either list is enough.
  if (!field.meta.strategies.empty() || !field.meta.merge_key.empty()) {
    keyed = field.meta.Has("merge");
    return field.meta.merge_key;
  }
  for (const json* list : {&dest, &patch}) {
    if (!list->is_array()) continue;
    for (const auto& e : *list) {
      if (e.is_object() && e.contains("name")) {
        keyed = true;
        return "name";
      }
    }
  }
  return "";
}

json MergeList(const json& dest, const json& patch, const patch::FieldLookup& field) {
  bool keyed = false;
  const std::string key = MergeKey(dest, patch, field, keyed);
  if (!keyed) return patch;
  json out = dest.is_array() ? dest : json::array();
  // Values already present are skipped: [a, b] with [b, c] gives [a, b, c].
  if (key.empty()) {
    // A set of scalars: the target's values, then the new ones.
    for (const auto& v : patch) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
  }
  for (const auto& element : patch) {
    if (!element.is_object() || !element.contains(key)) {
      out.push_back(element);
      continue;
    }
    // Searches the growing result, so a match keeps its place in the target's order, and two patch
    // elements with the same key merge into one.
    auto match = std::find_if(out.begin(), out.end(), [&](const json& e) {
      return e.is_object() && e.contains(key) && e[key] == element[key];
    });
    if (match == out.end()) {
      // Deleting an element that the target does not have is a no-op.
      if (Directive(element) != "delete") out.push_back(MergeMap(json(), element, field.schema));
      continue;
    }
    json merged = MergeMap(*match, element, field.schema);
    if (merged.is_null() || merged.empty()) {
      out.erase(match);
    } else {
      *match = std::move(merged);
    }
  }
  // An emptied list becomes null, which makes MergeMap remove the field.
  return out.empty() ? json() : out;
}

// Scalars replace the target's value, and a target of another type than the patch's object or list
// is treated as empty.
json MergeValue(const json& dest, const json& patch, const patch::FieldLookup& field) {
  if (patch.is_object()) return MergeMap(dest, patch, field.schema);
  if (patch.is_array()) {
    if (!dest.is_array()) return MergeList(json::array(), patch, field);
    return MergeList(dest, patch, field);
  }
  return patch;
}

}  // namespace

json MergeStrategic(const json& target, const json& patch, const patch::PatchSchemaPtr& schema) {
  return MergeMap(target, patch, schema);
}

}  // namespace kube::kustomize
