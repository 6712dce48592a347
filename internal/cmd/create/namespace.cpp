/*
 * Builds the "create namespace" command, whose run completes the shared options, assembles a bare
 * Namespace object and passes it to RunGenerator. Flags live in one shared structure that is
 * filled by parsing and read when the command runs.
 */
#include "cmd/help/help.h"
#include "internal/cmd/create/generator.h"
#include "internal/cmd/create/generators.h"
#include "kube/cmdutil/check_err.h"

namespace tavor::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreateNamespace(std::shared_ptr<kube::cmdutil::Factory> f,
                                                    kube::IOStreams streams) {
  auto flags = std::make_shared<GeneratorFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "namespace NAME [--dry-run=server|client|none]";
  cmd->disable_flags_in_use_line = true;
  cmd->aliases = {"ns"};
  cmd->short_text = "Create a namespace with the specified name";
  cmd->long_text = help::LongDesc("Create a namespace with the specified name.");
  cmd->example = help::Examples(help::Wrapper(R"(
		# Create a new namespace named my-namespace
		%s create namespace my-namespace)",
                                              1));
  cmd->run = [f, flags, streams](cli::Command& c, const cli::Args& args) {
    auto o = CompleteGenerator(*f, c, args, *flags);
    if (kube::cmdutil::CheckErr(o)) return;
    // Insertion order is the order JSON output shows. The metadata gets an empty namespace because
    // a Namespace object does not live in one, so -n has no effect on it.
    Ordered ns = {{"kind", "Namespace"},
                  {"apiVersion", "v1"},
                  {"metadata", NewObjectMeta(o->name, "")},
                  {"spec", Ordered::object()},
                  {"status", Ordered::object()}};
    // The false marks the resource as cluster-scoped, which makes RunGenerator send the request
    // without a namespace; the null function leaves a server error unwrapped.
    kube::cmdutil::CheckErr(
        RunGenerator(*f, *flags, *o,
                     Generated{std::move(ns), {"", "v1", "namespaces"}, false, nullptr}, streams));
  };
  flags->AddFlags(cmd->Flags());
  flags->AddFieldManagerFlag(cmd->Flags());
  cmd->Retain(flags);
  return cmd;
}

}  // namespace tavor::cmd::create
