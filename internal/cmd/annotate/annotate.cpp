/*
 * Builds the `annotate` command around a shared metadata options object that is set here to work
 * on annotations. The factory function fills in the help texts, binds the flags to that object and
 * installs a run function that completes, validates and runs it, in this order. Argument parsing,
 * checks and requests happen behind those three calls, so what stays here is the wording and the
 * wiring. The first step that reports an error ends the run.
 */
#include "internal/cmd/annotate/annotate.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/cmdutil/metadata_update.h"

namespace tavor::cmd::annotate {
namespace {

constexpr const char* kAnnotateLong = R"(
		Update the annotations on one or more resources.

		All TAVOR objects support the ability to store additional data with the object as
		annotations. Annotations are key/value pairs that can be larger than labels and include
		arbitrary string values such as structured JSON. Tools and system extensions may use
		annotations to store their own data.

		Attempting to set an annotation that already exists will fail unless --overwrite is set.
		If --resource-version is specified and does not match the current resource version on
		the server the command will fail.)";

// Holds six %s placeholders, the number passed to help::Wrapper where the example text is set.
// Adding or removing an example means changing that number as well.
constexpr const char* kAnnotateExample = R"(
    # Update pod 'foo' with the annotation 'description' and the value 'my frontend'
    # If the same annotation is set multiple times, only the last value will be applied
    %s annotate pods foo description='my frontend'

    # Update a pod identified by type and name in "pod.json"
    %s annotate -f pod.json description='my frontend'

    # Update pod 'foo' with the annotation 'description' and the value 'my frontend running nginx', overwriting any existing value
    %s annotate --overwrite pods foo description='my frontend running nginx'

    # Update all pods in the namespace
    %s annotate pods --all description='my frontend running nginx'

    # Update pod 'foo' only if the resource is unchanged from version 1
    %s annotate pods foo description='my frontend running nginx' --resource-version=1

    # Update pod 'foo' by removing an annotation named 'description' if it exists
    # Does not require the --overwrite flag
    %s annotate pods foo description-)";

}  // namespace

std::unique_ptr<cli::Command> NewCmdAnnotate(std::string parent,
                                             std::shared_ptr<kube::cmdutil::Factory> factory,
                                             kube::IOStreams streams) {
  // One options object serves both sides: the flags write into it while the command line is
  // parsed, and the run function reads it afterwards.
  auto o = std::make_shared<kube::cmdutil::MetadataOptions>(
      kube::cmdutil::MetadataField::kAnnotations, streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use =
      "annotate [--overwrite] (-f FILENAME | TYPE NAME) KEY_1=VAL_1 ... KEY_N=VAL_N "
      "[--resource-version=version]";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Update the annotations on a resource";
  // The two parts go through LongDesc separately and are joined by a blank line. Only the second
  // is a format string: with parent "tavorctl" it starts with: Use "tavorctl api-resources".
  cmd->long_text =
      help::LongDesc(kAnnotateLong) + "\n\n" +
      help::LongDesc(fmt::format(
          "Use \"{} api-resources\" for a complete list of supported resources.", parent));
  cmd->example = help::Examples(help::Wrapper(kAnnotateExample, 6));
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  // CheckErr returns true when it was given an error, so Validate sees only options that Complete
  // has filled in, and Run only those that passed Validate. Both shared pointers are captured by
  // value, which keeps the objects alive after this function returns.
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run(*factory));
  };
  o->AddFlags(
      cmd->Flags(),
      {.overwrite = "If true, allow annotations to be overwritten, otherwise reject annotation "
                    "updates that overwrite existing annotations.",
       .list = "If true, display the annotations for a given resource.",
       .local = "If true, annotation will NOT contact api-server but run locally.",
       .all = "Select all resources, in the namespace of the specified resource types.",
       .resource_version =
           "If non-empty, the annotation update will only succeed if this is the current "
           "resource-version for the object. Only valid when specifying a single resource.",
       .filename = "identifying the resource to update the annotation"});
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::annotate
