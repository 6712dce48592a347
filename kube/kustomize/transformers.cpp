// The transformers of a kustomization level and the reference fixing of the finished build. Each
// one reaches fields through "field specs": a type selector and a slash-separated path whose list
// fields are entered element by element.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>

#include "kube/kustomize/resource.h"
#include "kube/util/json_member.h"

namespace kube::kustomize {
namespace {

using nlohmann::json;

// One place a transformer may write. Empty selector parts match anything, and `create` decides
// whether Walk builds missing maps along the path or leaves an object without the field untouched.
struct FieldSpec {
  std::string group, version, kind, path;
  bool create = false;
};

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    // The "[]" ending is dropped because Walk recognises a list by the value it finds, not by the
    // path: "a[]/b" and "a/b" both give "a", "b". The result has at least one part even for an
    // empty path, which Walk needs because it indexes the path before checking its length.
    if (part.ends_with("[]")) part.resize(part.size() - 2);
    parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

using LeafFn = std::function<void(json& parent, const std::string& key)>;

// Calls `leaf` with the map holding the last path element, entering lists element by element
// and creating missing maps on the way when `create` is set.
void Walk(json& node, const std::vector<std::string>& path, size_t at, bool create,
          const LeafFn& leaf) {
  // A list uses up no path element: `at` stays the same for each item. With the path
  // containers/env/name, the walk visits every env entry of every container. An empty list yields
  // no calls, even with `create`.
  if (node.is_array()) {
    for (auto& item : node) Walk(item, path, at, create, leaf);
    return;
  }
  if (!node.is_object()) return;
  const auto& key = path[at];
  if (at + 1 == path.size()) {
    // The leaf receives the parent map and the key rather than the value, so it can add a key that
    // does not exist yet. Without `create` it runs only when the key is present, so `parent[key]`
    // in such a leaf inserts nothing. A list in the last position is handed over whole, not item
    // by item.
    if (node.contains(key) || create) leaf(node, key);
    return;
  }
  auto it = node.find(key);
  // Null counts as missing, as YAML gives null for a key with nothing after it. The lookup is
  // repeated after the insertion because `it` may have been the end iterator.
  if (it == node.end() || it->is_null()) {
    if (!create) return;
    node[key] = json::object();
    it = node.find(key);
  }
  // If the value here is a scalar, the nested call returns at its object check, so a path that
  // runs into a string or number is skipped without an error.
  Walk(*it, path, at + 1, create, leaf);
}

void ApplySpecs(Resource& r, const std::vector<FieldSpec>& specs, const LeafFn& leaf) {
  // The type is read once, before any leaf runs, so edits made through one spec do not change
  // which later specs match. Specs are applied one after another, and a field named by two of them
  // is visited twice.
  const Gvk gvk = r.GetGvk();
  for (const auto& fs : specs) {
    if (!GvkSelected(gvk, fs.group, fs.version, fs.kind)) continue;
    Walk(r.obj, SplitPath(fs.path), 0, fs.create, leaf);
  }
}

std::vector<FieldSpec> MetadataLabelSpecs() {
  return {
      {"", "", "", "metadata/labels", true},
      {"", "v1", "ReplicationController", "spec/template/metadata/labels", true},
      {"", "", "Deployment", "spec/template/metadata/labels", true},
      {"", "", "ReplicaSet", "spec/template/metadata/labels", true},
      {"", "", "DaemonSet", "spec/template/metadata/labels", true},
      {"apps", "", "StatefulSet", "spec/template/metadata/labels", true},
      {"apps", "", "StatefulSet", "spec/volumeClaimTemplates[]/metadata/labels", true},
      {"batch", "", "Job", "spec/template/metadata/labels", true},
      {"batch", "", "CronJob", "spec/jobTemplate/metadata/labels", true},
      {"batch", "", "CronJob", "spec/jobTemplate/spec/template/metadata/labels", true},
  };
}

// Specs for labels that must also reach selectors. Those marked true add a selector where there is
// none, as for a Service; the affinity, spread, Job, disruption budget and network policy specs
// are false and only extend a selector that is already written. The pod template specs appended at
// the end keep template labels in step with the selectors, since a workload whose selector does
// not match its own template is rejected by the API server.
std::vector<FieldSpec> CommonLabelSpecs() {
  std::vector<FieldSpec> specs = {
      {"", "v1", "Service", "spec/selector", true},
      {"", "v1", "ReplicationController", "spec/selector", true},
      {"", "", "Deployment", "spec/selector/matchLabels", true},
  };
  const std::string affinity = "spec/template/spec/affinity/";
  for (const char* kind : {"Deployment", "StatefulSet"}) {
    if (std::string(kind) == "StatefulSet") {
      specs.push_back({"", "", "ReplicaSet", "spec/selector/matchLabels", true});
      specs.push_back({"", "", "DaemonSet", "spec/selector/matchLabels", true});
      specs.push_back({"apps", "", "StatefulSet", "spec/selector/matchLabels", true});
    }
    // Preferred terms have an extra podAffinityTerm level because Kubernetes wraps each of them
    // with a weight; required terms hold the label selector directly. Both fields are lists, which
    // Walk enters without a marker in the path.
    for (const char* term :
         {"podAffinity/preferredDuringSchedulingIgnoredDuringExecution/podAffinityTerm",
          "podAffinity/requiredDuringSchedulingIgnoredDuringExecution",
          "podAntiAffinity/preferredDuringSchedulingIgnoredDuringExecution/podAffinityTerm",
          "podAntiAffinity/requiredDuringSchedulingIgnoredDuringExecution"}) {
      specs.push_back({"apps", "", kind, affinity + term + "/labelSelector/matchLabels", false});
    }
    specs.push_back({"apps", "", kind,
                     "spec/template/spec/topologySpreadConstraints/labelSelector/matchLabels",
                     false});
  }
  specs.push_back({"batch", "", "Job", "spec/selector/matchLabels", false});
  specs.push_back({"batch", "", "CronJob", "spec/jobTemplate/spec/selector/matchLabels", false});
  specs.push_back({"policy", "", "PodDisruptionBudget", "spec/selector/matchLabels", false});
  specs.push_back(
      {"networking.k8s.io", "", "NetworkPolicy", "spec/podSelector/matchLabels", false});
  specs.push_back({"networking.k8s.io", "", "NetworkPolicy",
                   "spec/ingress/from/podSelector/matchLabels", false});
  specs.push_back(
      {"networking.k8s.io", "", "NetworkPolicy", "spec/egress/to/podSelector/matchLabels", false});
  for (auto& s : MetadataLabelSpecs()) specs.push_back(std::move(s));
  return specs;
}

std::vector<FieldSpec> AnnotationSpecs() {
  return {
      {"", "", "", "metadata/annotations", true},
      {"", "v1", "ReplicationController", "spec/template/metadata/annotations", true},
      {"", "", "Deployment", "spec/template/metadata/annotations", true},
      {"", "", "ReplicaSet", "spec/template/metadata/annotations", true},
      {"", "", "DaemonSet", "spec/template/metadata/annotations", true},
      {"", "", "StatefulSet", "spec/template/metadata/annotations", true},
      {"batch", "", "Job", "spec/template/metadata/annotations", true},
      {"batch", "", "CronJob", "spec/jobTemplate/metadata/annotations", true},
      {"batch", "", "CronJob", "spec/jobTemplate/spec/template/metadata/annotations", true},
  };
}

// Sets map entries at every field the specs reach; a field that holds something other than a
// map (or null) cannot take them.
Status SetMapEntries(std::vector<Resource>& rs, const std::vector<FieldSpec>& specs,
                     const StringMap& pairs) {
  // Leaves return nothing, so the first failure is kept here and reported after the loop. The walk
  // carries on past it, which means that when an error is returned, other fields and resources
  // have already been changed.
  std::optional<Error> err;
  for (auto& r : rs) {
    ApplySpecs(r, specs, [&](json& parent, const std::string& key) {
      // Indexing adds a null when the key is absent, and the next line turns that null into a map.
      // Absent and null fields therefore end up the same.
      json& m = parent[key];
      if (m.is_null()) m = json::object();
      if (!m.is_object()) {
        if (!err)
          err =
              Error::New(fmt::format("wrong node kind: expected MappingNode but got "
                                     "{}: node contents:\n{}",
                                     m.is_array() ? "SequenceNode" : "ScalarNode", m.dump()));
        return;
      }
      // Entries are merged into the map: a key that exists is overwritten and other keys stay.
      for (const auto& [k, v] : pairs) m[k] = v;
    });
  }
  if (err) return Fail(*err);
  return {};
}

}  // namespace

Status ApplyNamespace(std::vector<Resource>& rs, const std::string& ns) {
  for (auto& r : rs) {
    const Gvk gvk = r.GetGvk();
    const std::string api_version = StringField(r.obj, "apiVersion");
    // Objects listed as cluster-scoped get no namespace, but the blocks below still apply to them:
    // a ClusterRoleBinding has its subjects updated although it has no namespace itself.
    if (!IsClusterScoped(api_version, gvk.kind)) r.SetNamespace(ns);
    // A Namespace object is renamed to the target instead. SetName records the old name, so the
    // object can still be found by it.
    if (gvk.kind == "Namespace" && api_version == "v1") r.SetName(ns);
    if (gvk.kind == "RoleBinding" || gvk.kind == "ClusterRoleBinding") {
      // Subjects named "default" mean the default service account of the target namespace.
      if (auto it = r.obj.find("subjects"); it != r.obj.end() && it->is_array()) {
        for (auto& s : *it) {
          if (s.is_object() && kube::Member(s, "name") == "default") s["namespace"] = ns;
        }
      }
    }
    if (gvk.kind == "APIService" && gvk.group == "apiregistration.k8s.io") {
      // The service reference of an APIService is created when missing, whereas the webhook path
      // of a custom resource definition below is only updated where a namespace is already
      // written.
      Walk(r.obj, {"spec", "service", "namespace"}, 0, true,
           [&](json& parent, const std::string& key) { parent[key] = ns; });
    }
    if (gvk.kind == "CustomResourceDefinition" && gvk.group == "apiextensions.k8s.io") {
      Walk(r.obj, {"spec", "conversion", "webhook", "clientConfig", "service", "namespace"}, 0,
           false, [&](json& parent, const std::string& key) { parent[key] = ns; });
    }
  }
  return {};
}

void ApplyPrefixSuffix(std::vector<Resource>& rs, const std::string& prefix,
                       const std::string& suffix) {
  for (auto& r : rs) {
    // The exemption goes by the type the object had before any transformation, so a later change
    // of kind does not alter whether it is renamed.
    const Gvk org = r.OrgId().gvk;
    // Names that other parts of the cluster derive (CRDs, API services) or that are the
    // kustomization's own namespace keep their names.
    if (org.kind == "CustomResourceDefinition" || org.kind == "Namespace" ||
        (org.kind == "APIService" && org.group == "apiregistration.k8s.io")) {
      continue;
    }
    if (!prefix.empty()) {
      // Prefixes go in at the front and suffixes at the back, so both lists read in the order they
      // have in the name. With "a-" applied first and "b-" by an outer level, "web" becomes
      // "b-a-web" and the prefixes are "b-", "a-". FindReferral compares these lists to choose
      // between objects that once shared a name.
      r.prefixes.insert(r.prefixes.begin(), prefix);
      r.SetName(prefix + r.Name());
    }
    if (!suffix.empty()) {
      r.suffixes.push_back(suffix);
      // Prefix and suffix are two separate renames. For "web" with "a-" and "-x", the history
      // gains "web" and then "a-web", and the final name is "a-web-x".
      r.SetName(r.Name() + suffix);
    }
  }
}

Status ApplyLabels(std::vector<Resource>& rs, const LabelSet& labels, bool common) {
  // Without this return, the specs with `create` set would leave empty label maps and selectors
  // behind.
  if (labels.pairs.empty()) return {};
  std::vector<FieldSpec> specs;
  // Selector specs already include the template and metadata ones, so include_templates makes no
  // difference here. In the other branch metadata/labels can be listed twice, which is harmless
  // because the same pairs are written again.
  if (common || labels.include_selectors) {
    specs = CommonLabelSpecs();
  } else {
    if (labels.include_templates) specs = MetadataLabelSpecs();
    specs.push_back({"", "", "", "metadata/labels", true});
  }
  return SetMapEntries(rs, specs, labels.pairs);
}

Status ApplyAnnotations(std::vector<Resource>& rs, const StringMap& annotations) {
  return SetMapEntries(rs, AnnotationSpecs(), annotations);
}

namespace {

// name, tag and digest of an image reference; a port in the registry host is no tag.
void SplitImage(const std::string& image, std::string& name, std::string& tag,
                std::string& digest) {
  size_t slash = image.find('/');
  // The search for "@" and ":" starts at the first slash, which keeps a registry port out of the
  // tag. In "localhost:5000/app:1.2" the slash is at 14 and the colon found is at 18, giving name
  // "localhost:5000/app" and tag "1.2". With no slash the search covers the whole text.
  size_t base = slash != std::string::npos && slash > 0 ? slash : 0;
  size_t at = image.find('@', base);
  size_t colon = image.find(':', base);
  name = image;
  tag.clear();
  digest.clear();
  if (colon == std::string::npos && at == std::string::npos) return;
  // When "@" comes before the colon, the colon belongs to the digest: "app@sha256:ab" has name
  // "app", no tag and digest "sha256:ab".
  if (at != std::string::npos && (colon == std::string::npos || at < colon)) {
    name = image.substr(0, at);
    digest = image.substr(at + 1);
    return;
  }
  name = image.substr(0, colon);
  if (at != std::string::npos) {
    // For "app:1@sha256:ab" the colon is at 3 and "@" at 5, so the tag is 5 - 3 - 1 = 1 character
    // long: "1".
    tag = image.substr(colon + 1, at - colon - 1);
    digest = image.substr(at + 1);
  } else {
    tag = image.substr(colon + 1);
  }
}

void UpdateImage(json& value, const Image& img, const RE2& pattern) {
  if (!value.is_string()) return;
  const std::string current = value.get<std::string>();
  // The match is tested on the whole reference before it is split, so the name "nginx" selects
  // "nginx:1.2" but neither "library/nginx" nor "nginx-extra".
  if (!RE2::FullMatch(current, pattern)) return;
  std::string name, tag, digest;
  SplitImage(current, name, tag, digest);
  if (!img.new_name.empty()) name = img.new_name;
  // The cases run from most to least specific, and the suffix counts only when neither a new tag
  // nor a digest is given. A new tag alone drops the old digest, because a digest left in place
  // would still decide which image is pulled. If just the name is replaced, tag and digest stay as
  // they were.
  if (!img.new_tag.empty() && !img.digest.empty()) {
    tag = img.new_tag;
    digest = img.digest;
  } else if (!img.new_tag.empty()) {
    tag = img.new_tag;
    digest.clear();
  } else if (!img.digest.empty()) {
    tag.clear();
    digest = img.digest;
  } else if (!img.tag_suffix.empty()) {
    tag += img.tag_suffix;
    digest.clear();
  }
  if (!tag.empty()) name += ":" + tag;
  if (!digest.empty()) name += "@" + digest;
  value = name;
}

// Every "containers" and "initContainers" list anywhere in the object.
void WalkContainers(json& node, const std::function<void(json&)>& fn) {
  if (node.is_array()) {
    for (auto& item : node) WalkContainers(item, fn);
  } else if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      // Recursion visits every value, so pod specs are found at any depth, including inside kinds
      // this code does not know. The callback changes image values in place and must not add or
      // remove keys, as the maps and lists are being iterated.
      WalkContainers(value, fn);
      if ((key == "containers" || key == "initContainers") && value.is_array()) {
        for (auto& c : value) {
          if (c.is_object() && c.contains("image")) fn(c["image"]);
        }
      }
    }
  }
}

}  // namespace

