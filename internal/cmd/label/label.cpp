/*
 * Builds the label command: its help texts, completion, flags and run function. The work itself is
 * done by a MetadataOptions object set up for labels, which the flags and the run function share.
 * A run goes through Complete, Validate and Run in that order and stops at the first step that
 * fails.
 */
#include "internal/cmd/label/label.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/cmdutil/metadata_update.h"

namespace tavor::cmd::label {
namespace {

// The longest label value the server accepts.
constexpr int kLabelValueMaxLength = 63;

// The {} is filled in by fmt when the command is built, so a literal brace added to this text
// would have to be doubled.
constexpr const char* kLabelLong = R"(
		Update the labels on a resource.

		* A label key and value must begin with a letter or number, and may contain letters, numbers, hyphens, dots, and underscores, up to {} characters each.
		* Optionally, the key can begin with a DNS subdomain prefix and a single '/', like example.com/my-app.
		* If --overwrite is true, then existing labels can be overwritten, otherwise attempting to overwrite a label will result in an error.
		* If --resource-version is specified, then updates will use this resource version, otherwise the existing resource-version will be used.)";

constexpr const char* kLabelExample = R"(
		# Update pod 'foo' with the label 'unhealthy' and the value 'true'
		%s label pods foo unhealthy=true

		# Update pod 'foo' with the label 'status' and the value 'unhealthy', overwriting any existing value
		%s label --overwrite pods foo status=unhealthy

		# Update all pods in the namespace
		%s label pods --all status=unhealthy

		# Update a pod identified by the type and name in "pod.json"
		%s label -f pod.json status=unhealthy

		# Update pod 'foo' only if the resource is unchanged from version 1
		%s label pods foo status=unhealthy --resource-version=1

		# Update pod 'foo' by removing a label named 'bar' if it exists
		# Does not require the --overwrite flag
		%s label pods foo bar-)";

}  // namespace

std::unique_ptr<cli::Command> NewCmdLabel(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams) {
  // Owned through a shared pointer because the run function is called after this function has
  // returned and still needs the options.
  auto o = std::make_shared<kube::cmdutil::MetadataOptions>(kube::cmdutil::MetadataField::kLabels,
                                                            streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use =
      "label [--overwrite] (-f FILENAME | TYPE NAME) KEY_1=VAL_1 ... KEY_N=VAL_N "
      "[--resource-version=version]";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Update the labels on a resource";
  cmd->long_text = help::LongDesc(fmt::format(fmt::runtime(kLabelLong), kLabelValueMaxLength));
  // The number is the count of %s places in the example text, so adding or removing an example
  // line with one means changing it here as well.
  cmd->example = help::Examples(help::Wrapper(kLabelExample, 6));
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    // CheckErr returns true once it has handled an error. Returning then keeps Validate from
    // looking at options that Complete left unfinished, and keeps Run from sending requests for a
    // command line that was refused.
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run(*factory));
  };
  // Only the help wording is specific to labels here. Designated initializers must follow the
  // order in which the fields are declared, so these entries cannot be rearranged freely.
  o->AddFlags(cmd->Flags(),
              {.overwrite = "If true, allow labels to be overwritten, otherwise reject label "
                            "updates that overwrite existing labels.",
               .list = "If true, display the labels for a given resource.",
               .local = "If true, label will NOT contact api-server but run locally.",
               .all = "Select all resources, in the namespace of the specified resource types",
               .resource_version =
                   "If non-empty, the labels update will only succeed if this is the current "
                   "resource-version for the object. Only valid when specifying a single resource.",
               .filename = "identifying the resource to update the labels"});
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::label
