/*
 * Turns Kubernetes workload objects, held as parsed JSON, into the text reports that kubectl
 * describe prints. Each Describe function fills its own TabbedText with tab-separated title and
 * value lines, hands the pod template and the events to shared helpers, and returns the laid-out
 * string. CountPods and SplitReplicaSets work out the pod counts and replica set lists that some
 * of these functions take as arguments, so they have to run first. Nothing is kept between calls,
 * and the order of the writes is the order of the report.
 */
#include "kube/describe/workloads.h"

#include <fmt/format.h>

#include <algorithm>

#include "kube/describe/pod.h"
#include "kube/printers/format.h"
#include "kube/util/json_member.h"

namespace kube::describe {
namespace {

// Semantic equality of two pod templates: empty and missing fields are the same.
json Normalize(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [k, item] : v.items()) {
      // Children are normalized before the emptiness test, so emptiness travels upward:
      // {"a":{"b":null}} loses b, then a, and ends as {}. Zeros, false and empty strings stay, so
      // a field written out as 0 still differs from one left out.
      json n = Normalize(item);
      if (n.is_null() || (n.is_object() && n.empty()) || (n.is_array() && n.empty())) continue;
      out[k] = std::move(n);
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    // Array elements are kept even when they are empty, because dropping one would shift the
    // others and could make lists of different length compare equal.
    for (const auto& item : v) out.push_back(Normalize(item));
    return out;
  }
  return v;
}

// Compares two pod templates without the pod-template-hash label. The deployment controller adds
// that label to the template of each replica set but not to the deployment's own, so a direct
// comparison would find no match. The arguments are copies because the label is erased from them.
bool EqualIgnoreHash(json a, json b) {
  for (json* t : {&a, &b}) {
    // The non-const [] inserts a missing key as null; this touches only the local copies, and
    // Normalize drops those nulls again. The is_object tests run from the outside in, since []
    // with a string key throws on an array or a string.
    if (t->is_object() && (*t)["metadata"].is_object() && (*t)["metadata"]["labels"].is_object()) {
      (*t)["metadata"]["labels"].erase("pod-template-hash");
    }
  }
  return Normalize(a) == Normalize(b);
}

// Joins the sets into one line, such as "web-1 (2/3 replicas created), web-2 (0/1 replicas
// created)". The first number comes from status and the second from spec, where 1 is the fallback
// because the API defaults replicas to 1.
std::string ReplicaSetsText(const std::vector<json>& rss) {
  std::string out;
  for (const auto& rs : rss) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({}/{} replicas created)", Str(rs, {"metadata", "name"}),
                       Int(rs, {"status", "replicas"}), Int(rs, {"spec", "replicas"}, 1));
  }
  return out.empty() ? "<none>" : out;
}

void WriteConditions(const json& conditions, PrefixWriter& w) {
  if (conditions.empty()) return;
  // TabbedText indents only the start of the text it is given, so the second heading line carries
  // its two spaces inside the literal.
  w.Write(kLevel0, "Conditions:\n  Type\tStatus\tReason\n");
  w.Write(kLevel1, "----\t------\t------\n");
  for (const auto& c : conditions) {
    w.Write(kLevel1,
            fmt::format("{} \t{}\t{}\n", Str(c, {"type"}), Str(c, {"status"}), Str(c, {"reason"})));
  }
}

// Shared by the descriptions that receive a PodCounts; DescribeJob builds its own line from the
// counts in the job's status.
std::string PodsStatus(const PodCounts& p) {
  return fmt::format("{} Running / {} Waiting / {} Succeeded / {} Failed", p.running, p.waiting,
                     p.succeeded, p.failed);
}

std::string OptionalSelector(const json& obj, Path path) {
  const json* s = At(obj, path);
  // An absent or null selector is told apart from one that is present but selects everything: the
  // first reads <unset>, the second takes the `none` text passed to FormatLabelSelector.
  if (s == nullptr || s->is_null()) return "<unset>";
  return FormatLabelSelector(*s, "");
}

// Write adds no newline, so the title, the names and the separators gather on one line until
// WriteLine ends it.
void ActiveJobs(PrefixWriter& w, const json& jobs) {
  w.Write(kLevel0, "Active Jobs:\t");
  if (!jobs.is_array() || jobs.empty()) {
    w.WriteLine("<none>");
    return;
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (i != 0) w.Write(kLevel0, ", ");
    w.Write(kLevel0, Str(jobs[i], {"name"}));
  }
  w.WriteLine("");
}

