/*
 * Turns command-line flags into API requests that create or patch the objects of the given
 * manifests. NewCmdApply ties the flags to a command whose callback runs ToOptions, Validate and
 * Run in that order and stops at the first error. Run reads the objects through GetObjects and
 * passes each to applyOneObject, which overwrites the shared Info with the object the server
 * returned. printObjects then prints those same Info objects, so a combined document shows the
 * state left by the writes. printsPerObject picks between a line per object during the run and one
 * document at its end.
 */
#include "internal/cmd/apply/apply.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <sstream>

#include "cmd/help/help.h"
#include "kube/api/status.h"
#include "kube/apply/patcher.h"
#include "kube/cmdutil/apply_annotation.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/source_error.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace tavor::cmd::apply {
namespace {

constexpr const char* kApplyLong = R"(
		Apply a configuration to a resource by file name or stdin.
		The resource name must be specified. This resource will be created if it doesn't exist yet.
		To use 'apply', always create the resource initially with either 'apply' or 'create --save-config'.

		JSON and YAML formats are accepted.)";

// The four %s match the count 4 given to help::Wrapper in NewCmdApply, so adding or removing an
// example that names the command means changing both.
constexpr const char* kApplyExample = R"(
		# Apply the configuration in pod.json to a pod
		%s apply -f ./pod.json

		# Apply resources from a directory containing kustomization.yaml - e.g. dir/kustomization.yaml
		%s apply -k dir/

		# Apply the JSON passed into stdin to a pod
		cat pod.json | %s apply -f -

		# Apply the configuration from all files that end with '.json' - i.e. expand wildcard characters in file names
		%s apply -f '*.json')";

// Matches only the listed spellings, so "tRUE" and "yes" give nullopt. That result means "not a
// boolean" and is distinct from false, which lets CascadingStrategy go on to try the policy names.
std::optional<bool> ParseGoBool(const std::string& s) {
  static const std::set<std::string> truthy = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> falsy = {"0", "f", "F", "FALSE", "false", "False"};
  if (truthy.contains(s)) return true;
  if (falsy.contains(s)) return false;
  return std::nullopt;
}

// --cascade as a deletion propagation policy; booleans are the old spelling.
kube::Result<std::string> CascadingStrategy(const std::string& value, std::ostream& err_out) {
  // The condition tests whether a value was parsed, not the value itself, so --cascade=false comes
  // in here too: it warns with "orphan" as the replacement and returns "Orphan", while
  // --cascade=true warns with "background".
  if (auto b = ParseGoBool(value)) {
    const char* replacement = *b ? "background" : "orphan";
    err_out << fmt::format(
        "warning: --cascade={} is deprecated (boolean value) and can be replaced with "
        "--cascade={}.\n",
        value, replacement);
    return *b ? "Background" : "Orphan";
  }
  // The match is case-sensitive: "orphan" becomes the policy "Orphan", but typing "Orphan" ends in
  // the error below, as does an empty value.
  if (value == "orphan") return "Orphan";
  if (value == "background") return "Background";
  if (value == "foreground") return "Foreground";
  return kube::Fail(kube::Error::Format(
      "invalid cascade value ({}). Must be \"background\", \"foreground\", or \"orphan\"", value));
}

// How errors name an object: its mapping, then name and namespace.
std::string Describe(const kube::resource::Info& info) {
  const auto& r = info.mapping.resource;
  const auto& k = info.mapping.gvk;
  // The core API group has an empty name, so a ConfigMap gives "/v1, Resource=configmaps" with a
  // leading slash.
  std::string resource = r.group + "/" + r.version + ", Resource=" + r.resource;
  std::string kind = k.group + "/" + k.version + ", Kind=" + k.kind;
  return fmt::format("Resource: {}, GroupVersionKind: {}\nName: {}, Namespace: {}",
                     kube::Quote(resource), kube::Quote(kind), kube::Quote(info.name),
                     kube::Quote(info.ns));
}

