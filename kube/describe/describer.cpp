/*
 * Turns a REST mapping into a describer that reads one object from the API server and renders it
 * as text. DescriberFor is the way in: it asks KnownDescriber for a function matching the
 * mapping's group and kind, falls back to Generic, and wraps the result with its Env in a
 * FuncDescriber. The reading starts when Describe is called: the function gets the object through
 * env.reader, collects related objects such as pods, events or endpoint slices, and hands them to
 * a renderer declared in the included headers. Failing to get the main object ends the call with
 * that error, except that a pod may still be described by its events. Failures in secondary reads
 * are treated kind by kind: some end the call, others leave a gap or a message in the output.
 */
#include "kube/describe/describer.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>

#include "kube/api/status.h"
#include "kube/describe/core.h"
#include "kube/describe/generic.h"
#include "kube/describe/network_storage.h"
#include "kube/describe/pod.h"
#include "kube/describe/policy.h"
#include "kube/describe/workloads.h"

namespace kube::describe {
namespace {

const api::GroupVersionResource kPods{"", "v1", "pods"};
const api::GroupVersionResource kReplicaSets{"apps", "v1", "replicasets"};

// The empty group stands for the core API, whose objects have apiVersion "v1" with no group
// prefix.
api::GroupVersionResource Core(std::string resource) { return {"", "v1", std::move(resource)}; }

using DescribeFunc = std::function<Result<std::string>(
    const Env&, std::string_view ns, std::string_view name, const DescriberSettings&)>;

// Adapts a plain function to the ResourceDescriber interface. It holds its own Env and passes it
// by reference on each call, so one function can serve describers with different readers and
// clocks.
class FuncDescriber : public ResourceDescriber {
 public:
  FuncDescriber(Env env, DescribeFunc fn) : env_(std::move(env)), fn_(std::move(fn)) {}
  Result<std::string> Describe(std::string_view ns, std::string_view name,
                               const DescriberSettings& settings) override {
    return fn_(env_, ns, name, settings);
  }