// Shortens a comma-separated index list without cutting a number in half: the scan starts at
// soft_limit and runs on to the next comma. With a limit of 3, "1,3,5,7" has a comma at position 3
// and becomes "1,3,...".
std::string CapIndexes(const std::string& indexes, size_t soft_limit) {
  if (indexes.empty()) return "<none>";
  size_t ix = soft_limit;
  while (ix < indexes.size() && indexes[ix] != ',') ++ix;
  // No comma at or after the limit means only the last entry crosses it, so the whole list is
  // returned: "1,3,57" with a limit of 4 stays as it is. This also covers lists shorter than the
  // limit.
  if (ix >= indexes.size()) return indexes;
  return indexes.substr(0, ix + 1) + "...";
}

}  // namespace

// Tallies pods by phase, counting just those whose controller reference carries owner_uid.
// Matching by uid rather than by name keeps out pods of an earlier object that had the same name.
PodCounts CountPods(const std::vector<json>& pods, std::string_view owner_uid) {
  PodCounts counts;
  for (const auto& pod : pods) {
    bool controlled = false;
    for (const auto& ref : Arr(pod, {"metadata", "ownerReferences"})) {
      // The first reference marked as controller decides, and the loop stops there. Owners without
      // that mark are passed over, even if their uid matches.
      if (Bool(ref, {"controller"})) {
        controlled = Str(ref, {"uid"}) == owner_uid;
        break;
      }
    }
    if (!controlled) continue;
    std::string phase = Str(pod, {"status", "phase"});
    // Pending is reported as waiting. A pod in another phase, such as Unknown, adds to no counter,
    // so the four numbers can sum to less than the pods controlled.
    if (phase == "Running") ++counts.running;
    if (phase == "Pending") ++counts.waiting;
    if (phase == "Succeeded") ++counts.succeeded;
    if (phase == "Failed") ++counts.failed;
  }
  return counts;
}

// Appends to both output vectors without clearing them, so callers should pass them empty. `owned`
// is a copy because it gets sorted, and new_rss gains at most one entry.
void SplitReplicaSets(const json& deployment, std::vector<json> owned, std::vector<json>& old_rss,
                      std::vector<json>& new_rss) {
  // Oldest first, with the name breaking ties so that the result does not depend on the order of
  // the input. A missing or unparsable creation time counts as the epoch and so sorts ahead of
  // real ones.
  std::stable_sort(owned.begin(), owned.end(), [](const json& a, const json& b) {
    auto ta =
        printers::ParseTimestamp(Str(a, {"metadata", "creationTimestamp"})).value_or(TimePoint{});
    auto tb =
        printers::ParseTimestamp(Str(b, {"metadata", "creationTimestamp"})).value_or(TimePoint{});
    if (ta == tb) return Str(a, {"metadata", "name"}) < Str(b, {"metadata", "name"});
    return ta < tb;
  });
  const json& tmpl = Obj(deployment, {"spec", "template"});
  std::string new_uid;
  for (const auto& rs : owned) {
    // Stopping at the first match makes the oldest replica set with the current template the new
    // one. When none matches, for instance before the controller has created it, new_rss gains
    // nothing and every set goes to old_rss.
    if (EqualIgnoreHash(Obj(rs, {"spec", "template"}), tmpl)) {
      new_rss.push_back(rs);
      new_uid = Str(rs, {"metadata", "uid"});
      break;
    }
  }
  for (const auto& rs : owned) {
    // Sets are recognized by uid here, not by template, so a younger duplicate that also matches
    // the template is still listed as old.
    if (!new_uid.empty() && Str(rs, {"metadata", "uid"}) == new_uid) continue;
    old_rss.push_back(rs);
  }
}

