/*
 * Resolves an object into log requests and runs them against the API server. LogsForObject calls
 * itself until it holds pods: a list is split into its items, and a workload is turned into a
 * label selector, for which GetFirstPod lists pods, sorts them with ByLogging and watches if the
 * list is empty. ForPod then settles the container and yields one LogRequest, which Stream can
 * send. Notes about choices go to `err`, while failures travel back as Result and end the whole
 * call.
 */
#include "kube/logs/logs_for_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "kube/api/labels.h"
#include "kube/util/json_member.h"
#include "kube/util/quote.h"

namespace kube::logs {
namespace {

using api::Object;

const Object* Field(const Object& obj, std::initializer_list<std::string_view> path) {
  return api::NestedField(obj, path);
}

// The Go type name kubectl's message shows for an object ("*v1.Deployment"): built-in kinds
// decode into their typed structs, anything else stays unstructured.
std::string GoTypeName(const Object& obj) {
  static const std::set<std::string> kBuiltinGroups = {"",
                                                       "apps",
                                                       "batch",
                                                       "extensions",
                                                       "autoscaling",
                                                       "networking.k8s.io",
                                                       "policy",
                                                       "storage.k8s.io",
                                                       "rbac.authorization.k8s.io",
                                                       "scheduling.k8s.io"};
  auto gvk = api::GetGVK(obj);
  if (!kBuiltinGroups.contains(gvk.group) || gvk.kind.empty()) return "*unstructured.Unstructured";
  return fmt::format("*{}.{}", gvk.version, gvk.kind);
}

// Reads a JSON object as labels. A missing or non-object value gives an empty map, and members
// that are not strings are dropped.
api::Labels StringMap(const Object* obj) {
  api::Labels out;
  if (obj == nullptr || !obj->is_object()) return out;
  for (const auto& [k, v] : obj->items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

// A LabelSelector field ({matchLabels, matchExpressions}) as a selector text.
Result<std::string> LabelSelectorText(const Object* sel) {
  if (sel == nullptr || sel->is_null()) return std::string();
  std::vector<api::Requirement> reqs;
  for (const auto& [k, v] : StringMap(Field(*sel, {"matchLabels"}))) {
    reqs.push_back({k, api::SelectorOperator::kEquals, {v}});
  }
  if (const Object* exprs = Field(*sel, {"matchExpressions"}); exprs && exprs->is_array()) {
    for (const auto& e : *exprs) {
      api::Requirement r;
      r.key = kube::StringMember(e, "key");
      std::string op = kube::StringMember(e, "operator");
      if (op == "In") {
        r.op = api::SelectorOperator::kIn;
      } else if (op == "NotIn") {
        r.op = api::SelectorOperator::kNotIn;
      } else if (op == "Exists") {
        r.op = api::SelectorOperator::kExists;
      } else if (op == "DoesNotExist") {
        r.op = api::SelectorOperator::kDoesNotExist;
      } else {
        // One unknown operator fails the whole selector; leaving the requirement out would select
        // more pods than the workload asks for.
        return Fail(Error::New(fmt::format(
            "invalid label selector: {} is not a valid label selector operator", Quote(op))));
      }
      if (const Object* values = e.contains("values") ? &e["values"] : nullptr;
          values && values->is_array()) {
        // The set sorts the values and removes duplicates: ["b", "a", "b"] becomes a, b.
        std::set<std::string> uniq;
        for (const auto& v : *values) {
          if (v.is_string()) uniq.insert(v.get<std::string>());
        }
        r.values.assign(uniq.begin(), uniq.end());
      }
      reqs.push_back(std::move(r));
    }
  }
  return api::LabelSelector(std::move(reqs)).String();
}

bool IsPodReady(const Object& pod) {
  const Object* conds = Field(pod, {"status", "conditions"});
  if (conds == nullptr || !conds->is_array()) return false;
  return std::any_of(conds->begin(), conds->end(), [](const Object& c) {
    return kube::StringMember(c, "type") == "Ready" && kube::StringMember(c, "status") == "True";
  });
}

// Zero when the text is missing or unreadable.
Clock::TimePoint TimeOf(const std::string& text) {
  if (text.empty()) return {};
  auto t = ParseRFC3339(text);
  return t ? *t : Clock::TimePoint{};
}

// The time at which the pod last became ready, taken from the first Ready condition that is True.
// Zero when there is none or its time cannot be read, which ByLogging ranks behind a known time.
Clock::TimePoint ReadyTime(const Object& pod) {
  const Object* conds = Field(pod, {"status", "conditions"});
  if (conds != nullptr && conds->is_array()) {
    for (const auto& c : *conds) {
      if (kube::StringMember(c, "type") == "Ready" && kube::StringMember(c, "status") == "True") {
        return TimeOf(kube::StringMember(c, "lastTransitionTime"));
      }
    }
  }
  return {};
}

// The highest count of one container, not the sum: counts of 2 and 5 give 5. Init containers have
// their own status list and are not looked at. Zero while no status is reported.
int64_t MaxRestarts(const Object& pod) {
  int64_t most = 0;
  if (const Object* st = Field(pod, {"status", "containerStatuses"}); st && st->is_array()) {
    for (const auto& s : *st) most = std::max<int64_t>(most, kube::IntMember(s, "restartCount", 0));
  }
  return most;
}

int PhaseOrdinal(const std::string& phase) {
  if (phase == "Unknown") return 1;
  if (phase == "Running") return 2;
  return 0;  // Pending, and every other phase
}

// True when t1 is zero (and t2 is not), or both are set and t1 is later.
bool AfterOrZero(Clock::TimePoint t1, Clock::TimePoint t2) {
  const Clock::TimePoint zero{};
  // Two zero times give true as well, but ByLogging calls this only with times that differ.
  if (t1 == zero || t2 == zero) return t1 == zero;
  return t1 > t2;
}

// The container names of one pod, split by kind because All marks the init and ephemeral ones
// while Has accepts any of them.
struct ContainerNames {
  std::vector<std::string> regular, init, ephemeral;
  bool Has(const std::string& name) const {
    for (const auto* list : {&regular, &init, &ephemeral}) {
      if (std::find(list->begin(), list->end(), name) != list->end()) return true;
    }
    return false;
  }
  // "app, sidecar, debugger (ephem), setup (init)".
  std::string All() const {
    std::vector<std::string> all = regular;
    for (const auto& n : ephemeral) all.push_back(n + " (ephem)");
    for (const auto& n : init) all.push_back(n + " (init)");
    return fmt::format("{}", fmt::join(all, ", "));
  }
};

// The names keep the order of the spec, which matters because ForPod defaults to the first regular
// one. A list absent from the spec leaves its vector empty.
ContainerNames NamesOf(const Object& pod) {
  ContainerNames names;
  auto collect = [&](std::string_view field, std::vector<std::string>& into) {
    if (const Object* list = Field(pod, {"spec", field}); list && list->is_array()) {
      for (const auto& c : *list) into.push_back(kube::StringMember(c, "name"));
    }
  };
  collect("containers", names.regular);
  collect("initContainers", names.init);
  collect("ephemeralContainers", names.ephemeral);
  return names;
}

// Picks the container in three steps: the name in the options, then the default-container
// annotation, then the first regular container. The result is checked against the pod's names, so
// a mistyped option fails here before a request is sent.
Result<LogRequest> ForPod(const Object& pod, const PodLogOptions& options, std::ostream& err) {
  const std::string name = api::GetName(pod);
  LogRequest req{api::GetNamespace(pod), name, options};
  const ContainerNames names = NamesOf(pod);
  // A reference into the request's own copy of the options: the choice made below ends up in `req`
  // and the caller's options stay as they were. LogsForObject passes those same options on for the
  // next pod.
  std::string& container = req.options.container;
  if (container.empty()) {
    auto annotations = api::GetAnnotations(pod);
    if (auto it = annotations.find(std::string(kDefaultContainerAnnotation));
        it != annotations.end() && !it->second.empty()) {
      if (names.Has(it->second)) {
        container = it->second;
      } else {
        // An annotation naming an absent container is only worth a note; `container` stays empty
        // and the next step picks the first one.
        err << fmt::format("Default container name {} not found in pod {}\n", Quote(it->second),
                           name);
      }
    }
  }
  if (container.empty() && !names.regular.empty()) {
    container = names.regular.front();
    if (names.regular.size() > 1 || !names.init.empty() || !names.ephemeral.empty()) {
      err << fmt::format("Defaulted container {} out of: {}\n", Quote(container), names.All());
    }
  }
  if (!names.Has(container)) {
    return Fail(Error::New(fmt::format("container {} is not valid for pod {}", container, name)));
  }
  return req;
}

// The first pod a watch reports added or changed; nullopt when the watch ended without one.
// `resource_version` follows the events so that the next watch resumes after them.
std::optional<Object> FirstPodEvent(const std::string& body, std::string& resource_version) {
  std::string_view rest = body;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // The third argument turns parse exceptions off, so a line that is not JSON comes back as
    // discarded and is skipped.
    auto event = Object::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) continue;
    const std::string type = kube::StringMember(event, "type");
    const Object& obj = event.contains("object") ? event["object"] : Object();
    if (type == "ADDED" || type == "MODIFIED") return obj;
    // Neither event offers a pod to read from, but both move the version forward, so the next
    // watch does not receive them again.
    if (type == "BOOKMARK" || type == "DELETED") {
      std::string rv = api::GetResourceVersion(obj);
      if (!rv.empty()) resource_version = rv;
    }
  }
  return std::nullopt;
}

}  // namespace

rest::Request LogRequest::ToRequest(const rest::RESTClient& client) const {
  auto req = client.Get()
                 .GroupVersion({"", "v1"})
                 .Namespace(ns)
                 .Resource("pods")
                 .Name(pod)
                 .SubResource("log");
  for (const auto& [k, v] : options.Query()) req.Param(k, v);
  return req;
}

Result<std::string> Stream(const rest::RESTClient& client, const LogRequest& request) {
  auto response = KUBE_TRY(request.ToRequest(client).Do());
  return std::move(response.body);
}

// Replication controllers and services hold a plain label map in spec.selector, the other
// workloads a LabelSelector with expressions, hence the two conversions. The group is checked with
// the kind, so a Service from another API group ends in the "not implemented" error.
Result<std::string> SelectorForObject(const Object& object) {
  const auto gvk = api::GetGVK(object);
  const std::string& kind = gvk.kind;
  if (kind == "ReplicationController" && gvk.group.empty()) {
    return api::SelectorFromSet(StringMap(Field(object, {"spec", "selector"}))).String();
  }
  if (kind == "Service" && gvk.group.empty()) {
    auto selector = StringMap(Field(object, {"spec", "selector"}));
    if (selector.empty()) {
      return Fail(Error::New(fmt::format(
          "invalid service '{}': Service is defined without a selector", api::GetName(object))));
    }
    return api::SelectorFromSet(selector).String();
  }
  const bool workload = ((gvk.group == "apps" || gvk.group == "extensions") &&
                         (kind == "Deployment" || kind == "ReplicaSet" || kind == "DaemonSet" ||
                          kind == "StatefulSet")) ||
                        (gvk.group == "batch" && kind == "Job");
  if (workload) return LabelSelectorText(Field(object, {"spec", "selector"}));
  return Fail(Error::New(fmt::format("selector for {} not implemented", GoTypeName(object))));
}

bool ByLogging(const Object& a, const Object& b) {
  const std::string node_a = api::NestedString(a, {"spec", "nodeName"});
  const std::string node_b = api::NestedString(b, {"spec", "nodeName"});
  // Decides only when exactly one pod has a node; two pods on different nodes go on to the next
  // test.
  if (node_a != node_b && (node_a.empty() || node_b.empty())) return !node_a.empty();
  const std::string phase_a = api::NestedString(a, {"status", "phase"});
  const std::string phase_b = api::NestedString(b, {"status", "phase"});
  if (phase_a != phase_b) return PhaseOrdinal(phase_a) > PhaseOrdinal(phase_b);
  const bool ready_a = IsPodReady(a), ready_b = IsPodReady(b);
  if (ready_a != ready_b) return ready_a;
  if (ready_a && ready_b) {
    auto t1 = ReadyTime(a), t2 = ReadyTime(b);
    // The arguments are swapped to put the earlier time first: ready since 10:00 goes before ready
    // since 11:00, and an unknown time goes last.
    if (t1 != t2) return AfterOrZero(t2, t1);
  }
  if (MaxRestarts(a) != MaxRestarts(b)) return MaxRestarts(a) > MaxRestarts(b);
  auto c1 = TimeOf(api::GetCreationTimestamp(a)), c2 = TimeOf(api::GetCreationTimestamp(b));
  if (c1 != c2) return AfterOrZero(c2, c1);
  // A comparator must give false for equals; tied pods then keep their list order under
  // stable_sort.
  return false;
}

Result<FirstPod> GetFirstPod(cmdutil::Factory& factory, const std::string& ns,
                             const std::string& selector, Duration timeout) {
  auto client = KUBE_TRY(factory.RESTClient());
  auto pods = [&] {
    auto req = client->Get().GroupVersion({"", "v1"}).Namespace(ns).Resource("pods");
    if (!selector.empty()) req.Param("labelSelector", selector);
    return req;
  };
  auto list = KUBE_TRY(pods().DoJSON());
  std::vector<Object> items = api::ListItems(list);
  if (!items.empty()) {
    std::stable_sort(items.begin(), items.end(), ByLogging);
    // Moving the first element out leaves the vector's size alone, so the count is still right.
    return FirstPod{std::move(items.front()), items.size()};
  }

  // Nothing yet: watch for a pod to be added. Through the tunnel a watch answers only when it
  // ends, so each watch is asked to end at the deadline; a watch that the server ends sooner
  // is followed by another one from where it stopped.
  const auto& clock = factory.Clock();
  // Fixed once, so repeated watches and the pauses between them share one time-out.
  const auto deadline = clock->Now() + timeout.ToChrono();
  // Watching from the list's version closes the gap: a pod created between the list and the first
  // watch is still reported.
  std::string resource_version = api::GetResourceVersion(list);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock->Now());
    // A zero time-out thus means one list and no watch.
    if (left.count() <= 0) break;
    // Rounded up to whole seconds: 2.2 s left asks for 3, and 0.3 s asks for 1 rather than 0.
    const int64_t seconds = (left.count() + Duration::kSecond - 1) / Duration::kSecond;
    auto req = pods();
    req.Param("resourceVersion", resource_version)
        .Param("timeoutSeconds", std::to_string(seconds))
        .Param("watch", "true");
    auto reply = KUBE_TRY(req.Do());
    if (auto pod = FirstPodEvent(reply.body, resource_version)) return FirstPod{*pod, 1};
    // Ended early without a pod: pause a little before asking again.
    left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock->Now());
    // Capped by the time left: with 0.3 s to go it sleeps 0.3 s, not a full second.
    if (left.count() > 0)
      clock->Sleep(std::min<std::chrono::nanoseconds>(left, std::chrono::seconds(1)));
  }
  return Fail(Error::New("timed out waiting for the condition"));
}

