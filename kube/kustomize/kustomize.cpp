/*
 * Builds a kustomization directory into a flat list of objects. Build loads a Target for the top
 * directory, and Accumulate then gathers resources, absorbs generated objects and runs the
 * transformers, in that order. A nested directory goes through the same steps as a Target of its
 * own before its result joins the parent's list, so the parent's transformers act on what its
 * bases have already changed. Load has to run before Accumulate because it fills the parsed
 * kustomization. Hash suffixes, reference fixing and sorting wait until Build holds the whole
 * flattened tree.
 */
#include "kube/kustomize/kustomize.h"

#include <fmt/format.h>

#include <filesystem>

#include "kube/codec/yaml.h"
#include "kube/kustomize/kustomization.h"
#include "kube/kustomize/loader.h"
#include "kube/kustomize/resource.h"

namespace kube::kustomize {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One kustomization directory being built.
class Target {
 public:
  // The warnings vector is kept by pointer and must outlive the target; nested targets get the
  // same one, so their notes end up in a single list.
  Target(Loader ldr, std::vector<std::string>& warnings)
      : ldr_(std::move(ldr)), warnings_(&warnings) {}

  Status Load() {
    std::vector<std::string> found;
    for (const char* name : kKustomizationFileNames) {
      std::error_code ec;
      // The error_code overload reports failure as false instead of throwing, so an unreadable
      // entry counts as absent, and so does a directory that bears one of these names.
      if (fs::is_regular_file(fs::path(ldr_.Root()) / name, ec)) found.push_back(name);
    }
    if (found.size() > 1) {
      return Fail(fmt::format("Found multiple kustomization files under: {}\n", ldr_.Root()));
    }
    if (found.empty()) {
      return Fail(
          fmt::format("unable to find one of 'kustomization.yaml', 'kustomization.yml' or "
                      "'Kustomization' in directory '{}'",
                      ldr_.Root()));
    }
    auto text = KUBE_TRY(ldr_.Load(found.front()));
    auto k = ParseKustomization(text);
    if (!k) {
      // The parser is given the text without its directory, so its message may hold a {ROOT}
      // placeholder, six characters long, which is filled in here.
      std::string msg = k.error().Message();
      if (auto pos = msg.find("{ROOT}"); pos != std::string::npos) msg.replace(pos, 6, ldr_.Root());
      return Fail(msg);
    }
    k_ = std::move(*k);
    for (const auto& w : k_.warnings) warnings_->push_back(w);
    return {};
  }

  const Kustomization& K() const { return k_; }

  // Generators follow resources because a merge or replace needs the base's object to be in the
  // list already. Transformers come last so that they reach generated objects too.
  Result<std::vector<Resource>> Accumulate() {
    std::vector<Resource> rs;
    if (auto st = AccumulateResources(rs); !st) {
      return Fail(st.error().Wrap("accumulating resources"));
    }
    KUBE_TRY_STATUS(RunGenerators(rs));
    KUBE_TRY_STATUS(RunTransformers(rs));
    return rs;
  }

 private:
  // Refuses a resource whose current id is already in the list, by a linear scan. Generated
  // objects go through AbsorbGenerated instead, where a match can be wanted.
  static Status Append(std::vector<Resource>& rs, Resource r) {
    for (const auto& existing : rs) {
      if (SameId(existing.CurId(), r.CurId())) {
        return Fail(fmt::format("may not add resource with an already registered id: {}",
                                r.CurId().String()));
      }
    }
    rs.push_back(std::move(r));
    return {};
  }

  Status AccumulateResources(std::vector<Resource>& rs) {
    for (const auto& path : k_.resources) {
      // Tested before any disk access; otherwise a URL would be looked up as a relative path and
      // fail with a misleading not-found message.
      if (IsRemote(path)) {
        return Fail(
            fmt::format("accumulating resources from '{}': remote resources are not "
                        "supported: only files and directories on this machine can be "
                        "built",
                        path));
      }
      // An entry is tried as a file first and as a directory when that fails. If a file fails
      // halfway, the resources appended so far stay in rs, but New then refuses the path because
      // it is no directory, and the build ends with an error.
      auto file_err = AccumulateFile(rs, path);
      if (file_err) continue;
      // Kept so that a failure of both attempts shows both causes: a file with broken YAML would
      // otherwise be reported merely as not being a directory.
      const std::string errf = file_err.error().Message();
      auto sub = ldr_.New(path);
      if (!sub) return Fail(sub.error().Wrap(fmt::format("accumulation err='{}'", errf)));
      auto st = AccumulateDirectory(rs, std::move(*sub));
      if (!st) return Fail(st.error().Wrap(fmt::format("accumulation err='{}'", errf)));
    }
    return {};
  }

