/*
 * Indexes a parsed OpenAPI document by kind and answers schema and patch questions from it. The
 * constructor fills two maps once, from kind to definition name and from kind to PATCH path, and
 * the const lookups read them afterwards. Schema questions start at the kind's definition and go
 * down field by field through Resolve; questions about patch support go to the kind's PATCH
 * operation. The pointers from SchemaFor and FieldSchema point into the stored document, so they
 * are valid only while this object lives.
 */
#include "kube/discovery/openapi.h"

#include <algorithm>

#include "kube/codec/json.h"

namespace kube::discovery {
namespace {

std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

api::GroupVersionKind GVKOf(const nlohmann::json& j) {
  return {Str(j, "group"), Str(j, "version"), Str(j, "kind")};
}

// Empty pieces are dropped: "merge,,retainKeys" gives two entries and an empty string gives none.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool PatchMeta::HasStrategy(std::string_view s) const {
  return std::find(strategies.begin(), strategies.end(), s) != strategies.end();
}

Result<std::shared_ptr<const OpenAPIDocument>> OpenAPIDocument::Parse(std::string_view json) {
  auto doc = KUBE_TRY(codec::ParseJSON(json));
  if (!doc.is_object()) return Fail("the OpenAPI document is not a JSON object");
  return std::make_shared<const OpenAPIDocument>(std::move(doc));
}

OpenAPIDocument::OpenAPIDocument(nlohmann::json doc) : doc_(std::move(doc)) {
  if (auto defs = doc_.find("definitions"); defs != doc_.end() && defs->is_object()) {
    for (auto it = defs->begin(); it != defs->end(); ++it) {
      auto gvks = it.value().find("x-kubernetes-group-version-kind");
      if (gvks == it.value().end() || !gvks->is_array()) continue;
      // A definition may list several kinds and is indexed under each. emplace keeps the first
      // entry, so if two definitions list the same kind, the one whose name sorts first wins.
      for (const auto& g : *gvks) definitions_by_gvk_.emplace(GVKOf(g), it.key());
    }
  }
  if (auto paths = doc_.find("paths"); paths != doc_.end() && paths->is_object()) {
    for (auto it = paths->begin(); it != paths->end(); ++it) {
      auto patch = it.value().find("patch");
      if (patch == it.value().end()) continue;
      auto gvk = patch->find("x-kubernetes-group-version-kind");
      if (gvk == patch->end() || !gvk->is_object()) continue;
      // Prefer the plain object path over subresource paths (status, scale).
      auto key = GVKOf(*gvk);
      auto existing = patch_paths_by_gvk_.find(key);
      // Length decides: a path ending in "{name}" is shorter than the same path followed by
      // "/status". At equal length the path seen first stays.
      if (existing == patch_paths_by_gvk_.end() || it.key().size() < existing->second.size()) {
        patch_paths_by_gvk_[key] = it.key();
      }
    }
  }
}

std::string OpenAPIDocument::DefinitionNameFor(const api::GroupVersionKind& gvk) const {
  auto it = definitions_by_gvk_.find(gvk);
  return it == definitions_by_gvk_.end() ? "" : it->second;
}

const nlohmann::json* OpenAPIDocument::SchemaFor(const api::GroupVersionKind& gvk) const {
  auto name = DefinitionNameFor(gvk);
  if (name.empty()) return nullptr;
  // The const operator[] must not be given a missing key. That holds here because the name comes
  // from the index built on this same document.
  return &doc_["definitions"][name];
}

const nlohmann::json* OpenAPIDocument::Resolve(const nlohmann::json* schema) const {
  // The limit of 16 steps makes a cycle of references end; the schema reached by then is returned
  // as it stands. A reference that leads outside the definitions, or to a name they lack, gives
  // null.
  for (int depth = 0; schema != nullptr && depth < 16; ++depth) {
    if (!schema->is_object()) return schema;
    if (auto ref = schema->find("$ref"); ref != schema->end() && ref->is_string()) {
      std::string target = ref->get<std::string>();
      constexpr std::string_view kPrefix = "#/definitions/";
      if (!target.starts_with(kPrefix)) return nullptr;
      auto defs = doc_.find("definitions");
      if (defs == doc_.end()) return nullptr;
      auto def = defs->find(target.substr(kPrefix.size()));
      if (def == defs->end()) return nullptr;
      schema = &*def;
      continue;
    }
    // A schema with several allOf elements, or with properties of its own beside the one, says
    // more than that element does and is returned unchanged.
    if (auto all = schema->find("allOf"); all != schema->end() && all->is_array() &&
                                          all->size() == 1 && !schema->contains("properties")) {
      schema = &(*all)[0];
      continue;
    }
    return schema;
  }
  return schema;
}

const nlohmann::json* OpenAPIDocument::FieldSchema(const api::GroupVersionKind& gvk,
                                                   const std::vector<std::string>& path) const {
  const nlohmann::json* cur = Resolve(SchemaFor(gvk));
  for (const auto& field : path) {
    if (cur == nullptr) return nullptr;
    // Lists are entered implicitly: the field names below a list are those of its items.
    if (Str(*cur, "type") == "array") {
      auto items = cur->find("items");
      cur = items == cur->end() ? nullptr : Resolve(&*items);
      if (cur == nullptr) return nullptr;
    }
    auto props = cur->find("properties");
    if (props != cur->end() && props->contains(field)) {
      // Keep the property itself (it holds the patch extensions), resolve only when descending.
      const nlohmann::json* prop = &(*props)[field];
      // The addresses are compared, not the texts, so a path that repeats a name, such as {"spec",
      // "template", "spec"}, stops at its last element and not at the first "spec".
      if (&field == &path.back()) return prop;
      cur = Resolve(prop);
      continue;
    }
    // In a map the field name is a free key: {"metadata", "labels", "app"} finds no property "app"
    // below labels and gets the schema shared by the map's values.
    auto extra = cur->find("additionalProperties");
    if (extra != cur->end() && extra->is_object()) {
      if (&field == &path.back()) return &*extra;
      cur = Resolve(&*extra);
      continue;
    }
    return nullptr;
  }
  // Reached only with an empty path, since the last field of any other path returns inside the
  // loop. The result is then the kind's own schema, or null for an unknown kind.
  return cur;
}

// Reads the extensions from the given node and does not follow "$ref". This is why FieldSchema
// hands out the property unresolved: the extensions sit beside the reference, not in its target.
PatchMeta OpenAPIDocument::PatchMetaOf(const nlohmann::json& s) {
  PatchMeta meta;
  if (!s.is_object()) return meta;
  meta.merge_key = Str(s, "x-kubernetes-patch-merge-key");
  meta.strategies = Split(Str(s, "x-kubernetes-patch-strategy"), ',');
  meta.list_type = Str(s, "x-kubernetes-list-type");
  meta.map_type = Str(s, "x-kubernetes-map-type");
  if (auto keys = s.find("x-kubernetes-list-map-keys"); keys != s.end() && keys->is_array()) {
    for (const auto& k : *keys) {
      if (k.is_string()) meta.list_map_keys.push_back(k.get<std::string>());
    }
  }
  return meta;
}

PatchMeta OpenAPIDocument::PatchMetaFor(const api::GroupVersionKind& gvk,
                                        const std::vector<std::string>& path) const {
  const nlohmann::json* field = FieldSchema(gvk, path);
  return field == nullptr ? PatchMeta{} : PatchMetaOf(*field);
}

const nlohmann::json* OpenAPIDocument::PatchOperation(const api::GroupVersionKind& gvk) const {
  auto it = patch_paths_by_gvk_.find(gvk);
  if (it == patch_paths_by_gvk_.end()) return nullptr;
  // Both keys exist because the constructor took the path from this document after finding "patch"
  // below it.
  return &doc_["paths"][it->second]["patch"];
}

bool OpenAPIDocument::SupportsDryRun(const api::GroupVersionKind& gvk) const {
  return SupportsQueryParam(gvk, "dryRun");
}

bool OpenAPIDocument::SupportsQueryParam(const api::GroupVersionKind& gvk,
                                         std::string_view name) const {
  const nlohmann::json* op = PatchOperation(gvk);
  if (op == nullptr) return false;
  auto params = op->find("parameters");
  if (params == op->end() || !params->is_array()) return false;
  for (const auto& p : *params) {
    const nlohmann::json* param = &p;
    if (p.contains("$ref")) {
      // Shared parameters live under the top-level "parameters" section.
      std::string ref = Str(p, "$ref");
      constexpr std::string_view kPrefix = "#/parameters/";
      auto shared = doc_.find("parameters");
      // A reference that cannot be followed is skipped, as a later parameter may still be the one
      // asked for.
      if (!ref.starts_with(kPrefix) || shared == doc_.end()) continue;
      auto found = shared->find(ref.substr(kPrefix.size()));
      if (found == shared->end()) continue;
      param = &*found;
    }
    if (Str(*param, "name") == name) return true;
  }
  return false;
}

bool OpenAPIDocument::SupportsStrategicMerge(const api::GroupVersionKind& gvk) const {
  const nlohmann::json* op = PatchOperation(gvk);
  if (op == nullptr) return false;
  auto consumes = op->find("consumes");
  if (consumes == op->end() || !consumes->is_array()) return false;
  for (const auto& c : *consumes) {
    // An element that is not a string compares unequal, so it needs no type check.
    if (c == "application/strategic-merge-patch+json") return true;
  }
  return false;
}

}  // namespace kube::discovery