Result<std::vector<LogRequest>> LogsForObject(cmdutil::Factory& factory, const Object& object,
                                              const PodLogOptions& options, Duration timeout,
                                              std::ostream& err) {
  std::vector<LogRequest> out;
  if (api::IsList(object)) {
    for (const auto& item : api::ListItems(object)) {
      // The first item that fails ends the call and drops the requests gathered so far. Each
      // workload gets the full time-out, so three of them at 20 s can wait about a minute.
      auto more = KUBE_TRY(LogsForObject(factory, item, options, timeout, err));
      for (auto& r : more) out.push_back(std::move(r));
    }
    return out;
  }
  const auto gvk = api::GetGVK(object);
  if (gvk.kind == "Pod" && gvk.group.empty()) {
    out.push_back(KUBE_TRY(ForPod(object, options, err)));
    return out;
  }
  auto selector = SelectorForObject(object);
  if (!selector) {
    return Fail(Error::New(fmt::format("cannot get the logs from {}: {}", GoTypeName(object),
                                       selector.error().Message())));
  }
  auto first = KUBE_TRY(GetFirstPod(factory, api::GetNamespace(object), *selector, timeout));
  if (first.matched > 1) {
    err << fmt::format("Found {} pods, using pod/{}\n", first.matched, api::GetName(first.pod));
  }
  // The chosen pod takes the Pod branch above, which needs its kind to be "Pod" with an empty
  // group.
  return LogsForObject(factory, first.pod, options, timeout, err);
}

}  // namespace kube::logs
