/*
 * Deletes the selected objects one by one and prints a line for each success. The command's run
 * function copies the flags into a new DeleteOptions, then calls Complete, Validate and RunDelete,
 * stopping at the first error. Complete settles the grace period and dry-run strategy and prepares
 * Result, the query that RunDelete later visits. Validate judges the settled grace period rather
 * than the raw flag, so it has to come after Complete. Objects go to standard output and warnings
 * to standard error.
 */
#include "internal/cmd/delete/delete.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "kube/api/status.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/cmdutil/source_error.h"
#include "kube/util/terminal.h"

namespace tavor::cmd::del {
namespace {

constexpr const char* kDeleteLong = R"(
		Delete resources by file names, stdin, resources and names, or by resources and label selector.

		JSON and YAML formats are accepted. Only one type of argument may be specified: file names,
		resources and names, or resources and label selector.)";

// There are nine %s here, matching the 9 passed to help::Wrapper in NewCmdDelete; change both
// together when adding or removing an example.
constexpr const char* kDeleteExample = R"(
		# Delete a pod using the type and name specified in pod.json
		%s delete -f ./pod.json

		# Delete resources from a directory containing kustomization.yaml - e.g. dir/kustomization.yaml
		%s delete -k dir

		# Delete resources from all files that end with '.json' - i.e. expand wildcard characters in file names
		%s delete -f '*.json'

		# Delete a pod based on the type and name in the JSON passed into stdin
		cat pod.json | %s delete -f -

		# Delete pods and services with same names "baz" and "foo"
		%s delete pod,service baz foo

		# Delete pods and services with label name=myLabel
		%s delete pods,services -l name=myLabel

		# Delete a pod with minimal delay
		%s delete pod foo --now

		# Force delete a pod on a dead node
		%s delete pod foo --force

		# Delete all pods
		%s delete pods --all)";

}  // namespace

// WarnClusterScope, DryRunStrategy, DryRunVerifier and Result keep their defaults here, so the
// options are not usable for deleting until Complete has run.
DeleteOptions ToOptions(const kube::cmdutil::DeleteFlags& flags, std::string dry_run,
                        kube::IOStreams streams) {
  DeleteOptions o(streams);
  o.FilenameOptions = flags.file_names;
  o.LabelSelector = flags.label_selector;
  o.FieldSelector = flags.field_selector;
  o.DeleteAll = flags.all;
  o.DeleteAllNamespaces = flags.all_namespaces;
  // The only strategy offered; deletes never orphan or wait for dependents.
  o.CascadingStrategy = "Background";
  o.GracePeriod = flags.grace_period;
  o.IgnoreNotFound = flags.ignore_not_found;
  o.DeleteNow = flags.now;
  o.ForceDeletion = flags.force;
  o.Output = flags.output;
  o.DryRun = std::move(dry_run);
  return o;
}

kube::Status DeleteOptions::Complete(kube::cmdutil::Factory& f, const cli::Args& args,
                                     cli::Command& cmd) {
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  // The warning is meant for a user who named a namespace and picked objects that have none;
  // DeleteResult clears the flag after the first warning.
  WarnClusterScope = ns.explicitly_set && !DeleteAllNamespaces;

  // Objects found through a listing can be gone by the time their DELETE arrives, so a missing one
  // is not an error here. An explicit --ignore-not-found wins, even when it is set to false.
  if ((DeleteAll || !LabelSelector.empty() || !FieldSelector.empty()) &&
      !cmd.Flags().Changed("ignore-not-found")) {
    IgnoreNotFound = true;
  }
  // The order of these steps decides the outcome. --now gives 1, and with --force that 1 survives
  // for Validate to reject. Zero without --force becomes 1, and a negative value with --force
  // becomes 0. A negative value without either flag stays negative, which DeleteResult takes as
  // "not set".
  if (DeleteNow) GracePeriod = 1;
  if (GracePeriod == 0 && !ForceDeletion) {
    // Zero used to mean "immediately"; the server reads it as "use the default".
    GracePeriod = 1;
  }
  if (ForceDeletion && GracePeriod < 0) GracePeriod = 0;

  DryRunStrategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(DryRun));
  auto dynamic = KUBE_TRY(f.DynamicClient());
  // The lambda keeps a reference to f, so the factory has to outlive these options. In
  // NewCmdDelete the run function holds a shared pointer to it.
  DryRunVerifier.emplace([&f] { return f.OpenAPISchema(); }, kube::cmdutil::NewCRDFinder(dynamic),
                         "dryRun");

  auto builder = f.NewBuilder();
  builder->Unstructured()
      .ContinueOnError()
      .NamespaceParam(ns.name)
      .DefaultNamespace()
      .FilenameParam(ns.explicitly_set, FilenameOptions)
      .LabelSelectorParam(LabelSelector)
      .FieldSelectorParam(FieldSelector)
      .SelectAllParam(DeleteAll)
      .AllNamespaces(DeleteAllNamespaces)
      .ResourceTypeOrNameArgs(false, args)
      .Flatten();
  // Errors in the arguments surface here, before Validate runs, so the builder's wording wins
  // where both would refuse the same combination.
  Result = builder->Do();
  KUBE_TRY_STATUS(Result.Err());
  // The mapper itself is not used; the call is there so that a failure to obtain it stops the
  // command before any delete.
  KUBE_TRY(f.ToRESTMapper());

  // Colour depends on standard error, not standard output, because warn writes there.
  ColorWarnings = kube::term::AllowsColor(IOStreams.err_fd);
  return {};
}

