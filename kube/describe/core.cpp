/*
 * Turns Kubernetes objects held as JSON, from services and config maps to quotas, claims and
 * nodes, into text reports in the style of `kubectl describe`. Each public Describe function fills
 * a TabbedText of its own from top to bottom, with tabs between the cells, and returns its
 * String(), so the order of the writes is the order of the report. Related objects such as pods,
 * endpoint slices, quotas and events are passed in by the caller, as is the current time that ages
 * are measured from. Functions that take events write them last. Helpers in the anonymous
 * namespace write shared tables into the caller's writer, and nothing is kept between calls.
 */
#include "kube/describe/core.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "kube/describe/pod.h"
#include "kube/describe/quantity.h"
#include "kube/util/json_member.h"

namespace kube::describe {
namespace {

// Goes through Quantity, so that amounts print in that type's own notation however the object
// spells them. Text that does not parse is returned unchanged, so an odd value still shows up in
// the table instead of failing the report.
std::string QuantityText(const json& v) {
  std::string text = IntOrString(v);
  if (auto q = Quantity::Parse(text)) return q->String();
  return text;
}

// The decoded size of a base64 value.
size_t Base64Size(const std::string& s) {
  // Four base64 characters carry three bytes and padding carries none. "aGVsbG8=" has 8 characters
  // and 1 pad, so 7 * 3 / 4 gives 5, the length of "hello". The text is not decoded or checked:
  // line breaks or other stray characters in it would be counted as data.
  size_t n = s.size();
  size_t pad = 0;
  while (pad < n && s[n - 1 - pad] == '=') ++pad;
  // Multiplying before dividing matters: 7 / 4 * 3 would give 3 instead of 5 in integer
  // arithmetic.
  return (n - pad) * 3 / 4;
}

// A host that contains a colon, as IPv6 addresses do, goes in brackets so that the port stays
// distinguishable: "a:b" with port 80 gives "[a:b]:80", while "a" gives "a:80".
std::string JoinHostPort(const std::string& host, int64_t port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Maps a quota scope to its explanation by exact, case-sensitive match. Scopes not listed here
// give an empty string, which both callers take as a sign to write no help line; the scope itself
// still appears in their "Scopes" row.
std::string QuotaScopeHelp(const std::string& scope) {
  if (scope == "Terminating") {
    return "Matches all pods that have an active deadline. These pods have a limited lifespan on a "
           "node "
           "before being actively terminated by the system.";
  }
  if (scope == "NotTerminating") {
    return "Matches all pods that do not have an active deadline. These pods usually include long "
           "running "
           "pods whose container command is not expected to terminate.";
  }
  if (scope == "BestEffort") {
    return "Matches all pods that do not have resource requirements set. These pods have a best "
           "effort "
           "quality of service.";
  }
  if (scope == "NotBestEffort") {
    return "Matches all pods that have at least one resource requirement set. These pods have a "
           "burstable "
           "or guaranteed quality of service.";
  }
  return "";
}

// Sorts a local copy, so the quota is left as it was and the output does not depend on the order
// in which the scopes were listed.
std::vector<std::string> SortedScopes(const json& quota) {
  auto scopes = StrList(quota, {"spec", "scopes"});
  std::sort(scopes.begin(), scopes.end());
  return scopes;
}

// Writes table rows only; the caller writes the header first, and its columns must stay in the
// order used here: type, resource, min, max, default request, default limit, ratio. The prefix
// goes in front of the type so that rows line up with a header that is itself indented:
// DescribeNamespace passes one space, DescribeLimitRange none.
void DescribeLimitRangeSpec(const json& lr, std::string_view prefix, PrefixWriter& w) {
  for (const auto& item : Arr(lr, {"spec", "limits"})) {
    // The five maps need not name the same resources, so their keys are merged first. The set
    // gives one row per resource, in name order, even when a resource appears in just one of the
    // maps.
    std::set<std::string> names;
    for (const char* field : {"max", "min", "default", "defaultRequest", "maxLimitRequestRatio"}) {
      for (const auto& [k, v] : Obj(item, {field}).items()) names.insert(k);
    }
    auto value = [&](const char* field, const std::string& name) {
      // The contains() test has to come before m[name]: indexing a const JSON object with a
      // missing key is undefined behaviour in nlohmann::json. A missing limit prints as "-", which
      // keeps it apart from a limit of 0.
      const json& m = Obj(item, {field});
      return m.contains(name) ? QuantityText(m[name]) : std::string("-");
    };
    for (const auto& name : names) {
      w.Write(kLevel0,
              fmt::format("{}{}\t{}\t{}\t{}\t{}\t{}\t{}\n", prefix, Str(item, {"type"}), name,
                          value("min", name), value("max", name), value("defaultRequest", name),
                          value("default", name), value("maxLimitRequestRatio", name)));
    }
  }
}

// Gives a whole percentage, cut off toward zero and not rounded: 250 of 2000 is 12.5 and prints as
// "12". A whole of 0, as when the node does not report the resource, gives "0" before the division
// is reached. Both arguments must be in the same unit. Results above 100 are possible, since
// limits may be overcommitted.
std::string Percent(int64_t part, int64_t whole) {
  if (whole == 0) return "0";
  return std::to_string(
      static_cast<int64_t>(static_cast<double>(part) / static_cast<double>(whole) * 100));
}

// Collects roles from two label forms: the suffix of a "node-role.kubernetes.io/" key, whatever
// its value, and the value of "kubernetes.io/role". A key "node-role.kubernetes.io/worker" gives
// "worker". The set drops a role named in both forms and returns the roles sorted.
std::vector<std::string> NodeRoles(const json& node) {
  std::set<std::string> roles;
  for (const auto& [k, v] : StrMap(node, {"metadata", "labels"})) {
    constexpr std::string_view kPrefix = "node-role.kubernetes.io/";
    if (k.rfind(kPrefix, 0) == 0) {
      // A key that is just the prefix names no role. Without this test it would add an empty entry
      // to the list.
      if (k.size() > kPrefix.size()) roles.insert(k.substr(kPrefix.size()));
    } else if (k == "kubernetes.io/role" && !v.empty()) {
      roles.insert(v);
    }
  }
  return {roles.begin(), roles.end()};
}

// Tells the resources that get a row with percentages from extended ones. DescribeNodeResources
// uses it to pick the rows printed without percentages.
bool IsStandardContainerResource(const std::string& name) {
  return name == "cpu" || name == "memory" || name == "ephemeral-storage" ||
         name.rfind("hugepages-", 0) == 0;
}

// Writes the per-pod table and then the node's totals, adding up the totals while it prints the
// pods. The pods are counted and summed as given, with no filter on their phase, so the caller
// must pass just those that belong under "Non-terminated Pods".
void DescribeNodeResources(const std::vector<json>& pods, const json& node, PrefixWriter& w,
                           TimePoint now) {
  w.Write(kLevel0, fmt::format("Non-terminated Pods:\t({} in total)\n", pods.size()));
  // The doubled tab after Name makes an empty column. The header, the ruler and the pod rows all
  // carry it and have to change together, or the columns shift.
  w.Write(kLevel1,
          "Namespace\tName\t\tCPU Requests\tCPU Limits\tMemory Requests\tMemory Limits\tAge\n");
  w.Write(kLevel1,
          "---------\t----\t\t------------\t----------\t---------------\t-------------\t---\n");
  // Percentages are measured against what the node can allocate to pods. Capacity stands in when
  // the status has no allocatable amounts, since otherwise there would be nothing to divide by and
  // each share would print as 0%.
  ResourceList allocatable = ReadResourceList(Obj(node, {"status", "capacity"}));
  if (!Obj(node, {"status", "allocatable"}).empty())
    allocatable = ReadResourceList(Obj(node, {"status", "allocatable"}));
  // A resource missing from a list reads as a default Quantity, so callers need no separate case
  // for pods without a request or limit.
  auto get = [](const ResourceList& list, const std::string& name) {
    auto it = list.find(name);
    return it == list.end() ? Quantity() : it->second;
  };
  // CPU is compared in thousandths because requests are often fractions of a core: 250m on a 2 CPU
  // node is 250 of 2000, shown as 12%. Memory is compared in whole units.
  const int64_t alloc_cpu = get(allocatable, "cpu").MilliValue();
  const int64_t alloc_mem = get(allocatable, "memory").Value();
  ResourceList total_req, total_lim;
  for (const auto& pod : pods) {
    ResourceList req, lim;
    PodRequestsAndLimits(pod, req, lim);
    Quantity cpu_req = get(req, "cpu"), cpu_lim = get(lim, "cpu"), mem_req = get(req, "memory"),
             mem_lim = get(lim, "memory");
    w.Write(kLevel1,
            fmt::format(
                "{}\t{}\t\t{} ({}%)\t{} ({}%)\t{} ({}%)\t{} ({}%)\t{}\n",
                Str(pod, {"metadata", "namespace"}), Str(pod, {"metadata", "name"}),
                cpu_req.String(), Percent(cpu_req.MilliValue(), alloc_cpu), cpu_lim.String(),
                Percent(cpu_lim.MilliValue(), alloc_cpu), mem_req.String(),
                Percent(mem_req.Value(), alloc_mem), mem_lim.String(),
                Percent(mem_lim.Value(), alloc_mem),
                TimestampSince(kube::Member(Obj(pod, {"metadata"}), "creationTimestamp"), now)));
    // Runs the same merge for requests and for limits. The pairs hold pointers, so the totals
    // declared outside the pod loop are the ones updated. Two pods asking for 100m and 250m of CPU
    // leave a total request of 350m.
    for (auto [from, into] : {std::pair{&req, &total_req}, std::pair{&lim, &total_lim}}) {
      for (const auto& [name, q] : *from) {
        auto it = into->find(name);
        if (it == into->end()) {
          (*into)[name] = q;
        } else {
          it->second.Add(q);
        }
      }
    }
  }
  w.Write(kLevel0,
          "Allocated resources:\n  (Total limits may be over 100 percent, i.e., overcommitted.)\n");
  w.Write(kLevel1, "Resource\tRequests\tLimits\n");
  w.Write(kLevel1, "--------\t--------\t------\n");
  // Writes one total with its share of the allocatable amount. The milli flag applies to requests,
  // limits and the allocatable amount alike, since Percent needs one unit throughout; it is set
  // for CPU alone. A resource the node does not list shows 0%.
  auto row = [&](const std::string& name, bool milli) {
    Quantity r = get(total_req, name), l = get(total_lim, name), a = get(allocatable, name);
    int64_t whole = milli ? a.MilliValue() : a.Value();
    int64_t rv = milli ? r.MilliValue() : r.Value();
    int64_t lv = milli ? l.MilliValue() : l.Value();
    w.Write(kLevel1, fmt::format("{}\t{} ({}%)\t{} ({}%)\n", name, r.String(), Percent(rv, whole),
                                 l.String(), Percent(lv, whole)));
  };
  // These three rows are written even when no pod uses the resource. The rows further down depend
  // on what the node lists as allocatable.
  row("cpu", true);
  row("memory", false);
  row("ephemeral-storage", false);
  std::vector<std::string> huge, ext;
  // Names come from the node and not from the pods, so a huge page size or extended resource that
  // a pod requests but the node does not list gets no row. "pods" is left out because it limits
  // the number of pods and is not something a container requests.
  for (const auto& [name, q] : allocatable) {
    if (name.rfind("hugepages-", 0) == 0) {
      huge.push_back(name);
    } else if (!IsStandardContainerResource(name) && name != "pods") {
      ext.push_back(name);
    }
  }
  for (const auto& name : huge) row(name, false);
  // Extended resources show plain totals, with no percentages.
  for (const auto& name : ext) {
    w.Write(kLevel1, fmt::format("{}\t{}\t{}\n", name, get(total_req, name).String(),
                                 get(total_lim, name).String()));
  }
}

}  // namespace

// Lists the ready endpoints of a service, up to three of them, as "host:port" joined by commas,
// followed by how many more there are. With five ready endpoints on one port, three are listed and
// the text ends in " + 2 more...". With a port_name, ports of another name are skipped; a null
// pointer accepts every port. An endpoint counts once for each matching port, so two ports on one
// endpoint make two entries.
std::string FormatEndpointSlices(const std::vector<json>& slices, const std::string* port_name) {
  if (slices.empty()) return "<none>";
  std::vector<std::string> list;
  constexpr size_t kMax = 3;
  bool more = false;
  size_t count = 0;
  // An endpoint with no ready condition, or a null one, counts as ready, as the EndpointSlice API
  // asks of its consumers. An explicit false, or a value that is not a boolean, leaves the
  // endpoint out.
  auto ready = [](const json& ep) {
    const json* r = At(ep, {"conditions", "ready"});
    return r == nullptr || r->is_null() || (r->is_boolean() && r->get<bool>());
  };
  // Just the first address stands for an endpoint; further ones are neither listed nor counted.
  auto first_address = [](const json& ep) {
    const json& addrs = Arr(ep, {"addresses"});
    return addrs.empty() || !addrs[0].is_string() ? std::string() : addrs[0].get<std::string>();
  };
  for (const auto& slice : slices) {
    const json& ports = Arr(slice, {"ports"});
    // A slice without ports still contributes its addresses, written without a port. The port_name
    // filter does not apply here, as there is no port to compare it with.
    if (ports.empty()) {
      for (const auto& ep : Arr(slice, {"endpoints"})) {
        if (list.size() == kMax) more = true;
        if (!ready(ep)) continue;
        if (!more) list.push_back(first_address(ep));
        ++count;
      }
      continue;
    }
    for (const auto& port : ports) {
      if (port_name != nullptr && Str(port, {"name"}) != *port_name) continue;
      for (const auto& ep : Arr(slice, {"endpoints"})) {
        if (list.size() == kMax) more = true;
        if (!ready(ep)) continue;
        if (!more) list.push_back(JoinHostPort(first_address(ep), Int(port, {"port"})));
        ++count;
      }
    }
  }
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
  // The subtraction cannot wrap below zero: more is set only once the list holds three entries,
  // and count went up with each of them.
  if (more) return fmt::format("{} + {} more...", out, count - kMax);
  return out;
}

// The endpoint slices are expected to be those of this service, since nothing here matches them
// against it. Optional fields are tested before their rows are written, so a plain service gives a
// short report, while rows such as "IP Families" and "IPs" appear even without a value.
std::string DescribeService(const json& svc, const std::vector<json>& endpoint_slices,
                            const EventList& events, TimePoint now) {
  TabbedText w;
  const json& spec = Obj(svc, {"spec"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(svc, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(svc, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(svc, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(svc, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("Selector:\t{}\n", StringOrNone(FormatLabelSet(StrMap(spec, {"selector"})))));
  w.Write(kLevel0, fmt::format("Type:\t{}\n", Str(spec, {"type"})));
  // Tests that the field is present, whereas fields such as externalName below are tested for
  // non-empty text.
  if (Has(spec, {"ipFamilyPolicy"}))
    w.Write(kLevel0, fmt::format("IP Family Policy:\t{}\n", Str(spec, {"ipFamilyPolicy"})));
  auto families = StrList(spec, {"ipFamilies"});
  std::string fam;
  for (const auto& f : families) fam += (fam.empty() ? "" : ",") + f;
  w.Write(kLevel0, fmt::format("IP Families:\t{}\n", StringOrNone(fam)));
  w.Write(kLevel0, fmt::format("IP:\t{}\n", Str(spec, {"clusterIP"})));
  std::string ips;
  for (const auto& ip : StrList(spec, {"clusterIPs"})) ips += (ips.empty() ? "" : ",") + ip;
  w.Write(kLevel0, fmt::format("IPs:\t{}\n", StringOrNone(ips)));
  // Joins a list field of the spec with commas. An empty result means there is nothing to show,
  // and the callers below then leave out the whole row.
  auto joined = [&](const char* field) {
    std::string out;
    for (const auto& s : StrList(spec, {field})) out += (out.empty() ? "" : ",") + s;
    return out;
  };
  if (!joined("externalIPs").empty())
    w.Write(kLevel0, fmt::format("External IPs:\t{}\n", joined("externalIPs")));
  if (!Str(spec, {"loadBalancerIP"}).empty()) {
    w.Write(kLevel0, fmt::format("Desired LoadBalancer IP:\t{}\n", Str(spec, {"loadBalancerIP"})));
  }
  if (!Str(spec, {"externalName"}).empty())
    w.Write(kLevel0, fmt::format("External Name:\t{}\n", Str(spec, {"externalName"})));
  const json& ingress = Arr(svc, {"status", "loadBalancer", "ingress"});
  if (!ingress.empty()) {
    std::string list;
    for (size_t i = 0; i < ingress.size(); ++i) {
      if (i != 0) list += ", ";
      // An entry is shown by its IP, or by its hostname when it has no IP. The ipMode describes
      // how the IP is handled, so it is added in parentheses only in the IP case.
      if (!Str(ingress[i], {"ip"}).empty()) {
        list += Str(ingress[i], {"ip"});
        if (Has(ingress[i], {"ipMode"})) list += " (" + Str(ingress[i], {"ipMode"}) + ")";
      } else {
        list += Str(ingress[i], {"hostname"});
      }
    }
    w.Write(kLevel0, fmt::format("LoadBalancer Ingress:\t{}\n", list));
  }
  for (const auto& sp : Arr(spec, {"ports"})) {
    // Both forms of the name are needed: "<unset>" is for display, while the raw name, possibly
    // empty, is what the endpoint lookup below compares with.
    std::string port_name = Str(sp, {"name"});
    std::string name = port_name.empty() ? "<unset>" : port_name;
    std::string protocol = Str(sp, {"protocol"});
    w.Write(kLevel0, fmt::format("Port:\t{}\t{}/{}\n", name, Int(sp, {"port"}), protocol));
    w.Write(kLevel0,
            fmt::format("TargetPort:\t{}/{}\n",
                        sp.contains("targetPort") ? IntOrString(sp["targetPort"]) : "0", protocol));
    // A nodePort of 0 means that none was allocated, so the row is left out.
    if (Int(sp, {"nodePort"}) != 0)
      w.Write(kLevel0,
              fmt::format("NodePort:\t{}\t{}/{}\n", name, Int(sp, {"nodePort"}), protocol));
    // Passes the raw port name. An unnamed service port thus matches slice ports with an empty
    // name; passing the "<unset>" text would match nothing.
    w.Write(kLevel0,
            fmt::format("Endpoints:\t{}\n", FormatEndpointSlices(endpoint_slices, &port_name)));
  }
  w.Write(kLevel0, fmt::format("Session Affinity:\t{}\n", Str(spec, {"sessionAffinity"})));
  if (!Str(spec, {"externalTrafficPolicy"}).empty()) {
    w.Write(kLevel0,
            fmt::format("External Traffic Policy:\t{}\n", Str(spec, {"externalTrafficPolicy"})));
  }
  if (Has(spec, {"internalTrafficPolicy"})) {
    w.Write(kLevel0,
            fmt::format("Internal Traffic Policy:\t{}\n", Str(spec, {"internalTrafficPolicy"})));
  }
  // As with nodePort, 0 stands for no port and gives no row.
  if (Int(spec, {"healthCheckNodePort"}) != 0) {
    w.Write(kLevel0,
            fmt::format("HealthCheck NodePort:\t{}\n", Int(spec, {"healthCheckNodePort"})));
  }
  if (!joined("loadBalancerSourceRanges").empty()) {
    w.Write(kLevel0,
            fmt::format("LoadBalancer Source Ranges:\t{}\n", joined("loadBalancerSourceRanges")));
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Writes one block per subset. Its two address rows, ready and not ready, appear even when a list
// is empty, whereas the port table is left out if the subset has no ports.
std::string DescribeEndpoints(const json& ep, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(ep, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(ep, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(ep, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(ep, {"metadata", "annotations"}));
  w.Write(kLevel0, "Subsets:\n");
  for (const auto& subset : Arr(ep, {"subsets"})) {
    for (auto [field, title] : {std::pair{"addresses", "Addresses"},
                                std::pair{"notReadyAddresses", "NotReadyAddresses"}}) {
      std::string list;
      for (const auto& a : Arr(subset, {field})) list += (list.empty() ? "" : ",") + Str(a, {"ip"});
      w.Write(kLevel1, fmt::format("{}:\t{}\n", title, StringOrNone(list)));
    }
    const json& ports = Arr(subset, {"ports"});
    if (!ports.empty()) {
      w.Write(kLevel1, "Ports:\n");
      w.Write(kLevel2, "Name\tPort\tProtocol\n");
      w.Write(kLevel2, "----\t----\t--------\n");
      for (const auto& p : ports) {
        std::string name = Str(p, {"name"});
        w.Write(kLevel2, fmt::format("{}\t{}\t{}\n", name.empty() ? "<unset>" : name,
                                     Int(p, {"port"}), Str(p, {"protocol"})));
      }
    }
    // The blank line ends each subset's block and also separates the last one from the events.
    w.Write(kLevel0, "\n");
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Shows the slice endpoint by endpoint. Unlike FormatEndpointSlices it leaves nothing out:
// endpoints that are not ready are listed too, with all their addresses and without a cap.
std::string DescribeEndpointSlice(const json& eps, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(eps, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(eps, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(eps, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(eps, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("AddressType:\t{}\n", Str(eps, {"addressType"})));
  // Unset optional fields print as "<unset>", set but empty ones as they are.
  auto or_unset = [](const json& obj, Path path) {
    return Has(obj, path) ? Str(obj, path) : std::string("<unset>");
  };
  const json& ports = Arr(eps, {"ports"});
  if (ports.empty()) {
    w.Write(kLevel0, "Ports: <unset>\n");
  } else {
    w.Write(kLevel0, "Ports:\n");
    w.Write(kLevel1, "Name\tPort\tProtocol\n");
    w.Write(kLevel1, "----\t----\t--------\n");
    for (const auto& p : ports) {
      std::string name = Str(p, {"name"});
      // A missing port number prints as "<unset>", so it cannot be mistaken for a real number.
      std::string number = Has(p, {"port"}) ? std::to_string(Int(p, {"port"})) : "<unset>";
      w.Write(kLevel1, fmt::format("{}\t{}\t{}\n", name.empty() ? "<unset>" : name, number,
                                   Str(p, {"protocol"})));
    }
  }
  const json& endpoints = Arr(eps, {"endpoints"});
  if (endpoints.empty()) {
    w.Write(kLevel0, "Endpoints: <none>\n");
  } else {
    w.Write(kLevel0, "Endpoints:\n");
    for (const auto& e : endpoints) {
      std::string addresses;
      for (const auto& a : StrList(e, {"addresses"})) {
        addresses += (addresses.empty() ? "" : ", ") + a;
      }
      w.Write(kLevel1, fmt::format("- Addresses:\t{}\n", StringOrNone(addresses)));
      w.Write(kLevel2, "Conditions:\n");
      // Three outcomes are kept apart here: true, false and not reported. FormatEndpointSlices
      // treats the last one as ready, but this report shows it as "<unset>".
      std::string ready = "<unset>";
      if (Has(e, {"conditions", "ready"}))
        ready = Bool(e, {"conditions", "ready"}) ? "true" : "false";
      w.Write(kLevel3, fmt::format("Ready:\t{}\n", ready));
      w.Write(kLevel2, fmt::format("Hostname:\t{}\n", or_unset(e, {"hostname"})));
      // Without a target the row is dropped, while Hostname, NodeName and Zone below and above it
      // are written in any case, with "<unset>" if missing.
      if (Has(e, {"targetRef"})) {
        w.Write(kLevel2, fmt::format("TargetRef:\t{}/{}\n", Str(e, {"targetRef", "kind"}),
                                     Str(e, {"targetRef", "name"})));
      }
      w.Write(kLevel2, fmt::format("NodeName:\t{}\n", or_unset(e, {"nodeName"})));
      w.Write(kLevel2, fmt::format("Zone:\t{}\n", or_unset(e, {"zone"})));
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// Text entries are printed in full under their key, while binary entries show just their key and
// decoded size, as their bytes may not be printable. Both headings are written even when the map
// holds no entries.
std::string DescribeConfigMap(const json& cm, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(cm, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(cm, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(cm, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(cm, {"metadata", "annotations"}));
  // Keys in order, so the same object always reads the same.
  w.Write(kLevel0, "\nData\n====\n");
  for (const auto& [k, v] : StrMap(cm, {"data"})) {
    w.Write(kLevel0, fmt::format("{}:\n----\n", k));
    w.Write(kLevel0, v + "\n");
    w.Write(kLevel0, "\n");
  }
  w.Write(kLevel0, "\nBinaryData\n====\n");
  // Values here are base64 text, so the size comes from Base64Size: an entry "aGVsbG8=" reads as 5
  // bytes, not 8.
  for (const auto& [k, v] : StrMap(cm, {"binaryData"})) {
    w.Write(kLevel0, fmt::format("{}: {} bytes\n", k, Base64Size(v)));
  }
  w.Write(kLevel0, "\n");
  DescribeEvents(events, w, now);
  return w.String();
}

// Sizes are worked out from the encoded length through Base64Size, so no secret value is decoded
// along the way. This report takes no events, unlike the one for config maps.
std::string DescribeSecret(const json& secret) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(secret, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(secret, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(secret, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(secret, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("\nType:\t{}\n", Str(secret, {"type"})));
  w.Write(kLevel0, "\nData\n====\n");
  // Only sizes: a description must never show secret values, service account tokens included.
  for (const auto& [k, v] : StrMap(secret, {"data"})) {
    w.Write(kLevel0, fmt::format("{}:\t{} bytes\n", k, Base64Size(v)));
  }
  return w.String();
}

// The rows follow status.hard, the limits recorded in the status, and not spec.hard. A resource
// that appears only in status.used therefore gets no row, and one with a limit but no recorded use
// shows "0".
std::string DescribeResourceQuota(const json& quota) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(quota, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(quota, {"metadata", "namespace"})));
  auto scopes = SortedScopes(quota);
  if (!scopes.empty()) {
    std::string joined;
    for (const auto& s : scopes) joined += (joined.empty() ? "" : ", ") + s;
    w.Write(kLevel0, fmt::format("Scopes:\t{}\n", joined));
    for (const auto& s : scopes) {
      // Scopes without an explanation are passed over, which avoids a bare bullet.
      if (auto help = QuotaScopeHelp(s); !help.empty())
        w.Write(kLevel0, fmt::format(" * {}\n", help));
    }
  }
  w.Write(kLevel0, "Resource\tUsed\tHard\n");
  w.Write(kLevel0, "--------\t----\t----\n");
  for (const auto& [name, hard] : Obj(quota, {"status", "hard"}).items()) {
    const json& used = Obj(quota, {"status", "used"});
    w.Write(kLevel0,
            fmt::format("{}\t{}\t{}\n", name, used.contains(name) ? QuantityText(used[name]) : "0",
                        QuantityText(hard)));
  }
  return w.String();
}

// The header has no indent, so the rows are written with an empty prefix. The table is complete
// even without limits: it then consists of the header and ruler alone.
std::string DescribeLimitRange(const json& lr) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(lr, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(lr, {"metadata", "namespace"})));
  w.Write(kLevel0,
          "Type\tResource\tMin\tMax\tDefault Request\tDefault Limit\tMax Limit/Request Ratio\n");
  w.Write(kLevel0,
          "----\t--------\t---\t---\t---------------\t-------------\t-----------------------\n");
  DescribeLimitRangeSpec(lr, "", w);
  return w.String();
}

// The two optionals separate "not given" from "none found". Without a value the section is left
// out entirely; with an empty list it says that there is no quota or no limit range. Callers
// should not pass an empty list when they could not look the objects up, since the report would
// then claim that there are none.
std::string DescribeNamespace(const json& ns, const std::optional<std::vector<json>>& quotas,
                              const std::optional<std::vector<json>>& limit_ranges) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(ns, {"metadata", "name"})));
  PrintLabelsMultiline(w, "Labels", StrMap(ns, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(ns, {"metadata", "annotations"}));
  w.Write(kLevel0, fmt::format("Status:\t{}\n", Str(ns, {"status", "phase"})));
  const json& conditions = Arr(ns, {"status", "conditions"});
  if (!conditions.empty()) {
    w.Write(kLevel0, "Conditions:\n");
    w.Write(kLevel1, "Type\tStatus\tLastTransitionTime\tReason\tMessage\n");
    w.Write(kLevel1, "----\t------\t------------------\t------\t-------\n");
    for (const auto& c : conditions) {
      w.Write(kLevel1, fmt::format("{}\t{}\t{}\t{}\t{}\n", Str(c, {"type"}), Str(c, {"status"}),
                                   FormatRFC1123Z(kube::Member(c, "lastTransitionTime")),
                                   Str(c, {"reason"}), Str(c, {"message"})));
    }
  }
  if (quotas) {
    w.Write(kLevel0, "\n");
    if (quotas->empty()) {
      w.Write(kLevel0, "No resource quota.\n");
    } else {
      // Sorts a copy, because the caller's list is const. The sort is stable, so quotas with equal
      // names keep the order in which they were given.
      std::vector<json> sorted = *quotas;
      std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
        return Str(a, {"metadata", "name"}) < Str(b, {"metadata", "name"});
      });
      w.Write(kLevel0, "Resource Quotas\n");
      for (const auto& q : sorted) {
        w.Write(kLevel1, fmt::format("Name:\t{}\n", Str(q, {"metadata", "name"})));
        auto scopes = SortedScopes(q);
        if (!scopes.empty()) {
          std::string joined;
          for (const auto& s : scopes) joined += (joined.empty() ? "" : ", ") + s;
          w.Write(kLevel1, fmt::format("Scopes:\t{}\n", joined));
          for (const auto& s : scopes) {
            if (auto help = QuotaScopeHelp(s); !help.empty())
              w.Write(kLevel1, fmt::format("* {}\n", help));
          }
        }
        w.Write(kLevel1, "Resource\tUsed\tHard\n");
        w.Write(kLevel1, "--------\t---\t---\n");
        // Same rules as in DescribeResourceQuota: status.hard decides which rows appear, and a
        // resource without recorded use shows "0".
        const json& used = Obj(q, {"status", "used"});
        for (const auto& [name, hard] : Obj(q, {"status", "hard"}).items()) {
          w.Write(kLevel1, fmt::format("{}\t{}\t{}\n", name,
                                       used.contains(name) ? QuantityText(used[name]) : "0",
                                       QuantityText(hard)));
        }
      }
    }
  }
  if (limit_ranges) {
    w.Write(kLevel0, "\n");
    if (limit_ranges->empty()) {
      w.Write(kLevel0, "No LimitRange resource.\n");
    } else {
      // The header and ruler begin with a space, matching the " " prefix given to the rows below.
      // Limit ranges keep the caller's order and share this one table, without their names.
      w.Write(kLevel0,
              "Resource Limits\n Type\tResource\tMin\tMax\tDefault Request\tDefault Limit\tMax "
              "Limit/Request Ratio\n");
      w.Write(
          kLevel0,
          " ----\t--------\t---\t---\t---------------\t-------------\t-----------------------\n");
      for (const auto& lr : *limit_ranges) DescribeLimitRangeSpec(lr, " ", w);
    }
  }
  return w.String();
}

// Lists three groups of names: pull secrets and mountable secrets, read from the account itself,
// and tokens, taken from the objects passed in. A name found in missing is marked "(not found)" in
// whichever group it appears, so the caller must work out beforehand which references lead
// nowhere.
std::string DescribeServiceAccount(const json& sa, const std::vector<json>& tokens,
                                   const std::vector<std::string>& missing, const EventList& events,
                                   TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(sa, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(sa, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(sa, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(sa, {"metadata", "annotations"}));
  // References in the account hold the name at their top level, unlike the token objects below,
  // whose name is in their metadata.
  auto names = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(Str(s, {"name"}));
    return out;
  };
  std::vector<std::string> token_names;
  for (const auto& t : tokens) token_names.push_back(Str(t, {"metadata", "name"}));
  // Headers in their sorted order, padded to one width.
  const std::vector<std::pair<std::string, std::vector<std::string>>> sections = {
      {"Image pull secrets:", names(Arr(sa, {"imagePullSecrets"}))},
      {"Mountable secrets: ", names(Arr(sa, {"secrets"}))},
      {"Tokens:            ", token_names},
  };
  // Takes the place of the header from a group's second name on. It has the same width as the
  // headers, so the names stay in one column.
  const std::string empty_header = "                   ";
  for (const auto& [header, list] : sections) {
    if (list.empty()) {
      w.Write(kLevel0, fmt::format("{}\t<none>\n", header));
      continue;
    }
    std::string prefix = header;
    for (const auto& name : list) {
      bool gone = std::find(missing.begin(), missing.end(), name) != missing.end();
      w.Write(kLevel0, fmt::format("{}\t{}{}\n", prefix, name, gone ? " (not found)" : ""));
      // The header is used up by the first name; the rest of the group gets the blank one.
      prefix = empty_header;
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// The main part comes from PrintPersistentVolumeClaim; this function adds the pods that use the
// claim, its conditions and the events. The pods are taken as given, with no check that they mount
// the claim.
std::string DescribePersistentVolumeClaim(const json& pvc, const EventList& events,
                                          const std::vector<json>& pods, TimePoint now) {
  TabbedText w;
  PrintPersistentVolumeClaim(w, pvc, true, now);
  std::vector<std::string> names;
  for (const auto& p : pods) names.push_back(Str(p, {"metadata", "name"}));
  // Sorted so that the report does not depend on the order in which the pods were passed.
  std::sort(names.begin(), names.end());
  w.Write(kLevel0, "Used By:\t");
  if (names.empty()) {
    w.WriteLine("<none>");
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      // The first name shares the row of the "Used By:" label. Later names start with a tab, which
      // leaves the label cell empty and puts them in the same column: "Used By:\ta\n" and then
      // "\tb\n".
      if (i != 0) w.Write(kLevel0, "\t");
      w.Write(kLevel0, names[i] + "\n");
    }
  }
  const json& conditions = Arr(pvc, {"status", "conditions"});
  if (!conditions.empty()) {
    w.Write(kLevel0, "Conditions:\n");
    w.Write(kLevel1, "Type\tStatus\tLastProbeTime\tLastTransitionTime\tReason\tMessage\n");
    w.Write(kLevel1, "----\t------\t-----------------\t------------------\t------\t-------\n");
    for (const auto& c : conditions) {
      w.Write(kLevel1,
              fmt::format("{} \t{} \t{} \t{} \t{} \t{}\n", Str(c, {"type"}), Str(c, {"status"}),
                          FormatRFC1123Z(kube::Member(c, "lastProbeTime")),
                          FormatRFC1123Z(kube::Member(c, "lastTransitionTime")), Str(c, {"reason"}),
                          Str(c, {"message"})));
    }
  }
  DescribeEvents(events, w, now);
  return w.String();
}

// A failed side lookup does not stop the report. Without a lease the error text is printed in its
// place, and without a pod list one row says "not authorized" instead of the resource tables. An
// empty pod list is a different case: it still gives the tables, with a count of 0.
std::string DescribeNode(const json& node, const std::optional<std::vector<json>>& pods,
                         const EventList& events, const LeaseInfo& lease, TimePoint now) {
  TabbedText w;
  const json& status = Obj(node, {"status"});
  const json& spec = Obj(node, {"spec"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(node, {"metadata", "name"})));
  auto roles = NodeRoles(node);
  std::string role_text;
  for (const auto& r : roles) role_text += (role_text.empty() ? "" : ",") + r;
  w.Write(kLevel0, fmt::format("Roles:\t{}\n", StringOrNone(role_text)));
  PrintLabelsMultiline(w, "Labels", StrMap(node, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(node, {"metadata", "annotations"}));
  w.Write(kLevel0,
          fmt::format("CreationTimestamp:\t{}\n",
                      FormatRFC1123Z(kube::Member(Obj(node, {"metadata"}), "creationTimestamp"))));
  PrintTaintsMultiline(w, "Taints", Arr(spec, {"taints"}));
  w.Write(kLevel0,
          fmt::format("Unschedulable:\t{}\n", Bool(spec, {"unschedulable"}) ? "true" : "false"));
  if (lease.lease) {
    const json& l = *lease.lease;
    w.Write(kLevel0, "Lease:\n");
    w.Write(kLevel1, fmt::format("HolderIdentity:\t{}\n", Has(l, {"spec", "holderIdentity"})
                                                              ? Str(l, {"spec", "holderIdentity"})
                                                              : "<unset>"));
    // Has() guards the indexing: l is const, and l["spec"][field] on a missing key would be
    // undefined behaviour. A lease that lacks a time shows "<unset>" for it.
    for (auto [field, title] :
         {std::pair{"acquireTime", "AcquireTime"}, std::pair{"renewTime", "RenewTime"}}) {
      w.Write(kLevel1,
              fmt::format("{}:\t{}\n", title,
                          Has(l, {"spec", field}) ? FormatRFC1123Z(l["spec"][field]) : "<unset>"));
    }
  } else {
    w.Write(kLevel0, fmt::format("Lease:\tFailed to get lease: {}\n", lease.error));
  }
  const json& conditions = Arr(status, {"conditions"});
  if (!conditions.empty()) {
    w.Write(
        kLevel0,
        "Conditions:\n  Type\tStatus\tLastHeartbeatTime\tLastTransitionTime\tReason\tMessage\n");
    w.Write(kLevel1, "----\t------\t-----------------\t------------------\t------\t-------\n");
    for (const auto& c : conditions) {
      w.Write(kLevel1,
              fmt::format("{} \t{} \t{} \t{} \t{} \t{}\n", Str(c, {"type"}), Str(c, {"status"}),
                          FormatRFC1123Z(kube::Member(c, "lastHeartbeatTime")),
                          FormatRFC1123Z(kube::Member(c, "lastTransitionTime")), Str(c, {"reason"}),
                          Str(c, {"message"})));
    }
  }
  w.Write(kLevel0, "Addresses:\n");
  for (const auto& a : Arr(status, {"addresses"})) {
    w.Write(kLevel1, fmt::format("{}:\t{}\n", Str(a, {"type"}), Str(a, {"address"})));
  }
  for (auto [field, title] :
       {std::pair{"capacity", "Capacity"}, std::pair{"allocatable", "Allocatable"}}) {
    const json& list = Obj(status, {field});
    // A list the node does not report loses its heading as well, so no empty section appears.
    if (list.empty()) continue;
    w.Write(kLevel0, fmt::format("{}:\n", title));
    for (const auto& [name, value] : list.items()) {
      w.Write(kLevel0, fmt::format("  {}:\t{}\n", name, QuantityText(value)));
    }
  }
  const json& info = Obj(status, {"nodeInfo"});
  w.Write(kLevel0, "System Info:\n");
  // The fixed list sets the order of the rows. Each of them is written even if the node reports no
  // value for it, so this block has the same shape for every node.
  for (auto [field, title] : std::initializer_list<std::pair<const char*, const char*>>{
           {"machineID", "Machine ID"},
           {"systemUUID", "System UUID"},
           {"bootID", "Boot ID"},
           {"kernelVersion", "Kernel Version"},
           {"osImage", "OS Image"},
           {"operatingSystem", "Operating System"},
           {"architecture", "Architecture"},
           {"containerRuntimeVersion", "Container Runtime Version"},
           {"kubeletVersion", "Kubelet Version"},
           {"kubeProxyVersion", "Kube-Proxy Version"}}) {
    w.Write(kLevel0, fmt::format("  {}:\t{}\n", title, Str(info, {field})));
  }
  if (!Str(spec, {"podCIDR"}).empty())
    w.Write(kLevel0, fmt::format("PodCIDR:\t{}\n", Str(spec, {"podCIDR"})));
  std::string cidrs;
  for (const auto& c : StrList(spec, {"podCIDRs"})) cidrs += (cidrs.empty() ? "" : ",") + c;
  // The plural field gets its own row next to PodCIDR, even when both hold the same range.
  if (!cidrs.empty()) w.Write(kLevel0, fmt::format("PodCIDRs:\t{}\n", cidrs));
  if (!Str(spec, {"providerID"}).empty())
    w.Write(kLevel0, fmt::format("ProviderID:\t{}\n", Str(spec, {"providerID"})));
  // Tests whether a list was given, not whether it has entries. The node is passed along too,
  // because the percentages need its allocatable amounts.
  if (pods) {
    DescribeNodeResources(*pods, node, w, now);
  } else {
    w.Write(kLevel0, "Pods:\tnot authorized\n");
  }
  DescribeEvents(events, w, now);
  return w.String();
}

}  // namespace kube::describe
