/*
 * Turns a pod's JSON into the indented, tab-separated text of a describe command, and does the
 * same for pod templates and claims embedded in other objects. DescribePod creates the writer and
 * passes it down through the container, volume, toleration and event sections, so the order of the
 * calls is the order of the output. Pods and templates share the container and volume code: a
 * template passes a null pod and no statuses, which drops the live details. Kept apart from the
 * printing are the resource sums and the QoS class, which work on parsed quantities, with lists
 * per resource name merged by sum or by maximum.
 */
#include "kube/describe/pod.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "kube/util/json_member.h"
#include "kube/util/quote.h"

namespace kube::describe {
namespace {

// Cuts at each newline and keeps empty pieces, so the result has at least one element: "" gives
// one empty line and "a\n" gives "a" and "". DescribeEnv depends on this to print a variable whose
// value is empty.
std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find('\n', start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string BoolText(bool b) { return b ? "true" : "false"; }

// A *bool printed with %v: only its absence has a stable text.
std::string OptionalBoolPointer(const json& obj, Path path) {
  const json* v = At(obj, path);
  if (v == nullptr || v->is_null()) return "<nil>";
  return BoolText(v->is_boolean() && v->get<bool>());
}

// Builds "80/TCP, 443/TCP" from the chosen number field, so one function serves both container and
// host ports. No ports gives an empty string, which DescribeContainers turns into its placeholder,
// and the comma between entries is what it later uses to choose the plural heading.
std::string JoinPorts(const json& ports, const char* field) {
  std::string out;
  for (const auto& p : ports) {
    if (!out.empty()) out += ", ";
    std::string protocol = Str(p, {"protocol"});
    out += fmt::format("{}/{}", Int(p, {field}), protocol);
  }
  return out;
}

// Prints limits before requests and skips a list that is empty. The caller picks the level,
// because the same block appears under a container and directly under the pod.
void DescribeResources(const json& resources, PrefixWriter& w, int level) {
  for (const char* kind : {"limits", "requests"}) {
    const json& list = Obj(resources, {kind});
    if (list.empty()) continue;
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    w.Write(level, kind == std::string_view("limits") ? "Limits:\n" : "Requests:\n");
    std::map<std::string, std::string> sorted;
    for (const auto& [name, value] : list.items()) {
      std::string text = IntOrString(value);
      // Parsing and printing again brings the amount into the quantity type's own notation. Text
      // that doesn't parse is shown as it came, so a bad value stays visible.
      if (auto q = Quantity::Parse(text)) text = q->String();
      sorted[name] = text;
    }
    for (const auto& [name, text] : sorted)
      w.Write(level + 1, fmt::format("{}:\t{}\n", name, text));
  }
}

// Prints one container state under the given name, "State" or "Last State". The first of running,
// waiting and terminated that is present decides the branch.
void DescribeStatus(std::string_view state_name, const json& state, PrefixWriter& w) {
  if (Has(state, {"running"})) {
    w.Write(kLevel2, fmt::format("{}:\tRunning\n", state_name));
    w.Write(kLevel3, fmt::format("Started:\t{}\n", FormatRFC1123Z(kube::Member(
                                                       Obj(state, {"running"}), "startedAt"))));
  } else if (Has(state, {"waiting"})) {
    w.Write(kLevel2, fmt::format("{}:\tWaiting\n", state_name));
    std::string reason = Str(state, {"waiting", "reason"});
    if (!reason.empty()) w.Write(kLevel3, fmt::format("Reason:\t{}\n", reason));
  } else if (Has(state, {"terminated"})) {
    const json& t = Obj(state, {"terminated"});
    w.Write(kLevel2, fmt::format("{}:\tTerminated\n", state_name));
    if (!Str(t, {"reason"}).empty())
      w.Write(kLevel3, fmt::format("Reason:\t{}\n", Str(t, {"reason"})));
    if (!Str(t, {"message"}).empty()) {
      w.Write(kLevel3, fmt::format("Message:\t{}\n", Str(t, {"message"})));
    }
    w.Write(kLevel3, fmt::format("Exit Code:\t{}\n", Int(t, {"exitCode"})));
    // Signal is printed just when positive, while the exit code above is printed even when it is
    // 0, since 0 is a meaningful result there.
    if (Int(t, {"signal"}) > 0) w.Write(kLevel3, fmt::format("Signal:\t{}\n", Int(t, {"signal"})));
    w.Write(kLevel3, fmt::format("Started:\t{}\n", FormatRFC1123Z(kube::Member(t, "startedAt"))));
    w.Write(kLevel3, fmt::format("Finished:\t{}\n", FormatRFC1123Z(kube::Member(t, "finishedAt"))));
  } else {
    // A state with none of the three members is shown as Waiting without a reason, which is also
    // the API's documented default for a container state.
    w.Write(kLevel2, fmt::format("{}:\tWaiting\n", state_name));
  }
}

// A host containing a colon is taken as an IPv6 literal and bracketed, so that the port stays
// separable: "::1" and "8080" give "[::1]:8080". An empty host gives ":8080".
std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Puts the handler first and the timing attributes last on a single line. The attributes are
// formatted up front because each return below appends them, including the one for a probe with no
// known handler.
std::string DescribeProbe(const json& probe) {
  std::string attrs =
      fmt::format("delay={}s timeout={}s period={}s #success={} #failure={}",
                  Int(probe, {"initialDelaySeconds"}), Int(probe, {"timeoutSeconds"}),
                  Int(probe, {"periodSeconds"}), Int(probe, {"successThreshold"}),
                  Int(probe, {"failureThreshold"}));
  if (Has(probe, {"exec"})) {
    return fmt::format("exec {} {}", GoSlice(StrList(probe, {"exec", "command"})), attrs);
  }
  if (Has(probe, {"httpGet"})) {
    const json& h = Obj(probe, {"httpGet"});
    std::string scheme = Str(h, {"scheme"});
    // The API spells schemes in capitals, "HTTP" or "HTTPS", while the printed URL uses lower
    // case.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    // The contains check has to come before the lookup, because operator[] on a const json object
    // must not be given a missing key. A missing port is shown as 0; a port can be a number or a
    // named port, hence IntOrString.
    std::string port = h.contains("port") ? IntOrString(h["port"]) : "0";
    std::string host = port.empty() ? Str(h, {"host"}) : JoinHostPort(Str(h, {"host"}), port);
    // url.URL.String: "scheme://host/path"; a path without a leading slash gets one.
    std::string path = Str(h, {"path"});
    if (!path.empty() && path[0] != '/' && !host.empty()) path = "/" + path;
    std::string url = (scheme.empty() ? "" : scheme + ":") +
                      (host.empty() && scheme.empty() ? "" : "//") + host + path;
    return fmt::format("http-get {} {}", url, attrs);
  }
  if (Has(probe, {"tcpSocket"})) {
    const json& t = Obj(probe, {"tcpSocket"});
    return fmt::format("tcp-socket {}:{} {}", Str(t, {"host"}),
                       t.contains("port") ? IntOrString(t["port"]) : "0", attrs);
  }
  if (Has(probe, {"grpc"})) {
    return fmt::format("grpc <pod>:{} {} {}", Int(probe, {"grpc", "port"}),
                       Str(probe, {"grpc", "service"}), attrs);
  }
  return fmt::format("unknown {}", attrs);
}

// The value of a downward-API field reference as describe resolves it: only the pod's name and
// namespace are known to the client.
std::string ResolveFieldRef(const json* pod, const json& field_ref) {
  // Templates arrive here with a null pod, as they have no name of their own to resolve, so the
  // variable is printed with an empty value and its field path.
  if (pod == nullptr) return "";
  std::string path = Str(field_ref, {"fieldPath"});
  if (path == "metadata.name") return Str(*pod, {"metadata", "name"});
  if (path == "metadata.namespace") return Str(*pod, {"metadata", "namespace"});
  return "";
}

// Computes the number a container would see for a resource field such as "limits.cpu": the amount
// divided by the divisor, rounded up. A name without a dot, or whose first part is neither limits
// nor requests, gives an empty string.
std::string ResourceFieldValue(const json& ref, const json& container) {
  std::string resource = Str(ref, {"resource"});
  auto dot = resource.find('.');
  if (dot == std::string::npos) return "";
  // Splitting at the first dot leaves later dots in the resource name, so
  // "requests.example.com/gpu" is looked up as "example.com/gpu" under requests.
  std::string kind = resource.substr(0, dot), name = resource.substr(dot + 1);
  if (kind != "limits" && kind != "requests") return "";
  // One is the divisor unless the reference has a parseable one that is not zero; a zero is passed
  // over because it would end up as the denominator below.
  Quantity divisor = Quantity::Parse("1").value();
  if (ref.contains("divisor")) {
    if (auto d = Quantity::Parse(IntOrString(ref["divisor"])); d && !d->IsZero()) divisor = *d;
  }
  Quantity value;
  if (const json* v = At(container, {"resources", kind, name})) {
    if (auto q = Quantity::Parse(IntOrString(*v))) value = *q;
  }
  // CPU is divided in thousandths so that fractions of a core count. With "250m" and divisor 1
  // this is 250/1000, rounded up to 1; with divisor "1m" it is 250/1, giving 250. Other resources
  // use whole units: "128Mi" with divisor "1Mi" gives 128.
  if (name == "cpu") {
    return std::to_string(static_cast<int64_t>(std::ceil(
        static_cast<double>(value.MilliValue()) / static_cast<double>(divisor.MilliValue()))));
  }
  return std::to_string(static_cast<int64_t>(
      std::ceil(static_cast<double>(value.Value()) / static_cast<double>(divisor.Value()))));
}

// Prints one line per source that is imported whole, with its kind and whether it may be missing.
// The heading is written unconditionally, so DescribeContainers calls this just for a container
// with a non-empty envFrom.
void DescribeEnvFrom(const json& container, PrefixWriter& w) {
  w.Write(kLevel2, "Environment Variables from:\n");
  for (const auto& e : Arr(container, {"envFrom"})) {
    std::string from, name;
    bool optional = false;
    if (Has(e, {"configMapRef"})) {
      from = "ConfigMap";
      name = Str(e, {"configMapRef", "name"});
      optional = Bool(e, {"configMapRef", "optional"});
    } else if (Has(e, {"secretRef"})) {
      from = "Secret";
      name = Str(e, {"secretRef", "name"});
      optional = Bool(e, {"secretRef", "optional"});
    }
    std::string prefix = Str(e, {"prefix"});
    if (prefix.empty()) {
      w.Write(kLevel3, fmt::format("{}\t{}\tOptional: {}\n", name, from, BoolText(optional)));
    } else {
      // The prefix is put in front of each imported key, so it is shown with the source to let a
      // reader work out the final variable names.
      w.Write(kLevel3, fmt::format("{}\t{} with prefix '{}'\tOptional: {}\n", name, from, prefix,
                                   BoolText(optional)));
    }
  }
}

// Prints literal values as they are and describes references by where they point. Secret and
// config map keys are not looked up: their lines show the key and the object's name, so no secret
// content reaches the output from here. The pod may be null and is used just to resolve field
// references.
void DescribeEnv(const json& container, const json* pod, PrefixWriter& w) {
  const json& env = Arr(container, {"env"});
  w.Write(kLevel2, env.empty() ? "Environment:\t<none>\n" : "Environment:\n");
  for (const auto& e : env) {
    std::string name = Str(e, {"name"});
    if (!Has(e, {"valueFrom"})) {
      auto lines = SplitLines(Str(e, {"value"}));
      // A value with several lines has its name on the first one; the rest start with an empty
      // column, which keeps them under the value. "a\nb" for X gives "X:\ta" and then "\tb".
      for (size_t i = 0; i < lines.size(); ++i) {
        w.Write(kLevel3, i == 0 ? fmt::format("{}:\t{}\n", name, lines[i])
                                : fmt::format("\t{}\n", lines[i]));
      }
      continue;
    }
    const json& from = Obj(e, {"valueFrom"});
    if (Has(from, {"fieldRef"})) {
      const json& ref = Obj(from, {"fieldRef"});
      w.Write(kLevel3, fmt::format("{}:\t{} ({}:{})\n", name, ResolveFieldRef(pod, ref),
                                   Str(ref, {"apiVersion"}), Str(ref, {"fieldPath"})));
    } else if (Has(from, {"resourceFieldRef"})) {
      const json& ref = Obj(from, {"resourceFieldRef"});
      std::string resource = Str(ref, {"resource"});
      std::string value = ResourceFieldValue(ref, container);
      // A computed limit of 0 means the container sets none, in which case Kubernetes falls back
      // to what the node can allocate. That amount isn't known here, so it is named in words.
      // Requests keep their 0, because the fallback concerns limits.
      if (value == "0" && (resource == "limits.cpu" || resource == "limits.memory")) {
        value = "node allocatable";
      }
      w.Write(kLevel3, fmt::format("{}:\t{} ({})\n", name, value, resource));
    } else if (Has(from, {"secretKeyRef"})) {
      const json& ref = Obj(from, {"secretKeyRef"});
      w.Write(kLevel3, fmt::format("{}:\t<set to the key '{}' in secret '{}'>\tOptional: {}\n",
                                   name, Str(ref, {"key"}), Str(ref, {"name"}),
                                   BoolText(Bool(ref, {"optional"}))));
    } else if (Has(from, {"configMapKeyRef"})) {
      const json& ref = Obj(from, {"configMapKeyRef"});
      w.Write(kLevel3, fmt::format("{}:\t<set to the key '{}' of config map '{}'>\tOptional: {}\n",
                                   name, Str(ref, {"key"}), Str(ref, {"name"}),
                                   BoolText(Bool(ref, {"optional"}))));
    }
  }
}

// Lists volume mounts by path and, if there are some, raw block devices by device path. The arrays
// are copied because the container is const and sorting must not touch it. Begin and end come from
// separate calls to Arr, which is valid just as long as both refer to the same stored array.
void DescribeMounts(const json& container, PrefixWriter& w) {
  std::vector<json> mounts(Arr(container, {"volumeMounts"}).begin(),
                           Arr(container, {"volumeMounts"}).end());
  const std::string none = mounts.empty() ? "\t<none>" : "";
  w.Write(kLevel2, fmt::format("Mounts:{}\n", none));
  // A stable sort keeps entries with an equal mount path in the order of the spec, so the same
  // input gives the same text.
  std::stable_sort(mounts.begin(), mounts.end(), [](const json& a, const json& b) {
    return Str(a, {"mountPath"}) < Str(b, {"mountPath"});
  });
  for (const auto& m : mounts) {
    // Builds the bracketed flags: a read-only mount of the subpath "data" shows "ro,path="
    // followed by the quoted subpath, and a plain writable one shows just "rw".
    std::string flags = Bool(m, {"readOnly"}) ? "ro" : "rw";
    if (!Str(m, {"subPath"}).empty()) flags += ",path=" + Quote(Str(m, {"subPath"}));
    w.Write(kLevel3,
            fmt::format("{} from {} ({})\n", Str(m, {"mountPath"}), Str(m, {"name"}), flags));
  }
  std::vector<json> devices(Arr(container, {"volumeDevices"}).begin(),
                            Arr(container, {"volumeDevices"}).end());
  if (!devices.empty()) {
    w.Write(kLevel2, fmt::format("Devices:{}\n", none));
    std::stable_sort(devices.begin(), devices.end(), [](const json& a, const json& b) {
      return Str(a, {"devicePath"}) < Str(b, {"devicePath"});
    });
    for (const auto& d : devices) {
      w.Write(kLevel3, fmt::format("{} from {}\n", Str(d, {"devicePath"}), Str(d, {"name"})));
    }
  }
}

// Containers of one kind (init, regular, ephemeral); `pod` resolves field references and is
// null for templates, whose containers have no status either.
void DescribeContainers(std::string_view label, const json& containers, const json& statuses,
                        const json* pod, PrefixWriter& w, std::string_view space) {
  std::map<std::string, const json*> by_name;
  // Statuses are matched by container name, not by position, since the two arrays needn't have the
  // same order or length. The map holds pointers into the caller's array, which must stay alive
  // and unchanged during this call. If a name occurs twice, the later status wins.
  for (const auto& s : statuses) by_name[Str(s, {"name"})] = &s;
  w.Write(kLevel0, fmt::format("{}{}:{}\n", space, label, containers.empty() ? " <none>" : ""));
  // A non-empty space marks a template, whose sections sit deeper; the container name then gets
  // one extra blank to stand below its indented heading.
  const std::string name_indent = space.empty() ? "" : " ";
  for (const auto& c : containers) {
    auto it = by_name.find(Str(c, {"name"}));
    // A null status means nothing has been reported for this container, for instance one that was
    // just added. Each use below is guarded, so the lines about IDs, state, readiness and restarts
    // are left out.
    const json* status = it == by_name.end() ? nullptr : it->second;
    w.Write(kLevel1, fmt::format("{}{}:\n", name_indent, Str(c, {"name"})));
    if (status) w.Write(kLevel2, fmt::format("Container ID:\t{}\n", Str(*status, {"containerID"})));
    w.Write(kLevel2, fmt::format("Image:\t{}\n", Str(c, {"image"})));
    if (status) w.Write(kLevel2, fmt::format("Image ID:\t{}\n", Str(*status, {"imageID"})));
    const json& ports = Arr(c, {"ports"});
    std::string port_text = JoinPorts(ports, "containerPort");
    // The comma from JoinPorts tells one port from several, so "80/TCP" is printed under "Port"
    // and "80/TCP, 443/TCP" under "Ports". An empty list takes the singular branch, where
    // StringOrNone supplies the placeholder.
    if (port_text.find(',') != std::string::npos) {
      w.Write(kLevel2, fmt::format("Ports:\t{}\n", port_text));
    } else {
      w.Write(kLevel2, fmt::format("Port:\t{}\n", StringOrNone(port_text)));
    }
    std::string host_text = JoinPorts(ports, "hostPort");
    if (host_text.find(',') != std::string::npos) {
      w.Write(kLevel2, fmt::format("Host Ports:\t{}\n", host_text));
    } else {
      w.Write(kLevel2, fmt::format("Host Port:\t{}\n", StringOrNone(host_text)));
    }
    if (Has(c, {"securityContext", "seccompProfile"})) {
      std::string type = Str(c, {"securityContext", "seccompProfile", "type"});
      w.Write(kLevel2, fmt::format("SeccompProfile:\t{}\n", type));
      // A profile path has meaning just for the Localhost type, so it is not printed for the
      // others.
      if (type == "Localhost") {
        w.Write(kLevel3,
                fmt::format("LocalhostProfile:\t{}\n",
                            Str(c, {"securityContext", "seccompProfile", "localhostProfile"})));
      }
    }
    for (const char* field : {"command", "args"}) {
      const json& list = Arr(c, {field});
      if (list.empty()) continue;
      w.Write(kLevel2, field == std::string_view("command") ? "Command:\n" : "Args:\n");
      for (const auto& item : list) {
        // Each argument begins on its own line, and one that holds a script is spread over as many
        // lines as it has. An element that isn't a string still takes up one empty line, which
        // keeps the positions of the others readable.
        for (const auto& line : SplitLines(item.is_string() ? item.get<std::string>() : "")) {
          w.Write(kLevel3, line + "\n");
        }
      }
    }
    if (status) {
      DescribeStatus("State", Obj(*status, {"state"}), w);
      // The last state is shown just when it records a termination. Without this check an empty
      // lastState would reach the fallback in DescribeStatus and be printed as Waiting.
      if (Has(*status, {"lastState", "terminated"}))
        DescribeStatus("Last State", Obj(*status, {"lastState"}), w);
      w.Write(kLevel2, fmt::format("Ready:\t{}\n", PrintBool(Bool(*status, {"ready"}))));
      w.Write(kLevel2, fmt::format("Restart Count:\t{}\n", Int(*status, {"restartCount"})));
    }
    DescribeResources(Obj(c, {"resources"}), w, kLevel2);
    // Has guards the lookup by operator[], which on a const object requires the key to exist. The
    // other two probes follow the same pattern.
    if (Has(c, {"livenessProbe"}))
      w.Write(kLevel2, fmt::format("Liveness:\t{}\n", DescribeProbe(c["livenessProbe"])));
    if (Has(c, {"readinessProbe"})) {
      w.Write(kLevel2, fmt::format("Readiness:\t{}\n", DescribeProbe(c["readinessProbe"])));
    }
    if (Has(c, {"startupProbe"}))
      w.Write(kLevel2, fmt::format("Startup:\t{}\n", DescribeProbe(c["startupProbe"])));
    if (!Arr(c, {"envFrom"}).empty()) DescribeEnvFrom(c, w);
    DescribeEnv(c, pod, w);
    DescribeMounts(c, w);
  }
}

// Prints the constraints sorted by topology key, with ties left in spec order. Nothing is written,
// not even the heading, when there are none.
void DescribeTopologySpreadConstraints(const json& constraints, PrefixWriter& w,
                                       std::string_view space) {
  if (!constraints.is_array() || constraints.empty()) return;
  std::vector<json> sorted(constraints.begin(), constraints.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
    return Str(a, {"topologyKey"}) < Str(b, {"topologyKey"});
  });
  w.Write(kLevel0, fmt::format("{}Topology Spread Constraints:\t", space));
  for (size_t i = 0; i < sorted.size(); ++i) {
    const json& t = sorted[i];
    // The heading ends in a tab with no newline, so the first constraint goes on its line. Later
    // ones write the same space and a tab first, which leaves the label column empty and puts
    // their text under the first.
    if (i != 0) {
      w.Write(kLevel0, space);
      w.Write(kLevel0, "\t");
    }
    std::string text = fmt::format("{}:{} when max skew {} is exceeded", Str(t, {"topologyKey"}),
                                   Str(t, {"whenUnsatisfiable"}), Int(t, {"maxSkew"}));
    if (Has(t, {"labelSelector"}))
      text += " for selector " + FormatLabelSelector(t["labelSelector"]);
    w.Write(kLevel0, text + "\n");
  }
}

// Prints the type and main settings of a volume from the first known source member it finds; the
// API allows a volume one source, so the order of the tests doesn't matter for valid input. In the
// literals with several lines, the level indents the first line, and the following ones carry
// their own four spaces. Changing the level of such a call means changing those spaces too.
void PrintVolumeSource(const json& v, PrefixWriter& w) {
  auto has = [&](const char* key) { return Has(v, {key}); };
  if (has("hostPath")) {
    std::string type = Has(v, {"hostPath", "type"}) ? Str(v, {"hostPath", "type"}) : "<none>";
    w.Write(
        kLevel2,
        fmt::format(
            "Type:\tHostPath (bare host directory volume)\n    Path:\t{}\n    HostPathType:\t{}\n",
            Str(v, {"hostPath", "path"}), type));
  } else if (has("emptyDir")) {
    std::string limit = "<unset>";
    if (const json* s = At(v, {"emptyDir", "sizeLimit"})) {
      // A limit that is missing, unparsable or zero stays "<unset>"; for an emptyDir, a size limit
      // of zero means no limit.
      if (auto q = Quantity::Parse(IntOrString(*s)); q && q->MilliValue() > 0) limit = q->String();
    }
    w.Write(kLevel2,
            fmt::format("Type:\tEmptyDir (a temporary directory that shares a pod's lifetime)\n"
                        "    Medium:\t{}\n    SizeLimit:\t{}\n",
                        Str(v, {"emptyDir", "medium"}), limit));
  } else if (has("secret")) {
    w.Write(kLevel2, fmt::format("Type:\tSecret (a volume populated by a Secret)\n    "
                                 "SecretName:\t{}\n    Optional:\t{}\n",
                                 Str(v, {"secret", "secretName"}),
                                 BoolText(Bool(v, {"secret", "optional"}))));
  } else if (has("configMap")) {
    w.Write(kLevel2, fmt::format("Type:\tConfigMap (a volume populated by a ConfigMap)\n    "
                                 "Name:\t{}\n    Optional:\t{}\n",
                                 Str(v, {"configMap", "name"}),
                                 BoolText(Bool(v, {"configMap", "optional"}))));
  } else if (has("nfs")) {
    w.Write(
        kLevel2,
        fmt::format("Type:\tNFS (an NFS mount that lasts the lifetime of a pod)\n    Server:\t{}\n"
                    "    Path:\t{}\n    ReadOnly:\t{}\n",
                    Str(v, {"nfs", "server"}), Str(v, {"nfs", "path"}),
                    BoolText(Bool(v, {"nfs", "readOnly"}))));
  } else if (has("persistentVolumeClaim")) {
    w.Write(kLevel2,
            fmt::format(
                "Type:\tPersistentVolumeClaim (a reference to a PersistentVolumeClaim in the same "
                "namespace)\n    ClaimName:\t{}\n    ReadOnly:\t{}\n",
                Str(v, {"persistentVolumeClaim", "claimName"}),
                BoolText(Bool(v, {"persistentVolumeClaim", "readOnly"}))));
  } else if (has("ephemeral")) {
    // kubectl's own line, printed byte for byte (split across two literals on purpose).
    w.Write(kLevel2,
            "Type:\tEphemeralVolume (an inline spec"
            "ification for a volume that gets created and deleted with the pod)\n");
    if (Has(v, {"ephemeral", "volumeClaimTemplate"})) {
      // The nested writer shifts the claim's lines, which PrintPersistentVolumeClaim writes from
      // level 0, below this volume. The empty time point has no effect, as the time is read just
      // for a full description and false is passed here.
      NestedPrefixWriter nested(w, kLevel2);
      PrintPersistentVolumeClaim(nested, v["ephemeral"]["volumeClaimTemplate"], false, TimePoint{});
    }
  } else if (has("downwardAPI")) {
    w.Write(kLevel2,
            "Type:\tDownwardAPI (a volume populated by information about the pod)\n    Items:\n");
    for (const auto& item : Arr(v, {"downwardAPI", "items"})) {
      // These are two separate tests, unlike the chains elsewhere, so an item is checked for both
      // kinds of reference. The arrow points from the source field to the file path inside the
      // volume.
      if (Has(item, {"fieldRef"})) {
        w.Write(kLevel3, fmt::format("{} -> {}\n", Str(item, {"fieldRef", "fieldPath"}),
                                     Str(item, {"path"})));
      }
      if (Has(item, {"resourceFieldRef"})) {
        w.Write(kLevel3, fmt::format("{} -> {}\n", Str(item, {"resourceFieldRef", "resource"}),
                                     Str(item, {"path"})));
      }
    }
  } else if (has("projected")) {
    w.Write(kLevel2,
            "Type:\tProjected (a volume that contains injected data from multiple sources)\n");
    // One projected volume can combine several sources, and each prints its own lines in spec
    // order. For secrets and config maps OptionalBoolPointer is used, so an unset flag shows as
    // "<nil>", distinct from an explicit false.
    for (const auto& source : Arr(v, {"projected", "sources"})) {
      if (Has(source, {"secret"})) {
        w.Write(kLevel2, fmt::format("SecretName:\t{}\n    SecretOptionalName:\t{}\n",
                                     Str(source, {"secret", "name"}),
                                     OptionalBoolPointer(source, {"secret", "optional"})));
      } else if (Has(source, {"downwardAPI"})) {
        w.Write(kLevel2, "DownwardAPI:\ttrue\n");
      } else if (Has(source, {"configMap"})) {
        w.Write(kLevel2, fmt::format("ConfigMapName:\t{}\n    ConfigMapOptional:\t{}\n",
                                     Str(source, {"configMap", "name"}),
                                     OptionalBoolPointer(source, {"configMap", "optional"})));
      } else if (Has(source, {"serviceAccountToken"})) {
        w.Write(kLevel2, fmt::format("TokenExpirationSeconds:\t{}\n",
                                     Int(source, {"serviceAccountToken", "expirationSeconds"})));
      }
    }
  } else if (has("csi")) {
    w.Write(kLevel2,
            fmt::format(
                "Type:\tCSI (a Container Storage Interface (CSI) volume source)\n    Driver:\t{}\n"
                "    FSType:\t{}\n    ReadOnly:\t{}\n",
                Str(v, {"csi", "driver"}), Str(v, {"csi", "fsType"}),
                BoolText(Bool(v, {"csi", "readOnly"}))));
    auto attrs = StrMap(v, {"csi", "volumeAttributes"});
    w.Write(kLevel2, "VolumeAttributes:\t");
    if (attrs.empty()) {
      w.WriteLine("<none>");
    } else {
      // The first attribute finishes the heading's line; those after it start with a tab to reach
      // the value column.
      bool first = true;
      for (const auto& [k, val] : attrs) {
        if (!first) w.Write(kLevel2, "\t");
        first = false;
        std::string line = k + "=" + val;
        // Long attribute values are cut so they can't swamp the output. The limit covers key,
        // equals sign and value together: a line of 150 bytes becomes its first 140 plus "...",
        // 143 in all, while one of exactly 140 is left whole.
        if (line.size() > 140) line = line.substr(0, 140) + "...";
        w.Write(kLevel2, line + "\n");
      }
    }
  } else if (has("gitRepo")) {
    w.Write(
        kLevel2,
        fmt::format("Type:\tGitRepo (a volume that is pulled from git when the pod is created)\n"
                    "    Repository:\t{}\n    Revision:\t{}\n",
                    Str(v, {"gitRepo", "repository"}), Str(v, {"gitRepo", "revision"})));
  } else if (has("image")) {
    w.Write(kLevel2, fmt::format("Type:\tImage (a container image or OCI artifact)\n    "
                                 "Reference:\t{}\n    PullPolicy:\t{}\n",
                                 Str(v, {"image", "reference"}), Str(v, {"image", "pullPolicy"})));
  } else {
    w.Write(kLevel1, "<unknown>\n");
  }
}

// Adds a JSON resource list to a running total, name by name. A name not seen before is inserted,
// and an amount that doesn't parse is skipped without touching the rest.
void AddResources(ResourceList& into, const json& list) {
  for (const auto& [name, value] : Obj(list, {}).items()) {
    auto q = Quantity::Parse(IntOrString(value));
    if (!q) continue;
    auto it = into.find(name);
    if (it == into.end()) {
      into[name] = *q;
    } else {
      it->second.Add(*q);
    }
  }
}

// Raises each entry to the larger of the two amounts, independently per name: cpu 1 and memory 2Gi
// merged with cpu 2 and memory 1Gi gives cpu 2 and memory 2Gi. Names found on one side alone are
// kept.
void MaxResources(ResourceList& into, const ResourceList& other) {
  for (const auto& [name, q] : other) {
    auto it = into.find(name);
    if (it == into.end()) {
      into[name] = q;
    } else if (q.Cmp(it->second) > 0) {
      it->second = q;
    }
  }
}

// Computes what the whole pod needs for "requests" or "limits". Regular containers run together,
// so they are summed; ordinary init containers run one at a time before them, so just their peak
// counts. For example, apps of 100m and 200m, a sidecar of 50m and then an init container of 500m
// give a running sum of 350m and an init peak of 550m, so the result is 550m.
ResourceList PodResources(const json& pod, const char* kind) {
  ResourceList total;
  for (const auto& c : Arr(pod, {"spec", "containers"}))
    AddResources(total, Obj(c, {"resources", kind}));
  ResourceList sidecars, init_max;
  for (const auto& c : Arr(pod, {"spec", "initContainers"})) {
    const json& own = Obj(c, {"resources", kind});
    ResourceList effective;
    // An init container that restarts always is a sidecar: it keeps running beside the later init
    // containers and the regular ones. It is therefore added to the total and also to the sum that
    // later init steps must carry.
    if (Str(c, {"restartPolicy"}) == "Always") {
      AddResources(total, own);
      AddResources(sidecars, own);
      effective = sidecars;
    } else {
      AddResources(effective, own);
      // An ordinary init container shares the pod with the sidecars started before it, so their
      // sum is added to its own amount. This makes the loop depend on spec order: a sidecar listed
      // afterwards doesn't raise this step.
      for (const auto& [n, q] : sidecars) {
        auto it = effective.find(n);
        if (it == effective.end()) {
          effective[n] = q;
        } else {
          it->second.Add(q);
        }
      }
    }
    MaxResources(init_max, effective);
  }
  // The pod must fit through both phases, so the larger of the running sum and the init peak is
  // taken. Overhead has to be added after this step, because it applies on top of whichever phase
  // won.
  MaxResources(total, init_max);
  if (Has(pod, {"spec", "overhead"})) {
    if (kind == std::string_view("requests")) {
      AddResources(total, Obj(pod, {"spec", "overhead"}));
    } else {
      // Overhead raises a limit just where a non-zero one exists. No limit means unbounded, and
      // adding to a missing entry would invent a limit equal to the overhead alone. Requests have
      // no such case and get the overhead in full.
      for (const auto& [name, value] : Obj(pod, {"spec", "overhead"}).items()) {
        auto it = total.find(name);
        auto q = Quantity::Parse(IntOrString(value));
        if (it != total.end() && !it->second.IsZero() && q) it->second.Add(*q);
      }
    }
  }
  return total;
}

}  // namespace

// Parses a JSON resource list into quantities by name and drops entries that don't parse, so
// callers can't tell a malformed amount from an absent one.
ResourceList ReadResourceList(const json& list) {
  ResourceList out;
  for (const auto& [name, value] : Obj(list, {}).items()) {
    if (auto q = Quantity::Parse(IntOrString(value))) out[name] = *q;
  }
  return out;
}

// Replaces both output lists completely; whatever they held before the call is lost. Each is
// computed in its own pass, so a container may appear in one and not in the other.
void PodRequestsAndLimits(const json& pod, ResourceList& requests, ResourceList& limits) {
  requests = PodResources(pod, "requests");
  limits = PodResources(pod, "limits");
}

// Returns the class reported in the pod's status if there is one, and otherwise derives it from
// cpu and memory. No positive amount at all means BestEffort. Guaranteed needs cpu and memory
// limits wherever they are checked and requests equal to those limits; the remaining cases are
// Burstable.
std::string PodQOS(const json& pod) {
  std::string status = Str(pod, {"status", "qosClass"});
  if (!status.empty()) return status;
  auto supported = [](const std::string& name) { return name == "cpu" || name == "memory"; };
  ResourceList requests, limits;
  bool guaranteed = true;
  auto process = [&](ResourceList& into, const json& list) {
    for (const auto& [name, q] : ReadResourceList(list)) {
      // Zero amounts count as not set, and resources other than cpu and memory have no influence
      // on the class. A pod that asks just for ephemeral storage is therefore BestEffort.
      if (!supported(name) || q.MilliValue() <= 0) continue;
      auto it = into.find(name);
      if (it == into.end()) {
        into[name] = q;
      } else {
        it->second.Add(q);
      }
    }
  };
  // Checks one limits list at a time, because the sums can't show a gap: if one container limits
  // cpu and memory and another limits neither, the totals still contain both names.
  auto limits_cover_both = [&](const json& list) {
    std::set<std::string> names;
    for (const auto& [name, q] : ReadResourceList(list)) {
      if (supported(name) && q.MilliValue() > 0) names.insert(name);
    }
    return names.count("cpu") && names.count("memory");
  };
  // Resources set on the pod itself take precedence, and the containers are then not looked at. If
  // the pod has requests but no limits, the flag stays true here, but the comparison further down
  // finds no matching limit and clears it.
  if (Has(pod, {"spec", "resources"})) {
    process(requests, Obj(pod, {"spec", "resources", "requests"}));
    if (Has(pod, {"spec", "resources", "limits"})) {
      process(limits, Obj(pod, {"spec", "resources", "limits"}));
      if (!limits_cover_both(Obj(pod, {"spec", "resources", "limits"}))) guaranteed = false;
    }
  } else {
    for (const char* field : {"containers", "initContainers"}) {
      for (const auto& c : Arr(pod, {"spec", field})) {
        process(requests, Obj(c, {"resources", "requests"}));
        process(limits, Obj(c, {"resources", "limits"}));
        if (!limits_cover_both(Obj(c, {"resources", "limits"}))) guaranteed = false;
      }
    }
  }
  // Both lists hold just positive cpu and memory amounts, so two empty ones mean that neither was
  // asked for or capped.
  if (requests.empty() && limits.empty()) return "BestEffort";
  if (guaranteed) {
    for (const auto& [name, q] : requests) {
      auto it = limits.find(name);
      if (it == limits.end() || it->second.Cmp(q) != 0) {
        guaranteed = false;
        break;
      }
    }
  }
  // The sizes are compared because the loop above walks the requests and can't notice a limit
  // without a request. With limits for cpu and memory and no requests, the loop does nothing, and
  // 0 against 2 makes the pod Burstable.
  return guaranteed && requests.size() == limits.size() ? "Guaranteed" : "Burstable";
}

// The older beta annotation wins over the spec field whenever it is present, even if its value is
// empty.
std::string PVCStorageClass(const json& pvc) {
  auto annotations = StrMap(pvc, {"metadata", "annotations"});
  if (auto it = annotations.find("volume.beta.kubernetes.io/storage-class");
      it != annotations.end()) {
    return it->second;
  }
  return Str(pvc, {"spec", "storageClassName"});
}

// Abbreviates the access modes in a fixed order, whatever order the input has. The set folds
// duplicates, and modes outside the table are dropped: ReadWriteMany, ReadWriteOnce, ReadWriteOnce
// gives "RWO,RWX".
std::string AccessModesAsString(const json& modes) {
  std::set<std::string> have;
  for (const auto& m : modes) {
    if (m.is_string()) have.insert(m.get<std::string>());
  }
  std::vector<std::string> out;
  for (auto [mode, abbrev] :
       std::initializer_list<std::pair<const char*, const char*>>{{"ReadWriteOnce", "RWO"},
                                                                  {"ReadOnlyMany", "ROX"},
                                                                  {"ReadWriteMany", "RWX"},
                                                                  {"ReadWriteOncePod", "RWOP"}}) {
    if (have.count(mode)) out.push_back(abbrev);
  }
  std::string text;
  for (const auto& s : out) text += (text.empty() ? "" : ",") + s;
  return text;
}

// Describes a claim, either in full or as the template inside an ephemeral volume. With is_full
// false the name, namespace, status and finalizers are left out, since a template has no such
// data, and the time is not used.
void PrintPersistentVolumeClaim(PrefixWriter& w, const json& pvc, bool is_full, TimePoint now) {
  if (is_full) {
    w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(pvc, {"metadata", "name"})));
    w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(pvc, {"metadata", "namespace"})));
  }
  w.Write(kLevel0, fmt::format("StorageClass:\t{}\n", PVCStorageClass(pvc)));
  if (is_full) {
    // A deletion timestamp overrides the phase, because a claim being deleted can still report
    // itself as bound while finalizers hold it.
    if (Has(pvc, {"metadata", "deletionTimestamp"})) {
      w.Write(kLevel0, fmt::format("Status:\tTerminating (lasts {})\n",
                                   TimestampSince(pvc["metadata"]["deletionTimestamp"], now)));
    } else {
      w.Write(kLevel0, fmt::format("Status:\t{}\n", Str(pvc, {"status", "phase"})));
    }
  }
  std::string volume = Str(pvc, {"spec", "volumeName"});
  w.Write(kLevel0, fmt::format("Volume:\t{}\n", volume));
  PrintLabelsMultiline(w, "Labels", StrMap(pvc, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(pvc, {"metadata", "annotations"}));
  if (is_full)
    w.Write(kLevel0,
            fmt::format("Finalizers:\t{}\n", GoSlice(StrList(pvc, {"metadata", "finalizers"}))));
  std::string capacity, modes;
  // Capacity and access modes are read from the status, which describes the bound volume, so
  // without a volume name both lines are printed empty. What the claim asks for in its spec isn't
  // shown in their place.
  if (!volume.empty()) {
    modes = AccessModesAsString(Arr(pvc, {"status", "accessModes"}));
    Quantity storage;
    if (const json* s = At(pvc, {"status", "capacity", "storage"})) {
      if (auto q = Quantity::Parse(IntOrString(*s))) storage = *q;
    }
    capacity = storage.String();
  }
  w.Write(kLevel0, fmt::format("Capacity:\t{}\n", capacity));
  w.Write(kLevel0, fmt::format("Access Modes:\t{}\n", modes));
  if (Has(pvc, {"spec", "volumeMode"}))
    w.Write(kLevel0, fmt::format("VolumeMode:\t{}\n", Str(pvc, {"spec", "volumeMode"})));
  if (Has(pvc, {"spec", "dataSource"})) {
    w.Write(kLevel0, "DataSource:\n");
    if (Has(pvc, {"spec", "dataSource", "apiGroup"})) {
      w.Write(kLevel1,
              fmt::format("APIGroup:\t{}\n", Str(pvc, {"spec", "dataSource", "apiGroup"})));
    }
    w.Write(kLevel1, fmt::format("Kind:\t{}\n", Str(pvc, {"spec", "dataSource", "kind"})));
    w.Write(kLevel1, fmt::format("Name:\t{}\n", Str(pvc, {"spec", "dataSource", "name"})));
  }
}