// Reorders the sorted JSON of the apply List ({"apiVersion", "items", "kind", "metadata"}).
std::string ListInFieldOrder(const std::string& sorted) {
  // Both pieces must equal the printed text byte for byte, including the four-space indent and the
  // final newline. If the printer's layout differs at all, the text goes back unchanged, still
  // valid JSON but with sorted keys.
  const std::string head = "{\n    \"apiVersion\": \"v1\",\n    \"items\": ";
  const std::string tail = ",\n    \"kind\": \"List\",\n    \"metadata\": {}\n}\n";
  if (!sorted.starts_with(head) || !sorted.ends_with(tail)) return sorted;
  // Cutting off head and tail leaves just the items array. It can be pasted back without new
  // indentation because it stays at the same depth in the rebuilt object.
  std::string items = sorted.substr(head.size(), sorted.size() - head.size() - tail.size());
  return "{\n    \"kind\": \"List\",\n    \"apiVersion\": \"v1\",\n    \"metadata\": {},\n"
         "    \"items\": " +
         items + "\n}\n";
}

}  // namespace

void ApplyDeleteFlags::AddFlags(cli::FlagSet& flags) {
  flags.BoolVarP(&file_names.recursive, "recursive", "R", false,
                 "Process the directory used in -f, --filename recursively. Useful when you want "
                 "to manage related manifests organized within the same directory.");
  flags.StringSliceVarP(&file_names.filenames, "filename", "f", {},
                        "The files that contain the configurations to apply.");
  (void)flags.SetAnnotation("filename", cli::kFilenameExtAnnotation, {"json", "yaml", "yml"});
  flags.StringVarP(
      &file_names.kustomize, "kustomize", "k", "",
      "Process a kustomization directory. This flag can't be used together with -f or -R.");
  (void)flags.SetAnnotation("kustomize", cli::kSubdirsInDirAnnotation, {});
  flags.BoolVar(&force, "force", false,
                "If true, immediately remove resources from API and bypass graceful deletion. "
                "Note that immediate deletion of some resources may result in inconsistency or "
                "data loss and requires confirmation.");
  // NoOptDefVal supplies the value when the flag is given bare, so --cascade alone means
  // background.
  flags
      .StringVar(&cascading_strategy, "cascade", "background",
                 "Must be \"background\", \"orphan\", or \"foreground\". Selects the deletion "
                 "cascading strategy for the dependents (e.g. Pods created by a "
                 "ReplicationController). Defaults to background.")
      .NoOptDefVal("background");
  flags.Int64Var(&grace_period, "grace-period", -1,
                 "Period of time in seconds given to the resource to terminate gracefully. "
                 "Ignored if negative. Set to 1 for immediate shutdown. Can only be set to 0 when "
                 "--force is true (force deletion).");
  flags.DurationVar(&timeout, "timeout", kube::Duration(),
                    "The length of time to wait before giving up on a delete, zero means "
                    "determine a timeout from the size of the object");
  flags.BoolVar(&wait, "wait", false,
                "If true, wait for resources to be gone before returning. This waits for "
                "finalizers.");
}