  Status AccumulateFile(std::vector<Resource>& rs, const std::string& path) {
    auto text = ldr_.Load(path);
    if (!text) {
      return Fail(text.error().Wrap(fmt::format("accumulating resources from '{}'", path)));
    }
    auto parsed = ResourcesFromText(*text);
    if (!parsed) {
      return Fail(parsed.error().Wrap(fmt::format("accumulating resources from '{}'", path)));
    }
    for (auto& r : *parsed) {
      if (auto st = Append(rs, std::move(r)); !st) {
        return Fail(st.error().Wrap(fmt::format("merging resources from '{}'", path)));
      }
    }
    return {};
  }

  Status AccumulateDirectory(std::vector<Resource>& rs, Loader sub) {
    // Copied before sub is moved into the target, since the error texts below still need it.
    const std::string root = sub.Root();
    Target t(std::move(sub), *warnings_);
    if (auto st = t.Load(); !st) {
      return Fail(st.error().Wrap(fmt::format("couldn't make target for path '{}'", root)));
    }
    if (t.K().kind == "Component") {
      return Fail(fmt::format("expected kind != 'Component' for path '{}'", root));
    }
    auto sub_rs = t.Accumulate();
    if (!sub_rs) {
      return Fail(sub_rs.error().Wrap(fmt::format("recursed accumulation of path '{}'", root)));
    }
    // Ids are compared after the nested level has renamed its objects, so one base used through
    // two overlays with different prefixes does not collide.
    for (auto& r : *sub_rs) {
      if (auto st = Append(rs, std::move(r)); !st) {
        return Fail(st.error().Wrap(fmt::format("recursed merging from path '{}'", root)));
      }
    }
    return {};
  }

  // A generated object joins the others as its behavior says: created anew, or merged into
  // (or replacing) the object of the same identity from a base.
  static Status AbsorbGenerated(std::vector<Resource>& rs, Resource r) {
    // The lookup goes through HadId, whereas Append compares current ids, so an object can be
    // found by an id it carried before a rename.
    const ResId id = r.CurId();
    std::vector<size_t> matches;
    for (size_t i = 0; i < rs.size(); ++i) {
      if (HadId(rs[i], id)) matches.push_back(i);
    }
    if (matches.empty()) {
      // Any behavior other than merge or replace, an unset one included, creates the object.
      if (r.behavior == "merge" || r.behavior == "replace") {
        return Fail(fmt::format("id {} does not exist; cannot merge or replace", GoId(id)));
      }
      rs.push_back(std::move(r));
      return {};
    }
    if (matches.size() > 1) {
      return Fail(fmt::format("found multiple objects that could accept merge of {}", GoId(id)));
    }
    Resource& old = rs[matches.front()];
    if (r.behavior != "merge" && r.behavior != "replace") {
      return Fail(fmt::format("id {} exists; behavior must be merge or replace", GoId(id)));
    }
    // Labels and annotations of both, the new ones winning; name, namespace and history of
    // the old one.
    for (const char* field : {"labels", "annotations"}) {
      json merged = json::object();
      if (old.obj["metadata"].contains(field) && old.obj["metadata"][field].is_object())
        merged = old.obj["metadata"][field];
      if (r.obj["metadata"].contains(field) && r.obj["metadata"][field].is_object()) {
        for (auto& [k, v] : r.obj["metadata"][field].items()) merged[k] = v;
      }
      // An empty result removes the field, so the object does not end up with an empty labels or
      // annotations map.
      if (merged.empty()) {
        r.obj["metadata"].erase(field);
      } else {
        r.obj["metadata"][field] = merged;
      }
    }
    // With a base object now named app-config and a generator that matches it as config, the
    // result stays app-config.
    r.obj["metadata"]["name"] = old.Name();
    if (old.obj["metadata"].contains("namespace")) {
      r.obj["metadata"]["namespace"] = old.Namespace();
    } else {
      r.obj["metadata"].erase("namespace");
    }
    // Merging works key by key with the new value winning: old {a: 1, b: 2} and new {b: 3} give
    // {a: 1, b: 3}. With replace, the old data is dropped and just {b: 3} remains.
    if (r.behavior == "merge") {
      for (const char* field : {"data", "binaryData"}) {
        json merged = json::object();
        if (old.obj.contains(field) && old.obj[field].is_object()) merged = old.obj[field];
        if (r.obj.contains(field) && r.obj[field].is_object()) {
          for (auto& [k, v] : r.obj[field].items()) merged[k] = v;
        }
        if (!merged.empty() || r.obj.contains(field)) r.obj[field] = merged;
      }
    }
    // The id history and affixes must survive, or later lookups by an earlier id would miss the
    // object. What is not copied over, such as needs_hash, comes from the generated object.
    r.previous = old.previous;
    r.prefixes = old.prefixes;
    r.suffixes = old.suffixes;
    old = std::move(r);
    return {};
  }

  // Go's %#v of a resource id, which the merge errors print.
  static std::string GoId(const ResId& id) {
    return fmt::format(
        "resid.ResId{{Gvk:resid.Gvk{{Group:\"{}\", Version:\"{}\", Kind:\"{}\", "
        "isClusterScoped:false}}, Name:\"{}\", Namespace:\"{}\"}}",
        id.gvk.group, id.gvk.version, id.gvk.kind, id.name, id.namespace_);
  }