void DescribeVolumes(const json& volumes, PrefixWriter& w, std::string_view space) {
  if (!volumes.is_array() || volumes.empty()) {
    w.Write(kLevel0, fmt::format("{}Volumes:\t<none>\n", space));
    return;
  }
  w.Write(kLevel0, fmt::format("{}Volumes:\n", space));
  for (const auto& v : volumes) {
    w.Write(kLevel1, fmt::format("{}{}:\n", space.empty() ? "" : " ", Str(v, {"name"})));
    PrintVolumeSource(v, w);
  }
}

// Describes the pod template of a workload object. Its labels and headings carry two blanks in
// their own text, since the helpers for multi-line output take a title and no level.
void DescribePodTemplate(const json& t, PrefixWriter& w) {
  w.Write(kLevel0, "Pod Template:\n");
  if (!t.is_object()) {
    w.Write(kLevel1, "<unset>");
    return;
  }
  PrintLabelsMultiline(w, "  Labels", StrMap(t, {"metadata", "labels"}));
  auto annotations = StrMap(t, {"metadata", "annotations"});
  // Annotations are skipped when empty, while the labels above are passed on regardless, so their
  // line doesn't depend on there being some.
  if (!annotations.empty()) PrintAnnotationsMultiline(w, "  Annotations", annotations);
  const json& spec = Obj(t, {"spec"});
  if (!Str(spec, {"serviceAccountName"}).empty()) {
    w.Write(kLevel1, fmt::format("Service Account:\t{}\n", Str(spec, {"serviceAccountName"})));
  }
  // Stands in for the container statuses a template doesn't have. With it and the null pod,
  // DescribeContainers prints just what the spec says.
  const json empty = json::array();
  if (!Arr(spec, {"initContainers"}).empty()) {
    DescribeContainers("Init Containers", Arr(spec, {"initContainers"}), empty, nullptr, w, "  ");
  }
  DescribeContainers("Containers", Arr(spec, {"containers"}), empty, nullptr, w, "  ");
  DescribeVolumes(Arr(spec, {"volumes"}), w, "  ");
  DescribeTopologySpreadConstraints(Arr(spec, {"topologySpreadConstraints"}), w, "  ");
  if (!Str(spec, {"priorityClassName"}).empty()) {
    w.Write(kLevel1, fmt::format("Priority Class Name:\t{}\n", Str(spec, {"priorityClassName"})));
  }
  PrintLabelsMultiline(w, "  Node-Selectors", StrMap(spec, {"nodeSelector"}));
  PrintTolerationsMultiline(w, "  Tolerations", Arr(spec, {"tolerations"}));
}