void ApplyFlags::AddFlags(cli::Command& cmd) {
  auto& flags = cmd.Flags();
  DeleteFlags.AddFlags(flags);
  PrintFlags.AddFlags(flags);
  kube::cmdutil::AddDryRunFlag(flags, &DryRun);
  flags.StringVarP(&Selector, "selector", "l", "",
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
  flags.BoolVar(&Overwrite, "overwrite", true,
                "Automatically resolve conflicts between the modified and live configuration by "
                "using values from the modified configuration");
  flags.BoolVar(&All, "all", false,
                "Select all resources in the namespace of the specified resource types.");
  flags.BoolVar(&OpenAPIPatch, "openapi-patch", true,
                "If true, use openapi to calculate diff when the openapi presents and the "
                "resource can be found in the openapi spec. Otherwise, fall back to use baked-in "
                "types.");
}

ApplyFlags NewApplyFlags(std::shared_ptr<kube::cmdutil::Factory> factory, kube::IOStreams streams) {
  return ApplyFlags(std::move(factory), streams);
}

// The order of the checks decides which error a user sees when several apply: stray arguments
// first, then the dry-run value, the client, the cascade value, and only then a missing -f or -k.
// A boolean --cascade therefore prints its deprecation warning even when no file was named.
kube::Result<ApplyOptions> ToOptions(ApplyFlags& flags, cli::Command& cmd, const cli::Args& args) {
  if (!args.empty()) {
    return kube::Fail(kube::cmdutil::UsageErrorf(cmd.CommandPath(), "Unexpected args: [{}]",
                                                 fmt::join(args, " ")));
  }
  auto& f = *flags.Factory;
  ApplyOptions o(flags.IOStreams);
  o.DryRunStrategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(flags.DryRun));
  auto dynamic = KUBE_TRY(f.DynamicClient());
  auto factory = flags.Factory;
  // The callback holds its own share of the factory, so it stays usable after this function
  // returns and for as long as the options live.
  o.DryRunVerifier.emplace([factory] { return factory->OpenAPISchema(); },
                           kube::cmdutil::NewCRDFinder(dynamic), "dryRun");

  o.PrintFlags = flags.PrintFlags.Values();
  // The lambda captures copies rather than a reference to o, which is a local that gets returned.
  // It is mutable because each call writes the operation and dry-run suffix into its own
  // print_flags, so the previous object's operation does not carry over. With a client dry run,
  // "created" is printed as "created (dry run)".
  o.ToPrinter = [print_flags = o.PrintFlags,
                 strategy = o.DryRunStrategy](const std::string& operation) mutable {
    print_flags.operation = operation;
    print_flags.dry_run_suffix = kube::cmdutil::DryRunSuffix(strategy);
    return print_flags.ToPrinter();
  };

  const auto& d = flags.DeleteFlags;
  o.DeleteOptions.FilenameOptions = d.file_names;
  o.DeleteOptions.CascadingStrategy =
      KUBE_TRY(CascadingStrategy(d.cascading_strategy, flags.IOStreams.err));
  o.DeleteOptions.ForceDeletion = d.force;
  o.DeleteOptions.GracePeriod = d.grace_period;
  o.DeleteOptions.Timeout = d.timeout;
  o.DeleteOptions.WaitForDeletion = d.wait;
  if (d.file_names.filenames.empty() && d.file_names.kustomize.empty()) {
    return kube::Fail(kube::Error::New("must specify one of -f and -k"));
  }

  // Without the document the patcher falls back to the compiled-in patch metadata.
  if (auto schema = f.OpenAPISchema()) o.OpenAPISchema = *schema;
  o.Builder = f.NewBuilder();
  // The mapper is not kept; the call is here so that a failure to build it ends ToOptions with an
  // error.
  KUBE_TRY(f.ToRESTMapper());
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  o.Namespace = ns.name;
  // Records whether the namespace was chosen explicitly or is just the default. GetObjects hands
  // this to the builder along with the files.
  o.EnforceNamespace = ns.explicitly_set;

  o.Selector = flags.Selector;
  o.All = flags.All;
  o.Overwrite = flags.Overwrite;
  o.OpenAPIPatch = flags.OpenAPIPatch;
  o.Clock = kube::RealClock();
  return o;
}

// Looks only at combinations of flags that are each valid alone, and sends no request. The first
// conflict found is the one reported.
kube::Status ApplyOptions::Validate() const {
  if (DryRunStrategy == kube::cmdutil::DryRunStrategy::kServer && DeleteOptions.ForceDeletion) {
    return kube::Fail(kube::Error::New("--dry-run=server cannot be used with --force"));
  }
  if (All && !Selector.empty()) {
    return kube::Fail(kube::Error::New("cannot set --all and --selector at the same time"));
  }
  return {};
}

// Reads the manifests on the first call and answers later calls from the cached objects or the
// cached error. When some documents fail, callers get only the error, while objects_ still holds
// the ones that were read.
kube::Result<std::vector<std::shared_ptr<kube::resource::Info>>> ApplyOptions::GetObjects() {
  if (!objects_cached_) {
    // Set before the read, so a failed read is remembered and not repeated; a second attempt would
    // append to objects_ and duplicate the objects already there.
    objects_cached_ = true;
    Builder->Unstructured()
        .ContinueOnError()
        .NamespaceParam(Namespace)
        .DefaultNamespace()
        .FilenameParam(EnforceNamespace, DeleteOptions.FilenameOptions)
        .LabelSelectorParam(Selector)
        .Flatten();
    auto result = Builder->Do();
    auto visited = result.Visit([&](kube::resource::Info& info) -> kube::Status {
      // Each Info is copied out of the visitor into shared ownership. Vectors returned from here
      // point to the same Info objects as objects_, which is how printObjects sees the updates
      // made by applyOneObject.
      objects_.push_back(std::make_shared<kube::resource::Info>(info));
      return {};
    });
    if (!visited) objects_error_ = visited.error();
  }
  if (objects_error_) return kube::Fail(*objects_error_);
  return objects_;
}

