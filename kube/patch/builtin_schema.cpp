/*
 * Builds, in code, the strategic merge patch metadata of the built-in Kubernetes kinds as trees of
 * TypeNode, where each node maps a field name to its patch strategies, merge key and the node
 * below it. Types makes the subtrees that many kinds share, such as object metadata and the pod
 * template, once; Lookup picks or assembles a root for a group and kind by linking to them.
 * Because those subtrees are shared by pointer, a change for one kind must go on a freshly made
 * node, never on a member of Types. A separate table of groups and kinds answers whether a kind is
 * built in, and it has to be kept in step with Lookup by hand.
 */
#include "kube/patch/builtin_schema.h"

#include <map>
#include <set>
#include <string>

namespace kube::patch {
namespace {

// One level of a typed object: the fields that carry patch metadata or lead to some that do.
class TypeNode : public PatchSchema {
 public:
  // `below` is null for a field that has patch metadata but nothing further to descend into.
  struct Entry {
    FieldMeta meta;
    PatchSchemaPtr below;
  };

  // Setting a field again replaces its whole entry, both metadata and subtree. Lookup relies on
  // this to swap the status that Kind() installed. Returns the node so calls can be chained.
  TypeNode& With(std::string field, FieldMeta meta, PatchSchemaPtr below = nullptr) {
    fields_[std::move(field)] = Entry{std::move(meta), std::move(below)};
    return *this;
  }
  // For fields that have no strategy of their own and only lead to deeper ones.
  TypeNode& Into(std::string field, PatchSchemaPtr below) {
    return With(std::move(field), {}, below);
  }

  // An unlisted field gives an empty result, not an error: no strategies, no merge key and no
  // schema below. The key is copied to a std::string because the map's default comparator can't
  // search by string_view.
  FieldLookup Field(std::string_view key) const override {
    auto it = fields_.find(std::string(key));
    if (it == fields_.end()) return {};
    return {it->second.meta, it->second.below};
  }

 private:
  std::map<std::string, Entry> fields_;
};

using Node = std::shared_ptr<TypeNode>;
Node New() { return std::make_shared<TypeNode>(); }

// An empty key is for lists of plain values, such as finalizers, whose elements have no field to
// be matched by.
FieldMeta Merge(std::string key = "") { return {{"merge"}, std::move(key)}; }
// Merges the list by key and also applies retainKeys to its elements. It is used for volumes and
// resourceClaims, where an element's source is one of several alternative fields.
FieldMeta MergeRetainKeys(std::string key) { return {{"merge", "retainKeys"}, std::move(key)}; }
FieldMeta RetainKeys() { return {{"retainKeys"}, ""}; }
FieldMeta Replace() { return {{"replace"}, ""}; }

// The subtrees shared between kinds. The constructor works from the bottom up, since With() copies
// the pointer it is given: a node used before its New() would be stored as null and the descent
// would stop there.
struct Types {
  Node object_meta, container, pod_spec, pod_template_spec;

  Types() {
    object_meta = New();
    object_meta->With("finalizers", Merge()).With("ownerReferences", Merge("uid"));

    container = New();
    container->With("ports", Merge("containerPort"))
        .With("env", Merge("name"))
        .With("volumeMounts", Merge("mountPath"))
        .With("volumeDevices", Merge("devicePath"));

    pod_spec = New();
    // The three container lists point to the same node, so a merge key added to `container`
    // applies to all of them.
    pod_spec->With("containers", Merge("name"), container)
        .With("initContainers", Merge("name"), container)
        .With("ephemeralContainers", Merge("name"), container)
        .With("volumes", MergeRetainKeys("name"))
        .With("imagePullSecrets", Merge("name"))
        .With("hostAliases", Merge("ip"))
        .With("topologySpreadConstraints", Merge("topologyKey"))
        .With("schedulingGates", Merge("name"))
        .With("resourceClaims", MergeRetainKeys("name"));

    pod_template_spec = New();
    pod_template_spec->Into("metadata", object_meta).Into("spec", pod_spec);
  }

