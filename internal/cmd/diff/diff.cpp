/*
 * Compares manifests with the cluster by writing two folders of YAML files, the live objects and
 * the objects as a dry-run apply would leave them, and running a diff program over the folders.
 * Complete has to come before Run, since it sets up the clients, the builder and the optional
 * pruner. Run hands each manifest object to diffOne, which reads the live object, asks the server
 * for the merged one, masks Secrets and writes a file of the same name into each folder. With
 * pruning on, the visit also records what it saw, and applied objects outside that record go into
 * the live folder alone, so they show as deletions. Exit status 1 means "differences found" and is
 * kept apart from failures.
 */
#include "internal/cmd/diff/diff.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cmd/help/help.h"
#include "internal/cmd/diff/program.h"
#include "kube/api/status.h"
#include "kube/apply/patcher.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/check_err.h"
#include "kube/codec/yaml.h"
#include "kube/util/errors.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace tavor::cmd::diff {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiffLong = R"(
		Diff configurations specified by file name or stdin between the current online
		configuration, and the configuration as it would be if applied.

		The output is always YAML.

		By default, the "diff" command available in your path will be
		run with the "-u" (unified diff) and "-N" (treat absent files as empty) options.

		Exit status:
		 0
		No differences were found.
		 1
		Differences were found.
		 >1
		tavorctl or diff failed with an error.)";

// NewCmdDiff passes 2 to help::Wrapper, one for each `%s` here; change the two together.
constexpr const char* kDiffExample = R"(
		# Diff resources included in pod.json
		%s diff -f pod.json

		# Diff file read from stdin
		cat service.yaml | %s diff -f -)";

// A private folder in the system's temporary directory, removed with everything in it when the
// value goes out of scope, whichever way the command leaves.
class TempDir {
 public:
  // An unset or empty TMPDIR means /tmp, so the prefix "LIVE" gives the pattern
  // "/tmp/LIVE-XXXXXX". mkdtemp replaces the six X's in place, after which `pattern` holds the
  // real path.
  static kube::Result<std::unique_ptr<TempDir>> Make(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp makes the folder 0700: nobody else reads the Secrets written into it.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return kube::Fail(fmt::format("mkdir {}: {}", pattern, std::strerror(errno)));
    }
    return std::unique_ptr<TempDir>(new TempDir(std::move(pattern)));
  }
  ~TempDir() {
    // With an error_code a failed removal is dropped instead of thrown; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other owner may still be using it, so Make hands out
  // a unique_ptr instead.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes `obj` as YAML into `dir`/`name`: an absent object as nothing, or as "null" when
// `absent_as_null` (kubectl masks a Secret through its unstructured form, so a Secret that does
// not exist yet reaches its LIVE file as an empty unstructured object, printed "null").
kube::Status WriteObject(const std::string& dir, const std::string& name, const nlohmann::json& obj,
                         bool absent_as_null = false) {
  std::string path = dir + "/" + name;
  // O_TRUNC lets a later object with the same file name replace the earlier one completely.
  // O_CLOEXEC keeps the descriptor from leaking into a program that is started.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return kube::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string text = obj.is_null() ? (absent_as_null ? "null\n" : "") : kube::codec::ToYAML(obj);
  size_t written = 0;
  // write may take fewer bytes than it was offered, so each round goes on from `written`. A call
  // interrupted by a signal before writing anything is simply repeated.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno and the message would then name the wrong
      // cause.
      int e = errno;
      ::close(fd);
      return kube::Fail(fmt::format("write {}: {}", path, std::strerror(e)));
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return kube::Fail(fmt::format("close {}: {}", path, std::strerror(errno)));
  return {};
}

// The server's record of field ownership can change with a dry-run write even when no configured
// value does, and would then show up as a difference. A null object, or one without metadata, is
// left as it is.
void DropManagedFields(nlohmann::json& obj) {
  if (obj.is_object() && obj.contains("metadata") && obj["metadata"].is_object()) {
    obj["metadata"].erase("managedFields");
  }
}

struct PruneKind {
  kube::api::GroupVersionKind gvk;
  bool namespaced;
};

// The kinds Pruner::Prune looks at when no allowlist was given. The list is built on the first
// call and shared afterwards.
const std::vector<PruneKind>& DefaultPruneKinds() {
  static const std::vector<PruneKind> kinds = {
      {{"", "v1", "ConfigMap"}, true},
      {{"", "v1", "Endpoints"}, true},
      {{"", "v1", "PersistentVolumeClaim"}, true},
      {{"", "v1", "Pod"}, true},
      {{"", "v1", "ReplicationController"}, true},
      {{"", "v1", "Secret"}, true},
      {{"", "v1", "Service"}, true},
      {{"batch", "v1", "Job"}, true},
      {{"batch", "v1", "CronJob"}, true},
      {{"networking.k8s.io", "v1", "Ingress"}, true},
      {{"apps", "v1", "DaemonSet"}, true},
      {{"apps", "v1", "Deployment"}, true},
      {{"apps", "v1", "ReplicaSet"}, true},
      {{"apps", "v1", "StatefulSet"}, true},
      {{"", "v1", "Namespace"}, false},
      {{"", "v1", "PersistentVolume"}, false},
  };
  return kinds;
}

}  // namespace