Status ApplyImage(std::vector<Resource>& rs, const Image& image) {
  // The image name is used as a regular expression, as kustomize does.
  RE2 pattern("^" + image.name + "(:[a-zA-Z0-9_.{}-]*)?(@sha256:[a-zA-Z0-9_.{}-]*)?$", RE2::Quiet);
  // A name that does not form a valid expression changes no image and still reports success.
  if (!pattern.ok()) return {};
  for (auto& r : rs) {
    if (r.GetGvk().kind == "CustomResourceDefinition") continue;
    WalkContainers(r.obj, [&](json& value) { UpdateImage(value, image, pattern); });
  }
  return {};
}

Status ApplyReplicas(std::vector<Resource>& rs, const Replica& replica) {
  static const char* kKinds[] = {"Deployment", "ReplicationController", "ReplicaSet",
                                 "StatefulSet"};
  bool found = false;
  for (auto& r : rs) {
    const std::string kind = r.GetGvk().kind;
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) continue;
    bool named = r.Name() == replica.name;
    // Earlier names count as well, so the entry works before and after prefixing: an object
    // renamed from "web" to "dev-web" is found by either name. The loop does not stop at the first
    // hit; each matching workload gets the count.
    for (const auto& p : r.previous) named = named || p.name == replica.name;
    if (!named) continue;
    found = true;
    r.obj["spec"]["replicas"] = replica.count;
  }
  // An entry that matches nothing is an error rather than a no-op, so a misspelt name is reported.
  if (!found) {
    return Fail(fmt::format(
        "resource with name {} does not match a config with the following GVK "
        "[~G_~V_Deployment ~G_~V_ReplicationController ~G_~V_ReplicaSet ~G_~V_StatefulSet]",
        replica.name));
  }
  return {};
}

