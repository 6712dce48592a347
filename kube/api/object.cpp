/*
 * Reads and edits Kubernetes objects kept as raw JSON trees. Getters check the JSON type at each
 * step, so a malformed object gives an empty or null result instead of an exception, while
 * metadata setters first build the path they write to. List handling splits a list into items that
 * can stand alone, and wraps loose items back into a generic list. The only shared state is a
 * process-wide store of finished objects, which KeepUntilExit fills and nothing here drains.
 */
#include "kube/api/object.h"

namespace kube::api {
namespace {

std::string StringAt(const Object& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string MetaString(const Object& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find("metadata");
  if (it == obj.end()) return "";
  return StringAt(*it, key);
}

// Replaces a non-object `obj` or metadata with an empty object, discarding what was there, so that
// setters can index the result without nlohmann throwing. The reference points into `obj` and must
// not be used after that member is replaced or removed.
Object& Metadata(Object& obj) {
  if (!obj.is_object()) obj = Object::object();
  auto& meta = obj["metadata"];
  if (!meta.is_object()) meta = Object::object();
  return meta;
}

std::map<std::string, std::string> MetaMap(const Object& obj, std::string_view key) {
  std::map<std::string, std::string> out;
  const Object* m = NestedField(obj, {"metadata", key});
  if (m == nullptr || !m->is_object()) return out;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (it.value().is_string()) out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

void SetMetaMap(Object& obj, std::string_view key,
                const std::map<std::string, std::string>& values) {
  auto& meta = Metadata(obj);
  if (values.empty()) {
    meta.erase(std::string(key));
    return;
  }
  // Starts from a fresh object, so keys absent from `values` disappear rather than merge with the
  // old ones.
  Object m = Object::object();
  for (const auto& [k, v] : values) m[k] = v;
  meta[std::string(key)] = std::move(m);
}

}  // namespace

std::string GetAPIVersion(const Object& obj) { return StringAt(obj, "apiVersion"); }
std::string GetKind(const Object& obj) { return StringAt(obj, "kind"); }
GroupVersionKind GetGVK(const Object& obj) {
  return GVKFromAPIVersionAndKind(GetAPIVersion(obj), GetKind(obj));
}
// Unlike the metadata setters, this indexes `obj` directly: nlohmann turns null into an object
// here, but throws for an array, string or number.
void SetAPIVersion(Object& obj, std::string_view v) { obj["apiVersion"] = std::string(v); }
void SetKind(Object& obj, std::string_view kind) { obj["kind"] = std::string(kind); }
void SetGVK(Object& obj, const GroupVersionKind& gvk) {
  SetAPIVersion(obj, gvk.GV().String());
  SetKind(obj, gvk.kind);
}

std::string GetName(const Object& obj) { return MetaString(obj, "name"); }
std::string GetGenerateName(const Object& obj) { return MetaString(obj, "generateName"); }
std::string GetNamespace(const Object& obj) { return MetaString(obj, "namespace"); }
std::string GetUID(const Object& obj) { return MetaString(obj, "uid"); }
std::string GetResourceVersion(const Object& obj) { return MetaString(obj, "resourceVersion"); }
std::string GetCreationTimestamp(const Object& obj) { return MetaString(obj, "creationTimestamp"); }
std::string GetDeletionTimestamp(const Object& obj) { return MetaString(obj, "deletionTimestamp"); }

void SetName(Object& obj, std::string_view name) { Metadata(obj)["name"] = std::string(name); }
// Metadata is created even when there is nothing to erase: an empty `ns` on {} leaves
// {"metadata":{}}.
void SetNamespace(Object& obj, std::string_view ns) {
  if (ns.empty()) {
    Metadata(obj).erase("namespace");
  } else {
    Metadata(obj)["namespace"] = std::string(ns);
  }
}
void SetResourceVersion(Object& obj, std::string_view rv) {
  if (rv.empty()) {
    Metadata(obj).erase("resourceVersion");
  } else {
    Metadata(obj)["resourceVersion"] = std::string(rv);
  }
}

std::map<std::string, std::string> GetLabels(const Object& obj) { return MetaMap(obj, "labels"); }
std::map<std::string, std::string> GetAnnotations(const Object& obj) {
  return MetaMap(obj, "annotations");
}
void SetLabels(Object& obj, const std::map<std::string, std::string>& labels) {
  SetMetaMap(obj, "labels", labels);
}
void SetAnnotations(Object& obj, const std::map<std::string, std::string>& annotations) {
  SetMetaMap(obj, "annotations", annotations);
}

// Descends one key per step and gives up at a missing key or a non-object, arrays included. A key
// holding JSON null yields a pointer to that null value, not nullptr, and an empty path yields
// `obj` itself. The pointer refers into `obj`, so it must not outlive it.
const Object* NestedField(const Object& obj, std::initializer_list<std::string_view> path) {
  const Object* cur = &obj;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string NestedString(const Object& obj, std::initializer_list<std::string_view> path) {
  const Object* v = NestedField(obj, path);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

bool IsList(const Object& obj) {
  if (!obj.is_object()) return false;
  auto items = obj.find("items");
  if (items == obj.end()) return false;
  // A null counts as an empty list, because Go encodes a nil slice that way.
  if (!items->is_array() && !items->is_null()) return false;
  std::string kind = GetKind(obj);
  if (kind.size() >= 4 && kind.ends_with("List")) return true;
  // An object with an items array but no name is a list written by hand.
  return GetName(obj).empty();
}

namespace {

// Each item of `list` (copied from a const list, moved from one the caller gives up), typed as
// ListItems describes.
template <typename List>
std::vector<Object> TypedItems(List&& list) {
  std::vector<Object> out;
  auto it = list.find("items");
  if (it == list.end() || !it->is_array()) return out;
  std::string api_version = GetAPIVersion(list);
  std::string kind = GetKind(list);
  // "PodList" gives "Pod", while a plain "List" gives "", leaving nothing to stamp on its items.
  std::string item_kind = kind.ends_with("List") ? kind.substr(0, kind.size() - 4) : "";
  out.reserve(it->size());
  for (auto& item : *it) {
    // Moves from a list given up; from a const list, std::move yields a const value and copies.
    Object typed = std::move(item);
    if (typed.is_object()) {
      // A generic List can mix types, so its own apiVersion says nothing about its items. A
      // DeploymentList of apps/v1 does pass on both fields, each only where the item lacks it.
      if (GetKind(typed).empty() && !item_kind.empty() && kind != "List") typed["kind"] = item_kind;
      if (GetAPIVersion(typed).empty() && !api_version.empty() && kind != "List") {
        typed["apiVersion"] = api_version;
      }
    }
    out.push_back(std::move(typed));
  }
  return out;
}

}  // namespace

std::vector<Object> ListItems(const Object& list) { return TypedItems(list); }

std::vector<Object> ListItems(Object&& list) { return TypedItems(std::move(list)); }

Object NewList(std::vector<Object> items) {
  Object list = Object::object();
  list["apiVersion"] = "v1";
  list["kind"] = "List";
  list["metadata"] = Object{{"resourceVersion", ""}};
  list["items"] = Object::array();
  for (auto& item : items) list["items"].push_back(std::move(item));
  return list;
}

namespace {

// The vector is reached through a static pointer, so no destructor runs for it at exit. Appending
// takes no lock, so calls from different threads must not overlap.
std::vector<Object>& Kept() {
  static auto* kept = new std::vector<Object>();  // never freed: see KeepUntilExit
  return *kept;
}

}  // namespace

void KeepUntilExit(Object&& obj) { Kept().push_back(std::move(obj)); }

void KeepUntilExit(std::vector<Object>&& objs) {
  for (auto& obj : objs) Kept().push_back(std::move(obj));
  objs.clear();
}

}  // namespace kube::api
