/*
 * Turns YAML manifests into resources and answers questions about what each one is called.
 * ResourcesFromText admits objects that have a kind and a metadata name, and unpacks list
 * documents into their items. Identity has no storage of its own: GetGvk, Name, Namespace and
 * CurId read the JSON on each call, so a direct edit to the JSON shows at once. Renames and moves
 * should go through SetName and SetNamespace, which save the old identity in `previous` first;
 * HadId and the later reference fixing depend on that history.
 */
#include "kube/kustomize/resource.h"

#include <fmt/format.h>

#include <set>

#include "kube/codec/yaml.h"
#include "kube/util/json_member.h"

namespace kube::kustomize {

using nlohmann::json;

std::string Gvk::String() const {
  return fmt::format("{}.{}.{}", kind.empty() ? "[noKind]" : kind,
                     version.empty() ? "[noVer]" : version, group.empty() ? "[noGrp]" : group);
}

std::string Gvk::LegacyString() const {
  return fmt::format("{}_{}_{}", group.empty() ? "~G" : group, version.empty() ? "~V" : version,
                     kind.empty() ? "~K" : kind);
}

std::string ResId::String() const {
  return fmt::format("{}/{}.{}", gvk.String(), name.empty() ? "[noName]" : name,
                     namespace_.empty() ? "[noNs]" : namespace_);
}

namespace {

// Reads one level (`a`) or two (`a`, then `b`). A missing key, a wrong type on the way or a
// non-string value all give "", so callers cannot tell an absent field from an empty one.
std::string StringAt(const json& obj, const char* a, const char* b = nullptr) {
  auto it = obj.find(a);
  if (it == obj.end()) return "";
  if (b) {
    if (!it->is_object()) return "";
    auto jt = it->find(b);
    if (jt == it->end() || !jt->is_string()) return "";
    return jt->get<std::string>();
  }
  return it->is_string() ? it->get<std::string>() : "";
}

std::map<std::string, std::string> StringMapAt(const json& obj, const char* field) {
  std::map<std::string, std::string> out;
  auto meta = obj.find("metadata");
  if (meta == obj.end() || !meta->is_object()) return out;
  auto m = meta->find(field);
  if (m == meta->end() || !m->is_object()) return out;
  // A value that is not a string is kept as its JSON text instead of being dropped: an unquoted
  // `true` becomes "true" and `5` becomes "5".
  for (const auto& [k, v] : m->items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return out;
}

}  // namespace

Gvk Resource::GetGvk() const {
  std::string av = StringAt(obj, "apiVersion");
  Gvk g;
  g.kind = StringAt(obj, "kind");
  // Splits at the first slash: "apps/v1" gives group "apps" and version "v1". Without a slash the
  // text is all version, so "v1" leaves the group empty, which stands for the core group.
  if (auto slash = av.find('/'); slash != std::string::npos) {
    g.group = av.substr(0, slash);
    g.version = av.substr(slash + 1);
  } else {
    g.version = av;
  }
  return g;
}

std::string Resource::Name() const { return StringAt(obj, "metadata", "name"); }
std::string Resource::Namespace() const { return StringAt(obj, "metadata", "namespace"); }
ResId Resource::CurId() const { return {GetGvk(), Name(), Namespace()}; }

void Resource::SetName(const std::string& name) {
  if (name == Name()) return;
  // The old identity has to be saved before the write below, since CurId reads the JSON. The early
  // return above keeps a rename to the same name from adding a history entry.
  previous.push_back(CurId());
  obj["metadata"]["name"] = name;
}

void Resource::SetNamespace(const std::string& ns) {
  if (ns == Namespace() && obj["metadata"].contains("namespace")) return;
  // History grows only when the namespace really changes. Setting "" on an object without the key
  // passes the check above and writes the key, but records nothing, because the identity stays the
  // same.
  if (ns != Namespace()) previous.push_back(CurId());
  obj["metadata"]["namespace"] = ns;
}

std::map<std::string, std::string> Resource::Labels() const { return StringMapAt(obj, "labels"); }
std::map<std::string, std::string> Resource::Annotations() const {
  return StringMapAt(obj, "annotations");
}

std::string StringField(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

bool SameNamespace(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& s) { return s.empty() ? std::string("default") : s; };
  return norm(a) == norm(b);
}

bool SameId(const ResId& a, const ResId& b) {
  // Group, version and kind must all be equal, so the same object under "apps/v1" and
  // "apps/v1beta1" has two different ids. Only the namespace is compared loosely.
  return a.gvk == b.gvk && a.name == b.name && SameNamespace(a.namespace_, b.namespace_);
}

bool HadId(const Resource& r, const ResId& id) {
  if (SameId(r.CurId(), id)) return true;
  for (const auto& p : r.previous) {
    if (SameId(p, id)) return true;
  }
  return false;
}

bool IsClusterScoped(const std::string& api_version, const std::string& kind) {
  // The kinds kustomize's built-in schema lists without a namespace.
  static const std::set<std::pair<std::string, std::string>> kCluster = {
      {"admissionregistration.k8s.io/v1", "MutatingWebhookConfiguration"},
      {"admissionregistration.k8s.io/v1", "ValidatingWebhookConfiguration"},
      {"admissionregistration.k8s.io/v1beta1", "MutatingWebhookConfiguration"},
      {"admissionregistration.k8s.io/v1beta1", "ValidatingWebhookConfiguration"},
      {"apiextensions.k8s.io/v1", "CustomResourceDefinition"},
      {"apiextensions.k8s.io/v1beta1", "CustomResourceDefinition"},
      {"apiregistration.k8s.io/v1", "APIService"},
      {"apiregistration.k8s.io/v1beta1", "APIService"},
      {"certificates.k8s.io/v1", "CertificateSigningRequest"},
      {"certificates.k8s.io/v1beta1", "CertificateSigningRequest"},
      {"flowcontrol.apiserver.k8s.io/v1beta1", "FlowSchema"},
      {"flowcontrol.apiserver.k8s.io/v1beta1", "PriorityLevelConfiguration"},
      {"networking.k8s.io/v1", "IngressClass"},
      {"networking.k8s.io/v1beta1", "IngressClass"},
      {"node.k8s.io/v1", "RuntimeClass"},
      {"node.k8s.io/v1beta1", "RuntimeClass"},
      {"policy/v1beta1", "PodSecurityPolicy"},
      {"rbac.authorization.k8s.io/v1", "ClusterRole"},
      {"rbac.authorization.k8s.io/v1", "ClusterRoleBinding"},
      {"rbac.authorization.k8s.io/v1beta1", "ClusterRole"},
      {"rbac.authorization.k8s.io/v1beta1", "ClusterRoleBinding"},
      {"scheduling.k8s.io/v1", "PriorityClass"},
      {"scheduling.k8s.io/v1beta1", "PriorityClass"},
      {"storage.k8s.io/v1", "CSIDriver"},
      {"storage.k8s.io/v1", "CSINode"},
      {"storage.k8s.io/v1", "StorageClass"},
      {"storage.k8s.io/v1", "VolumeAttachment"},
      {"storage.k8s.io/v1beta1", "CSIDriver"},
      {"storage.k8s.io/v1beta1", "CSINode"},
      {"storage.k8s.io/v1beta1", "StorageClass"},
      {"storage.k8s.io/v1beta1", "VolumeAttachment"},
      {"v1", "ComponentStatus"},
      {"v1", "Namespace"},
      {"v1", "Node"},
      {"v1", "PersistentVolume"},
  };
  // Both parts must match exactly, version included. A pair that is not in the table counts as
  // namespaced, and ApplyNamespace then writes a namespace into it.
  return kCluster.contains({api_version, kind});
}

bool GvkSelected(const Gvk& gvk, const std::string& group, const std::string& version,
                 const std::string& kind) {
  return (group.empty() || gvk.group == group) && (version.empty() || gvk.version == version) &&
         (kind.empty() || gvk.kind == kind);
}

Result<std::vector<Resource>> ResourcesFromText(std::string_view text) {
  auto docs = KUBE_TRY(codec::ParseYAMLDocuments(text));
  std::vector<Resource> out;
  auto add = [&](json doc) -> Status {
    if (!doc.is_object()) return Fail("missing Resource metadata");
    // Missing or malformed metadata becomes an empty map, so the object fails below with the name
    // message, which can quote its id, for example "Pod.v1.[noGrp]/[noName].[noNs]".
    if (!doc.contains("metadata") || !doc["metadata"].is_object()) {
      doc["metadata"] = json::object();
    }
    Resource r;
    r.obj = std::move(doc);
    if (r.GetGvk().kind.empty()) {
      return Fail(fmt::format("missing kind in object {}", r.CurId().String()));
    }
    if (r.Name().empty()) {
      return Fail(fmt::format("missing metadata.name in object {}", r.CurId().String()));
    }
    out.push_back(std::move(r));
    return {};
  };
  for (auto& doc : docs) {
    auto kind = doc.is_object() ? kube::Member(doc, "kind") : json();
    // Both the kind ending and an `items` key are needed; a kind ending in "List" without items is
    // added as an ordinary resource. Items that are not an array contribute nothing. Items are not
    // unpacked again, so a list inside a list must itself pass the checks in `add`.
    if (kind.is_string() && kind.get<std::string>().ends_with("List") && doc.contains("items")) {
      if (doc["items"].is_array()) {
        for (auto& item : doc["items"]) KUBE_TRY_STATUS(add(std::move(item)));
      }
      continue;
    }
    KUBE_TRY_STATUS(add(std::move(doc)));
  }
  return out;
}

}  // namespace kube::kustomize