 private:
  Env env_;
  DescribeFunc fn_;
};

TimePoint Now(const Env& env) { return env.clock->Now(); }

// The pods a controller's selector finds, for counting the ones it controls.
Result<std::vector<json>> SelectedPods(const Env& env, const json& obj,
                                       const DescriberSettings& s) {
  // The namespace comes from the object itself, not from the caller's argument. A selector can
  // also match pods that belong to another controller, so callers pass the object's uid to
  // CountPods along with this list.
  std::string selector = FormatLabelSelector(Obj(obj, {"spec", "selector"}), "");
  return env.reader->List(kPods, Str(obj, {"metadata", "namespace"}), ListQuery{selector, ""},
                          s.chunk_size);
}

Result<std::string> DescribePodAt(const Env& env, std::string_view ns, std::string_view name,
                                  const DescriberSettings& s) {
  // The result is kept rather than unwrapped with KUBE_TRY because the failure path below needs
  // the error's message.
  auto pod = env.reader->Get(kPods, ns, name);
  if (!pod) {
    // A pod that is gone may still have events worth showing.
    if (s.show_events) {
      // Only the namespace and name are known here, since the object that would supply a uid could
      // not be read.
      ObjectRef ref{"", std::string(ns), std::string(name), ""};
      auto events = SearchEvents(*env.reader, ref, s.chunk_size);
      // Finding events turns the failed read into a successful result whose first line carries the
      // error. With no events, or when the event search itself fails, control falls through and
      // the original Get error is returned, not the search's.
      if (events && !events->empty()) {
        TabbedText w;
        w.Write(kLevel0, fmt::format("Pod '{}': error '{}', but found events.\n", name,
                                     pod.error().Message()));
        DescribeEvents(*events, w, Now(env));
        return w.String();
      }
    }
    return std::unexpected(pod.error());
  }
  EventList events;
  if (s.show_events) {
    ObjectRef ref = RefOf(*pod);
    ref.kind.clear();
    auto annotations = StrMap(*pod, {"metadata", "annotations"});
    // A mirror pod is the API server's copy of a static pod run by the kubelet. The kubelet
    // records events under the static pod's own uid, which this annotation holds, so searching by
    // the mirror's metadata.uid would miss them.
    if (auto it = annotations.find("kubernetes.io/config.mirror"); it != annotations.end())
      ref.uid = it->second;
    auto found = SearchEvents(*env.reader, ref, s.chunk_size);
    // A failed event search becomes an empty list, so the pod is still described.
    events = found ? std::move(*found) : std::vector<json>{};
  }
  return DescribePod(*pod, events, Now(env));
}

// Finds the deployment's replica sets in two steps: the selector narrows the list, then the
// controller reference decides ownership. SplitReplicaSets sorts the owned ones into old and new
// for the renderer.
Result<std::string> DescribeDeploymentAt(const Env& env, std::string_view ns, std::string_view name,
                                         const DescriberSettings& s) {
  auto d = KUBE_TRY(env.reader->Get({"apps", "v1", "deployments"}, ns, name));
  EventList events = EventsFor(env, d, s);
  std::vector<json> old_rss, new_rss;
  std::string selector = FormatLabelSelector(Obj(d, {"spec", "selector"}), "");
  // If the replica sets cannot be listed, both vectors stay empty and the deployment is still
  // rendered.
  if (auto rss = env.reader->List(kReplicaSets, ns, ListQuery{selector, ""}, s.chunk_size)) {
    std::vector<json> owned;
    for (auto& rs : *rss) {
      for (const auto& ref : Arr(rs, {"metadata", "ownerReferences"})) {
        // Kubernetes allows at most one owner reference with controller set, so the search stops
        // there whether or not the uid matches. With owners A (not controller) and B (controller),
        // the replica set is kept only when the deployment's uid is B; matching A is not enough.
        if (Bool(ref, {"controller"})) {
          if (Str(ref, {"uid"}) == Str(d, {"metadata", "uid"})) owned.push_back(rs);
          break;
        }
      }
    }
    SplitReplicaSets(d, std::move(owned), old_rss, new_rss);
  }
  return DescribeDeployment(d, old_rss, new_rss, events, Now(env));
}

// Unlike ControllerWithPods, a failed pod list does not end the call: the counts keep their
// initial state and the error's message goes to the renderer in pods_error.
Result<std::string> DescribeReplicaSetAt(const Env& env, std::string_view ns, std::string_view name,
                                         const DescriberSettings& s) {
  auto rs = KUBE_TRY(env.reader->Get(kReplicaSets, ns, name));
  PodCounts counts;
  std::string pods_error;
  if (auto pods = SelectedPods(env, rs, s)) {
    counts = CountPods(*pods, Str(rs, {"metadata", "uid"}));
  } else {
    pods_error = pods.error().Message();
  }
  EventList events = EventsFor(env, rs, s);
  return DescribeReplicaSet(rs, events, counts, pods_error, Now(env));
}

// Builds a describer for a controller whose pods are counted by status. Render is fixed at compile
// time and must accept the object, events, counts and time in that order.
template <auto Render>
DescribeFunc ControllerWithPods(api::GroupVersionResource gvr) {
  // gvr is captured by value because the returned function outlives this call.
  return [gvr](const Env& env, std::string_view ns, std::string_view name,
               const DescriberSettings& s) -> Result<std::string> {
    auto obj = KUBE_TRY(env.reader->Get(gvr, ns, name));
    // A failed pod list fails the whole description here, so the renderer is not given counts that
    // merely look like zero pods.
    auto pods = KUBE_TRY(SelectedPods(env, obj, s));
    PodCounts counts = CountPods(pods, Str(obj, {"metadata", "uid"}));
    EventList events = EventsFor(env, obj, s);
    return Render(obj, events, counts, Now(env));
  };
}

// Kinds whose description is the object and its events.
template <auto Render>
DescribeFunc WithEvents(api::GroupVersionResource gvr) {
  // The version read is the one in gvr, so a caller can pin it by passing its own value instead of
  // the mapping's.
  return [gvr](const Env& env, std::string_view ns, std::string_view name,
               const DescriberSettings& s) -> Result<std::string> {
    auto obj = KUBE_TRY(env.reader->Get(gvr, ns, name));
    EventList events = EventsFor(env, obj, s);
    return Render(obj, events, Now(env));
  };
}

Result<std::string> DescribeServiceAt(const Env& env, std::string_view ns, std::string_view name,
                                      const DescriberSettings& s) {
  auto svc = KUBE_TRY(env.reader->Get(Core("services"), ns, name));
  std::vector<json> slices;
  // One service may have several endpoint slices, tied to it by this label rather than by name. If
  // listing them fails, the service is rendered with an empty set.
  if (auto found =
          env.reader->List({"discovery.k8s.io", "v1", "endpointslices"}, ns,
                           ListQuery{fmt::format("kubernetes.io/service-name={}", name), ""}, 0)) {
    slices = std::move(*found);
  }
  EventList events = EventsFor(env, svc, s);
  return DescribeService(svc, slices, events, Now(env));
}

Result<std::string> DescribeConfigMapAt(const Env& env, std::string_view ns, std::string_view name,
                                        const DescriberSettings& s) {
  auto cm = KUBE_TRY(env.reader->Get(Core("configmaps"), ns, name));
  EventList events;
  // Here a failed event search ends the call with its error, whereas DescribePodAt carries on with
  // no events. With show_events off, no search is made.
  if (s.show_events) events = KUBE_TRY(SearchEvents(*env.reader, RefOf(cm), s.chunk_size));
  return DescribeConfigMap(cm, events, Now(env));
}

// The settings are unused: no events are looked up for a secret.
Result<std::string> DescribeSecretAt(const Env& env, std::string_view ns, std::string_view name,
                                     const DescriberSettings&) {
  auto secret = KUBE_TRY(env.reader->Get(Core("secrets"), ns, name));
  return DescribeSecret(secret);
}

// A list the server may not serve: nullopt when it answers "not found".
Result<std::optional<std::vector<json>>> OptionalList(const Env& env,
                                                      const api::GroupVersionResource& gvr,
                                                      std::string_view ns, int64_t chunk) {
  auto list = env.reader->List(gvr, ns, {}, chunk);
  if (list) return std::optional<std::vector<json>>(std::move(*list));
  // Callers can tell three outcomes apart: a served list, even an empty one, holds a value; "not
  // found" is a success holding nullopt; any other error is passed on.
  if (api::IsNotFound(list.error())) return std::optional<std::vector<json>>();
  return std::unexpected(list.error());
}

// Namespaces are cluster-scoped, so the ns argument is ignored and the object is read with an
// empty namespace. Its name then serves as the namespace for the other two lists: describing "dev"
// reads the quotas and limit ranges inside "dev".
Result<std::string> DescribeNamespaceAt(const Env& env, std::string_view, std::string_view name,
                                        const DescriberSettings& s) {
  auto ns = KUBE_TRY(env.reader->Get(Core("namespaces"), "", name));
  auto quotas = KUBE_TRY(OptionalList(env, Core("resourcequotas"), name, s.chunk_size));
  auto limits = KUBE_TRY(OptionalList(env, Core("limitranges"), name, s.chunk_size));
  return DescribeNamespace(ns, quotas, limits);
}

Result<std::string> DescribeServiceAccountAt(const Env& env, std::string_view ns,
                                             std::string_view name, const DescriberSettings& s) {
  auto sa = KUBE_TRY(env.reader->Get(Core("serviceaccounts"), ns, name));
  std::vector<json> tokens;
  std::vector<std::string> missing;
  // Secrets that cannot be listed leave the references unchecked rather than failing.
  if (auto secrets = env.reader->List(Core("secrets"), ns, {}, s.chunk_size)) {
    std::set<std::string> existing;
    for (const auto& secret : *secrets) {
      if (Str(secret, {"type"}) == "kubernetes.io/service-account-token") {
        auto a = StrMap(secret, {"metadata", "annotations"});
        // Both name and uid must match. A service account deleted and recreated under the same
        // name has a new uid, so tokens issued for the earlier one are not counted. An absent
        // annotation reads as an empty string, because a is a local map that operator[] may add
        // to.
        if (a["kubernetes.io/service-account.name"] == Str(sa, {"metadata", "name"}) &&
            a["kubernetes.io/service-account.uid"] == Str(sa, {"metadata", "uid"})) {
          tokens.push_back(secret);
        }
      }
      // Secrets of every type go into this set, since the references checked below may name pull
      // secrets as well as tokens.
      existing.insert(Str(secret, {"metadata", "name"}));
    }
    // Each reference is checked on its own, so a name in both fields can be reported twice. With
    // only "a" existing, secrets [a, b] and imagePullSecrets [b] give missing = [b, b].
    for (const char* field : {"secrets", "imagePullSecrets"}) {
      for (const auto& ref : Arr(sa, {field})) {
        if (!existing.count(Str(ref, {"name"}))) missing.push_back(Str(ref, {"name"}));
      }
    }
  }
  EventList events = EventsFor(env, sa, s);
  return DescribeServiceAccount(sa, tokens, missing, events, Now(env));
}

// Collects the pods using the claim in two passes over one pod list: first those whose volumes
// name it, then those that own it. The set of uids keeps the second pass from adding a pod again.
Result<std::string> DescribePVCAt(const Env& env, std::string_view ns, std::string_view name,
                                  const DescriberSettings& s) {
  auto pvc = KUBE_TRY(env.reader->Get(Core("persistentvolumeclaims"), ns, name));
  auto all = KUBE_TRY(env.reader->List(kPods, ns, {}, s.chunk_size));
  std::vector<json> users;
  std::set<std::string> seen;
  for (const auto& pod : all) {
    for (const auto& v : Arr(pod, {"spec", "volumes"})) {
      if (Has(v, {"persistentVolumeClaim"}) &&
          Str(v, {"persistentVolumeClaim", "claimName"}) == name) {
        users.push_back(pod);
        seen.insert(Str(pod, {"metadata", "uid"}));
      }
    }
  }
  // A generic ephemeral volume has no persistentVolumeClaim entry in the pod spec; its claim is
  // created for the pod and lists it as owner. Such a pod is missed by the first pass and found
  // here by uid.
  for (const auto& ref : Arr(pvc, {"metadata", "ownerReferences"})) {
    if (Str(ref, {"kind"}) != "Pod" || seen.count(Str(ref, {"uid"}))) continue;
    for (const auto& pod : all) {
      if (Str(pod, {"metadata", "uid"}) == Str(ref, {"uid"})) {
        users.push_back(pod);
        // Recording the uid also stops a repeated owner reference from adding the same pod twice.
        seen.insert(Str(ref, {"uid"}));
        break;
      }
    }
  }
  EventList events = EventsFor(env, pvc, s);
  return DescribePersistentVolumeClaim(pvc, events, users, Now(env));
}

Result<std::string> DescribeNodeAt(const Env& env, std::string_view, std::string_view name,
                                   const DescriberSettings& s) {
  auto node = KUBE_TRY(env.reader->Get(Core("nodes"), "", name));
  std::optional<std::vector<json>> pods;
  // The query spans all namespaces and uses a field selector, leaving out finished pods because
  // they no longer hold the node's resources. For node "n1" it begins with spec.nodeName=n1.
  ListQuery query{
      "", fmt::format("spec.nodeName={},status.phase!=Succeeded,status.phase!=Failed", name)};
  // Being forbidden to list pods leaves the optional empty, which the renderer can tell from a
  // node with no pods. Any other error ends the call.
  if (auto found = env.reader->List(kPods, "", query, s.chunk_size)) {
    pods = std::move(*found);
  } else if (!api::IsForbidden(found.error())) {
    return std::unexpected(found.error());
  }
  EventList events;
  if (s.show_events) {
    // Controllers report node events by the node's uid, the kubelet by its name.
    ObjectRef ref = RefOf(node);
    std::vector<json> all;
    if (auto by_uid = SearchEvents(*env.reader, ref, s.chunk_size)) all = std::move(*by_uid);
    // The second search reuses the reference with the name in place of the uid. Results are
    // appended after those of the first search, and a search that fails simply adds nothing.
    ref.uid = ref.name;
    if (auto by_name = SearchEvents(*env.reader, ref, s.chunk_size)) {
      for (auto& e : *by_name) all.push_back(std::move(e));
    }
    events = std::move(all);
  }
  LeaseInfo lease;
  // A node's lease has the node's own name and lives in this fixed namespace; the kubelet renews
  // it as a heartbeat. A failed read is kept as text in lease.error so the rest of the node is
  // still shown.
  if (auto l = env.reader->Get({"coordination.k8s.io", "v1", "leases"}, "kube-node-lease", name)) {
    lease.lease = std::move(*l);
  } else {
    lease.error = l.error().Message();
  }
  return DescribeNode(node, pods, events, lease, Now(env));
}

Result<std::string> DescribeIngressAt(const Env& env, std::string_view ns, std::string_view name,
                                      const DescriberSettings& s) {
  auto ing = KUBE_TRY(env.reader->Get({"networking.k8s.io", "v1", "ingresses"}, ns, name));
  const std::string ing_ns = Str(ing, {"metadata", "namespace"});
  // Turns one ingress backend into text, with live endpoints for a service. It captures locals by
  // reference, so it must not be kept after this function returns. Each service backend costs two
  // reads.
  BackendResolver backend = [&](const json& b) -> std::string {
    if (Has(b, {"service"})) {
      const json& svc_ref = Obj(b, {"service"});
      std::string svc_name = Str(svc_ref, {"name"});
      int64_t number = Int(svc_ref, {"port", "number"});
      std::string port_name = Str(svc_ref, {"port", "name"});
      // A port is given by number or by name, and 0 counts as no number. Service "web" with number
      // 80 gives "web:80"; with no number and the name "http" it gives "web:http".
      std::string text =
          fmt::format("{}:{}", svc_name, number != 0 ? std::to_string(number) : port_name);
      auto slices = env.reader->List(
          {"discovery.k8s.io", "v1", "endpointslices"}, ing_ns,
          ListQuery{fmt::format("kubernetes.io/service-name={}", svc_name), ""}, 0);
      // Errors are written into this backend's text instead of being returned, so one broken
      // backend does not hide the others.
      if (!slices) return fmt::format("{} (<error: {}>)", text, slices.error().Message());
      auto svc = env.reader->Get(Core("services"), ing_ns, svc_name);
      if (!svc) return fmt::format("{} (<error: {}>)", text, svc.error().Message());
      // Endpoint slices carry the service port's name but the pods' port number, so the backend's
      // port must first be mapped to that name. If the service maps port 80, named "http", to
      // 8080, a backend asking for 80 sets sp_name to "http". It stays empty when the port is
      // unnamed or nothing matches.
      std::string sp_name;
      for (const auto& sp : Arr(*svc, {"spec", "ports"})) {
        if ((number != 0 && number == Int(sp, {"port"})) ||
            (!port_name.empty() && port_name == Str(sp, {"name"}))) {
          sp_name = Str(sp, {"name"});
        }
      }
      return fmt::format("{} ({})", text, FormatEndpointSlices(*slices, &sp_name));
    }
    // A backend may point at an arbitrary object instead of a service; that object is only named,
    // not read.
    if (Has(b, {"resource"})) {
      const json& r = Obj(b, {"resource"});
      return fmt::format("APIGroup: {}, Kind: {}, Name: {}",
                         Has(r, {"apiGroup"}) ? Str(r, {"apiGroup"}) : "<none>", Str(r, {"kind"}),
                         Str(r, {"name"}));
    }
    return "";
  };
  EventList events = EventsFor(env, ing, s);
  return DescribeIngress(ing, backend, events, Now(env));
}

Result<std::string> DescribeReplicationControllerAt(const Env& env, std::string_view ns,
                                                    std::string_view name,
                                                    const DescriberSettings& s) {
  auto rc = KUBE_TRY(env.reader->Get(Core("replicationcontrollers"), ns, name));
  // A replication controller's selector is a plain label map, without the matchLabels level that
  // newer controllers have. That is why SelectedPods is not used here.
  std::string selector = FormatLabelSet(StrMap(rc, {"spec", "selector"}));
  auto pods = KUBE_TRY(env.reader->List(kPods, ns, ListQuery{selector, ""}, s.chunk_size));
  PodCounts counts = CountPods(pods, Str(rc, {"metadata", "uid"}));
  EventList events = EventsFor(env, rc, s);
  return DescribeReplicationController(rc, events, counts, Now(env));
}

// The fallback for kinds without a describer of their own. It relies only on the resource in the
// mapping, so it also works for custom resources.
DescribeFunc Generic(api::GroupVersionResource gvr) {
  return [gvr](const Env& env, std::string_view ns, std::string_view name,
               const DescriberSettings& s) -> Result<std::string> {
    auto obj = KUBE_TRY(env.reader->Get(gvr, ns, name));
    EventList events = EventsFor(env, obj, s);
    return DescribeGeneric(obj, events, Now(env));
  };
}

// Has exactly the parameters ControllerWithPods passes to Render, so it can be used as the
// template argument; DescribeDaemonSetText plays the same part for daemon sets.
std::string DescribeStatefulSetText(const json& o, const EventList& e, const PodCounts& p,
                                    TimePoint n) {
  return DescribeStatefulSet(o, e, p, n);
}
std::string DescribeDaemonSetText(const json& o, const EventList& e, const PodCounts& p,
                                  TimePoint n) {
  return DescribeDaemonSet(o, e, p, n);
}

// The describers of known kinds, by group and kind.
std::optional<DescribeFunc> KnownDescriber(const meta::RESTMapping& m) {
  const auto& gvk = m.gvk;
  const auto& gvr = m.resource;
  // The version is not compared, so any version of a known kind matches. What is then read depends
  // on the entry: those given gvr use the mapping's version, while functions such as
  // DescribeDeploymentAt ask for a fixed one.
  auto is = [&](std::string_view group, std::string_view kind) {
    return gvk.group == group && gvk.kind == kind;
  };
  if (is("", "Pod")) return DescribePodAt;
  if (is("", "Service")) return DescribeServiceAt;
  if (is("", "ConfigMap")) return DescribeConfigMapAt;
  if (is("", "Secret")) return DescribeSecretAt;
  if (is("", "Namespace")) return DescribeNamespaceAt;
  if (is("", "Node")) return DescribeNodeAt;
  if (is("", "ServiceAccount")) return DescribeServiceAccountAt;
  if (is("", "PersistentVolumeClaim")) return DescribePVCAt;
  if (is("", "Endpoints")) return WithEvents<DescribeEndpoints>(gvr);
  if (is("", "ResourceQuota")) {
    // These entries need neither events nor related objects, so the lambda just reads the object
    // in the mapping's version and renders it.
    return [gvr](const Env& env, std::string_view ns, std::string_view name,
                 const DescriberSettings&) -> Result<std::string> {
      return DescribeResourceQuota(KUBE_TRY(env.reader->Get(gvr, ns, name)));
    };
  }
  if (is("", "LimitRange")) {
    return [gvr](const Env& env, std::string_view ns, std::string_view name,
                 const DescriberSettings&) -> Result<std::string> {
      return DescribeLimitRange(KUBE_TRY(env.reader->Get(gvr, ns, name)));
    };
  }
  if (is("", "PersistentVolume")) return WithEvents<DescribePersistentVolume>(gvr);
  if (is("", "ReplicationController")) return DescribeReplicationControllerAt;
  if (is("discovery.k8s.io", "EndpointSlice")) {
    // The resource is spelled out rather than taken from gvr, so slices are read as v1 even when
    // the mapping names another version.
    return WithEvents<DescribeEndpointSlice>({"discovery.k8s.io", "v1", "endpointslices"});
  }
  if (is("networking.k8s.io", "NetworkPolicy")) {
    return [gvr](const Env& env, std::string_view ns, std::string_view name,
                 const DescriberSettings&) -> Result<std::string> {
      return DescribeNetworkPolicy(KUBE_TRY(env.reader->Get(gvr, ns, name)));
    };
  }
  if (is("policy", "PodDisruptionBudget")) return WithEvents<DescribePodDisruptionBudget>(gvr);
  if (is("storage.k8s.io", "CSINode")) return WithEvents<DescribeCSINode>(gvr);
  if (is("networking.k8s.io", "Ingress")) return DescribeIngressAt;
  if (is("networking.k8s.io", "IngressClass")) return WithEvents<DescribeIngressClass>(gvr);
  if (is("storage.k8s.io", "StorageClass")) return WithEvents<DescribeStorageClass>(gvr);
  if (is("scheduling.k8s.io", "PriorityClass")) return WithEvents<DescribePriorityClass>(gvr);
  if (is("autoscaling", "HorizontalPodAutoscaler")) {
    // The v2 form carries every metric type; read it whichever version was asked for.
    return WithEvents<DescribeHPA>({"autoscaling", "v2", "horizontalpodautoscalers"});
  }
  // Both kinds share one renderer; the captured gvr is what tells which of the two resources is
  // read.
  if (is("rbac.authorization.k8s.io", "Role") || is("rbac.authorization.k8s.io", "ClusterRole")) {
    return [gvr](const Env& env, std::string_view ns, std::string_view name,
                 const DescriberSettings&) -> Result<std::string> {
      return DescribeRole(KUBE_TRY(env.reader->Get(gvr, ns, name)));
    };
  }
  if (is("rbac.authorization.k8s.io", "RoleBinding") ||
      is("rbac.authorization.k8s.io", "ClusterRoleBinding")) {
    return [gvr](const Env& env, std::string_view ns, std::string_view name,
                 const DescriberSettings&) -> Result<std::string> {
      return DescribeRoleBinding(KUBE_TRY(env.reader->Get(gvr, ns, name)));
    };
  }
  if (is("apps", "Deployment")) return DescribeDeploymentAt;
  if (is("apps", "ReplicaSet")) return DescribeReplicaSetAt;
  if (is("apps", "StatefulSet")) return ControllerWithPods<DescribeStatefulSetText>(gvr);
  if (is("apps", "DaemonSet")) return ControllerWithPods<DescribeDaemonSetText>(gvr);
  if (is("batch", "Job")) return WithEvents<DescribeJob>(gvr);
  if (is("batch", "CronJob")) return WithEvents<DescribeCronJob>(gvr);
  return std::nullopt;
}

}  // namespace

// An unknown kind is not an error, as both paths return a describer; failures surface later, from
// Describe. The mapping is needed only during this call because the functions keep copies of its
// resource. env is moved in just one of the two returns.
Result<std::unique_ptr<ResourceDescriber>> DescriberFor(const meta::RESTMapping& mapping, Env env) {
  if (auto fn = KnownDescriber(mapping))
    return std::make_unique<FuncDescriber>(std::move(env), std::move(*fn));
  return std::make_unique<FuncDescriber>(std::move(env), Generic(mapping.resource));
}

}  // namespace kube::describe
