/*
 * Sets and removes labels or annotations on objects from the server or from manifests; one class
 * serves both and branches on labels(). Complete splits the arguments into resources and changes
 * and must come before Validate and Run, which read what it stored. Run hands each object to
 * visit, which edits its JSON in place and then prints it, after sending the difference as a merge
 * patch unless the work stays in memory. The two kinds differ in parsing, conflict rules and order
 * of checks, so a change to one branch may not suit the other.
 */
#include "kube/cmdutil/metadata_update.h"

#include <fmt/format.h>

#include "kube/api/object.h"
#include "kube/api/validation.h"
#include "kube/codec/json.h"
#include "kube/patch/json_merge_patch.h"
#include "kube/rest/client.h"
#include "kube/util/errors.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {
namespace {

using nlohmann::json;

constexpr const char* kChangeCause = "kubernetes.io/change-cause";

// Tells a change from a resource: "a=b" and "a-" are changes, while "=b", "-" and "pod/web" are
// not. Searching for '=' first keeps front() from being called on an empty argument.
bool IsPair(const std::string& arg) {
  return (arg.find('=') != std::string::npos && arg.front() != '=') ||
         (arg.ends_with('-') && arg != "-");
}

// Keeps empty parts, so "a=" gives {"a", ""} and "a=b=c" gives three parts; ParseLabels relies on
// the count to refuse a second '='.
std::vector<std::string> SplitAll(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1) {
    parts.push_back(s.substr(start, pos - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

// The object's map, made an empty object when absent or not a map: kubectl always writes the
// map back, so an object without one gains an empty one.
json& MapOf(json& obj, const char* field) {
  // Indexing inserts a null member when the key is absent, which the checks below turn into an
  // object. The returned reference points into obj, so writes through it change the object itself.
  json& metadata = obj["metadata"];
  if (!metadata.is_object()) metadata = json::object();
  json& map = metadata[field];
  if (!map.is_object()) map = json::object();
  return map;
}

void Apply(json& map, const MetadataChanges& changes) {
  // Removals run last, so a key in both lists would end up absent; ParseLabels and Validate refuse
  // that case earlier. Erasing an absent key does nothing.
  for (const auto& [key, value] : changes.set) map[key] = value;
  for (const auto& key : changes.remove) map.erase(key);
}

void SetResourceVersion(json& obj, const std::string& resource_version) {
  if (!resource_version.empty()) obj["metadata"]["resourceVersion"] = resource_version;
}

void ClearResourceVersion(json& obj) {
  // The check comes first because obj["metadata"] would otherwise add a null member to an object
  // without one.
  if (obj.contains("metadata") && obj["metadata"].is_object()) {
    obj["metadata"].erase("resourceVersion");
  }
}

}  // namespace

// Works left to right: {"pod", "web", "a=b", "c-"} gives resources {pod, web} and pairs {a=b, c-}.
// Once a pair is seen, a later plain argument such as "db" is an error.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> GetResourcesAndPairs(
    const std::vector<std::string>& args, const std::string& pair_type) {
  std::vector<std::string> resources, pairs;
  for (const auto& arg : args) {
    if (IsPair(arg)) {
      pairs.push_back(arg);
    } else if (!pairs.empty()) {
      return Fail(
          Error::Format("all resources must be specified before {} changes: {}", pair_type, arg));
    } else {
      resources.push_back(arg);
    }
  }
  return std::pair{std::move(resources), std::move(pairs)};
}

// Expects arguments that passed IsPair, so one without '=' ends in '-' after at least one
// character. "tier=web" sets tier to web and "tier-" removes tier; when a key is set twice, the
// last value wins.
Result<MetadataChanges> ParseLabels(const std::vector<std::string>& changes) {
  MetadataChanges out;
  for (const auto& change : changes) {
    if (change.find('=') != std::string::npos) {
      auto parts = SplitAll(change, '=');
      if (parts.size() != 2) return Fail(Error::Format("invalid label spec: {}", change));
      auto problems = api::IsValidLabelValue(parts[1]);
      if (!problems.empty()) {
        return Fail(
            Error::Format("invalid label value: {}: {}", Quote(change), fmt::join(problems, ";")));
      }
      out.set[parts[0]] = parts[1];
    } else {
      out.remove.push_back(change.substr(0, change.size() - 1));
    }
  }
  for (const auto& key : out.remove) {
    if (out.set.contains(key)) {
      return Fail(Error::New("can not both modify and remove a label in the same command"));
    }
  }
  return out;
}

Result<MetadataChanges> ParseAnnotations(const std::vector<std::string>& changes) {
  MetadataChanges out;
  for (const auto& change : changes) {
    // Splits at the first '=' and keeps the rest, so "a=b=c" sets a to "b=c", a form ParseLabels
    // refuses. Keys both set and removed pass through here and are refused by Validate.
    if (auto eq = change.find('='); eq != std::string::npos && eq != 0) {
      out.set[change.substr(0, eq)] = change.substr(eq + 1);
    } else {
      out.remove.push_back(change.substr(0, change.size() - 1));
    }
  }
  return out;
}

// Compares the object's JSON text before and after. With overwrite any difference is "labeled";
// without it, text that got shorter, as when a label is taken away, is "unlabeled".
std::string UpdateDataChangeMsg(const std::string& before, const std::string& after,
                                bool overwrite) {
  if (before == after) return "not labeled";
  if (overwrite || after.size() >= before.size()) return "labeled";
  return "unlabeled";
}

Status UpdateLabels(json& obj, const MetadataChanges& changes, bool overwrite,
                    const std::string& resource_version) {
  // Conflicts are gathered before Apply, so a refused call leaves obj untouched and names each
  // clash at once. Setting a label to the value it already has is no conflict.
  if (!overwrite) {
    auto current = api::GetLabels(obj);
    std::vector<Error> conflicts;
    for (const auto& [key, value] : changes.set) {
      auto found = current.find(key);
      if (found != current.end() && found->second != value) {
        conflicts.push_back(Error::Format("'{}' already has a value ({}), and --overwrite is false",
                                          key, found->second));
      }
    }
    if (auto aggregate = NewAggregate(std::move(conflicts))) return Fail(*aggregate);
  }
  Apply(MapOf(obj, "labels"), changes);
  SetResourceVersion(obj, resource_version);
  return {};
}

Status UpdateAnnotations(json& obj, const MetadataChanges& changes, bool overwrite,
                         const std::string& resource_version) {
  // Stricter than UpdateLabels: apart from the change cause, a key already present conflicts even
  // when the new value equals the old one. Here too obj is untouched on failure.
  if (!overwrite) {
    auto current = api::GetAnnotations(obj);
    std::vector<std::string> conflicts;
    for (const auto& [key, value] : changes.set) {
      if (key == kChangeCause) continue;  // the change cause may always be recorded anew
      if (auto found = current.find(key); found != current.end()) {
        conflicts.push_back(fmt::format("'{}' already has a value ({})", key, found->second));
      }
    }
    if (!conflicts.empty()) {
      return Fail(
          Error::Format("--overwrite is false but found the following declared annotation(s): {}",
                        fmt::join(conflicts, "; ")));
    }
  }
  Apply(MapOf(obj, "annotations"), changes);
  SetResourceVersion(obj, resource_version);
  return {};
}

// The word chosen here stands for annotations; for labels printLabeled replaces it for each
// object.
MetadataOptions::MetadataOptions(MetadataField field, IOStreams streams)
    : field_(field),
      streams_(streams),
      print_flags_(
          PrintFlags::ForOperation(field == MetadataField::kLabels ? "labeled" : "annotated")) {}

void MetadataOptions::AddFlags(cli::FlagSet& flags, const MetadataFlagTexts& texts) {
  print_flags_.AddFlags(flags);
  flags.BoolVar(&overwrite_, "overwrite", false, texts.overwrite);
  flags.BoolVar(&list_, "list", false, texts.list);
  flags.BoolVar(&local_, "local", false, texts.local);
  flags.StringVar(&field_selector_, "field-selector", "",
                  "Selector (field query) to filter on, supports '=', '==', and '!='.(e.g. "
                  "--field-selector key1=value1,key2=value2). The server only supports a limited "
                  "number of field queries per type.");
  flags.BoolVar(&all_, "all", false, texts.all);
  flags.BoolVarP(&all_namespaces_, "all-namespaces", "A", false,
                 "If true, check the specified action in all namespaces.");
  flags.StringVar(&resource_version_, "resource-version", "", texts.resource_version);
  flags.StringSliceVarP(&files_.filenames, "filename", "f", {},
                        "Filename, directory, or URL to files " + texts.filename);
  flags.StringVarP(
      &files_.kustomize, "kustomize", "k", "",
      "Process the kustomization directory. This flag can't be used together with -f or -R.");
  flags.BoolVarP(&files_.recursive, "recursive", "R", false,
                 "Process the directory used in -f, --filename recursively. Useful when you want "
                 "to manage related manifests organized within the same directory.");
  (void)flags.SetAnnotation("filename", cli::kFilenameExtAnnotation, {"json", "yaml", "yml"});
  (void)flags.SetAnnotation("kustomize", cli::kSubdirsInDirAnnotation, {});
  AddDryRunFlag(flags, &dry_run_);
  flags.StringVarP(&selector_, "selector", "l", "",
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
}

Status MetadataOptions::Complete(Factory& f, const std::vector<std::string>& args) {
  strategy_ = KUBE_TRY(GetDryRunStrategy(dry_run_));
  auto dynamic = KUBE_TRY(f.DynamicClient());
  // The getter holds f by reference, so the factory must outlive the use of verifier_. The OpenAPI
  // document is fetched only when HasSupport runs, which spares runs without a server dry run that
  // request.
  verifier_.emplace([&f] { return f.OpenAPISchema(); }, NewCRDFinder(dynamic), "dryRun");
  print_flags_.Values().dry_run_suffix = DryRunSuffix(strategy_);
  const bool with_output = !print_flags_.Values().output_format.empty();

  // A lambda because the two kinds run it at different points: labels parse first, annotations
  // last. With several mistakes in one command, that order decides which error the user sees.
  auto parse = [&]() -> Status {
    auto [resources, pairs] =
        KUBE_TRY(GetResourcesAndPairs(args, labels() ? "label" : "annotation"));
    resources_ = std::move(resources);
    changes_ = KUBE_TRY(labels() ? ParseLabels(pairs) : ParseAnnotations(pairs));
    return {};
  };
  if (labels()) {
    // label picks its printer per object (the word depends on the change), so an unknown
    // output format only shows when the first object is printed.
    KUBE_TRY_STATUS(parse());
    if (list_ && with_output) {
      return Fail(Error::New("--list and --output may not be specified together"));
    }
    namespace_ = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
    return {};
  }
  printer_ = KUBE_TRY(print_flags_.ToPrinter());
  if (list_ && with_output) {
    return Fail(Error::New("--list and --output may not be specified together"));
  }
  namespace_ = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  return parse();
}

Status MetadataOptions::Validate() const {
  if (all_ && !selector_.empty()) {
    return Fail(Error::New("cannot set --all and --selector at the same time"));
  }
  if (all_ && !field_selector_.empty()) {
    return Fail(Error::New("cannot set --all and --field-selector at the same time"));
  }
  const bool no_files = files_.filenames.empty() && files_.kustomize.empty();
  const char* example = labels() ? "pod" : "rsrc";
  // With --local, objects must come from files alone, so resource arguments and a server dry run
  // are refused. Without it, either resources or files will do.
  if (local_) {
    if (strategy_ == DryRunStrategy::kServer) {
      return Fail(Error::New(
          "cannot specify --local and --dry-run=server - did you mean --dry-run=client?"));
    }
    if (!resources_.empty()) {
      return Fail(Error::Format(
          "can only use local files by -f {0}.yaml or --filename={0}.json when --local=true is set",
          example));
    }
    if (no_files) {
      return Fail(Error::Format(
          "one or more files must be specified as -f {0}.yaml or --filename={0}.json", example));
    }
  } else if (resources_.empty() && no_files) {
    return Fail(Error::New(
        "one or more resources must be specified as <resource> <name> or <resource>/<name>"));
  }
  if (changes_.set.empty() && changes_.remove.empty() && !list_) {
    return Fail(
        Error::Format("at least one {} update is required", labels() ? "label" : "annotation"));
  }
  if (labels()) return {};  // parsing already refused keys both set and removed
  std::vector<std::string> both;
  for (const auto& key : changes_.remove) {
    if (changes_.set.contains(key)) both.push_back(key);
  }
  if (!both.empty()) {
    return Fail(Error::Format(
        "can not both modify and remove the following annotation(s) in the same command: {}",
        fmt::join(both, ", ")));
  }
  return {};
}

Status MetadataOptions::Run(Factory& f) {
  auto builder = f.NewBuilder();
  builder->Unstructured()
      .Local(local_)
      .ContinueOnError()
      .NamespaceParam(namespace_.name)
      .DefaultNamespace()
      .FilenameParam(namespace_.explicitly_set, files_)
      .Flatten();
  // Selectors and resource names go to the builder only when the server may be asked; with --local
  // the files are the only source.
  if (!local_) {
    builder->LabelSelectorParam(selector_)
        .FieldSelectorParam(field_selector_)
        .AllNamespaces(all_namespaces_)
        .ResourceTypeOrNameArgs(all_, resources_)
        .Latest();
  }
  auto result = builder->Do();
  KUBE_TRY_STATUS(result.Err());
  // Known before any object is visited, so a --resource-version given for several objects is
  // refused before one of them is changed.
  const bool single = result.IsSingleItemImplied();
  if (!resource_version_.empty() && !single) {
    return Fail(Error::New("--resource-version may only be used with a single resource"));
  }
  return result.Visit([&](resource::Info& info) { return visit(info, single); });
}

Status MetadataOptions::update(json& obj) const {
  return labels() ? UpdateLabels(obj, changes_, overwrite_, resource_version_)
                  : UpdateAnnotations(obj, changes_, overwrite_, resource_version_);
}

Status MetadataOptions::visit(resource::Info& info, bool single) {
  json& obj = info.object;
  // A client dry run, --local and --list stop short of sending: the object is changed in memory
  // and shown, and no patch or update goes out.
  const bool in_memory = strategy_ == DryRunStrategy::kClient || local_ || list_;
  // annotate asks about server dry runs before anything else; label just before sending.
  if (!labels() && !in_memory && strategy_ == DryRunStrategy::kServer) {
    KUBE_TRY_STATUS(verifier_->HasSupport(info.mapping.gvk));
  }
  // Without the resource version in the "before" document the patch always carries the given
  // one, so the server refuses the change when the object has moved on.
  if (!resource_version_.empty() && (labels() || !in_memory)) ClearResourceVersion(obj);
  // update changes info.object in place through obj, so this copy must be taken before it, yet
  // after the resource version is cleared. It is the base for the patch, and its text for the
  // status word.
  const json before = obj;
  const std::string before_text = codec::MarshalJSON(before);

  json shown;
  std::string word;
  if (in_memory) {
    KUBE_TRY_STATUS(update(obj));
    if (labels()) word = UpdateDataChangeMsg(before_text, codec::MarshalJSON(obj), overwrite_);
    shown = obj;
  } else {
    if (labels()) {
      auto current = api::GetLabels(before);
      for (const auto& key : changes_.remove) {
        if (!current.contains(key))
          streams_.out << fmt::format("label {} not found.\n", Quote(key));
      }
    }
    KUBE_TRY_STATUS(update(obj));
    if (labels()) word = UpdateDataChangeMsg(before_text, codec::MarshalJSON(obj), overwrite_);
    // Holds only the difference: setting label a to b on an unlabeled object sends
    // {"metadata":{"labels":{"a":"b"}}}, and a removed key is sent as null. If no patch can be
    // computed, Update below sends the whole object.
    auto patch = patch::CreateMergePatch(before, obj);
    if (!patch && log::V(2)) {
      log::Info(fmt::format("couldn't compute patch: {}", patch.error().Message()));
    }
    if (labels() && strategy_ == DryRunStrategy::kServer) {
      // Labels ask this late, after the messages about missing labels, but still before the
      // request leaves.
      KUBE_TRY_STATUS(verifier_->HasSupport(info.mapping.gvk));
    }
    rest::PatchOptions options;
    options.dry_run = strategy_ == DryRunStrategy::kServer;
    auto client = info.Client();
    auto returned =
        patch ? client.Patch(info.name, rest::kMergePatchType, codec::MarshalJSON(*patch), options)
              : client.Update(obj, options);
    if (!returned) return Fail(returned.error());
    // label shows its own changed object; annotate shows what the server made of it.
    shown = labels() ? obj : *returned;
  }

  // list_ also made in_memory true, so changes given along with --list appear in the listing but
  // were not sent.
  if (list_) {
    list(shown, info, single);
    return {};
  }
  if (labels()) return printLabeled(shown, word);
  return printer_->PrintObj(shown, streams_.out);
}

void MetadataOptions::list(const json& obj, const resource::Info& info, bool single) {
  // Several objects get a header each and indented lines.
  const char* indent = single ? "" : " ";
  if (!single) {
    auto gvk = api::GetGVK(info.object);
    streams_.out << fmt::format("Listing {} for {}.{}/{}:\n", labels() ? "labels" : "annotations",
                                gvk.kind, gvk.group, info.name);
  }
  auto entries = labels() ? api::GetLabels(obj) : api::GetAnnotations(obj);
  for (const auto& [key, value] : entries) {
    streams_.out << fmt::format("{}{}={}\n", indent, key, value);
  }
}

Status MetadataOptions::printLabeled(const json& obj, const std::string& word) {
  // Works on a copy, so the word for this object does not stay in print_flags_ for the next one;
  // the printer is built anew for the same reason.
  PrintFlags flags = print_flags_;
  flags.Values().operation = word;
  auto printer = KUBE_TRY(flags.ToPrinter());
  return printer->PrintObj(obj, streams_.out);
}

}  // namespace kube::cmdutil