// Expects the replica sets already divided, as SplitReplicaSets does it, and reads the rest from
// the deployment itself.
std::string DescribeDeployment(const json& d, const std::vector<json>& old_rss,
                               const std::vector<json>& new_rss, const EventList& events,
                               TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(d, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(d, {"metadata", "namespace"})));
  w.Write(kLevel0,
          fmt::format("CreationTimestamp:\t{}\n",
                      FormatRFC1123Z(kube::Member(Obj(d, {"metadata"}), "creationTimestamp"))));
  PrintLabelsMultiline(w, "Labels", StrMap(d, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(d, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(d, {"spec", "selector"}), "")));
  // Only the desired number comes from spec, with the API default of 1 as fallback; the other four
  // are what the controller last reported in status, so they can lag behind a recent change.
  w.Write(
      kLevel0,
      fmt::format("Replicas:\t{} desired | {} updated | {} total | {} available | {} unavailable\n",
                  Int(d, {"spec", "replicas"}, 1), Int(d, {"status", "updatedReplicas"}),
                  Int(d, {"status", "replicas"}), Int(d, {"status", "availableReplicas"}),
                  Int(d, {"status", "unavailableReplicas"})));
  w.Write(kLevel0, fmt::format("StrategyType:\t{}\n", Str(d, {"spec", "strategy", "type"})));
  w.Write(kLevel0, fmt::format("MinReadySeconds:\t{}\n", Int(d, {"spec", "minReadySeconds"})));
  if (Has(d, {"spec", "strategy", "rollingUpdate"})) {
    const json& ru = Obj(d, {"spec", "strategy", "rollingUpdate"});
    // The contains test has to come first: `ru` is const, and [] on a const object with a missing
    // key is undefined behavior instead of an insertion.
    auto text = [&](const char* key) { return ru.contains(key) ? IntOrString(ru[key]) : "<nil>"; };
    w.Write(kLevel0, fmt::format("RollingUpdateStrategy:\t{} max unavailable, {} max surge\n",
                                 text("maxUnavailable"), text("maxSurge")));
  }
  DescribePodTemplate(Obj(d, {"spec", "template"}), w);
  WriteConditions(Arr(d, {"status", "conditions"}), w);
  if (!old_rss.empty() || !new_rss.empty()) {
    w.Write(kLevel0, fmt::format("OldReplicaSets:\t{}\n", ReplicaSetsText(old_rss)));
    w.Write(kLevel0, fmt::format("NewReplicaSet:\t{}\n", ReplicaSetsText(new_rss)));
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Takes the outcome of the pod lookup in two parts: the counts, and an error text that replaces
// them when it is not empty.
std::string DescribeReplicaSet(const json& rs, const EventList& events, const PodCounts& pods,
                               const std::string& pods_error, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(rs, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(rs, {"metadata", "namespace"})));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(rs, {"spec", "selector"}))));
  PrintLabelsMultiline(w, "Labels", StrMap(rs, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(rs, {"metadata", "annotations"}));
  // ControllerOf gives an empty string for a replica set that no controller owns, and the line is
  // then left out.
  if (auto owner = ControllerOf(rs); !owner.empty())
    w.Write(kLevel0, fmt::format("Controlled By:\t{}\n", owner));
  w.Write(kLevel0, fmt::format("Replicas:\t{} current / {} desired\n",
                               Int(rs, {"status", "replicas"}), Int(rs, {"spec", "replicas"}, 1)));
  w.Write(kLevel0, "Pods Status:\t");
  // A failed lookup is spelled out because zero counts would read as a set that has no pods. The
  // title is already written, so both branches only finish its line.
  if (!pods_error.empty()) {
    w.Write(kLevel0, fmt::format("error in fetching pods: {}\n", pods_error));
  } else {
    w.Write(kLevel0, PodsStatus(pods) + "\n");
  }
  DescribePodTemplate(Obj(rs, {"spec", "template"}), w);
  WriteConditions(Arr(rs, {"status", "conditions"}), w);
  DescribeEvents(events, w, now);
  return w.String();
}

