/*
 * Converts discovery documents between JSON and structs, and words the error for group versions
 * that could not be read. Reading is strict only at the top: a document without its "groupVersion"
 * or "groups" member is refused, while gaps further down become empty values. ToJSON writes the
 * member names that FromJSON looks for, so a written document can be read back.
 */
#include "kube/discovery/types.h"

#include <fmt/format.h>

#include "kube/discovery/json_fields.h"

namespace kube::discovery {

nlohmann::json APIResource::ToJSON() const {
  nlohmann::json j = {{"name", name},
                      {"singularName", singular_name},
                      {"namespaced", namespaced},
                      {"kind", kind},
                      {"verbs", verbs}};
  // These members are left out when empty, and FromJSON reads an absent one as empty, so nothing
  // is lost in the round trip.
  if (!group.empty()) j["group"] = group;
  if (!version.empty()) j["version"] = version;
  if (!short_names.empty()) j["shortNames"] = short_names;
  if (!categories.empty()) j["categories"] = categories;
  if (!storage_version_hash.empty()) j["storageVersionHash"] = storage_version_hash;
  return j;
}

APIResource APIResource::FromJSON(const nlohmann::json& j) {
  APIResource r;
  r.name = StringField(j, "name");
  r.singular_name = StringField(j, "singularName");
  auto ns = j.find("namespaced");
  // A missing or non-boolean member reads as false, which makes the resource cluster-scoped.
  r.namespaced = ns != j.end() && ns->is_boolean() && ns->get<bool>();
  r.group = StringField(j, "group");
  r.version = StringField(j, "version");
  r.kind = StringField(j, "kind");
  r.verbs = StringsField(j, "verbs");
  r.short_names = StringsField(j, "shortNames");
  r.categories = StringsField(j, "categories");
  r.storage_version_hash = StringField(j, "storageVersionHash");
  return r;
}

nlohmann::json APIResourceList::ToJSON() const {
  nlohmann::json j = {
      {"kind", "APIResourceList"}, {"apiVersion", "v1"}, {"groupVersion", group_version}};
  // Set before the loop so that a list without resources is written as [] and not as null.
  j["resources"] = nlohmann::json::array();
  for (const auto& r : resources) j["resources"].push_back(r.ToJSON());
  return j;
}

Result<APIResourceList> APIResourceList::FromJSON(const nlohmann::json& j) {
  // The presence of "groupVersion" tells a resource list from other objects, such as a Status,
  // whose kind then appears in the message.
  if (!j.is_object() || !j.contains("groupVersion")) {
    return Fail(fmt::format("unexpected discovery document of kind \"{}\"",
                            j.is_object() ? StringField(j, "kind") : ""));
  }
  APIResourceList list;
  list.group_version = StringField(j, "groupVersion");
  if (auto it = j.find("resources"); it != j.end() && it->is_array()) {
    for (const auto& r : *it) list.resources.push_back(APIResource::FromJSON(r));
  }
  return list;
}

nlohmann::json APIGroupList::ToJSON() const {
  nlohmann::json j = {
      {"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", nlohmann::json::array()}};
  for (const auto& g : groups) {
    nlohmann::json versions = nlohmann::json::array();
    // Each inner brace is a pair that starts with a string, so the outer one becomes an object and
    // not an array.
    for (const auto& v : g.versions)
      versions.push_back({{"groupVersion", v.group_version}, {"version", v.version}});
    j["groups"].push_back({{"name", g.name},
                           {"versions", versions},
                           {"preferredVersion",
                            {{"groupVersion", g.preferred_version.group_version},
                             {"version", g.preferred_version.version}}}});
  }
  return j;
}

Result<APIGroupList> APIGroupList::FromJSON(const nlohmann::json& j) {
  // This check also protects j["groups"] below, because the const operator[] must not be given a
  // missing key.
  if (!j.is_object() || !j.contains("groups"))
    return Fail("unexpected discovery document: no groups");
  APIGroupList list;
  for (const auto& g : j["groups"]) {
    APIGroup group;
    group.name = StringField(g, "name");
    if (auto vs = g.find("versions"); vs != g.end() && vs->is_array()) {
      for (const auto& v : *vs)
        group.versions.push_back({StringField(v, "groupVersion"), StringField(v, "version")});
    }
    // Without a preferredVersion object the first listed version is taken: versions v1 and v1beta1
    // give v1. A group with no versions keeps an empty one.
    if (auto p = g.find("preferredVersion"); p != g.end() && p->is_object()) {
      group.preferred_version = {StringField(*p, "groupVersion"), StringField(*p, "version")};
    } else if (!group.versions.empty()) {
      group.preferred_version = group.versions.front();
    }
    list.groups.push_back(std::move(group));
  }
  return list;
}

std::string GroupDiscoveryFailedError::Message() const {
  std::string parts;
  for (size_t i = 0; i < groups.size(); ++i) {
    // The separator goes before each entry except the first, as in "apps/v1: timeout, batch/v1:
    // timeout".
    parts += (i ? ", " : "") + groups[i].first + ": " + groups[i].second.Message();
  }
  return "unable to retrieve the complete list of server APIs: " + parts;
}

}  // namespace kube::discovery
