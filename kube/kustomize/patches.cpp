// Patches of a kustomization level: strategic merge patches (the patch names its target, or a
// selector picks the targets) and JSON 6902 patches (always through a selector).
#include <fmt/format.h>
#include <re2/re2.h>

#include "kube/api/labels.h"
#include "kube/codec/yaml.h"
#include "kube/kustomize/loader.h"
#include "kube/kustomize/merge.h"
#include "kube/kustomize/resource.h"
#include "kube/patch/builtin_schema.h"
#include "kube/patch/json_patch.h"
#include "kube/util/json_member.h"
#include "kube/util/quote.h"

namespace kube::kustomize {
namespace {

using nlohmann::json;

// The pattern must match the whole value, and the group keeps alternatives together: web|db
// matches db but not web2. An empty pattern matches everything, an invalid one nothing.
bool MatchRegex(const std::string& pattern, const std::string& value) {
  if (pattern.empty()) return true;
  RE2 re("^(?:" + pattern + ")$", RE2::Quiet);
  return re.ok() && RE2::FullMatch(value, re);
}

Result<bool> MatchSelector(const std::string& selector,
                           const std::map<std::string, std::string>& m) {
  // An absent selector accepts everything, whereas one that does not parse fails the build instead
  // of matching nothing.
  if (selector.empty()) return true;
  auto parsed = KUBE_TRY(api::ParseLabelSelector(selector));
  return parsed.Matches(m);
}

// A namespaced object without a namespace counts as being in default, so a selector for default
// finds it. Cluster-scoped kinds yield an empty string, whatever their metadata says.
std::string EffectiveNamespace(const Resource& r, const ResId& id) {
  if (IsClusterScoped(StringField(r.obj, "apiVersion"), id.gvk.kind)) return "";
  return id.namespace_.empty() ? "default" : id.namespace_;
}

// All criteria given must hold, and an unset one is skipped. The result points into rs, so it is
// valid just until rs grows or shrinks.
Result<std::vector<Resource*>> Select(std::vector<Resource>& rs, const Selector& s) {
  std::vector<Resource*> out;
  for (auto& r : rs) {
    const ResId cur = r.CurId(), org = r.OrgId();
    // Namespace and name may match either the original or the current id: an object that began as
    // web and is now prod-web can be selected by both names.
    if (!s.namespace_.empty() && !MatchRegex(s.namespace_, EffectiveNamespace(r, org)) &&
        !MatchRegex(s.namespace_, EffectiveNamespace(r, cur))) {
      continue;
    }
    if (!s.name.empty() && !MatchRegex(s.name, org.name) && !MatchRegex(s.name, cur.name)) continue;
    const Gvk gvk = r.GetGvk();
    if (!GvkSelected(gvk, s.group, s.version, s.kind)) continue;
    if (!KUBE_TRY(MatchSelector(s.label_selector, r.Labels()))) continue;
    if (!KUBE_TRY(MatchSelector(s.annotation_selector, r.Annotations()))) continue;
    out.push_back(&r);
  }
  return out;
}

// Takes the patch by value because it rewrites the identity fields before merging. Without that, a
// selector patch carrying a placeholder name would rename every object it hits.
Status MergeInto(Resource& r, json patch, const Patch& options) {
  // The patch takes the identity of its target unless it is allowed to change it.
  if (patch.contains("metadata") && patch["metadata"].is_object()) {
    if (!options.allow_name_change) patch["metadata"]["name"] = r.Name();
    // Rewritten just when both sides have a namespace; a target without one takes the patch's.
    if (!r.Namespace().empty() && patch["metadata"].contains("namespace")) {
      patch["metadata"]["namespace"] = r.Namespace();
    }
  }
  if (!options.allow_kind_change) {
    patch["kind"] = kube::Member(r.obj, "kind");
    patch["apiVersion"] = kube::Member(r.obj, "apiVersion");
  }
  const Gvk g = r.GetGvk();
  const api::GroupVersionKind gvk{g.group, g.version, g.kind};
  // Kinds that are not built in get a null schema, which leaves MergeList to its fallback of
  // merging by name.
  patch::PatchSchemaPtr schema =
      patch::IsBuiltinKind(gvk) ? patch::BuiltinPatchSchema(gvk) : nullptr;
  const std::string old_name = r.Name();
  const ResId before = r.CurId();
  r.obj = MergeStrategic(r.obj, patch, schema);
  // The old id is recorded on a name change so that later patches can still find the object by it.
  if (r.Name() != old_name) r.previous.push_back(before);
  return {};
}

bool IsDeletePatch(const json& patch) {
  auto it = patch.find("$patch");
  return it != patch.end() && it->is_string() && it->get<std::string>() == "delete";
}

// Applies one strategic merge patch document: to its own target when no selector is given.
Status ApplySMP(std::vector<Resource>& rs, json doc, const Patch& p) {
  std::vector<Resource*> targets;
  // A selector may pick any number of objects, and picking none is no error. Without a selector
  // the patch must identify exactly one object.
  if (p.target) {
    targets = KUBE_TRY(Select(rs, *p.target));
  } else {
    // A throwaway resource lets the patch's id be computed the same way as that of a real object.
    // Metadata is added to the probe alone, not to the patch.
    Resource probe;
    probe.obj = doc;
    if (!probe.obj.contains("metadata")) probe.obj["metadata"] = json::object();
    const ResId id = probe.CurId();
    for (auto& r : rs) {
      // A patch that gives no namespace also matches on group, version, kind and name alone,
      // against current and earlier ids. It can thus reach an object in prod, but becomes
      // ambiguous if two namespaces hold the same name.
      if (HadId(r, id) || (id.namespace_.empty() && [&] {
            for (const auto& prev : r.previous) {
              if (prev.gvk == id.gvk && prev.name == id.name) return true;
            }
            return r.GetGvk() == id.gvk && r.Name() == id.name;
          }())) {
        targets.push_back(&r);
      }
    }
    if (targets.empty()) {
      return Fail(
          fmt::format("no resource matches strategic merge patch \"{}\": no matches for Id "
                      "{}; failed to find unique target for patch {}",
                      id.String(), id.String(), id.String()));
    }
    if (targets.size() > 1) {
      return Fail(
          fmt::format("multiple matches for Id {}; failed to find unique target for patch {}",
                      id.String(), id.String()));
    }
  }
  // Deletion is done on the list, since MergeInto can change an object but not remove it. Elements
  // are recognized by address, and the target pointers are stale once the list shrinks, hence the
  // return.
  if (IsDeletePatch(doc)) {
    std::erase_if(rs, [&](const Resource& r) {
      return std::find(targets.begin(), targets.end(), &r) != targets.end();
    });
    return {};
  }
  // Each target gets its own copy of the document, because MergeInto writes that target's identity
  // into it.
  for (auto* r : targets) KUBE_TRY_STATUS(MergeInto(*r, doc, p));
  return {};
}

Status ApplyJSONOps(std::vector<Resource>& rs, const json& ops, const Selector& target) {
  auto targets = KUBE_TRY(Select(rs, target));
  for (auto* r : targets) {
    const ResId before = r->CurId();
    auto out = patch::ApplyJSONPatch(r->obj, ops);
    if (!out) {
      return Fail(out.error().Wrap(fmt::format("failed to apply json patch '{}'", ops.dump())));
    }
    // Replaced once the whole patch has succeeded, so a failing operation leaves this object as it
    // was; targets handled earlier stay patched.
    r->obj = std::move(*out);
    if (r->Name() != before.name) r->previous.push_back(before);
  }
  return {};
}

// The text of a patch given inline or by a file.
Result<std::string> PatchText(const Loader& ldr, const Patch& p) {
  if (!p.patch.empty() && !p.path.empty()) {
    return Fail("patch and path can't be set at the same time");
  }
  if (p.patch.empty() && p.path.empty()) return Fail("must specify one of patch and path");
  if (!p.path.empty()) return ldr.Load(p.path);
  return p.patch;
}

}  // namespace

// Tells the two patch forms apart by shape: a single document that is a list is a JSON patch and
// needs a target, while objects are strategic merge patches, of which one text may hold several.
Status ApplyPatch(std::vector<Resource>& rs, const Loader& ldr, const Patch& p) {
  const std::string text = KUBE_TRY(PatchText(ldr, p));
  auto docs = codec::ParseYAMLDocuments(text);
  if (!docs) {
    return Fail(docs.error().Wrap(fmt::format("unable to parse SM or JSON patch from [{}]", text)));
  }
  if (docs->size() == 1 && docs->front().is_array()) {
    if (!p.target) {
      return Fail(fmt::format("must specify a target for JSON patch [{}: {}]",
                              p.path.empty() ? "patch" : "path",
                              Quote(p.path.empty() ? p.patch : p.path)));
    }
    return ApplyJSONOps(rs, docs->front(), *p.target);
  }
  for (auto& doc : *docs) {
    // A list among several documents ends up here and is refused.
    if (!doc.is_object()) {
      return Fail(fmt::format("unable to parse SM or JSON patch from [{}]", text));
    }
    KUBE_TRY_STATUS(ApplySMP(rs, std::move(doc), p));
  }
  return {};
}

Status ApplyStrategicMergeFiles(std::vector<Resource>& rs, const Loader& ldr,
                                const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    // An entry is a file when one by that name exists, else the patch itself.
    std::string text = entry;
    if (auto content = ldr.Load(entry)) {
      text = std::move(*content);
    } else if (entry.find('\n') == std::string::npos && entry.find(':') == std::string::npos) {
      // Text with neither a newline nor a colon is taken for a file name, so the load error is
      // reported rather than a confusing parse error.
      return Fail(content.error());
    }
    auto docs = KUBE_TRY(codec::ParseYAMLDocuments(text));
    for (auto& doc : docs) {
      if (!doc.is_object()) return Fail(fmt::format("unable to parse SM patch from [{}]", text));
      // The default Patch has no target, so each document must name its own object.
      KUBE_TRY_STATUS(ApplySMP(rs, std::move(doc), Patch{}));
    }
  }
  return {};
}

// Unlike ApplyPatch, accepts nothing but a list of operations. The YAML parser also serves patches
// written as JSON, which is valid YAML.
Status ApplyJSON6902(std::vector<Resource>& rs, const Loader& ldr, const Patch& p) {
  if (!p.target) return Fail("must specify the target field in patchesJson6902");
  const std::string text = KUBE_TRY(PatchText(ldr, p));
  auto ops = KUBE_TRY(codec::ParseYAML(text));
  if (!ops.is_array()) return Fail(fmt::format("unable to parse JSON patch from [{}]", text));
  return ApplyJSONOps(rs, ops, *p.target);
}

}  // namespace kube::kustomize