// Has no error parameter, unlike DescribeReplicaSet, so the counts are printed just as they are
// given.
std::string DescribeReplicationController(const json& rc, const EventList& events,
                                          const PodCounts& pods, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(rc, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(rc, {"metadata", "namespace"})));
  // The selector is a plain label map here, not a label selector.
  w.Write(kLevel0, fmt::format("Selector:\t{}\n",
                               StringOrNone(FormatLabelSet(StrMap(rc, {"spec", "selector"})))));
  PrintLabelsMultiline(w, "Labels", StrMap(rc, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(rc, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("Replicas:\t{} current / {} desired\n",
                               Int(rc, {"status", "replicas"}), Int(rc, {"spec", "replicas"}, 1)));
  w.Write(kLevel0, fmt::format("Pods Status:\t{}\n", PodsStatus(pods)));
  DescribePodTemplate(Obj(rc, {"spec", "template"}), w);
  WriteConditions(Arr(rc, {"status", "conditions"}), w);
  DescribeEvents(events, w, now);
  return w.String();
}

// Beyond the common fields this reports the rolling update partition and one block for each volume
// claim template.
std::string DescribeStatefulSet(const json& sts, const EventList& events, const PodCounts& pods,
                                TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(sts, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(sts, {"metadata", "namespace"})));
  w.Write(kLevel0,
          fmt::format("CreationTimestamp:\t{}\n",
                      FormatRFC1123Z(kube::Member(Obj(sts, {"metadata"}), "creationTimestamp"))));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(sts, {"spec", "selector"}), "")));
  PrintLabelsMultiline(w, "Labels", StrMap(sts, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(sts, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("Replicas:\t{} desired | {} total\n", Int(sts, {"spec", "replicas"}, 1),
                      Int(sts, {"status", "replicas"})));
  w.Write(kLevel0,
          fmt::format("Update Strategy:\t{}\n", Str(sts, {"spec", "updateStrategy", "type"})));
  if (Has(sts, {"spec", "updateStrategy", "rollingUpdate"})) {
    const json& ru = Obj(sts, {"spec", "updateStrategy", "rollingUpdate"});
    // maxUnavailable is nested under partition, so it is printed only when a partition is set as
    // well.
    if (Has(ru, {"partition"})) {
      w.Write(kLevel1, fmt::format("Partition:\t{}\n", Int(ru, {"partition"})));
      if (Has(ru, {"maxUnavailable"})) {
        w.Write(kLevel1, fmt::format("MaxUnavailable:\t{}\n", IntOrString(ru["maxUnavailable"])));
      }
    }
  }
  w.Write(kLevel0, fmt::format("Pods Status:\t{}\n", PodsStatus(pods)));
  DescribePodTemplate(Obj(sts, {"spec", "template"}), w);
  const json& claims = Arr(sts, {"spec", "volumeClaimTemplates"});
  if (claims.empty()) {
    w.Write(kLevel0, "Volume Claims:\t<none>\n");
  } else {
    w.Write(kLevel0, "Volume Claims:\n");
    for (const auto& pvc : claims) {
      w.Write(kLevel1, fmt::format("Name:\t{}\n", Str(pvc, {"metadata", "name"})));
      w.Write(kLevel1, fmt::format("StorageClass:\t{}\n", PVCStorageClass(pvc)));
      // The label printer takes its indentation as text instead of a level, so two spaces line it
      // up with the level 1 lines around it. Annotations use the same printer here, which means
      // the special handling in PrintAnnotationsMultiline does not apply to them.
      PrintLabelsMultiline(w, "Labels", StrMap(pvc, {"metadata", "labels"}), "  ");
      PrintLabelsMultiline(w, "Annotations", StrMap(pvc, {"metadata", "annotations"}), "  ");
      std::string capacity = "<default>";
      // The request is parsed and printed back in the form Quantity gives it; text that does not
      // parse is shown as written. <default> remains only when the template has no storage
      // request.
      if (const json* s = At(pvc, {"spec", "resources", "requests", "storage"})) {
        auto q = Quantity::Parse(IntOrString(*s));
        capacity = q ? q->String() : IntOrString(*s);
      }
      w.Write(kLevel1, fmt::format("Capacity:\t{}\n", capacity));
      w.Write(kLevel1,
              fmt::format("Access Modes:\t{}\n", GoSlice(StrList(pvc, {"spec", "accessModes"}))));
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// The node selector comes from the pod template, since that is where a daemon set states which
// nodes it covers.
std::string DescribeDaemonSet(const json& ds, const EventList& events, const PodCounts& pods,
                              TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(ds, {"metadata", "name"})));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(ds, {"spec", "selector"}), "")));
  w.Write(kLevel0, fmt::format("Node-Selector:\t{}\n",
                               StringOrNone(FormatLabelSet(
                                   StrMap(ds, {"spec", "template", "spec", "nodeSelector"})))));
  PrintLabelsMultiline(w, "Labels", StrMap(ds, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(ds, {"metadata", "annotations"}));
  // These count lines have a space after the colon, not a tab, so their long titles form no cell
  // that would push the value column to the right.
  w.Write(kLevel0, fmt::format("Desired Number of Nodes Scheduled: {}\n",
                               Int(ds, {"status", "desiredNumberScheduled"})));
  w.Write(kLevel0, fmt::format("Current Number of Nodes Scheduled: {}\n",
                               Int(ds, {"status", "currentNumberScheduled"})));
  w.Write(kLevel0, fmt::format("Number of Nodes Scheduled with Up-to-date Pods: {}\n",
                               Int(ds, {"status", "updatedNumberScheduled"})));
  w.Write(kLevel0, fmt::format("Number of Nodes Scheduled with Available Pods: {}\n",
                               Int(ds, {"status", "numberAvailable"})));
  w.Write(kLevel0, fmt::format("Number of Nodes Misscheduled: {}\n",
                               Int(ds, {"status", "numberMisscheduled"})));
  w.Write(kLevel0, fmt::format("Pods Status:\t{}\n", PodsStatus(pods)));
  DescribePodTemplate(Obj(ds, {"spec", "template"}), w);
  DescribeEvents(events, w, now);
  return w.String();
}