// Returns the program and its arguments as separate words. An unset and an empty
// KUBECTL_EXTERNAL_DIFF both select the default `diff -u -N`.
std::vector<std::string> DiffProgram::Command(const std::string& from, const std::string& to) {
  const char* external = std::getenv("KUBECTL_EXTERNAL_DIFF");
  if (external == nullptr || *external == '\0') return {"diff", "-u", "-N", from, to};
  // Only plain words become arguments: the variable is split at blanks, never given to a shell.
  static const re2::RE2 plain("^[a-zA-Z0-9-=]+$");
  std::vector<std::string> pieces;
  std::string value = external;
  size_t start = 0;
  while (true) {
    size_t end = value.find(' ', start);
    pieces.push_back(
        value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The two folders come straight after the program, and the options follow them. "mydiff -r
  // --color=always" becomes mydiff, from, to, -r, --color=always. A word with another character,
  // such as "--exclude=*.tmp", is left out without a message, and so is the empty word between two
  // blanks.
  std::vector<std::string> argv = {pieces.front(), from, to};
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (re2::RE2::FullMatch(pieces[i], plain)) argv.push_back(pieces[i]);
  }
  return argv;
}

// Follows the convention of diff: 0 means equal, 1 means different, anything else is a failure.
// Status 1 becomes an ExitStatusError with an empty message, which NewCmdDiff recognizes. When
// RunProgram returns an error instead of a status, its message is given as the cause.
kube::Status DiffProgram::Run(const std::string& from, const std::string& to) const {
  auto argv = Command(from, to);
  auto status = RunProgram(argv, IOStreams.out, IOStreams.err);
  if (status && *status == 0) return {};
  if (status && *status == 1) return kube::Fail(kube::Error::Make<kube::ExitStatusError>("", 1));
  std::string cause = status ? fmt::format("exit status {}", *status) : status.error().Message();
  return kube::Fail(kube::Error::Format("failed to run {}: {}", kube::Quote(argv.front()), cause));
}

namespace {

// Masks the values of two string maps (either may be absent) so that only "changed",
// "unchanged", "added" and "removed" show.
void MaskValues(nlohmann::json* live, nlohmann::json* merged) {
  nlohmann::json none = nlohmann::json::object();
  nlohmann::json& l = live ? *live : none;
  nlohmann::json& m = merged ? *merged : none;
  // Live {a: x, b: y, c: z} and merged {a: x, b: w, d: v} show how it works. `a` is "***" on both
  // sides and gives no difference, `b` becomes "*** (before)" and "*** (after)", and `c` is masked
  // on the live side only. Each pair is compared before it is overwritten, since the masks no
  // longer tell whether the values differed.
  for (auto& [key, value] : l.items()) {
    auto other = m.find(key);
    if (other == m.end()) {
      value = "***";
    } else if (*other != value) {
      value = "*** (before)";
      *other = "*** (after)";
    } else {
      value = "***";
      *other = "***";
    }
  }
  // What is left are the keys found only in the merged map, such as `d` above; the shared ones
  // were masked in the first loop.
  for (auto& [key, value] : m.items()) {
    if (!l.contains(key)) value = "***";
  }
}

// Returns a pointer into `obj`, so writing through it changes the object itself. A parent that is
// not an object, a missing key and a value that is not an object all give null, which lets callers
// pass a null object straight in.
nlohmann::json* Member(nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

// The value of the last-applied annotation, or null.
nlohmann::json* LastApplied(nlohmann::json& obj) {
  nlohmann::json* metadata = Member(obj, "metadata");
  nlohmann::json* annotations = metadata ? Member(*metadata, "annotations") : nullptr;
  if (!annotations) return nullptr;
  auto it = annotations->find(kube::cmdutil::kLastAppliedConfigAnnotation);
  return it != annotations->end() ? &*it : nullptr;
}

}  // namespace

// Edits both objects in place, so callers pass copies. Either side may be null: a Secret about to
// be created has no live form, and one about to be pruned has no merged form. The values of the
// side that exists then become plain "***".
void MaskSecretData(nlohmann::json& from, nlohmann::json& to) {
  MaskValues(Member(from, "data"), Member(to, "data"));
  // The last-applied annotation holds the manifest with its values (in clear for stringData):
  // masked as one more value.
  nlohmann::json* live = LastApplied(from);
  nlohmann::json* merged = LastApplied(to);
  // Equal texts, and a text present on one side only, fall through to the plain mask below.
  if (live && merged && *live != *merged) {
    *live = "*** (before)";
    *merged = "*** (after)";
    return;
  }
  if (live) *live = "***";
  if (merged) *merged = "***";
}

// Both folders use this name, which is how the diff program pairs the files. Deployment "web" in
// "default" gives "apps.v1.Deployment.default.web", while a Pod, whose group is empty, starts at
// the version: "v1.Pod.default.a". An empty namespace leaves two dots in a row.
std::string DiffFileName(const kube::resource::Info& info) {
  const auto& gvk = info.mapping.gvk;
  std::string prefix = gvk.group.empty() ? "" : gvk.group + ".";
  return prefix + fmt::format("{}.{}.{}.{}", gvk.version, gvk.kind, info.ns, info.name);
}

// Has to run after the live object was read, because the uid comes from the server and not from
// the manifest. An object that does not exist yet adds no uid, but its namespace still counts as
// one to search for prunable objects.
void Pruner::MarkVisited(const kube::resource::Info& info) {
  if (info.Namespaced()) visited_namespaces_.insert(info.ns);
  if (!info.object.is_null()) visited_uids_.insert(kube::api::GetUID(info.object));
}

// Collects the objects that were applied earlier but not visited in this run. On failure the
// result holds both the error and whatever had been found up to then.
std::pair<std::vector<nlohmann::json>, std::optional<kube::Error>> Pruner::Prune() const {
  std::vector<nlohmann::json> found;
  std::vector<std::pair<kube::meta::RESTMapping, bool>> mappings;
  // Kinds are all resolved before the first list request, so one that the server does not know
  // ends the pruning with nothing found.
  auto resolve = [&](const kube::api::GroupVersionKind& gvk) -> std::optional<kube::Error> {
    auto mapping = mapper_->RESTMappingFor(gvk.GK(), {gvk.version});
    if (!mapping) {
      return kube::Error::Format(
          "error retrieving RESTMappings to prune: {}",
          fmt::format("invalid resource {}: {}", gvk.String(), mapping.error().Message()));
    }
    mappings.emplace_back(*mapping, mapping->Namespaced());
    return std::nullopt;
  };
  if (kinds_.empty()) {
    kube::log::Warning(
        "Deprecated: kubectl apply will no longer prune non-namespaced resources by default when "
        "used with the --namespace flag in a future release. To preserve the current behaviour, "
        "list the resources you want to target explicitly in the --prune-allowlist flag.");
    for (const auto& k : DefaultPruneKinds()) {
      if (auto e = resolve(k.gvk)) return {found, e};
    }
  } else {
    for (const auto& gvk : kinds_) {
      if (auto e = resolve(gvk)) return {found, e};
    }
  }
  // Only an item carrying a last-applied configuration qualifies, so objects that were not created
  // through apply are never offered for pruning. Visited ones are told apart by uid.
  auto keep = [&](const nlohmann::json& list) {
    for (const auto& item : kube::api::ListItems(list)) {
      if (!kube::cmdutil::GetOriginalConfiguration(item).empty() &&
          !visited_uids_.contains(kube::api::GetUID(item))) {
        found.push_back(item);
      }
    }
  };
  kube::rest::ListOptions options;
  options.label_selector = selector_;
  // The search covers just the namespaces the manifests touched. If they touch only "web",
  // leftovers in "db" are not reported, and with no namespaced object at all this loop does
  // nothing.
  for (const auto& ns : visited_namespaces_) {
    for (const auto& [mapping, namespaced] : mappings) {
      if (!namespaced) continue;
      auto list = client_->Resource(mapping.resource, ns).ListAll(options);
      if (!list) {
        return {found, kube::Error::Format("error pruning namespaced object {}: {}",
                                           mapping.gvk.String(), list.error().Message())};
      }
      keep(*list);
    }
  }
  // Cluster-wide kinds are listed once, outside the namespace loop; inside it each object would be
  // found again for every namespace.
  for (const auto& [mapping, namespaced] : mappings) {
    if (namespaced) continue;
    auto list = client_->Resource(mapping.resource).ListAll(options);
    if (!list) {
      return {found, kube::Error::Format("error pruning nonNamespaced object {}: {}",
                                         mapping.gvk.String(), list.error().Message())};
    }
    keep(*list);
  }
  return {found, std::nullopt};
}

kube::Status DiffOptions::Complete(kube::cmdutil::Factory& f, cli::Command& cmd,
                                   const cli::Args& args) {
  if (!args.empty()) {
    return kube::Fail(kube::cmdutil::UsageErrorf(cmd.CommandPath(), "Unexpected args: [{}]",
                                                 fmt::join(args, " ")));
  }
  if (FilenameOptions.filenames.empty() && FilenameOptions.kustomize.empty()) {
    return kube::Fail(kube::Error::New("must specify one of -f and -k"));
  }
  OpenAPISchema = KUBE_TRY(f.OpenAPISchema());
  DynamicClient = KUBE_TRY(f.DynamicClient());
  // The callback holds a reference to `f`, so the factory has to outlive these options' use of it.
  // The run function in NewCmdDiff keeps it alive through its shared pointer.
  DryRunVerifier.emplace([&f] { return f.OpenAPISchema(); },
                         kube::cmdutil::NewCRDFinder(DynamicClient), "dryRun");
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  CmdNamespace = ns.name;
  EnforceNamespace = ns.explicitly_set;

  if (Prune) {
    auto mapper = KUBE_TRY(f.ToRESTMapper());
    std::vector<kube::api::GroupVersionKind> kinds;
    // Splitting keeps empty parts, so the count is exact: "apps/v1/Deployment" has three parts,
    // and "v1/Pod" has two and is refused. The core group may be written "core/v1/Pod" or
    // "/v1/Pod", as both end up with an empty group.
    for (const auto& item : PruneAllowlist) {
      std::vector<std::string> parts;
      size_t start = 0;
      while (true) {
        size_t end = item.find('/', start);
        parts.push_back(item.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (parts.size() != 3) {
        return kube::Fail(kube::Error::Format(
            "invalid GroupVersionKind format: {}, please follow <group/version/kind>", item));
      }
      kube::api::GroupVersionKind gvk{parts[0] == "core" ? "" : parts[0], parts[1], parts[2]};
      // The mapping itself is not kept. The lookup makes an unknown kind fail the command here,
      // whereas the same failure inside Prune would only be logged as a warning.
      KUBE_TRY(mapper->RESTMappingFor(gvk.GK(), {gvk.version}));
      kinds.push_back(gvk);
    }
    pruner.emplace(mapper, DynamicClient, Selector, std::move(kinds));
  }
  Builder = f.NewBuilder();
  return {};
}

// Asks the server for the object as it would be after an apply. A null live object leads to a
// dry-run create, any other to a dry-run patch, so defaults and admission changes made by the
// server are part of the result.
kube::Result<nlohmann::json> DiffOptions::merged(const kube::resource::Info& info,
                                                 const nlohmann::json& local, bool force) {
  auto helper = info.Client().Namespace(info.Namespaced() ? info.ns : "");
  kube::rest::WriteOptions write;
  write.dry_run = true;
  write.field_manager = FieldManager;
  if (info.object.is_null()) {
    // The API server refuses to create an object that already has a resourceVersion, and a
    // manifest exported from a cluster may contain one. It is removed from a copy, since `local`
    // serves later attempts too.
    nlohmann::json obj = local;
    if (obj.contains("metadata") && obj["metadata"].is_object()) {
      obj["metadata"].erase("resourceVersion");
    }
    return helper.Create(obj, write);
  }
  kube::apply::Patcher patcher(info.mapping, helper);
  patcher.Options = write;
  patcher.OpenapiSchema = OpenAPISchema;
  patcher.RequireOpenAPIPatchSupport = true;
  // Without force the dry run is tied to the version just read: a change in between answers
  // 409 and the whole attempt is repeated.
  if (!force) patcher.ResourceVersion = kube::api::GetResourceVersion(info.object);
  const std::string modified = kube::cmdutil::GetModifiedConfiguration(local, false);
  auto out = patcher.Patch(info.object, modified, info.source, info.ns, info.name, IOStreams.err);
  if (out.error) return kube::Fail(*out.error);
  return out.object;
}

// Writes the pair of files for one manifest object. On return `info.object` no longer holds the
// manifest but the live object, or null if there is none.
kube::Status DiffOptions::diffOne(kube::resource::Info& info, const std::string& live_dir,
                                  const std::string& merged_dir) {
  // Comes before the first write request: a server that does not honour dry run for this kind
  // could carry out the change for real.
  KUBE_TRY_STATUS(DryRunVerifier->HasSupport(info.mapping.gvk));
  // Refresh below replaces `info.object` with the live object, yet each attempt needs the manifest
  // again.
  const nlohmann::json local = info.object;
  kube::Status result;
  // The first three attempts are tied to the version just read, and the fourth drops that
  // condition, so an object that changes constantly still yields a diff.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    auto live = info.Client().Get(info.name);
    if (live) {
      info.Refresh(std::move(*live));
    } else if (kube::api::IsNotFound(live.error())) {
      // Null stands for "does not exist yet": it makes merged choose a create and WriteObject
      // write a file without an object.
      info.Refresh(nullptr);
    } else {
      return kube::Fail(live.error());
    }
    const bool force = attempt == 4;
    if (force) {
      kube::log::Warning(fmt::format("Object ({}: {}) keeps changing, diffing without lock",
                                     info.mapping.gvk.String(), info.name));
    }
    if (pruner) pruner->MarkVisited(info);

    result = [&]() -> kube::Status {
      // A copy, because the steps below drop fields and mask values in place while `info.object`
      // is still needed for the deletion check at the end.
      nlohmann::json from = info.object;
      // Comes before both files are written, so an attempt that ends in a conflict leaves nothing
      // behind in the folders.
      nlohmann::json to = KUBE_TRY(merged(info, local, force));
      if (!ShowManagedFields) {
        DropManagedFields(from);
        DropManagedFields(to);
      }
      // The kind is read from `to`, since `from` is null for an object that has yet to be created.
      const bool secret =
          kube::api::GetGVK(to).version == "v1" && kube::api::GetKind(to) == "Secret";
      if (secret) MaskSecretData(from, to);
      const std::string name = DiffFileName(info);
      KUBE_TRY_STATUS(WriteObject(live_dir, name, from, secret));
      return WriteObject(merged_dir, name, to);
    }();
    // Only a conflict is worth another read and another try; success and any other error end the
    // loop.
    if (result || !kube::api::IsConflict(result.error())) break;
  }
  if (!kube::api::GetDeletionTimestamp(info.object).empty()) {
    IOStreams.err << fmt::format(
        "Warning: Detected changes to resource {} which is currently being deleted.\n",
        kube::api::GetName(info.object));
  }
  return result;
}

kube::Status DiffOptions::Run() {
  // Both folders are locals of Run, so they are gone by the time its result is handled and the
  // exit status is decided.
  auto live_dir = KUBE_TRY(TempDir::Make("LIVE"));
  auto merged_dir = KUBE_TRY(TempDir::Make("MERGED"));

  Builder->Unstructured()
      .NamespaceParam(CmdNamespace)
      .DefaultNamespace()
      .FilenameParam(EnforceNamespace, FilenameOptions)
      .LabelSelectorParam(Selector)
      .Flatten();
  auto r = Builder->Do();
  KUBE_TRY_STATUS(r.Err());
  auto visited = r.Visit([&](kube::resource::Info& info) -> kube::Status {
    return diffOne(info, live_dir->Path(), merged_dir->Path());
  });

  // Needs the finished visit, which has marked the objects to keep. An error from the visit is
  // held in `visited` and returned after this block.
  if (pruner) {
    auto [objects, failure] = pruner->Prune();
    // A pruning failure does not fail the command: it is logged, and the objects found before it
    // are still written below.
    if (failure) {
      kube::log::Warning(
          fmt::format("pruning failed and could not be evaluated err: {}", failure->Message()));
    }
    for (const auto& obj : objects) {
      auto gvk = kube::api::GetGVK(obj);
      // Holds only what DiffFileName reads. If the file name comes to depend on another field, it
      // has to be filled in here too.
      kube::resource::Info info;
      info.mapping.gvk = gvk;
      info.ns = kube::api::GetNamespace(obj);
      info.name = kube::api::GetName(obj);
      // A Secret's values stay masked on this path too, shown as removed keys.
      nlohmann::json shown = obj;
      if (gvk.version == "v1" && gvk.kind == "Secret") {
        nlohmann::json none;
        MaskSecretData(shown, none);
      }
      // There is no counterpart in the merged folder, and the default `-N` treats the absent file
      // as empty, so the whole object shows as removed.
      KUBE_TRY_STATUS(WriteObject(live_dir->Path(), DiffFileName(info), shown));
    }
  }
  // With a failed visit the folders may be incomplete, so its error is returned and the diff
  // program is not started.
  KUBE_TRY_STATUS(visited);
  return Diff.Run(live_dir->Path(), merged_dir->Path());
}

std::unique_ptr<cli::Command> NewCmdDiff(std::shared_ptr<kube::cmdutil::Factory> factory,
                                         kube::IOStreams streams) {
  auto o = std::make_shared<DiffOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "diff -f FILENAME";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Diff the live version against a would-be applied version";
  cmd->long_text = help::LongDesc(kDiffLong);
  cmd->example = help::Examples(help::Wrapper(kDiffExample, 2));
  cmd->run = [o, factory](cli::Command& c, const cli::Args& args) {
    // The help text reserves status 1 for differences, so errors in the arguments go through
    // CheckDiffErr and not CheckErr.
    if (kube::cmdutil::CheckDiffErr(o->Complete(*factory, c, args))) return;
    // Status 1 from the diff program means "differences found": passed on as it is, silently.
    if (auto st = o->Run(); !st) {
      if (auto exit = st.error().As<kube::ExitStatusError>(); exit && exit->status == 1) {
        kube::cmdutil::CheckErr(st.error());
        return;
      }
      kube::cmdutil::CheckDiffErr(st.error());
    }
  };
  // Flags are parsed before the run function is called, so their errors need the same treatment
  // here.
  cmd->SetFlagErrorFunc([](cli::Command& c, const kube::Error& err) {
    kube::cmdutil::CheckDiffErr(kube::cmdutil::UsageErrorf(c.CommandPath(), "{}", err.Message()));
    return kube::ErrExit();
  });
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->PruneAllowlist, "prune-allowlist", {},
                       "Overwrite the default whitelist with <group/version/kind> for --prune");
  flags.BoolVar(&o->Prune, "prune", false,
                "Include resources that would be deleted by pruning. Can be used with -l and "
                "default shows all resources would be pruned");
  flags.BoolVar(&o->ShowManagedFields, "show-managed-fields", false,
                "If true, include managed fields in the diff.");
  flags.StringSliceVarP(&o->FilenameOptions.filenames, "filename", "f", {},
                        "Filename, directory, or URL to files contains the configuration to diff");
  (void)flags.SetAnnotation("filename", cli::kFilenameExtAnnotation, {"json", "yaml", "yml"});
  flags.StringVarP(
      &o->FilenameOptions.kustomize, "kustomize", "k", "",
      "Process the kustomization directory. This flag can't be used together with -f or -R.");
  (void)flags.SetAnnotation("kustomize", cli::kSubdirsInDirAnnotation, {});
  flags.BoolVarP(&o->FilenameOptions.recursive, "recursive", "R", false,
                 "Process the directory used in -f, --filename recursively. Useful when you want "
                 "to manage related manifests organized within the same directory.");
  flags.StringVarP(&o->Selector, "selector", "l", "",
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
  // The flags write through raw pointers into `o`, so the options have to live as long as the
  // command.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::diff