kube::Status DeleteOptions::Validate() {
  if (!Output.empty() && Output != "name") {
    return kube::Fail(
        kube::Error::Format("unexpected -o output mode: {}. We only support '-o name'", Output));
  }
  if (DeleteAll && !LabelSelector.empty()) {
    return kube::Fail(kube::Error::New("cannot set --all and --selector at the same time"));
  }
  if (DeleteAll && !FieldSelector.empty()) {
    return kube::Fail(kube::Error::New("cannot set --all and --field-selector at the same time"));
  }
  // Complete leaves zero in place only together with --force, so this branch is the real immediate
  // deletion. It warns and lets the command go on.
  if (GracePeriod == 0 && ForceDeletion) {
    warn(
        "Immediate deletion does not wait for confirmation that the running resource has been "
        "terminated. The resource may continue to run on the cluster indefinitely.");
  } else if (GracePeriod > 0 && ForceDeletion) {
    return kube::Fail(
        kube::Error::New("--force and --grace-period greater than 0 cannot be specified together"));
  }
  return {};
}

kube::Status DeleteOptions::RunDelete() { return DeleteResult(Result); }

kube::Status DeleteOptions::DeleteResult(kube::resource::BuilderResult& result) {
  // The filter has to be in place before Visit, which returns the errors it applies to.
  if (IgnoreNotFound) {
    result.IgnoreErrors([](const kube::Error& e) { return kube::api::IsNotFound(e); });
  }
  bool found = false;
  auto status = result.Visit([&](kube::resource::Info& info) -> kube::Status {
    // Set before the delete is tried, so an object whose deletion fails with an ignored error
    // still counts as found.
    found = true;
    kube::rest::DeleteOptions options;
    // A negative period is left out of the request, and the server then applies its own default.
    if (GracePeriod >= 0) options.grace_period_seconds = GracePeriod;
    options.propagation_policy = CascadingStrategy;

    if (WarnClusterScope && !info.Namespaced()) {
      warn("deleting cluster-scoped resources, not scoped to the provided namespace");
      WarnClusterScope = false;
    }
    // Returns before the request, so a client dry run prints the line without sending a DELETE for
    // the object.
    if (DryRunStrategy == kube::cmdutil::DryRunStrategy::kClient) {
      printObj(info);
      return {};
    }
    if (DryRunStrategy == kube::cmdutil::DryRunStrategy::kServer) {
      // Checked before the request is sent: a kind without dryRun support ends in an error instead
      // of a DELETE.
      KUBE_TRY_STATUS(DryRunVerifier->HasSupport(info.mapping.gvk));
      options.dry_run = true;
    }
    auto deleted = info.Client().Delete(info.name, options);
    if (!deleted) {
      return kube::Fail(kube::cmdutil::AddSourceToErr("deleting", info.source, deleted.error()));
    }
    printObj(info);
    return {};
  });
  // A failure is the answer; "nothing found" is only said when nothing failed.
  if (!status) return status;
  if (!found) IOStreams.out << "No resources found\n";
  return {};
}

void DeleteOptions::warn(const std::string& message) {
  if (ColorWarnings) {
    IOStreams.err << fmt::format("\033[33;1mWarning:\033[0m {}\n", message);
  } else {
    IOStreams.err << fmt::format("Warning: {}\n", message);
  }
}

void DeleteOptions::printObj(const kube::resource::Info& info) {
  // "deployment.apps/web" without the name.
  std::string kind = info.ObjectKindName();
  // Cuts the name and the slash before it: "deployment.apps/web" has 19 characters, and 19 - 3 - 1
  // leaves the 15 of "deployment.apps". This relies on ObjectKindName ending in "/" and the name;
  // a shorter result would make the unsigned size wrap.
  kind.resize(kind.size() - info.name.size() - 1);
  std::string operation = GracePeriod == 0 ? "force deleted" : "deleted";
  operation += kube::cmdutil::DryRunSuffix(DryRunStrategy);
  // With -o name the operation is dropped, so forced deletes and dry runs print the same line as
  // ordinary ones.
  if (Output == "name") {
    IOStreams.out << fmt::format("{}/{}\n", kind, info.name);
  } else {
    IOStreams.out << fmt::format("{} \"{}\" {}\n", kind, info.name, operation);
  }
}

std::unique_ptr<cli::Command> NewCmdDelete(std::shared_ptr<kube::cmdutil::Factory> factory,
                                           kube::IOStreams streams) {
  auto flags = std::make_shared<kube::cmdutil::DeleteFlags>();
  auto dry_run = std::make_shared<std::string>("none");
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete ([-f FILENAME] | [-k DIRECTORY] | TYPE [(NAME | -l label | --all)])";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text =
      "Delete resources by file names, stdin, resources and names, or by resources and label "
      "selector";
  cmd->long_text = help::LongDesc(kDeleteLong);
  cmd->example = help::Examples(help::Wrapper(kDeleteExample, 9));
  cmd->suggest_for = {"rm"};
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  // Options are built anew on each run, so changes made by Complete do not flow back into the
  // shared flag values.
  cmd->run = [flags, dry_run, factory, streams](cli::Command& c, const cli::Args& args) {
    auto o = ToOptions(*flags, *dry_run, streams);
    if (kube::cmdutil::CheckErr(o.Complete(*factory, args, c))) return;
    if (kube::cmdutil::CheckErr(o.Validate())) return;
    kube::cmdutil::CheckErr(o.RunDelete());
  };
  flags->AddFlags(cmd->Flags(), "containing the resource to delete.");
  kube::cmdutil::AddDryRunFlag(cmd->Flags(), dry_run.get());
  // The flag set writes through pointers into these two objects, so the command has to keep them
  // alive as long as it lives.
  cmd->Retain(flags);
  cmd->Retain(dry_run);
  return cmd;
}

}  // namespace tavor::cmd::del