// Most optional fields are left out when absent, so a line that is missing means the field was not
// set. Pod numbers come from the job's status, which is why no PodCounts is passed.
std::string DescribeJob(const json& job, const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(job, {"spec"});
  const json& status = Obj(job, {"status"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(job, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(job, {"metadata", "namespace"})));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(spec, {"selector"}), "")));
  PrintLabelsMultiline(w, "Labels", StrMap(job, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(job, {"metadata", "annotations"}));
  if (auto owner = ControllerOf(job); !owner.empty())
    w.Write(kLevel0, fmt::format("Controlled By:\t{}\n", owner));
  if (Has(spec, {"parallelism"}))
    w.Write(kLevel0, fmt::format("Parallelism:\t{}\n", Int(spec, {"parallelism"})));
  // Unlike its neighbors, completions is reported even when absent, because a job without it
  // behaves differently: success of any one pod then marks the job as successful.
  if (Has(spec, {"completions"})) {
    w.Write(kLevel0, fmt::format("Completions:\t{}\n", Int(spec, {"completions"})));
  } else {
    w.Write(kLevel0, "Completions:\t<unset>\n");
  }
  if (Has(spec, {"completionMode"}))
    w.Write(kLevel0, fmt::format("Completion Mode:\t{}\n", Str(spec, {"completionMode"})));
  if (Has(spec, {"suspend"}))
    w.Write(kLevel0, fmt::format("Suspend:\t{}\n", Bool(spec, {"suspend"}) ? "true" : "false"));
  if (Has(spec, {"backoffLimit"}))
    w.Write(kLevel0, fmt::format("Backoff Limit:\t{}\n", Int(spec, {"backoffLimit"})));
  if (Has(spec, {"ttlSecondsAfterFinished"})) {
    w.Write(kLevel0, fmt::format("TTL Seconds After Finished:\t{}\n",
                                 Int(spec, {"ttlSecondsAfterFinished"})));
  }
  if (Has(status, {"startTime"}))
    w.Write(kLevel0, fmt::format("Start Time:\t{}\n", FormatRFC1123Z(status["startTime"])));
  if (Has(status, {"completionTime"})) {
    w.Write(kLevel0, fmt::format("Completed At:\t{}\n", FormatRFC1123Z(status["completionTime"])));
  }
  // Needs both times, and both must parse, so a running job shows no duration. A start of 10:00:00
  // and a completion of 10:05:30 hand 330 seconds to HumanDuration.
  if (Has(status, {"startTime"}) && Has(status, {"completionTime"})) {
    auto start = printers::ParseTimestamp(Str(status, {"startTime"}));
    auto end = printers::ParseTimestamp(Str(status, {"completionTime"}));
    if (start && end)
      w.Write(kLevel0, fmt::format("Duration:\t{}\n", printers::HumanDuration(*end - *start)));
  }
  if (Has(spec, {"activeDeadlineSeconds"})) {
    w.Write(kLevel0,
            fmt::format("Active Deadline Seconds:\t{}s\n", Int(spec, {"activeDeadlineSeconds"})));
  }
  // Where status has no ready count, the shorter form is used so that an unknown number is not
  // shown as "0 Ready".
  if (!Has(status, {"ready"})) {
    w.Write(kLevel0, fmt::format("Pods Statuses:\t{} Active / {} Succeeded / {} Failed\n",
                                 Int(status, {"active"}), Int(status, {"succeeded"}),
                                 Int(status, {"failed"})));
  } else {
    w.Write(kLevel0,
            fmt::format("Pods Statuses:\t{} Active ({} Ready) / {} Succeeded / {} Failed\n",
                        Int(status, {"active"}), Int(status, {"ready"}), Int(status, {"succeeded"}),
                        Int(status, {"failed"})));
  }
  // Completed indexes exist only in Indexed mode. The list can grow long, so it is cut at the
  // first comma from position 50 onward.
  if (Str(spec, {"completionMode"}) == "Indexed") {
    w.Write(kLevel0, fmt::format("Completed Indexes:\t{}\n",
                                 CapIndexes(Str(status, {"completedIndexes"}), 50)));
  }
  DescribePodTemplate(Obj(spec, {"template"}), w);
  DescribeEvents(events, w, now);
  return w.String();
}