// Produces the complete description of a live pod. The time is passed in and used for durations
// and events, so one call measures all of them from the same moment. Fields that are usually
// absent, such as the runtime class, get a line just when set.
std::string DescribePod(const json& pod, const EventList& events, TimePoint now) {
  TabbedText w;
  const json& meta = Obj(pod, {"metadata"});
  const json& spec = Obj(pod, {"spec"});
  const json& status = Obj(pod, {"status"});
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(meta, {"name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(meta, {"namespace"})));
  if (Has(spec, {"priority"}))
    w.Write(kLevel0, fmt::format("Priority:\t{}\n", Int(spec, {"priority"})));
  if (!Str(spec, {"priorityClassName"}).empty()) {
    w.Write(kLevel0, fmt::format("Priority Class Name:\t{}\n", Str(spec, {"priorityClassName"})));
  }
  if (!Str(spec, {"runtimeClassName"}).empty()) {
    w.Write(kLevel0, fmt::format("Runtime Class Name:\t{}\n", Str(spec, {"runtimeClassName"})));
  }
  if (!Str(spec, {"serviceAccountName"}).empty()) {
    w.Write(kLevel0, fmt::format("Service Account:\t{}\n", Str(spec, {"serviceAccountName"})));
  }
  if (Str(spec, {"nodeName"}).empty()) {
    w.Write(kLevel0, "Node:\t<none>\n");
  } else {
    w.Write(kLevel0,
            fmt::format("Node:\t{}/{}\n", Str(spec, {"nodeName"}), Str(status, {"hostIP"})));
  }
  if (Has(status, {"startTime"}))
    w.Write(kLevel0, fmt::format("Start Time:\t{}\n", FormatRFC1123Z(status["startTime"])));
  PrintLabelsMultiline(w, "Labels", StrMap(meta, {"labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(meta, {"annotations"}));
  std::string phase = Str(status, {"phase"});
  // A pod that has failed or succeeded keeps its final phase even with a deletion timestamp,
  // because its containers are no longer running and there is nothing left to terminate.
  if (Has(meta, {"deletionTimestamp"}) && phase != "Failed" && phase != "Succeeded") {
    w.Write(kLevel0, fmt::format("Status:\tTerminating (lasts {})\n",
                                 TimestampSince(meta["deletionTimestamp"], now)));
    w.Write(kLevel0, fmt::format("Termination Grace Period:\t{}s\n",
                                 Int(meta, {"deletionGracePeriodSeconds"})));
  } else {
    w.Write(kLevel0, fmt::format("Status:\t{}\n", phase));
  }
  if (!Str(status, {"reason"}).empty())
    w.Write(kLevel0, fmt::format("Reason:\t{}\n", Str(status, {"reason"})));
  if (!Str(status, {"message"}).empty())
    w.Write(kLevel0, fmt::format("Message:\t{}\n", Str(status, {"message"})));
  if (Has(spec, {"securityContext", "seccompProfile"})) {
    std::string type = Str(spec, {"securityContext", "seccompProfile", "type"});
    w.Write(kLevel0, fmt::format("SeccompProfile:\t{}\n", type));
    if (type == "Localhost") {
      w.Write(kLevel0,
              fmt::format("LocalhostProfile:\t{}\n",
                          Str(spec, {"securityContext", "seccompProfile", "localhostProfile"})));
    }
  }
  w.Write(kLevel0, fmt::format("IP:\t{}\n", Str(status, {"podIP"})));
  const json& ips = Arr(status, {"podIPs"});
  if (ips.empty()) {
    w.Write(kLevel0, "IPs:\t<none>\n");
  } else {
    w.Write(kLevel0, "IPs:\n");
    for (const auto& ip : ips) w.Write(kLevel1, fmt::format("IP:\t{}\n", Str(ip, {"ip"})));
  }
  // ControllerOf gives an empty string when there is no controller to name, and the line is then
  // omitted.
  if (auto owner = ControllerOf(pod); !owner.empty())
    w.Write(kLevel0, fmt::format("Controlled By:\t{}\n", owner));
  if (!Str(status, {"nominatedNodeName"}).empty()) {
    w.Write(kLevel0, fmt::format("NominatedNodeName:\t{}\n", Str(status, {"nominatedNodeName"})));
  }
  if (Has(spec, {"resources"})) {
    w.Write(kLevel0, "Resources:\n");
    DescribeResources(spec["resources"], w, kLevel1);
  }
  // Each kind of container has its own status array and must be paired with it, since
  // DescribeContainers looks up names in just the array it is given. Init and ephemeral sections
  // disappear when empty, while the regular one is always written.
  if (!Arr(spec, {"initContainers"}).empty()) {
    DescribeContainers("Init Containers", Arr(spec, {"initContainers"}),
                       Arr(status, {"initContainerStatuses"}), &pod, w, "");
  }
  DescribeContainers("Containers", Arr(spec, {"containers"}), Arr(status, {"containerStatuses"}),
                     &pod, w, "");
  if (!Arr(spec, {"ephemeralContainers"}).empty()) {
    DescribeContainers("Ephemeral Containers", Arr(spec, {"ephemeralContainers"}),
                       Arr(status, {"ephemeralContainerStatuses"}), &pod, w, "");
  }
  if (!Arr(spec, {"readinessGates"}).empty()) {
    w.Write(kLevel0, "Readiness Gates:\n  Type\tStatus\n");
    for (const auto& g : Arr(spec, {"readinessGates"})) {
      std::string state = "<none>";
      for (const auto& c : Arr(status, {"conditions"})) {
        if (Str(c, {"type"}) == Str(g, {"conditionType"})) {
          state = Str(c, {"status"});
          break;
        }
      }
      w.Write(kLevel1, fmt::format("{} \t{} \n", Str(g, {"conditionType"}), state));
    }
  }
  if (!Arr(status, {"conditions"}).empty()) {
    w.Write(kLevel0, "Conditions:\n  Type\tStatus\n");
    for (const auto& c : Arr(status, {"conditions"})) {
      w.Write(kLevel1, fmt::format("{} \t{} \n", Str(c, {"type"}), Str(c, {"status"})));
    }
  }
  DescribeVolumes(Arr(spec, {"volumes"}), w, "");
  // PodQOS gets the whole pod, not just the spec, because it prefers the class recorded in the
  // status.
  w.Write(kLevel0, fmt::format("QoS Class:\t{}\n", PodQOS(pod)));
  PrintLabelsMultiline(w, "Node-Selectors", StrMap(spec, {"nodeSelector"}));
  PrintTolerationsMultiline(w, "Tolerations", Arr(spec, {"tolerations"}));
  DescribeTopologySpreadConstraints(Arr(spec, {"topologySpreadConstraints"}), w, "");
  DescribeEvents(events, w, now);
  return w.String();
}

}  // namespace kube::describe
