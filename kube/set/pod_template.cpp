/*
 * Finds the pod spec inside the supported workload kinds, picks containers by name pattern, and
 * fills in the fields that typed objects write. ShapeOf maps group, version and kind to a nesting
 * shape, and both PodSpecOf and NormalizeAsTyped follow that shape down through the object. On the
 * way Member creates missing levels, so even looking up a pod spec can change the object. The
 * pointers handed out lead into the caller's JSON and are valid only as long as that part of it
 * stays in place.
 */
#include "kube/set/pod_template.h"

#include <array>
#include <utility>

#include "kube/patch/builtin_schema.h"

namespace kube::set {
namespace {

using nlohmann::json;

enum class Shape { kPod, kTemplate, kCronJob, kNone };

struct Known {
  std::string_view group, kind;
  // Slots that a row leaves out are empty views, not versions. ShapeOf has to skip them, or an
  // object with an empty version would match the padding.
  std::array<std::string_view, 4> versions;
  Shape shape;
};

// The typed objects the client can reach a pod spec in.
constexpr std::array<Known, 8> kKnown = {{
    {"", "Pod", {"v1"}, Shape::kPod},
    {"", "ReplicationController", {"v1"}, Shape::kTemplate},
    {"apps", "Deployment", {"v1", "v1beta1", "v1beta2"}, Shape::kTemplate},
    {"apps", "DaemonSet", {"v1", "v1beta2"}, Shape::kTemplate},
    {"apps", "ReplicaSet", {"v1", "v1beta2"}, Shape::kTemplate},
    {"apps", "StatefulSet", {"v1", "v1beta1", "v1beta2"}, Shape::kTemplate},
    {"batch", "Job", {"v1"}, Shape::kTemplate},
    {"batch", "CronJob", {"v1", "v1beta1"}, Shape::kCronJob},
}};

Shape ShapeOf(const api::GroupVersionKind& gvk) {
  // extensions/v1beta1 still carries the three older workload kinds.
  if (gvk.group == "extensions" && gvk.version == "v1beta1" &&
      (gvk.kind == "Deployment" || gvk.kind == "DaemonSet" || gvk.kind == "ReplicaSet")) {
    return Shape::kTemplate;
  }
  for (const auto& k : kKnown) {
    if (k.group != gvk.group || k.kind != gvk.kind) continue;
    for (auto v : k.versions) {
      if (!v.empty() && v == gvk.version) return k.shape;
    }
  }
  return Shape::kNone;
}

// Null counts as missing and is replaced by `initial`. The object must be a JSON object or null,
// because nlohmann::json throws when another type is indexed by key.
json& Member(json& obj, const char* key, json initial = json::object()) {
  if (!obj.contains(key) || obj[key].is_null()) obj[key] = std::move(initial);
  return obj[key];
}

// ObjectMeta: the creation timestamp is a struct the typed objects always write.
void NormalizeMeta(json& obj) {
  json& meta = Member(obj, "metadata");
  // Only a missing timestamp is added; one that is present, even as null, is kept. Metadata of the
  // wrong type is left as it is.
  if (meta.is_object() && !meta.contains("creationTimestamp")) meta["creationTimestamp"] = nullptr;
}

// Works on init containers and containers alike. Entries that are not objects are passed over, so
// malformed input survives unchanged instead of raising an error.
void NormalizeContainers(json& spec, const char* key) {
  if (!spec.contains(key) || !spec[key].is_array()) return;
  for (auto& c : spec[key]) {
    if (!c.is_object()) continue;
    if (!c.contains("name")) c["name"] = "";
    Member(c, "resources");
    if (c.contains("env") && c["env"].is_array()) {
      for (auto& e : c["env"]) {
        if (!e.is_object()) continue;
        if (!e.contains("name")) e["name"] = "";
        // An empty value is not written at all.
        if (e.contains("value") && e["value"] == "") e.erase("value");
      }
    }
    if (c.contains("ports") && c["ports"].is_array()) {
      for (auto& p : c["ports"]) {
        if (p.is_object() && !p.contains("containerPort")) p["containerPort"] = 0;
      }
    }
  }
}

void NormalizePodSpec(json& spec) {
  if (!spec.is_object()) return;
  // A missing list is written as null, not as an empty array. NormalizeContainers then returns at
  // once for it, as null is not an array.
  if (!spec.contains("containers")) spec["containers"] = nullptr;
  NormalizeContainers(spec, "initContainers");
  NormalizeContainers(spec, "containers");
}

void NormalizeTemplate(json& tmpl) {
  if (!tmpl.is_object()) return;
  NormalizeMeta(tmpl);
  NormalizePodSpec(Member(tmpl, "spec"));
}

}  // namespace

// Missing or null levels on the path are created as empty objects, so a success yields a pointer
// that can be written through. For a cron job the path is spec, jobTemplate, spec, template, spec.
Result<json*> PodSpecOf(api::Object& obj) {
  auto gvk = api::GetGVK(obj);
  switch (ShapeOf(gvk)) {
    case Shape::kPod:
      return &Member(obj, "spec");
    case Shape::kTemplate:
      return &Member(Member(Member(obj, "spec"), "template"), "spec");
    case Shape::kCronJob:
      return &Member(Member(Member(Member(Member(obj, "spec"), "jobTemplate"), "spec"), "template"),
                     "spec");
    case Shape::kNone:
      break;
  }
  std::string type = "*unstructured.Unstructured";
  // Only kinds with built-in patch metadata are named by version and kind, such as "*v1.Service";
  // others keep the generic name.
  if (patch::IsBuiltinKind(gvk)) type = "*" + gvk.version + "." + gvk.kind;
  return Fail(Error::New("the object is not a pod or does not have a pod template: " + type));
}

bool SelectString(std::string_view s, std::string_view spec) {
  if (spec == "*") return true;
  if (spec.find('*') == std::string_view::npos) return s == spec;
  // The parts between the stars must appear in order; the first part anchors at the start and
  // the last at the end.
  std::vector<std::string_view> parts;
  // A star at either end leaves an empty part there: "s*" gives "s" and "". Empty parts are
  // skipped below, so a trailing star also skips the test against the end of the name.
  for (size_t start = 0;;) {
    size_t star = spec.find('*', start);
    parts.push_back(spec.substr(start, star == std::string_view::npos ? star : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  // kubectl's matcher, kept as users know it: each part is searched from where the previous
  // one was found, but that offset is then compared as if taken from the start, and the
  // first part is not anchored ("b*" matches "ab").
  long pos = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.empty()) continue;
    const size_t found = s.substr(static_cast<size_t>(pos)).find(part);
    // A miss becomes -1, which is below any `pos` and so fails the next test. For "abcabc" and
    // "a*c*c", "a" is found at 0 and "c" at 2; the second "c" is then found at 0 within "cabc",
    // and 0 < 2 refuses the match.
    const long next = found == std::string_view::npos ? -1 : static_cast<long>(found);
    if (next < pos || (i == 0 && pos != 0) ||
        (i == parts.size() - 1 &&
         static_cast<long>(s.size()) != static_cast<long>(part.size()) + next)) {
      return false;
    }
    pos = next;
  }
  return true;
}

// The pointers lead into the arrays of `pod_spec`, so adding or removing containers invalidates
// them.
std::vector<json*> SelectContainers(json& pod_spec, std::string_view selector) {
  std::vector<json*> out;
  for (const char* key : {"containers", "initContainers"}) {
    if (!pod_spec.contains(key) || !pod_spec[key].is_array()) continue;
    for (auto& c : pod_spec[key]) {
      const json* name = c.is_object() && c.contains("name") ? &c["name"] : nullptr;
      // A container without a string name is matched as the empty name, so "*" selects it but
      // "app" does not.
      if (SelectString(name != nullptr && name->is_string() ? name->get<std::string>() : "",
                       selector)) {
        out.push_back(&c);
      }
    }
  }
  return out;
}

void NormalizeAsTyped(api::Object& obj) {
  if (!obj.is_object()) return;
  auto gvk = api::GetGVK(obj);
  const Shape shape = ShapeOf(gvk);
  // Leaving before the first Member call keeps objects of other kinds exactly as they were.
  if (shape == Shape::kNone) return;
  NormalizeMeta(obj);
  json& spec = Member(obj, "spec");
  // `spec` stays valid here: nlohmann::json keeps object members in a std::map by default, and
  // inserting one does not move the others.
  Member(obj, "status");
  if (shape == Shape::kPod) {
    NormalizePodSpec(spec);
    return;
  }
  if (shape == Shape::kCronJob) {
    if (!spec.contains("schedule")) spec["schedule"] = "";
    json& job = Member(spec, "jobTemplate");
    NormalizeMeta(job);
    NormalizeTemplate(Member(Member(job, "spec"), "template"));
    return;
  }
  // A replication controller's template is optional; the other templates always exist.
  if (gvk.kind == "ReplicationController") {
    // An absent template is not created, unlike in the Member call used for the other kinds below.
    if (spec.contains("template") && spec["template"].is_object())
      NormalizeTemplate(spec["template"]);
    return;
  }
  NormalizeTemplate(Member(spec, "template"));
  if (gvk.kind == "Deployment") Member(spec, "strategy");
  if (gvk.kind == "DaemonSet" || gvk.kind == "StatefulSet") Member(spec, "updateStrategy");
}

}  // namespace kube::set