  // A kind's root: metadata everywhere, `spec` as given, status conditions merged by type.
  Node Kind(PatchSchemaPtr spec = nullptr) const {
    // The root and status are new on each call, so callers may add to or replace their entries;
    // the metadata node is the shared one.
    Node root = New();
    root->Into("metadata", object_meta);
    // Without a spec the field is left unlisted, so looking it up gives the empty result.
    if (spec) root->Into("spec", spec);
    auto status = New();
    status->With("conditions", Merge("type"));
    root->Into("status", status);
    return root;
  }
  // Workloads whose spec holds a pod template.
  Node Workload(bool with_strategy = false) const {
    auto spec = New();
    spec->Into("template", pod_template_spec);
    // The strategy is an object, not a list, so it takes retainKeys with no merge key.
    if (with_strategy) spec->With("strategy", RetainKeys());
    return Kind(spec);
  }
};

PatchSchemaPtr Lookup(const api::GroupVersionKind& gvk) {
  // Built on the first call and then reused; C++ makes the initialisation of a local static
  // thread-safe. The version in gvk is never read, so all versions of a kind share the same
  // metadata.
  static const Types t;
  const std::string& g = gvk.group;
  const std::string& k = gvk.kind;
  if (g.empty() && k == "Pod") {
    Node root = t.Kind(t.pod_spec);
    // This replaces the status from Kind() instead of extending it, so conditions must be listed
    // again or Pods would lose its merge key.
    auto status = New();
    status->With("conditions", Merge("type"))
        .With("podIPs", Merge("ip"))
        .With("hostIPs", Merge("ip"));
    root->Into("status", status);
    return root;
  }
  if (g.empty() && k == "PodTemplate") {
    Node root = t.Kind();
    // A PodTemplate carries its template at the root, with no spec around it.
    root->Into("template", t.pod_template_spec);
    return root;
  }
  if ((g.empty() && k == "ReplicationController") ||
      ((g == "apps" || g == "extensions") &&
       (k == "StatefulSet" || k == "DaemonSet" || k == "ReplicaSet")) ||
      (g == "batch" && k == "Job")) {
    return t.Workload();
  }
  // Kept apart from the workloads above because of its strategy field.
  if ((g == "apps" || g == "extensions") && k == "Deployment") return t.Workload(true);
  if (g == "batch" && k == "CronJob") {
    // Nested one level deeper than a Job: the pod spec is reached through
    // spec.jobTemplate.spec.template.spec. The job template has its own metadata, which merges
    // like any object's.
    auto job_spec = New();
    job_spec->Into("template", t.pod_template_spec);
    auto job_template = New();
    job_template->Into("metadata", t.object_meta).Into("spec", job_spec);
    auto spec = New();
    spec->Into("jobTemplate", job_template);
    return t.Kind(spec);
  }
  if (g.empty() && k == "Service") {
    auto spec = New();
    spec->With("ports", Merge("port"));
    return t.Kind(spec);
  }
  if (g.empty() && k == "ServiceAccount") {
    Node root = t.Kind();
    // The secrets list is at the root of a ServiceAccount, not under a spec.
    root->With("secrets", Merge("name"));
    return root;
  }
  if (g.empty() && k == "Node") {
    auto spec = New();
    // A list of plain strings, so it merges without a key.
    spec->With("podCIDRs", Merge());
    Node root = t.Kind(spec);
    // As with Pod, the whole status is replaced, so conditions is repeated beside addresses.
    auto status = New();
    status->With("conditions", Merge("type")).With("addresses", Merge("type"));
    root->Into("status", status);
    return root;
  }
  if (g == "policy" && k == "PodDisruptionBudget") {
    auto spec = New();
    // States outright that the selector is replaced as a whole and not merged field by field.
    spec->With("selector", Replace());
    return t.Kind(spec);
  }
  if (g == "admissionregistration.k8s.io" &&
      (k == "ValidatingWebhookConfiguration" || k == "MutatingWebhookConfiguration")) {
    // Webhooks merge by name, and inside each one matchConditions merges by name again.
    auto webhook = New();
    webhook->With("matchConditions", Merge("name"));
    Node root = t.Kind();
    root->With("webhooks", Merge("name"), webhook);
    return root;
  }
  if (g == "storage.k8s.io" && k == "CSINode") {
    auto spec = New();
    spec->With("drivers", Merge("name"));
    return t.Kind(spec);
  }
  // Any other kind, even one missing from the table below, still gets the metadata and status
  // entries, so the result is never null.
  return t.Kind();
}

// The registered group versions and their kinds (stable and beta releases alike).
const std::map<std::string, std::set<std::string>>& KindsByGroup() {
  // Keys are full API group names, with "" for the core group. List kinds are left out, as
  // IsBuiltinKind strips the suffix; "List" itself is a core kind and needs its own entry.
  static const std::map<std::string, std::set<std::string>> kinds = {
      {"",
       {"Pod",
        "PodTemplate",
        "ReplicationController",
        "Service",
        "Endpoints",
        "Node",
        "Binding",
        "Event",
        "List",
        "LimitRange",
        "ResourceQuota",
        "Namespace",
        "Secret",
        "ServiceAccount",
        "PersistentVolume",
        "PersistentVolumeClaim",
        "ComponentStatus",
        "ConfigMap",
        "RangeAllocation",
        "SerializedReference"}},
      {"apps", {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "ControllerRevision"}},
      {"extensions",
       {"Deployment", "DaemonSet", "ReplicaSet", "Ingress", "NetworkPolicy", "Scale"}},
      {"batch", {"Job", "CronJob"}},
      {"autoscaling", {"HorizontalPodAutoscaler", "Scale"}},
      {"networking.k8s.io",
       {"Ingress", "IngressClass", "NetworkPolicy", "IPAddress", "ServiceCIDR"}},
      {"policy", {"PodDisruptionBudget", "Eviction"}},
      {"rbac.authorization.k8s.io", {"Role", "RoleBinding", "ClusterRole", "ClusterRoleBinding"}},
      {"storage.k8s.io",
       {"StorageClass", "VolumeAttachment", "CSINode", "CSIDriver", "CSIStorageCapacity",
        "VolumeAttributesClass"}},
      {"coordination.k8s.io", {"Lease", "LeaseCandidate"}},
      {"discovery.k8s.io", {"EndpointSlice"}},
      {"events.k8s.io", {"Event"}},
      {"scheduling.k8s.io", {"PriorityClass"}},
      {"node.k8s.io", {"RuntimeClass"}},
      {"certificates.k8s.io", {"CertificateSigningRequest", "ClusterTrustBundle"}},
      {"admissionregistration.k8s.io",
       {"ValidatingWebhookConfiguration", "MutatingWebhookConfiguration",
        "ValidatingAdmissionPolicy", "ValidatingAdmissionPolicyBinding", "MutatingAdmissionPolicy",
        "MutatingAdmissionPolicyBinding"}},
      {"flowcontrol.apiserver.k8s.io", {"FlowSchema", "PriorityLevelConfiguration"}},
      {"authentication.k8s.io", {"TokenReview", "TokenRequest", "SelfSubjectReview"}},
      {"authorization.k8s.io",
       {"SubjectAccessReview", "SelfSubjectAccessReview", "LocalSubjectAccessReview",
        "SelfSubjectRulesReview"}},
      {"resource.k8s.io",
       {"DeviceClass", "DeviceTaintRule", "ResourceClaim", "ResourceClaimTemplate",
        "ResourceSlice"}},
      {"storagemigration.k8s.io", {"StorageVersionMigration"}},
      {"internal.apiserver.k8s.io", {"StorageVersion"}},
  };
  return kinds;
}

}  // namespace

bool IsBuiltinKind(const api::GroupVersionKind& gvk) {
  const auto& kinds = KindsByGroup();
  auto it = kinds.find(gvk.group);
  if (it == kinds.end()) return false;
  // Only the core group has its version checked; for the other groups the group and kind decide.
  if (gvk.group.empty() && gvk.version != "v1") return false;
  // Copied because the suffix may be cut off: "ConfigMapList" becomes "ConfigMap". The length test
  // keeps the bare kind "List" whole, which would otherwise turn into an empty name.
  std::string kind = gvk.kind;
  // Every kind is registered with its list.
  if (kind.size() > 4 && kind.ends_with("List")) kind.resize(kind.size() - 4);
  return it->second.contains(kind);
}

// Does not check IsBuiltinKind, so a caller that must tell built-in kinds from custom ones has to
// ask that first.
PatchSchemaPtr BuiltinPatchSchema(const api::GroupVersionKind& gvk) { return Lookup(gvk); }

}  // namespace kube::patch
