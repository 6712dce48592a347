/*
 * Renders ingresses, autoscalers, persistent volumes, storage classes, CSI nodes, priority
 * classes, ingress classes, roles and role bindings as text. The functions work on JSON already
 * read by the caller; events and the text of ingress backends are handed in too. Each one fills a
 * TabbedText from top to bottom, with tabs separating the columns, so the order of the writes is
 * the order of the output. Most finish with the events section; roles and role bindings take no
 * events. Role rules are first split into single permissions and then merged again before
 * printing.
 */
#include "kube/describe/network_storage.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "kube/describe/pod.h"
#include "kube/util/json_member.h"
#include "kube/util/quote.h"

namespace kube::describe {
namespace {

// A missing or null quantity prints as "0". Text that parses is printed in the Quantity's own
// form, and text that doesn't is shown unchanged.
std::string QuantityText(const json* v) {
  if (v == nullptr || v->is_null()) return "0";
  std::string text = IntOrString(*v);
  if (auto q = Quantity::Parse(text)) return q->String();
  return text;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    // The separator depends on the output so far, not on the position, so empty strings at the
    // front add none: "", "a", "b" gives "a,b".
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

// `backend` turns a backend's JSON into text, which keeps lookups of the service behind it out of
// this function.
std::string DescribeIngress(const json& ing, const BackendResolver& backend,
                            const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(ing, {"spec"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(ing, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(ing, {"metadata", "labels"}));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(ing, {"metadata", "namespace"})));
  // The set drops duplicate addresses and sorts them, so the line does not depend on the order in
  // the status.
  std::set<std::string> addresses;
  for (const auto& i : Arr(ing, {"status", "loadBalancer", "ingress"})) {
    // An entry with both an IP and a hostname contributes just its IP; one with neither is passed
    // over.
    if (!Str(i, {"ip"}).empty()) {
      addresses.insert(Str(i, {"ip"}));
    } else if (!Str(i, {"hostname"}).empty()) {
      addresses.insert(Str(i, {"hostname"}));
    }
  }
  w.Write(kLevel0, fmt::format("Address:\t{}\n", Join({addresses.begin(), addresses.end()}, ",")));
  w.Write(kLevel0, fmt::format("Ingress Class:\t{}\n", Has(spec, {"ingressClassName"})
                                                           ? Str(spec, {"ingressClassName"})
                                                           : "<none>"));
  // Indexing a const json with an absent key is undefined behaviour, so the Has check must come
  // first. The text is kept because it is used again when there are no rules to list.
  std::string default_backend =
      Has(spec, {"defaultBackend"}) ? backend(spec["defaultBackend"]) : "<default>";
  w.Write(kLevel0, fmt::format("Default backend:\t{}\n", default_backend));
  const json& tls = Arr(spec, {"tls"});
  if (!tls.empty()) {
    w.Write(kLevel0, "TLS:\n");
    for (const auto& t : tls) {
      std::string hosts = Join(StrList(t, {"hosts"}), ",");
      // Without a secret name there is no certificate to name, so the line says that the hosts are
      // only routed by SNI.
      if (Str(t, {"secretName"}).empty()) {
        w.Write(kLevel1, fmt::format("SNI routes {}\n", hosts));
      } else {
        w.Write(kLevel1, fmt::format("{} terminates {}\n", Str(t, {"secretName"}), hosts));
      }
    }
  }
  w.Write(kLevel0, "Rules:\n  Host\tPath\tBackends\n");
  w.Write(kLevel1, "----\t----\t--------\n");
  // Counts the rules that have an http part, not the whole list. If every rule lacks one, the
  // table still gets the catch-all row with the default backend.
  int count = 0;
  for (const auto& rule : Arr(spec, {"rules"})) {
    if (!Has(rule, {"http"})) continue;
    ++count;
    std::string host = Str(rule, {"host"});
    // The host stands on a row of its own, "*" if it is empty. Its path rows start with a tab,
    // which leaves their host column blank.
    w.Write(kLevel1, fmt::format("{}\t\n", host.empty() ? "*" : host));
    for (const auto& path : Arr(rule, {"http", "paths"})) {
      w.Write(kLevel2,
              fmt::format("\t{} \t{}\n", Str(path, {"path"}), backend(Obj(path, {"backend"}))));
    }
  }
  if (count == 0) w.Write(kLevel1, fmt::format("*\t*\t{}\n", default_backend));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(ing, {"metadata", "annotations"}));
  DescribeEvents(events, w, now);
  return w.String();
}

// Prints an autoscaler's settings next to its observed state. Metric rows come from the spec, with
// current values taken from the status; a status that is still empty therefore lists the metrics
// with "<unknown>" or "0" values.
std::string DescribeHPA(const json& hpa, const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(hpa, {"spec"});
  const json& current = Arr(hpa, {"status", "currentMetrics"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(hpa, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(hpa, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(hpa, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(hpa, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("CreationTimestamp:\t{}\n",
                      FormatRFC1123Z(kube::Member(Obj(hpa, {"metadata"}), "creationTimestamp"))));
  std::string kind = Str(spec, {"scaleTargetRef", "kind"});
  w.Write(kLevel0, fmt::format("Reference:\t{}/{}\n", kind, Str(spec, {"scaleTargetRef", "name"})));
  w.Write(kLevel0, "Metrics:\t( current / target )\n");
  const json& metrics = Arr(spec, {"metrics"});
  for (size_t i = 0; i < metrics.size(); ++i) {
    const json& m = metrics[i];
    // Spec and status metrics are paired by position. A spec metric past the end of the status
    // list has no current value.
    const json* cur = i < current.size() ? &current[i] : nullptr;
    std::string type = Str(m, {"type"});
    auto cur_at = [&](Path path) -> const json* { return cur ? At(*cur, path) : nullptr; };
    // A null pointer, meaning the field or the whole status entry is absent, gives "<unknown>". A
    // field that is present but holds JSON null goes on to QuantityText and gives "0".
    auto unknown_or = [&](const json* v) { return v ? QuantityText(v) : std::string("<unknown>"); };
    if (type == "Resource" || type == "ContainerResource") {
      const char* key = type == "Resource" ? "resource" : "containerResource";
      const json& src = Obj(m, {key});
      // This fragment ends without a newline; one of the two branches below completes the row, so
      // neither may be left out.
      if (type == "Resource") {
        w.Write(kLevel1, fmt::format("resource {} on pods", Str(src, {"name"})));
      } else {
        w.Write(kLevel1, fmt::format("resource {} of container \"{}\" on pods", Str(src, {"name"}),
                                     Str(src, {"container"})));
      }
      // An average value takes precedence over utilization. The rest of the row is written at
      // kLevel0, as an indent here would land in the middle of the line.
      if (Has(src, {"target", "averageValue"})) {
        w.Write(kLevel0,
                fmt::format(":\t{} / {}\n", unknown_or(cur_at({key, "current", "averageValue"})),
                            QuantityText(At(src, {"target", "averageValue"}))));
      } else {
        // With a current utilization of 70, an average value shown as 35m and a target of 80 the
        // row ends in "70% (35m) / 80%". Without a current utilization the first part stays
        // "<unknown>", whatever the average value is.
        std::string now_text = "<unknown>";
        if (cur_at({key, "current", "averageUtilization"})) {
          now_text = fmt::format("{}% ({})", Int(*cur, {key, "current", "averageUtilization"}),
                                 QuantityText(cur_at({key, "current", "averageValue"})));
        }
        // No utilization target prints "<auto>" instead of a misleading 0%.
        std::string target = Has(src, {"target", "averageUtilization"})
                                 ? fmt::format("{}%", Int(src, {"target", "averageUtilization"}))
                                 : "<auto>";
        w.Write(kLevel1, fmt::format("(as a percentage of request):\t{} / {}\n", now_text, target));
      }
    } else if (type == "Pods") {
      w.Write(kLevel1,
              fmt::format("{} on pods:\t{} / {}\n", Quote(Str(m, {"pods", "metric", "name"})),
                          unknown_or(cur_at({"pods", "current", "averageValue"})),
                          QuantityText(At(m, {"pods", "target", "averageValue"}))));
    } else if (type == "External") {
      std::string name = Quote(Str(m, {"external", "metric", "name"}));
      // The presence of an average value in the target decides the form, unlike object metrics,
      // which go by the target's type field.
      if (Has(m, {"external", "target", "averageValue"})) {
        w.Write(kLevel1, fmt::format("{} (target average value):\t{} / {}\n", name,
                                     unknown_or(cur_at({"external", "current", "averageValue"})),
                                     QuantityText(At(m, {"external", "target", "averageValue"}))));
      } else {
        // Here "<unknown>" depends on the status entry as a whole: if the entry exists but has no
        // value, QuantityText prints "0".
        w.Write(kLevel1, fmt::format("{} (target value):\t{} / {}\n", name,
                                     cur ? QuantityText(cur_at({"external", "current", "value"}))
                                         : "<unknown>",
                                     QuantityText(At(m, {"external", "target", "value"}))));
      }
    } else if (type == "Object") {
      // The trailing space and missing newline are intended; the target part that follows finishes
      // the row at kLevel0.
      w.Write(kLevel1, fmt::format("\"{}\" on {}/{} ", Str(m, {"object", "metric", "name"}),
                                   Str(m, {"object", "describedObject", "kind"}),
                                   Str(m, {"object", "describedObject", "name"})));
      if (Str(m, {"object", "target", "type"}) == "AverageValue") {
        w.Write(kLevel0, fmt::format("(target average value):\t{} / {}\n",
                                     unknown_or(cur_at({"object", "current", "averageValue"})),
                                     QuantityText(At(m, {"object", "target", "averageValue"}))));
      } else {
        w.Write(kLevel0, fmt::format("(target value):\t{} / {}\n",
                                     cur ? QuantityText(cur_at({"object", "current", "value"}))
                                         : "<unknown>",
                                     QuantityText(At(m, {"object", "target", "value"}))));
      }
    } else {
      // An unrecognised type still gets a row, so the number of rows matches the number of metrics
      // in the spec.
      w.Write(kLevel1, fmt::format("<unknown metric type {}>\n", Quote(type)));
    }
  }
  // Has tells an unset minimum from an explicit 0, which Int alone would report alike.
  w.Write(kLevel0,
          fmt::format("Min replicas:\t{}\n", Has(spec, {"minReplicas"})
                                                 ? std::to_string(Int(spec, {"minReplicas"}))
                                                 : "<unset>"));
  w.Write(kLevel0, fmt::format("Max replicas:\t{}\n", Int(spec, {"maxReplicas"})));
  if (Has(spec, {"behavior"})) {
    w.Write(kLevel0, "Behavior:\n");
    for (auto [field, title] :
         {std::pair{"scaleUp", "Scale Up"}, std::pair{"scaleDown", "Scale Down"}}) {
      // Has also rejects a null direction, so the const indexing below finds both keys present.
      if (!Has(spec, {"behavior", field})) continue;
      const json& rules = spec["behavior"][field];
      w.Write(kLevel1, fmt::format("{}:\n", title));
      if (Has(rules, {"stabilizationWindowSeconds"})) {
        w.Write(kLevel2, fmt::format("Stabilization Window: {} seconds\n",
                                     Int(rules, {"stabilizationWindowSeconds"})));
      }
      // The selection rule is shown only together with policies, and an unset one is shown as
      // "Max".
      if (!Arr(rules, {"policies"}).empty()) {
        w.Write(kLevel2,
                fmt::format("Select Policy: {}\n",
                            Has(rules, {"selectPolicy"}) ? Str(rules, {"selectPolicy"}) : "Max"));
        w.Write(kLevel2, "Policies:\n");
        for (const auto& p : Arr(rules, {"policies"})) {
          w.Write(kLevel3,
                  fmt::format("- Type: {}\tValue: {}\tPeriod: {} seconds\n", Str(p, {"type"}),
                              Int(p, {"value"}), Int(p, {"periodSeconds"})));
        }
      }
    }
  }
  // Two writes make up one row, labelled with the kind of the scale target, such as "Deployment
  // pods:". Missing replica counts read as 0.
  w.Write(kLevel0, fmt::format("{} pods:\t", kind));
  w.Write(kLevel0, fmt::format("{} current / {} desired\n", Int(hpa, {"status", "currentReplicas"}),
                               Int(hpa, {"status", "desiredReplicas"})));
  const json& conditions = Arr(hpa, {"status", "conditions"});
  if (!conditions.empty()) {
    w.Write(kLevel0, "Conditions:\n");
    w.Write(kLevel1, "Type\tStatus\tReason\tMessage\n");
    w.Write(kLevel1, "----\t------\t------\t-------\n");
    for (const auto& c : conditions) {
      w.Write(kLevel1, fmt::format("{}\t{}\t{}\t{}\n", Str(c, {"type"}), Str(c, {"status"}),
                                   Str(c, {"reason"}), Str(c, {"message"})));
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Prints a volume's metadata, state and claim, then its node affinity, and last the details of its
// storage source.
std::string DescribePersistentVolume(const json& pv, const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(pv, {"spec"});
  auto annotations = StrMap(pv, {"metadata", "annotations"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(pv, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(pv, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", annotations);
  w.Write(kLevel0,
          fmt::format("Finalizers:\t{}\n", GoSlice(StrList(pv, {"metadata", "finalizers"}))));
  // The beta annotation wins over spec.storageClassName whenever it is present, even if its value
  // is empty.
  auto beta = annotations.find("volume.beta.kubernetes.io/storage-class");
  w.Write(kLevel0,
          fmt::format("StorageClass:\t{}\n",
                      beta != annotations.end() ? beta->second : Str(spec, {"storageClassName"})));
  // A deletion timestamp replaces the phase, so a volume being deleted shows as Terminating even
  // if its phase still says Bound.
  if (Has(pv, {"metadata", "deletionTimestamp"})) {
    w.Write(kLevel0, fmt::format("Status:\tTerminating (lasts {})\n",
                                 TimestampSince(pv["metadata"]["deletionTimestamp"], now)));
  } else {
    w.Write(kLevel0, fmt::format("Status:\t{}\n", Str(pv, {"status", "phase"})));
  }
  if (Has(spec, {"claimRef"})) {
    w.Write(kLevel0, fmt::format("Claim:\t{}/{}\n", Str(spec, {"claimRef", "namespace"}),
                                 Str(spec, {"claimRef", "name"})));
  } else {
    // An unclaimed volume keeps its row with an empty value.
    w.Write(kLevel0, "Claim:\t\n");
  }
  w.Write(kLevel0,
          fmt::format("Reclaim Policy:\t{}\n", Str(spec, {"persistentVolumeReclaimPolicy"})));
  w.Write(kLevel0,
          fmt::format("Access Modes:\t{}\n", AccessModesAsString(Arr(spec, {"accessModes"}))));
  if (Has(spec, {"volumeMode"}))
    w.Write(kLevel0, fmt::format("VolumeMode:\t{}\n", Str(spec, {"volumeMode"})));
  w.Write(kLevel0, fmt::format("Capacity:\t{}\n", QuantityText(At(spec, {"capacity", "storage"}))));
  w.Write(kLevel0, "Node Affinity:\t");
  if (!Has(spec, {"nodeAffinity", "required"})) {
    w.WriteLine("<none>");
  } else {
    w.WriteLine("");
    const json& terms = Arr(spec, {"nodeAffinity", "required", "nodeSelectorTerms"});
    w.Write(kLevel1, "Required Terms:\t");
    if (terms.empty()) {
      w.WriteLine("<none>");
    } else {
      w.WriteLine("");
      for (size_t i = 0; i < terms.size(); ++i) {
        w.Write(kLevel2, fmt::format("Term {}:\t", i));
        const json& exprs = Arr(terms[i], {"matchExpressions"});
        if (exprs.empty()) {
          w.WriteLine("<none>");
          continue;
        }
        for (size_t j = 0; j < exprs.size(); ++j) {
          // The first expression shares the row of its "Term" label. Later ones begin with a tab,
          // which puts them in the value column below it.
          if (j != 0) w.Write(kLevel2, "\t");
          std::string op = Str(exprs[j], {"operator"});
          std::transform(op.begin(), op.end(), op.begin(), ::tolower);
          // Key "zone", operator "In" and values "a" and "b" give "zone in [a, b]". An operator
          // without values, such as "Exists", leaves out the brackets: "zone exists".
          std::string text = Str(exprs[j], {"key"}) + " " + op;
          auto values = StrList(exprs[j], {"values"});
          if (!values.empty()) text += " [" + Join(values, ", ") + "]";
          w.Write(kLevel0, text + "\n");
        }
      }
    }
  }
  w.Write(kLevel0, fmt::format("Message:\t{}\n", Str(pv, {"status", "message"})));
  w.Write(kLevel0, "Source:\n");
  // The source is identified by which field of the spec is set. The first match in this chain is
  // printed, and a new source type needs a branch of its own before the final else.
  if (Has(spec, {"hostPath"})) {
    std::string type = Has(spec, {"hostPath", "type"}) ? Str(spec, {"hostPath", "type"}) : "<none>";
    // The block is written in one call at kLevel2, so the lines after the first carry their four
    // spaces in the text itself. New lines added to these blocks need the same.
    w.Write(
        kLevel2,
        fmt::format(
            "Type:\tHostPath (bare host directory volume)\n    Path:\t{}\n    HostPathType:\t{}\n",
            Str(spec, {"hostPath", "path"}), type));
  } else if (Has(spec, {"nfs"})) {
    w.Write(
        kLevel2,
        fmt::format("Type:\tNFS (an NFS mount that lasts the lifetime of a pod)\n    Server:\t{}\n"
                    "    Path:\t{}\n    ReadOnly:\t{}\n",
                    Str(spec, {"nfs", "server"}), Str(spec, {"nfs", "path"}),
                    Bool(spec, {"nfs", "readOnly"}) ? "true" : "false"));
  } else if (Has(spec, {"local"})) {
    w.Write(
        kLevel2,
        fmt::format("Type:\tLocalVolume (a persistent volume backed by local storage on a node)\n"
                    "    Path:\t{}\n",
                    Str(spec, {"local", "path"})));
  } else if (Has(spec, {"csi"})) {
    w.Write(kLevel2,
            fmt::format(
                "Type:\tCSI (a Container Storage Interface (CSI) volume source)\n    Driver:\t{}\n"
                "    FSType:\t{}\n    VolumeHandle:\t{}\n    ReadOnly:\t{}\n",
                Str(spec, {"csi", "driver"}), Str(spec, {"csi", "fsType"}),
                Str(spec, {"csi", "volumeHandle"}),
                Bool(spec, {"csi", "readOnly"}) ? "true" : "false"));
    auto attrs = StrMap(spec, {"csi", "volumeAttributes"});
    w.Write(kLevel2, "VolumeAttributes:\t");
    if (attrs.empty()) {
      w.WriteLine("<none>");
    } else {
      bool first = true;
      for (const auto& [k, v] : attrs) {
        // The first attribute follows the label on its row; each later one starts with a tab to
        // stay in the value column. StrMap returns them sorted by key.
        if (!first) w.Write(kLevel2, "\t");
        first = false;
        std::string line = k + "=" + v;
        // The limit counts bytes of the whole "key=value" text. A line of 150 bytes is cut to 140
        // and grows to 143 with the dots, while one of exactly 140 stays whole.
        if (line.size() > 140) line = line.substr(0, 140) + "...";
        w.Write(kLevel2, line + "\n");
      }
    }
  } else {
    // Other source types are reported as unknown, without details.
    w.Write(kLevel1, "<unknown>\n");
  }
  DescribeEvents(events, w, now);
  return w.String();
}

namespace {

// One permission of a role. Breakdown fills each list with at most one entry, and Compact then
// lets the verbs grow. A rule concerns either resources or URLs, never both.
struct Rule {
  std::vector<std::string> verbs, groups, resources, names, urls;
  // The order rules are listed in: the text form of the rule, verbs first.
  std::string Key() const {
    return fmt::format(
        "&PolicyRule{{Verbs:{},APIGroups:{},Resources:{},ResourceNames:{},NonResourceURLs:{},}}",
        GoSlice(verbs), GoSlice(groups), GoSlice(resources), GoSlice(names), GoSlice(urls));
  }
};

// Expands a rule into the product of its groups, resources, verbs and resource names. One group,
// two resources and the verbs "get" and "list" give 4 rules; two resource names would make it 8.
// An empty apiGroups, resources or verbs list yields no resource rules at all. The core group is
// the empty string, which still counts as an entry.
std::vector<Rule> Breakdown(const json& rule) {
  std::vector<Rule> out;
  auto verbs = StrList(rule, {"verbs"});
  for (const auto& g : StrList(rule, {"apiGroups"})) {
    for (const auto& r : StrList(rule, {"resources"})) {
      for (const auto& v : verbs) {
        auto names = StrList(rule, {"resourceNames"});
        // No resource names means the rule is not limited to particular objects, so it needs one
        // entry with an empty name list instead of none.
        if (names.empty()) {
          out.push_back(Rule{{v}, {g}, {r}, {}, {}});
        } else {
          for (const auto& n : names) out.push_back(Rule{{v}, {g}, {r}, {n}, {}});
        }
      }
    }
  }
  // URLs combine with the verbs alone, so these rules have no group or resource.
  for (const auto& u : StrList(rule, {"nonResourceURLs"})) {
    for (const auto& v : verbs) out.push_back(Rule{{v}, {}, {}, {}, {u}});
  }
  return out;
}

// Merges the verbs of rules about the same group, resource and resource name.
std::vector<Rule> Compact(const std::vector<Rule>& rules) {
  std::vector<Rule> out;
  // Maps a rule's target to its index in `merged`; an index stays valid while that vector grows,
  // which a pointer would not. The bool in the key separates a rule without a resource name from
  // one whose name is an empty string.
  std::map<std::tuple<std::string, std::string, bool, std::string>, size_t> simple;
  std::vector<Rule> merged;
  for (const auto& r : rules) {
    bool is_simple =
        r.names.size() <= 1 && r.urls.empty() && r.groups.size() == 1 && r.resources.size() == 1;
    // URL rules end up here because they have no group or resource. They are not merged, so each
    // pair of URL and verb keeps its own row.
    if (!is_simple) {
      out.push_back(r);
      continue;
    }
    auto key = std::make_tuple(r.groups[0], r.resources[0], !r.names.empty(),
                               r.names.empty() ? "" : r.names[0]);
    auto it = simple.find(key);
    if (it == simple.end()) {
      simple[key] = merged.size();
      merged.push_back(r);
      continue;
    }
    auto& verbs = merged[it->second].verbs;
    for (const auto& v : r.verbs) {
      // Verbs keep the order in which they were first seen, and duplicates are dropped: "get",
      // "list" merged with "list", "watch" gives "get", "list", "watch".
      if (std::find(verbs.begin(), verbs.end(), v) == verbs.end()) verbs.push_back(v);
    }
  }
  out.insert(out.end(), merged.begin(), merged.end());
  // Sorting has to follow the merge, since Key starts with the verbs and the merge changes them.
  // It also interleaves the URL rules with the resource rules.
  std::stable_sort(out.begin(), out.end(),
                   [](const Rule& a, const Rule& b) { return a.Key() < b.Key(); });
  return out;
}

// The group goes between the resource and its subresource: "deployments/scale" in "apps" becomes
// "deployments.apps/scale". The core group adds nothing, so "pods/log" stays as it is. Only the
// first entry of each list is used, which is enough for rules from Breakdown.
std::string CombineResourceGroup(const std::vector<std::string>& resources,
                                 const std::vector<std::string>& groups) {
  // URL rules have no resource and leave this column blank.
  if (resources.empty()) return "";
  const std::string& first = resources[0];
  auto slash = first.find('/');
  std::string out = first.substr(0, slash);
  if (!groups.empty() && !groups[0].empty()) out += "." + groups[0];
  if (slash != std::string::npos) out += first.substr(slash);
  return out;
}

}  // namespace

// Breaks down the rules of the whole role before compacting, so verbs granted for the same target
// by different rules share a row.
std::string DescribeRole(const json& role) {
  std::vector<Rule> broken;
  for (const auto& rule : Arr(role, {"rules"})) {
    auto parts = Breakdown(rule);
    broken.insert(broken.end(), parts.begin(), parts.end());
  }
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(role, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(role, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(role, {"metadata", "annotations"}));
  w.Write(kLevel0, "PolicyRule:\n");
  w.Write(kLevel1, "Resources\tNon-Resource URLs\tResource Names\tVerbs\n");
  w.Write(kLevel1, "---------\t-----------------\t--------------\t-----\n");
  for (const auto& r : Compact(broken)) {
    w.Write(kLevel1, fmt::format("{}\t{}\t{}\t{}\n", CombineResourceGroup(r.resources, r.groups),
                                 GoSlice(r.urls), GoSlice(r.names), GoSlice(r.verbs)));
  }
  return w.String();
}

std::string DescribeStorageClass(const json& sc, const EventList& events, TimePoint now) {
  TabbedText w;
  const auto annotations = StrMap(sc, {"metadata", "annotations"});
  // The annotation must be exactly "true"; "True" or "1" does not count. Either the current or the
  // beta key is enough to mark the class as default.
  auto is_true = [&](const char* key) {
    auto it = annotations.find(key);
    return it != annotations.end() && it->second == "true";
  };
  const bool is_default = is_true("storageclass.kubernetes.io/is-default-class") ||
                          is_true("storageclass.beta.kubernetes.io/is-default-class");
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(sc, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("IsDefaultClass:\t{}\n", is_default ? "Yes" : "No"));
  w.Write(kLevel0, fmt::format("Annotations:\t{}\n", StringOrNone(FormatLabelSet(annotations))));
  w.Write(kLevel0, fmt::format("Provisioner:\t{}\n", Str(sc, {"provisioner"})));
  w.Write(kLevel0, fmt::format("Parameters:\t{}\n",
                               StringOrNone(FormatLabelSet(StrMap(sc, {"parameters"})))));
  // An absent setting prints "<unset>", so it can be told from an explicit false.
  w.Write(kLevel0, fmt::format("AllowVolumeExpansion:\t{}\n",
                               Has(sc, {"allowVolumeExpansion"})
                                   ? PrintBool(Bool(sc, {"allowVolumeExpansion"}))
                                   : "<unset>"));
  auto options = StrList(sc, {"mountOptions"});
  if (options.empty()) {
    w.Write(kLevel0, "MountOptions:\t<none>\n");
  } else {
    w.Write(kLevel0, "MountOptions:\n");
    for (const auto& o : options) w.Write(kLevel1, o + "\n");
  }
  // This field and the binding mode have no placeholder; their rows are dropped when unset.
  if (Has(sc, {"reclaimPolicy"}))
    w.Write(kLevel0, fmt::format("ReclaimPolicy:\t{}\n", Str(sc, {"reclaimPolicy"})));
  if (Has(sc, {"volumeBindingMode"})) {
    w.Write(kLevel0, fmt::format("VolumeBindingMode:\t{}\n", Str(sc, {"volumeBindingMode"})));
  }
  if (Has(sc, {"allowedTopologies"})) {
    const json& terms = Arr(sc, {"allowedTopologies"});
    w.Write(kLevel0, "AllowedTopologies:\t");
    if (terms.empty()) {
      w.WriteLine("<none>");
    } else {
      w.WriteLine("");
      for (size_t i = 0; i < terms.size(); ++i) {
        w.Write(kLevel1, fmt::format("Term {}:\t", i));
        const json& reqs = Arr(terms[i], {"matchLabelExpressions"});
        if (reqs.empty()) {
          w.WriteLine("<none>");
          continue;
        }
        for (size_t j = 0; j < reqs.size(); ++j) {
          // Same layout as a volume's node affinity: the first requirement sits beside its label,
          // the rest are moved under it by a tab.
          if (j != 0) w.Write(kLevel1, "\t");
          // These requirements have no operator field to read, so the word is fixed: key "zone"
          // with values "a" and "b" gives "zone in [a, b]".
          std::string text = Str(reqs[j], {"key"}) + " in";
          auto values = StrList(reqs[j], {"values"});
          if (!values.empty()) text += " [" + Join(values, ", ") + "]";
          w.Write(kLevel0, text + "\n");
        }
      }
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Lists the CSI drivers of a node, with the node's ID as each driver knows it.
std::string DescribeCSINode(const json& node, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(node, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(node, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(node, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("CreationTimestamp:\t{}\n",
                      FormatRFC1123Z(kube::Member(Obj(node, {"metadata"}), "creationTimestamp"))));
  w.Write(kLevel0, "Spec:\n");
  // A null driver list is left out; an empty one still gets its heading.
  if (const json* drivers = At(node, {"spec", "drivers"}); drivers && drivers->is_array()) {
    w.Write(kLevel1, "Drivers:\n");
    for (const auto& d : *drivers) {
      w.Write(kLevel2, fmt::format("{}:\n", Str(d, {"name"})));
      w.Write(kLevel3, fmt::format("Node ID:\t{}\n", Str(d, {"nodeID"})));
      // Without a count the whole "Allocatables" heading is left out, so a missing limit is not
      // shown as 0.
      if (Has(d, {"allocatable", "count"})) {
        w.Write(kLevel3, "Allocatables:\n");
        w.Write(kLevel4, fmt::format("Count:\t{}\n", Int(d, {"allocatable", "count"})));
      }
      // As with the drivers, an empty list of keys still gets its row and a null one does not.
      if (const json* keys = At(d, {"topologyKeys"}); keys && keys->is_array()) {
        w.Write(kLevel3,
                fmt::format("Topology Keys:\t{}\n", GoSlice(StrList(d, {"topologyKeys"}))));
      }
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// A flat list of fields. A missing value reads as 0 and a missing globalDefault as false, so
// neither can be told from one set that way.
std::string DescribePriorityClass(const json& pc, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(pc, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Value:\t{}\n", Int(pc, {"value"})));
  w.Write(kLevel0,
          fmt::format("GlobalDefault:\t{}\n", Bool(pc, {"globalDefault"}) ? "true" : "false"));
  w.Write(kLevel0, fmt::format("PreemptionPolicy:\t{}\n", Str(pc, {"preemptionPolicy"})));
  w.Write(kLevel0, fmt::format("Description:\t{}\n", Str(pc, {"description"})));
  w.Write(kLevel0,
          fmt::format("Annotations:\t{}\n",
                      StringOrNone(FormatLabelSet(StrMap(pc, {"metadata", "annotations"})))));
  DescribeEvents(events, w, now);
  return w.String();
}

std::string DescribeIngressClass(const json& ic, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(ic, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(ic, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(ic, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("Controller:\t{}\n", Str(ic, {"spec", "controller"})));
  // The parameters refer to another object. Its kind and name get rows even when empty, its API
  // group only if it is set.
  if (Has(ic, {"spec", "parameters"})) {
    const json& p = Obj(ic, {"spec", "parameters"});
    w.Write(kLevel0, "Parameters:\n");
    if (Has(p, {"apiGroup"}))
      w.Write(kLevel1, fmt::format("APIGroup:\t{}\n", Str(p, {"apiGroup"})));
    w.Write(kLevel1, fmt::format("Kind:\t{}\n", Str(p, {"kind"})));
    w.Write(kLevel1, fmt::format("Name:\t{}\n", Str(p, {"name"})));
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Prints the role a binding refers to and the subjects it is granted to. The role is named from
// roleRef and not looked up, so its rules do not appear here.
std::string DescribeRoleBinding(const json& binding) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(binding, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(binding, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(binding, {"metadata", "annotations"}));
  w.Write(kLevel0, "Role:\n");
  w.Write(kLevel1, fmt::format("Kind:\t{}\n", Str(binding, {"roleRef", "kind"})));
  w.Write(kLevel1, fmt::format("Name:\t{}\n", Str(binding, {"roleRef", "name"})));
  w.Write(kLevel0, "Subjects:\n");
  w.Write(kLevel1, "Kind\tName\tNamespace\n");
  w.Write(kLevel1, "----\t----\t---------\n");
  // Subjects without a namespace leave the last column blank. With no subjects the table consists
  // of its header alone.
  for (const auto& s : Arr(binding, {"subjects"})) {
    w.Write(kLevel1,
            fmt::format("{}\t{}\t{}\n", Str(s, {"kind"}), Str(s, {"name"}), Str(s, {"namespace"})));
  }
  return w.String();
}

}  // namespace kube::describe