  // Fills in the kustomization-wide options on a copy of the generator's arguments. Because
  // emplace leaves existing keys alone, the generator's own label or annotation wins over a global
  // one. The two flags can be switched on globally but not off.
  static GeneratorArgs WithGlobalOptions(GeneratorArgs args,
                                         const std::optional<GeneratorOptions>& global) {
    if (!global) return args;
    if (!args.options) args.options = GeneratorOptions{};
    for (const auto& [k, v] : global->labels) args.options->labels.emplace(k, v);
    for (const auto& [k, v] : global->annotations) args.options->annotations.emplace(k, v);
    if (global->disable_name_suffix_hash) args.options->disable_name_suffix_hash = true;
    if (global->immutable) args.options->immutable = true;
    return args;
  }

  // Each result is absorbed before the next generator runs, so a second generator for the same id
  // finds the first one's object and must say merge or replace.
  Status RunGenerators(std::vector<Resource>& rs) {
    for (const auto& args : k_.config_map_generator) {
      auto r = KUBE_TRY(GenerateConfigMap(ldr_, WithGlobalOptions(args, k_.generator_options)));
      if (auto st = AbsorbGenerated(rs, std::move(r)); !st) {
        return Fail(st.error().Wrap("merging from generator"));
      }
    }
    for (const auto& args : k_.secret_generator) {
      auto r = KUBE_TRY(GenerateSecret(ldr_, WithGlobalOptions(args, k_.generator_options)));
      if (auto st = AbsorbGenerated(rs, std::move(r)); !st) {
        return Fail(st.error().Wrap("merging from generator"));
      }
    }
    return {};
  }

  // The built-in transformers in kustomize's order.
  Status RunTransformers(std::vector<Resource>& rs) {
    // Patches run before this level's namespace, prefix and suffix are applied, so they can name
    // objects as the resources and bases supplied them.
    if (!k_.patches_strategic_merge.empty()) {
      KUBE_TRY_STATUS(ApplyStrategicMergeFiles(rs, ldr_, k_.patches_strategic_merge));
    }
    for (const auto& p : k_.patches) KUBE_TRY_STATUS(ApplyPatch(rs, ldr_, p));
    if (!k_.namespace_.empty()) KUBE_TRY_STATUS(ApplyNamespace(rs, k_.namespace_));
    ApplyPrefixSuffix(rs, k_.name_prefix, "");
    ApplyPrefixSuffix(rs, "", k_.name_suffix);
    for (const auto& l : k_.labels) KUBE_TRY_STATUS(ApplyLabels(rs, l, false));
    // This pass also runs when just the labels field is used, in which case common_labels may be
    // empty.
    if (!k_.labels.empty() || k_.has_common_labels) {
      KUBE_TRY_STATUS(ApplyLabels(rs, LabelSet{k_.common_labels, true, true}, true));
    }
    if (!k_.common_annotations.empty())
      KUBE_TRY_STATUS(ApplyAnnotations(rs, k_.common_annotations));
    // Unlike the patches above, these run after renaming; Select tries the original id as well as
    // the current one, so a target may still use the unprefixed name.
    for (const auto& p : k_.patches_json6902) KUBE_TRY_STATUS(ApplyJSON6902(rs, ldr_, p));
    for (const auto& r : k_.replicas) KUBE_TRY_STATUS(ApplyReplicas(rs, r));
    for (const auto& i : k_.images) KUBE_TRY_STATUS(ApplyImage(rs, i));
    return {};
  }

  Loader ldr_;
  std::vector<std::string>* warnings_;
  Kustomization k_;
};

}  // namespace

Result<BuildOutput> Build(const std::string& dir) {
  BuildOutput out;
  auto ldr = KUBE_TRY(Loader::ForDirectory(dir));
  Target t(std::move(ldr), out.warnings);
  KUBE_TRY_STATUS(t.Load());
  auto rs = KUBE_TRY(t.Accumulate());
  for (auto& r : rs) {
    // The hash is taken after every level has patched and labelled the object, and before the
    // suffix enters its name.
    if (r.needs_hash) r.SetName(r.Name() + "-" + ContentHash(r.obj));
  }
  // Must follow the last rename, the hash suffix above, or references would keep pointing at names
  // that no longer exist.
  KUBE_TRY_STATUS(FixNameReferences(rs));
  LegacySort(rs);
  for (auto& r : rs) out.objects.push_back(std::move(r.obj));
  return out;
}

std::string ToYAMLStream(const std::vector<json>& objects) {
  std::string out;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Separators go between documents, so a single object gets none and an empty list gives an
    // empty string.
    if (i > 0) out += "---\n";
    out += codec::ToYAML(objects[i]);
  }
  return out;
}

}  // namespace kube::kustomize