// Reports the schedule first, then the job template that each run is created from, and last the
// state of recent runs.
std::string DescribeCronJob(const json& cj, const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(cj, {"spec"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(cj, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(cj, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(cj, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(cj, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("Schedule:\t{}\n", Str(spec, {"schedule"})));
  w.Write(kLevel0, fmt::format("Concurrency Policy:\t{}\n", Str(spec, {"concurrencyPolicy"})));
  w.Write(kLevel0,
          fmt::format("Suspend:\t{}\n",
                      Has(spec, {"suspend"}) ? PrintBool(Bool(spec, {"suspend"})) : "<unset>"));
  // The suffix is added only to a value that is set: 200 with "s" gives "200s", while an absent
  // field gives a bare "<unset>". The explicit std::string gives both branches the same type.
  auto optional_int = [&](const char* key, const char* suffix) {
    return Has(spec, {key}) ? fmt::format("{}{}", Int(spec, {key}), suffix)
                            : std::string("<unset>");
  };
  w.Write(kLevel0, fmt::format("Successful Job History Limit:\t{}\n",
                               optional_int("successfulJobsHistoryLimit", "")));
  w.Write(kLevel0, fmt::format("Failed Job History Limit:\t{}\n",
                               optional_int("failedJobsHistoryLimit", "")));
  w.Write(kLevel0, fmt::format("Starting Deadline Seconds:\t{}\n",
                               optional_int("startingDeadlineSeconds", "s")));
  // From here to the pod template the values describe the jobs to be created, so they are read
  // from the nested job spec and not from the cron job's own spec.
  const json& job_spec = Obj(spec, {"jobTemplate", "spec"});
  w.Write(kLevel0, fmt::format("Selector:\t{}\n", OptionalSelector(job_spec, {"selector"})));
  auto job_int = [&](const char* key) {
    return Has(job_spec, {key}) ? std::to_string(Int(job_spec, {key})) : std::string("<unset>");
  };
  w.Write(kLevel0, fmt::format("Parallelism:\t{}\n", job_int("parallelism")));
  w.Write(kLevel0, fmt::format("Completions:\t{}\n", job_int("completions")));
  if (Has(job_spec, {"activeDeadlineSeconds"})) {
    w.Write(kLevel0, fmt::format("Active Deadline Seconds:\t{}s\n",
                                 Int(job_spec, {"activeDeadlineSeconds"})));
  }
  DescribePodTemplate(Obj(job_spec, {"template"}), w);
  // A cron job that has not yet been scheduled has no such time. The Has test also guards the
  // chained [] on the const object, which must not meet a missing key.
  if (Has(cj, {"status", "lastScheduleTime"})) {
    w.Write(kLevel0, fmt::format("Last Schedule Time:\t{}\n",
                                 FormatRFC1123Z(cj["status"]["lastScheduleTime"])));
  } else {
    w.Write(kLevel0, "Last Schedule Time:\t<unset>\n");
  }
  ActiveJobs(w, Arr(cj, {"status", "active"}));
  DescribeEvents(events, w, now);
  return w.String();
}

}  // namespace kube::describe
