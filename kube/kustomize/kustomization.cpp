/*
 * Turns the YAML text of a kustomization into a Kustomization structure, or an error in the
 * wording of a strict Go decoder. The first document is parsed to JSON, and a Decoder for each
 * nested object checks its keys before its fields are read by type. After decoding come the
 * deprecation warnings, the test for an empty file, the kind and apiVersion checks, and last the
 * refusal of unsupported fields. The order decides which error a file with several problems
 * reports. Warnings travel inside the result, so a caller sees them only on success.
 */
#include "kube/kustomize/kustomization.h"

#include <fmt/format.h>

#include <set>

#include "kube/codec/json.h"
#include "kube/codec/yaml.h"

namespace kube::kustomize {
namespace {

using nlohmann::json;

constexpr std::string_view kEditFix =
    "Run 'kustomize edit fix' to update your Kustomization automatically.";

// Go's name for the JSON type of a value, as its decoder reports mismatches.
std::string JSONTypeName(const json& v) {
  // Get hides null fields, so "null" shows up only for the document itself, a list element or a
  // patch option value.
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Decodes one level of a document into typed fields, failing the way a strict Go decoder does:
// unknown keys and mismatched types end the decoding with Go's wording.
class Decoder {
 public:
  // Keeps a reference to obj, not a copy, so the JSON must outlive the decoder and the pointers
  // that Get returns. owner is used only in error texts.
  Decoder(const json& obj, std::string owner, std::set<std::string> known)
      : obj_(obj), owner_(std::move(owner)), known_(std::move(known)) {}

  // Call this before reading fields, so that a misspelled key is reported ahead of a wrong type.
  // nlohmann::json keeps its keys sorted, so of several unknown keys the alphabetically first is
  // named.
  Status CheckKeys() const {
    for (const auto& [key, value] : obj_.items()) {
      if (!known_.contains(key)) return Fail(fmt::format("json: unknown field \"{}\"", key));
    }
    return {};
  }

  // Treats an explicit null like a missing key, as Go does when it decodes into a struct. The
  // readers below rely on this and leave their output at its default.
  const json* Get(const std::string& key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // A replica with count: "3" gives: json: cannot unmarshal string into Go struct field
  // Replica.count of type int64.
  Status Mismatch(const std::string& key, const json& v, std::string_view go_type) const {
    return Fail(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                            JSONTypeName(v), owner_, key, go_type));
  }

  Status String(const std::string& key, std::string& out) const {
    const json* v = Get(key);
    if (!v) return {};
    if (!v->is_string()) return Mismatch(key, *v, "string");
    out = v->get<std::string>();
    return {};
  }

  Status Bool(const std::string& key, bool& out) const {
    const json* v = Get(key);
    if (!v) return {};
    if (!v->is_boolean()) return Mismatch(key, *v, "bool");
    out = v->get<bool>();
    return {};
  }

  // Appends to out without clearing it, so two fields can be read into one list. After a failure,
  // out keeps the items before the bad one.
  Status Strings(const std::string& key, std::vector<std::string>& out) const {
    const json* v = Get(key);
    if (!v) return {};
    if (!v->is_array()) return Mismatch(key, *v, "[]string");
    for (const auto& item : *v) {
      if (!item.is_string()) return Mismatch(key, item, "string");
      out.push_back(item.get<std::string>());
    }
    return {};
  }

  // present is set for an empty map too, which lets the caller tell {} from a missing field.
  Status Map(const std::string& key, StringMap& out, bool* present = nullptr) const {
    const json* v = Get(key);
    if (!v) return {};
    if (!v->is_object()) return Mismatch(key, *v, "map[string]string");
    if (present) *present = true;
    for (const auto& [k, item] : v->items()) {
      // A null value, as in "app:" with nothing after it, keeps its key with an empty string, as
      // in Go.
      if (item.is_null()) {
        out[k] = "";
        continue;
      }
      if (!item.is_string()) return Mismatch(key, item, "string");
      out[k] = item.get<std::string>();
    }
    return {};
  }

  // Each element of a list of objects, decoded by `fn`.
  template <typename Fn>
  Status Objects(const std::string& key, std::string_view go_type, Fn fn) const {
    // go_type names one element: a field that is no list is reported as []types.Image, a bad
    // element as types.Image. The first error from fn ends the loop.
    const json* v = Get(key);
    if (!v) return {};
    if (!v->is_array()) return Mismatch(key, *v, fmt::format("[]{}", go_type));
    for (const auto& item : *v) {
      if (!item.is_object()) return Mismatch(key, item, go_type);
      KUBE_TRY_STATUS(fn(item));
    }
    return {};
  }

 private:
  const json& obj_;
  std::string owner_;
  std::set<std::string> known_;
};

Result<Selector> DecodeSelector(const json& v) {
  Decoder d(
      v, "Selector",
      {"group", "version", "kind", "name", "namespace", "labelSelector", "annotationSelector"});
  KUBE_TRY_STATUS(d.CheckKeys());
  // Values are only copied here; label and annotation selectors stay unparsed text.
  Selector s;
  KUBE_TRY_STATUS(d.String("group", s.group));
  KUBE_TRY_STATUS(d.String("version", s.version));
  KUBE_TRY_STATUS(d.String("kind", s.kind));
  KUBE_TRY_STATUS(d.String("name", s.name));
  KUBE_TRY_STATUS(d.String("namespace", s.namespace_));
  KUBE_TRY_STATUS(d.String("labelSelector", s.label_selector));
  KUBE_TRY_STATUS(d.String("annotationSelector", s.annotation_selector));
  return s;
}

// Serves both the options of a single generator and the top-level generatorOptions.
Result<GeneratorOptions> DecodeOptions(const json& v) {
  Decoder d(v, "GeneratorOptions", {"labels", "annotations", "disableNameSuffixHash", "immutable"});
  KUBE_TRY_STATUS(d.CheckKeys());
  GeneratorOptions o;
  KUBE_TRY_STATUS(d.Map("labels", o.labels));
  KUBE_TRY_STATUS(d.Map("annotations", o.annotations));
  KUBE_TRY_STATUS(d.Bool("disableNameSuffixHash", o.disable_name_suffix_hash));
  KUBE_TRY_STATUS(d.Bool("immutable", o.immutable));
  return o;
}

// One decoder for both generator kinds; secret decides whether "type" is a known key and which Go
// type name the errors carry.
Result<GeneratorArgs> DecodeGenerator(const json& v, bool secret) {
  std::set<std::string> known = {"name",  "namespace", "behavior", "literals",
                                 "files", "envs",      "env",      "options"};
  if (secret) known.insert("type");
  Decoder d(v, secret ? "SecretArgs" : "ConfigMapArgs", known);
  KUBE_TRY_STATUS(d.CheckKeys());
  GeneratorArgs g;
  KUBE_TRY_STATUS(d.String("name", g.name));
  KUBE_TRY_STATUS(d.String("namespace", g.namespace_));
  KUBE_TRY_STATUS(d.String("behavior", g.behavior));
  // For a ConfigMap this finds nothing, because CheckKeys has already refused the key.
  KUBE_TRY_STATUS(d.String("type", g.type));
  KUBE_TRY_STATUS(d.Strings("literals", g.literals));
  KUBE_TRY_STATUS(d.Strings("files", g.files));
  KUBE_TRY_STATUS(d.Strings("envs", g.envs));
  std::string env;
  KUBE_TRY_STATUS(d.String("env", env));
  // The single env goes behind the list: envs [a, b] with env c loads a, b, c.
  if (!env.empty()) g.envs.push_back(env);
  if (const json* o = d.Get("options")) {
    // Mismatch returns a Status while this function returns a Result, so the error is taken out
    // and wrapped in Fail again.
    if (!o->is_object()) return Fail(d.Mismatch("options", *o, "types.GeneratorOptions").error());
    g.options = KUBE_TRY(DecodeOptions(*o));
  }
  return g;
}

// Used for patches and patchesJson6902 alike. It does not check that path, patch or target is
// present.
Result<Patch> DecodePatch(const json& v) {
  Decoder d(v, "Patch", {"path", "patch", "target", "options"});
  KUBE_TRY_STATUS(d.CheckKeys());
  Patch p;
  KUBE_TRY_STATUS(d.String("path", p.path));
  KUBE_TRY_STATUS(d.String("patch", p.patch));
  if (const json* t = d.Get("target")) {
    if (!t->is_object()) return Fail(d.Mismatch("target", *t, "types.Selector").error());
    p.target = KUBE_TRY(DecodeSelector(*t));
  }
  if (const json* o = d.Get("options")) {
    if (!o->is_object()) return Fail(d.Mismatch("options", *o, "map[string]bool").error());
    for (const auto& [k, b] : o->items()) {
      // The type is checked before the name, so an option with another name passes without effect
      // if it is a boolean and fails if it is not.
      if (!b.is_boolean()) return Fail(d.Mismatch("options", b, "bool").error());
      if (k == "allowNameChange") p.allow_name_change = b.get<bool>();
      if (k == "allowKindChange") p.allow_kind_change = b.get<bool>();
    }
  }
  return p;
}

// Fields kustomize knows but this build does not carry out: refusing them beats quietly
// producing objects that differ from what kubectl would build.
constexpr const char* kUnsupported[] = {"components",   "vars",
                                        "replacements", "configurations",
                                        "generators",   "transformers",
                                        "validators",   "helmCharts",
                                        "helmGlobals",  "helmChartInflationGenerator",
                                        "openapi",      "buildMetadata",
                                        "sortOptions"};

}  // namespace

Result<Kustomization> ParseKustomization(std::string_view text) {
  auto wrap = [](const Error& e) { return e.Wrap("invalid Kustomization"); };
  json doc = json::object();
  // Only the first YAML document counts. With none at all, doc stays an empty object and ends in
  // the "is empty" error below.
  if (auto parsed = codec::ParseYAMLDocuments(text); !parsed) {
    return Fail(wrap(parsed.error()));
  } else if (!parsed->empty()) {
    doc = std::move(parsed->front());
  }
  // Decoder and the key lookups below need an object, so a top-level list or scalar must be turned
  // away here.
  if (!doc.is_object()) {
    return Fail(wrap(Error::New(
        fmt::format("json: cannot unmarshal {} into Go value of type types.Kustomization",
                    JSONTypeName(doc)))));
  }
  std::set<std::string> known = {
      "apiVersion",      "kind",         "metadata", "namePrefix",         "nameSuffix",
      "namespace",       "commonLabels", "labels",   "commonAnnotations",  "patchesStrategicMerge",
      "patchesJson6902", "patches",      "images",   "imageTags",          "replicas",
      "resources",       "crds",         "bases",    "configMapGenerator", "secretGenerator",
      "generatorOptions"};
  // Unsupported fields count as known, so that CheckKeys lets them through and the last loop can
  // name them in a clearer message than "unknown field".
  for (auto f : kUnsupported) known.insert(f);
  Decoder d(doc, "Kustomization", known);
  Kustomization k;
  // Collecting the reads in one lambda lets KUBE_TRY_STATUS leave at the first error, while the
  // "invalid Kustomization" prefix is added in a single place after it.
  auto decode = [&]() -> Status {
    KUBE_TRY_STATUS(d.CheckKeys());
    KUBE_TRY_STATUS(d.String("apiVersion", k.api_version));
    KUBE_TRY_STATUS(d.String("kind", k.kind));
    KUBE_TRY_STATUS(d.String("namePrefix", k.name_prefix));
    KUBE_TRY_STATUS(d.String("nameSuffix", k.name_suffix));
    KUBE_TRY_STATUS(d.String("namespace", k.namespace_));
    KUBE_TRY_STATUS(d.Map("commonLabels", k.common_labels, &k.has_common_labels));
    KUBE_TRY_STATUS(d.Map("commonAnnotations", k.common_annotations));
    KUBE_TRY_STATUS(d.Strings("resources", k.resources));
    // Strings appends, so bases follow the entries of resources in the same list; swapping the two
    // lines would change the resource order.
    KUBE_TRY_STATUS(d.Strings("bases", k.resources));
    KUBE_TRY_STATUS(d.Strings("crds", k.crds));
    KUBE_TRY_STATUS(d.Strings("patchesStrategicMerge", k.patches_strategic_merge));
    KUBE_TRY_STATUS(d.Objects("labels", "types.Label", [&](const json& v) -> Status {
      Decoder ld(v, "Label", {"pairs", "includeSelectors", "includeTemplates", "fields"});
      KUBE_TRY_STATUS(ld.CheckKeys());
      // Known to the decoder for the sake of this message; a null value passes as if the key were
      // missing.
      if (ld.Get("fields")) return Fail("custom label fields are not supported by this build");
      LabelSet l;
      KUBE_TRY_STATUS(ld.Map("pairs", l.pairs));
      KUBE_TRY_STATUS(ld.Bool("includeSelectors", l.include_selectors));
      KUBE_TRY_STATUS(ld.Bool("includeTemplates", l.include_templates));
      k.labels.push_back(std::move(l));
      return {};
    }));
    // Shared by images and imageTags: both add to k.images, with the images entries first.
    auto images = [&](const json& v) -> Status {
      Decoder id(v, "Image", {"name", "newName", "newTag", "digest", "tagSuffix"});
      KUBE_TRY_STATUS(id.CheckKeys());
      Image i;
      KUBE_TRY_STATUS(id.String("name", i.name));
      KUBE_TRY_STATUS(id.String("newName", i.new_name));
      KUBE_TRY_STATUS(id.String("newTag", i.new_tag));
      KUBE_TRY_STATUS(id.String("digest", i.digest));
      KUBE_TRY_STATUS(id.String("tagSuffix", i.tag_suffix));
      k.images.push_back(std::move(i));
      return {};
    };
    KUBE_TRY_STATUS(d.Objects("images", "types.Image", images));
    KUBE_TRY_STATUS(d.Objects("imageTags", "types.Image", images));
    KUBE_TRY_STATUS(d.Objects("replicas", "types.Replica", [&](const json& v) -> Status {
      Decoder rd(v, "Replica", {"name", "count"});
      KUBE_TRY_STATUS(rd.CheckKeys());
      Replica r;
      KUBE_TRY_STATUS(rd.String("name", r.name));
      if (const json* c = rd.Get("count")) {
        // A fraction such as 2.0 is refused along with strings. Without a count the replica keeps
        // the default of 0.
        if (!c->is_number_integer()) return rd.Mismatch("count", *c, "int64");
        r.count = c->get<int64_t>();
      }
      k.replicas.push_back(std::move(r));
      return {};
    }));
    KUBE_TRY_STATUS(
        d.Objects("configMapGenerator", "types.ConfigMapArgs", [&](const json& v) -> Status {
          k.config_map_generator.push_back(KUBE_TRY(DecodeGenerator(v, false)));
          return {};
        }));
    KUBE_TRY_STATUS(d.Objects("secretGenerator", "types.SecretArgs", [&](const json& v) -> Status {
      k.secret_generator.push_back(KUBE_TRY(DecodeGenerator(v, true)));
      return {};
    }));
    if (const json* o = d.Get("generatorOptions")) {
      if (!o->is_object()) return d.Mismatch("generatorOptions", *o, "types.GeneratorOptions");
      k.generator_options = KUBE_TRY(DecodeOptions(*o));
    }
    KUBE_TRY_STATUS(d.Objects("patches", "types.Patch", [&](const json& v) -> Status {
      k.patches.push_back(KUBE_TRY(DecodePatch(v)));
      return {};
    }));
    KUBE_TRY_STATUS(d.Objects("patchesJson6902", "types.Patch", [&](const json& v) -> Status {
      k.patches_json6902.push_back(KUBE_TRY(DecodePatch(v)));
      return {};
    }));
    return {};
  };
  if (auto st = decode(); !st) return Fail(wrap(st.error()));

  auto warn = [&](const char* field, const char* successor) {
    // doc is not const, so indexing a missing key would insert a null; contains prevents that. A
    // deprecated field set to null brings no warning.
    if (doc.contains(field) && !doc[field].is_null()) {
      k.warnings.push_back(fmt::format("# Warning: '{}' is deprecated. Please use '{}' instead. {}",
                                       field, successor, kEditFix));
    }
  };
  warn("bases", "resources");
  warn("commonLabels", "labels");
  warn("imageTags", "images");
  warn("patchesJson6902", "patches");
  warn("patchesStrategicMerge", "patches");
  if (doc.contains("vars") && !doc["vars"].is_null()) {
    k.warnings.push_back(
        "# Warning: 'vars' is deprecated. Please use 'replacements' instead. [EXPERIMENTAL] " +
        std::string(kEditFix));
  }

  // Everything but the type header empty: kustomize has nothing to build.
  bool empty = true;
  for (const auto& [key, value] : doc.items()) {
    if (key == "apiVersion" || key == "kind") continue;
    // Only null counts as empty: a file with "resources:" and nothing after it fails here, while
    // "resources: []" passes.
    if (!value.is_null()) empty = false;
  }
  if (empty) return Fail("kustomization.yaml is empty");

  std::vector<std::string> errs;
  if (!k.kind.empty() && k.kind != "Kustomization" && k.kind != "Component")
    errs.push_back("kind should be Kustomization or Component");
  // A missing kind is held to v1beta1 like a Kustomization; only Component needs v1alpha1.
  const std::string required = k.kind == "Component" ? "kustomize.config.k8s.io/v1alpha1"
                                                     : "kustomize.config.k8s.io/v1beta1";
  // Both header fields may be left out. A wrong kind and a wrong apiVersion are collected and
  // reported together, one per line.
  if (!k.api_version.empty() && k.api_version != required)
    errs.push_back(fmt::format("apiVersion for {} should be {}", k.kind, required));
  if (!errs.empty()) {
    std::string joined;
    for (const auto& e : errs) joined += "\n" + e;
    // {ROOT} stays in the text as written, since this string goes through no format call here.
    return Fail("Failed to read kustomization file under {ROOT}:" + joined);
  }
  // Runs last, so a file that also has a type error or a bad header reports that first. An
  // unsupported field set to null is let through.
  for (auto f : kUnsupported) {
    if (doc.contains(f) && !doc[f].is_null()) {
      return Fail(fmt::format("the kustomization field '{}' is not supported by this build", f));
    }
  }
  return k;
}

}  // namespace kube::kustomize