// ---- name references ----

namespace {

// One field that holds another object's name. FixNameReferences walks the path in objects of the
// referrer type and looks the value up among objects of `referral_kind`. An empty group matches
// any group, and the version is not considered.
struct Reference {
  std::string referral_kind;  // the kind whose name is referenced
  std::string referrer_group, referrer_kind;
  std::string path;
};

const std::vector<Reference>& References() {
  // The table is built on the first call and shared afterwards; initialisation of a local static
  // is thread-safe in C++. Each pod field is joined to the place where a kind keeps its pod spec:
  // "Deployment" and "volumes/configMap/name" give "spec/template/spec/volumes/configMap/name".
  static const std::vector<Reference> refs = [] {
    std::vector<Reference> out;
    // Pod specs and the kinds that hold one.
    const std::vector<std::pair<std::string, std::string>> holders = {
        {"Pod", "spec"},
        {"PodTemplate", "template/spec"},
        {"Deployment", "spec/template/spec"},
        {"ReplicaSet", "spec/template/spec"},
        {"DaemonSet", "spec/template/spec"},
        {"StatefulSet", "spec/template/spec"},
        {"Job", "spec/template/spec"},
        {"CronJob", "spec/jobTemplate/spec/template/spec"},
        {"ReplicationController", "spec/template/spec"},
    };
    const char* config_maps[] = {"volumes/configMap/name",
                                 "containers/env/valueFrom/configMapKeyRef/name",
                                 "initContainers/env/valueFrom/configMapKeyRef/name",
                                 "containers/envFrom/configMapRef/name",
                                 "initContainers/envFrom/configMapRef/name",
                                 "volumes/projected/sources/configMap/name"};
    const char* secrets[] = {"volumes/secret/secretName",
                             "containers/env/valueFrom/secretKeyRef/name",
                             "initContainers/env/valueFrom/secretKeyRef/name",
                             "containers/envFrom/secretRef/name",
                             "initContainers/envFrom/secretRef/name",
                             "imagePullSecrets/name",
                             "volumes/projected/sources/secret/name"};
    for (const auto& [kind, spec] : holders) {
      // Replication controllers only get their service accounts and claims followed.
      if (kind != "ReplicationController") {
        for (auto p : config_maps) out.push_back({"ConfigMap", "", kind, spec + "/" + p});
        for (auto p : secrets) out.push_back({"Secret", "", kind, spec + "/" + p});
      }
      if (kind != "PodTemplate" && kind != "ReplicaSet") {
        out.push_back({"ServiceAccount", "", kind, spec + "/serviceAccountName"});
      }
      if (kind != "PodTemplate" && kind != "ReplicaSet") {
        out.push_back(
            {"PersistentVolumeClaim", "", kind, spec + "/volumes/persistentVolumeClaim/claimName"});
      }
    }
    for (const char* kind : {"Role", "ClusterRole"}) {
      // The path ends at a list of plain strings, so the leaf receives the list and renames its
      // entries one at a time.
      out.push_back({"ConfigMap", "", kind, "rules/resourceNames"});
      out.push_back({"Secret", "", kind, "rules/resourceNames"});
    }
    out.push_back({"Secret", "", "Ingress", "spec/tls/secretName"});
    out.push_back({"Secret", "", "ServiceAccount", "imagePullSecrets/name"});
    out.push_back({"Service", "apps", "StatefulSet", "spec/serviceName"});
    // Ingress has two backend layouts: serviceName in the older API versions and service/name in
    // networking.k8s.io/v1. Both are listed, and since the walk creates nothing, the layout an
    // object does not use is skipped.
    out.push_back({"Service", "", "Ingress", "spec/rules/http/paths/backend/serviceName"});
    out.push_back({"Service", "", "Ingress", "spec/backend/serviceName"});
    out.push_back({"Service", "", "Ingress", "spec/rules/http/paths/backend/service/name"});
    out.push_back({"Service", "", "Ingress", "spec/defaultBackend/service/name"});
    out.push_back({"Service", "apiregistration.k8s.io", "APIService", "spec/service/name"});
    // RoleBinding appears for both Role and ClusterRole because it may refer to either; the kind
    // written in its roleRef decides which entry takes effect.
    out.push_back({"Role", "rbac.authorization.k8s.io", "RoleBinding", "roleRef/name"});
    out.push_back({"ClusterRole", "rbac.authorization.k8s.io", "RoleBinding", "roleRef/name"});
    out.push_back(
        {"ClusterRole", "rbac.authorization.k8s.io", "ClusterRoleBinding", "roleRef/name"});
    out.push_back({"ServiceAccount", "rbac.authorization.k8s.io", "RoleBinding", "subjects"});
    out.push_back(
        {"ServiceAccount", "rbac.authorization.k8s.io", "ClusterRoleBinding", "subjects"});
    out.push_back({"PersistentVolume", "", "PersistentVolumeClaim", "spec/volumeName"});
    out.push_back({"StorageClass", "", "PersistentVolume", "spec/storageClassName"});
    out.push_back({"StorageClass", "", "PersistentVolumeClaim", "spec/storageClassName"});
    out.push_back(
        {"StorageClass", "", "StatefulSet", "spec/volumeClaimTemplates/spec/storageClassName"});
    for (const char* kind : {"Deployment", "ReplicationController", "ReplicaSet", "StatefulSet"}) {
      out.push_back({kind, "", "HorizontalPodAutoscaler", "spec/scaleTargetRef/name"});
    }
    return out;
  }();
  return refs;
}

bool IsClusterScopedResource(const Resource& r) {
  return IsClusterScoped(StringField(r.obj, "apiVersion"), r.GetGvk().kind);
}

// The object of kind `kind` that `referrer` means by `old_name`, if it was renamed.
const Resource* FindReferral(const std::vector<Resource>& rs, const Resource& referrer,
                             const std::string& kind, const std::string& old_name,
                             const std::string& role_ref_kind) {
  // The pointers refer to elements of `rs`, so the vector must not grow, shrink or be reordered
  // while a result is in use.
  std::vector<const Resource*> candidates;
  const bool referrer_cluster = IsClusterScopedResource(referrer);
  for (const auto& c : rs) {
    if (c.GetGvk().kind != kind) continue;
    if (!role_ref_kind.empty() && role_ref_kind != kind) continue;
    bool matches = false;
    // Only earlier names are compared. An object with no history is therefore not a candidate, and
    // a reference to it keeps its text. One that only moved namespace does have history, and
    // replacing the reference then writes the same name.
    for (const auto& p : c.previous) matches = matches || p.name == old_name;
    if (!matches) continue;
    // Current namespaces must agree unless either side is cluster-scoped. Service accounts are
    // exempt because a binding may name an account in another namespace; the subjects code in
    // FixNameReferences checks that namespace itself.
    if (!referrer_cluster && !IsClusterScopedResource(c) && kind != "ServiceAccount" &&
        !SameNamespace(referrer.Namespace(), c.Namespace())) {
      continue;
    }
    candidates.push_back(&c);
  }
  if (candidates.size() > 1) {
    // Prefer the one that went through the same prefixes and suffixes as the referrer.
    std::vector<const Resource*> same;
    for (const auto* c : candidates) {
      if (c->prefixes == referrer.prefixes && c->suffixes == referrer.suffixes) same.push_back(c);
    }
    // If two objects were both "web" and are now "a-web" and "b-web", a referrer with the prefix
    // list "a-" gets "a-web". When no candidate shares the referrer's lists, all of them stay in
    // play and the first in `rs` order is taken.
    if (!same.empty()) candidates = same;
  }
  return candidates.empty() ? nullptr : candidates.front();
}

}  // namespace