kube::Status ApplyOptions::Run() {
  std::vector<kube::Error> errs;
  auto read = GetObjects();
  if (!read) errs.push_back(read.error());
  // An empty set is an error of its own only if reading succeeded, as with a file holding nothing
  // but a comment. Otherwise the read error already explains why there is nothing. The test and
  // the loop use objects_ rather than the result of GetObjects, since that result carries no
  // objects once an error occurred.
  if (objects_.empty() && errs.empty()) {
    return kube::Fail(kube::Error::New("no objects passed to apply"));
  }
  // A bad document does not keep the good ones from being applied.
  for (auto& info : objects_) {
    if (auto st = applyOneObject(*info); !st) errs.push_back(st.error());
  }
  // A lone error is passed on unwrapped and keeps its own type and message; two or more are
  // combined. Either way printObjects is skipped, though lines for objects that succeeded have
  // already been written.
  if (errs.size() == 1) return kube::Fail(errs.front());
  if (errs.size() > 1) return kube::Fail(*kube::NewAggregate(std::move(errs)));
  return printObjects();
}

// The default and "name" formats can be written as each object finishes. Other formats need the
// whole set first, so applyOneObject stays silent for them and printObjects does the work. Both
// sides ask this method, so an object is not printed twice.
bool ApplyOptions::printsPerObject() const {
  return PrintFlags.output_format.empty() || PrintFlags.output_format == "name";
}

kube::Status ApplyOptions::printObject(const kube::resource::Info& info,
                                       const std::string& operation) {
  auto printer = KUBE_TRY(ToPrinter(operation));
  return printer->PrintObj(info.object, IOStreams.out);
}

// Looks the object up by name, creates it if the server reports it as not found, and otherwise
// patches it. A client dry run still sends the lookup but no write. It also computes no patch, so
// an existing object is reported as "configured" even if nothing would change.
kube::Status ApplyOptions::applyOneObject(kube::resource::Info& info) {
  using kube::cmdutil::AddSourceToErr;
  using Strategy = kube::cmdutil::DryRunStrategy;
  // Apply finds the live object by name, and a generated name is unknown until the server creates
  // the object, so there would be nothing to look up.
  if (info.name.empty()) {
    std::string prefix = kube::api::GetGenerateName(info.object);
    if (!prefix.empty()) {
      return kube::Fail(
          kube::Error::Format("from {}: cannot use generate name with apply", prefix));
    }
  }

  auto helper = info.Client().Namespace(info.Namespaced() ? info.ns : "");
  kube::rest::WriteOptions write;
  write.dry_run = DryRunStrategy == Strategy::kServer;
  // Runs before the lookup and before any write, so a kind without dry-run support fails with its
  // object untouched.
  if (write.dry_run) KUBE_TRY_STATUS(DryRunVerifier->HasSupport(info.mapping.gvk));

  // Every apply rewrites the annotation, so the next one sees this manifest as "original".
  const std::string modified = kube::cmdutil::GetModifiedConfiguration(info.object, true);

  auto live = helper.Get(info.name);
  if (!live) {
    // Only a not-found reply leads to a create. Any other failure, such as 403 or 500, leaves it
    // unknown whether the object exists, so it is returned.
    if (!kube::api::IsNotFound(live.error())) {
      return kube::Fail(AddSourceToErr(
          fmt::format("retrieving current configuration of:\n{}\nfrom server for:", Describe(info)),
          info.source, live.error()));
    }
    // Done in a client dry run too, so that output formats showing the whole object include the
    // annotation.
    kube::cmdutil::CreateApplyAnnotation(info.object);
    if (DryRunStrategy != Strategy::kClient) {
      // The request uses a copy because the API server refuses a create that carries a
      // resourceVersion. The is_object test matters because erasing a key from a null value throws
      // in nlohmann::json.
      kube::api::Object obj = info.object;
      if (obj["metadata"].is_object()) obj["metadata"].erase("resourceVersion");
      auto created = helper.Create(obj, write);
      if (!created) return kube::Fail(AddSourceToErr("creating", info.source, created.error()));
      info.Refresh(std::move(*created));
    }
    if (printsPerObject()) KUBE_TRY_STATUS(printObject(info, "created"));
    return {};
  }

  // From here on info.object is the live object and the manifest survives only in modified, so
  // modified has to be computed before this call.
  info.Refresh(std::move(*live));
  if (DryRunStrategy != Strategy::kClient) {
    kube::apply::Patcher patcher(info.mapping, helper);
    patcher.Options = write;
    patcher.Overwrite = Overwrite;
    patcher.BackOff = Clock;
    patcher.Force = DeleteOptions.ForceDeletion;
    patcher.CascadingStrategy = DeleteOptions.CascadingStrategy;
    patcher.Timeout = DeleteOptions.Timeout.ToChrono();
    patcher.GracePeriod = DeleteOptions.GracePeriod;
    patcher.Retries = 5;
    // With --openapi-patch=false the patcher gets no schema, even if ToOptions loaded one.
    if (OpenAPIPatch) patcher.OpenapiSchema = OpenAPISchema;
    auto out = patcher.Patch(info.object, modified, info.source, info.ns, info.name, IOStreams.err);
    if (out.error) {
      return kube::Fail(AddSourceToErr(
          fmt::format("applying patch:\n{}\nto:\n{}\nfor:", out.patch, Describe(info)), info.source,
          *out.error));
    }
    info.Refresh(std::move(out.object));
    // Comes after the refresh, so the deletion timestamp is read from the server's reply to the
    // patch and not from the earlier lookup.
    WarnIfDeleting(info.object, IOStreams.err);
    // An empty patch means the live object already matches. In the combined formats this line is
    // passed over and nothing is printed until printObjects runs.
    if (out.patch == "{}" && printsPerObject()) return printObject(info, "unchanged");
  }
  if (printsPerObject()) KUBE_TRY_STATUS(printObject(info, "configured"));
  return {};
}

