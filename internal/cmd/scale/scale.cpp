/*
 * Carries out the scale command by running Complete, Validate and RunScale in that order on one
 * shared ScaleOptions, stopping at the first failure. The flags write straight into that object;
 * Complete derives the printer, dry-run strategy, scaler and builder from them and the factory.
 * RunScale then visits the selected objects, sends each one to the scaler unless the dry run is
 * client-side, and prints it as it was read.
 */
#include "internal/cmd/scale/scale.h"

#include <chrono>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"

namespace tavor::cmd::scale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScaleLong = R"(
		Set a new size for a deployment, replica set, replication controller, or stateful set.

		Scale also allows users to specify one or more preconditions for the scale action.

		If --current-replicas or --resource-version is specified, it is validated before the
		scale is attempted, and it is guaranteed that the precondition holds true when the
		scale is sent to the server.)";

// Has four %s places for the program name, matching the 4 passed to help::Wrapper in NewCmdScale.
// Adding or removing an example means changing both.
constexpr const char* kScaleExample = R"(
		# Scale a deployment named 'demo' to 3
		%s scale --replicas=3 deployment demo

		# Scale a resource identified by type and name specified in "foo.yaml" to 3
		%s scale --replicas=3 -f foo.yaml

		# If the deployment named mysql's current size is 2, scale mysql to 3
		%s scale --current-replicas=2 --replicas=3 deployment/mysql

		# Scale multiple deployment
		%s scale --replicas=5 deployment/foo deployment/bar deployment/baz)";

}  // namespace

// Has to succeed before RunScale, which dereferences PrintObj, scaler and builder without checking
// them. A bad output format or dry-run value is reported before the client is made.
kube::Status ScaleOptions::Complete(kube::cmdutil::Factory& f, const cli::Args& arguments) {
  PrintObj = KUBE_TRY(PrintFlags.ToPrinter());
  dryRunStrategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(DryRun));
  auto dynamic = KUBE_TRY(f.DynamicClient());
  namespace_ = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  scaler.emplace(std::move(dynamic), f.Clock());
  builder = f.NewBuilder();
  args = arguments;
  return {};
}

// Zero is valid for both counts: it scales down to nothing, or requires that nothing is running.
// For CurrentReplicas, -1 means that no condition was given.
kube::Status ScaleOptions::Validate() const {
  if (Replicas < 0) {
    return kube::Fail(kube::Error::New(
        "The --replicas=COUNT flag is required, and COUNT must be greater than or equal to 0"));
  }
  if (CurrentReplicas < -1) {
    return kube::Fail(
        kube::Error::New("The --current-replicas must specify an integer of -1 or greater"));
  }
  return {};
}

kube::Status ScaleOptions::RunScale() {
  builder->Unstructured()
      .ContinueOnError()
      .NamespaceParam(namespace_.name)
      .DefaultNamespace()
      .FilenameParam(namespace_.explicitly_set, FilenameOptions.ToOptions())
      .ResourceTypeOrNameArgs(All, args)
      .Flatten();
  // Objects named on the command line are read first (they are printed as they were); objects
  // from manifests are printed as written.
  if (FilenameOptions.Empty()) builder->Latest();
  auto result = builder->Do();
  KUBE_TRY_STATUS(result.Err());

  std::optional<kube::cmdutil::ScalePrecondition> precondition;
  // Only -1 leaves the precondition empty, so --current-replicas=0 is still enforced.
  if (CurrentReplicas != -1) precondition = kube::cmdutil::ScalePrecondition{CurrentReplicas};
  const kube::cmdutil::RetryParams retry{1s, 5min};
  std::optional<kube::cmdutil::RetryParams> wait;
  // A dry run stores no new count, so waiting for it would only use up the timeout. With
  // --timeout=30s on a real run, the scaler polls every second for up to 30 seconds.
  if (Timeout.Nanoseconds() != 0 && dryRunStrategy == kube::cmdutil::DryRunStrategy::kNone) {
    wait = kube::cmdutil::RetryParams{1s, Timeout.ToChrono()};
  }

  int counter = 0;
  auto status = result.Visit([&](kube::resource::Info& info) -> kube::Status {
    ++counter;
    if (dryRunStrategy != kube::cmdutil::DryRunStrategy::kClient) {
      // A failure returns before the print below, so an object that was not scaled, or did not get
      // there in time, is never reported as scaled.
      KUBE_TRY_STATUS(scaler->Scale(info.ns, info.name, Replicas, precondition, retry, wait,
                                    info.mapping.resource,
                                    dryRunStrategy == kube::cmdutil::DryRunStrategy::kServer));
    }
    // The object as it was read, before the change.
    return PrintObj->PrintObj(info.object, IOStreams.out);
  });
  // Checked before the counter, so a single name that does not exist gives the server's NotFound
  // and not the message about no objects.
  KUBE_TRY_STATUS(status);
  if (counter == 0) return kube::Fail(kube::Error::New("no objects passed to scale"));
  return {};
}

std::unique_ptr<cli::Command> NewCmdScale(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams) {
  auto o = std::make_shared<ScaleOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "scale [--current-replicas=count] --replicas=COUNT (-f FILENAME | TYPE NAME)";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Set a new size for a deployment, replica set, or replication controller";
  cmd->long_text = help::LongDesc(kScaleLong);
  cmd->example = help::Examples(help::Wrapper(kScaleExample, 4));
  cmd->valid_args_function = kube::cmdutil::SpecifiedResourceTypeAndNameCompletionFunc(
      factory, std::vector<std::string>{"deployment"});
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    // CheckErr returns true on an error when the exit function has been replaced, so these returns
    // keep a failed step from running into the next one.
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->RunScale());
  };
  auto& flags = cmd->Flags();
  o->PrintFlags.AddFlags(flags);
  flags.BoolVar(&o->All, "all", false,
                "Select all resources in the namespace of the specified resource types");
  flags.IntVar(&o->CurrentReplicas, "current-replicas", -1,
               "Precondition for current size. Requires that the current size of the resource "
               "match this value in order to scale. -1 (default) for no condition.");
  // The default 0 would pass Validate and scale everything down, so an omitted flag has to be
  // caught by marking it as required.
  flags.IntVar(&o->Replicas, "replicas", 0, "The new desired number of replicas. Required.");
  (void)cmd->MarkFlagRequired("replicas");
  flags.DurationVar(&o->Timeout, "timeout", kube::Duration(),
                    "The length of time to wait before giving up on a scale operation, zero means "
                    "don't wait. Any other values should contain a corresponding time unit (e.g. "
                    "1s, 2m, 3h).");
  o->FilenameOptions.AddFlags(flags);
  kube::cmdutil::AddDryRunFlag(flags, &o->DryRun);
  // The flags hold plain pointers into *o, so the options must live as long as the command does.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::scale