// Must run after the renaming steps, because it replaces an old name with the current name of the
// object that once had it. Names without a match are left alone and cause no error, so references
// to objects outside the build survive.
Status FixNameReferences(std::vector<Resource>& rs) {
  for (auto& referrer : rs) {
    const Gvk gvk = referrer.GetGvk();
    for (const auto& ref : References()) {
      if (!GvkSelected(gvk, ref.referrer_group, "", ref.referrer_kind)) continue;
      std::string role_ref_kind;
      // Keeps a binding to a ClusterRole from following a Role that had the same name. If roleRef
      // has no kind, the value stays empty and FindReferral applies no such filter.
      if (ref.path == "roleRef/name") {
        role_ref_kind = StringField(
            referrer.obj.contains("roleRef") ? referrer.obj["roleRef"] : json(), "kind");
      }
      Walk(referrer.obj, SplitPath(ref.path), 0, false, [&](json& parent, const std::string& key) {
        json& value = parent[key];
        if (ref.path == "subjects") {
          // Service account subjects carry the name and the namespace of the account.
          if (!value.is_array()) return;
          for (auto& s : value) {
            if (!s.is_object() || StringField(s, "kind") != "ServiceAccount") continue;
            const auto* hit =
                FindReferral(rs, referrer, ref.referral_kind, StringField(s, "name"), "");
            if (!hit) continue;
            // A subject that names a namespace means the account there, before or after the
            // namespace transformer moved it.
            const std::string want_ns = StringField(s, "namespace");
            if (!want_ns.empty() && want_ns != hit->OrgId().namespace_ &&
                want_ns != hit->Namespace()) {
              continue;
            }
            s["name"] = hit->Name();
            // The namespace is filled in even when the subject had none. An account without a
            // namespace leaves the subject's field as it was.
            if (!hit->Namespace().empty()) s["namespace"] = hit->Namespace();
          }
          return;
        }
        auto rename = [&](json& v) {
          if (!v.is_string()) return;
          const auto* hit =
              FindReferral(rs, referrer, ref.referral_kind, v.get<std::string>(), role_ref_kind);
          if (hit) v = hit->Name();
        };
        // Most paths end at a single string, while resourceNames ends at a list; `rename` ignores
        // anything that is not a string.
        if (value.is_array()) {
          for (auto& v : value) rename(v);
        } else {
          rename(value);
        }
      });
    }
  }
  return {};
}