kube::Status ApplyOptions::printObjects() {
  if (printsPerObject()) return {};
  auto objects = KUBE_TRY(GetObjects());
  if (objects.empty()) return {};
  auto printer = KUBE_TRY(ToPrinter(""));
  // One object is printed bare and two or more are wrapped in a List, so a template such as
  // {.metadata.name} fits the first case and {.items[*].metadata.name} the second.
  if (objects.size() == 1) return printer->PrintObj(objects.front()->object, IOStreams.out);
  nlohmann::json list = {{"apiVersion", "v1"},
                         {"kind", "List"},
                         {"metadata", nlohmann::json::object()},
                         {"items", nlohmann::json::array()}};
  for (const auto& info : objects) list["items"].push_back(info->object);
  if (PrintFlags.output_format != "json") return printer->PrintObj(list, IOStreams.out);
  // kubectl prints this list as a typed List, whose JSON keys come in field order (kind,
  // apiVersion, metadata, items) rather than sorted.
  std::ostringstream printed;
  // Printed to a string first because the keys can only be reordered once the full text is there.
  KUBE_TRY_STATUS(printer->PrintObj(list, printed));
  IOStreams.out << ListInFieldOrder(printed.str());
  return {};
}

// An empty timestamp means no deletion is under way. This only warns; the apply still counts as
// successful.
void WarnIfDeleting(const kube::api::Object& obj, std::ostream& err_out) {
  if (kube::api::GetDeletionTimestamp(obj).empty()) return;
  err_out << fmt::format(
      "Warning: Detected changes to resource {} which is currently being deleted.\n",
      kube::api::GetName(obj));
}

std::unique_ptr<cli::Command> NewCmdApply(const std::string& base_name,
                                          std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams) {
  // The flag set keeps pointers to the fields of this object, so it is placed on the heap before
  // AddFlags binds them and does not move afterwards. The callback and Retain both hold a share,
  // keeping those fields alive as long as the command.
  auto flags = std::make_shared<ApplyFlags>(NewApplyFlags(factory, streams));
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "apply (-f FILENAME | -k DIRECTORY)";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Apply a configuration to a resource by file name or stdin";
  cmd->long_text = help::LongDesc(kApplyLong);
  cmd->example = help::Examples(help::Wrapper(kApplyExample, 4));
  cmd->run = [flags](cli::Command& c, const cli::Args& args) {
    auto o = ToOptions(*flags, c, args);
    // CheckErr reports the error and returns true when there is one. The early return is needed
    // because the next lines dereference o, which holds no options after a failure.
    if (kube::cmdutil::CheckErr(o)) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };
  flags->AddFlags(*cmd);
  cmd->Retain(flags);
  (void)base_name;
  return cmd;
}

}  // namespace tavor::cmd::apply