void LegacySort(std::vector<Resource>& rs) {
  static const std::vector<std::string> kFirst = {"Namespace",
                                                  "ResourceQuota",
                                                  "StorageClass",
                                                  "CustomResourceDefinition",
                                                  "ServiceAccount",
                                                  "PodSecurityPolicy",
                                                  "Role",
                                                  "ClusterRole",
                                                  "RoleBinding",
                                                  "ClusterRoleBinding",
                                                  "ConfigMap",
                                                  "Secret",
                                                  "Endpoints",
                                                  "Service",
                                                  "LimitRange",
                                                  "PriorityClass",
                                                  "PersistentVolume",
                                                  "PersistentVolumeClaim",
                                                  "Deployment",
                                                  "StatefulSet",
                                                  "CronJob",
                                                  "PodDisruptionBudget"};
  static const std::vector<std::string> kLast = {"MutatingWebhookConfiguration",
                                                 "ValidatingWebhookConfiguration"};
  // Listed kinds get negative ranks, so they come before the unlisted ones at 0, and the two
  // webhook kinds come after at 1 and 2. With 22 entries in kFirst, Namespace ranks 0 - 22 = -22
  // and PodDisruptionBudget 21 - 22 = -1. A kind added to either list takes its rank from its
  // position.
  auto order = [](const std::string& kind) -> int {
    for (size_t i = 0; i < kFirst.size(); ++i) {
      if (kFirst[i] == kind) return static_cast<int>(i) - static_cast<int>(kFirst.size());
    }
    for (size_t i = 0; i < kLast.size(); ++i) {
      if (kLast[i] == kind) return static_cast<int>(i) + 1;
    }
    return 0;
  };
  // Used only for objects of equal type, so namespace and then name decide. "~" sorts after
  // letters and digits, which puts objects without a namespace last. The "|" also sorts after "-",
  // so namespace "prod-eu" comes before "prod".
  auto id_key = [](const ResId& id) {
    return id.gvk.String() + "|" + (id.namespace_.empty() ? "~X" : id.namespace_) + "|" +
           (id.name.empty() ? "~N" : id.name);
  };
  std::stable_sort(rs.begin(), rs.end(), [&](const Resource& a, const Resource& b) {
    const Gvk ga = a.GetGvk(), gb = b.GetGvk();
    if (!(ga == gb)) {
      int oa = order(ga.kind), ob = order(gb.kind);
      if (oa != ob) return oa < ob;
      if (ga.kind == "Namespace" && gb.kind == "Namespace" &&
          (ga.group.empty() || gb.group.empty())) {
        // The comparison is reversed to put the core Namespace first: its key starts with "~G",
        // which would otherwise sort after any ordinary group name.
        return ga.LegacyString() > gb.LegacyString();
      }
      // Types of equal rank are ordered by group, then version, then kind. "batch_v1_Job" comes
      // before "~G_v1_Pod", so core kinds follow those of named groups.
      return ga.LegacyString() < gb.LegacyString();
    }
    return id_key(a.CurId()) < id_key(b.CurId());
  });
}

}  // namespace kube::kustomize
