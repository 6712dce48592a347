/*
 * Builds the parent command that groups image, resources and env. It changes nothing itself: run
 * without a subcommand it writes its help to the error stream, and real work happens in the
 * children, which share one factory and the same streams.
 */
#include "internal/cmd/set/set.h"

#include "cmd/help/help.h"
#include "kube/cmdutil/subcommand_run.h"

namespace tavor::cmd::set {
namespace {

constexpr const char* kSetLong = R"(
		Configure application resources.

		These commands help you make changes to existing application resources.)";

}  // namespace

std::unique_ptr<cli::Command> NewCmdSet(std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "set SUBCOMMAND";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Set specific features on objects";
  cmd->long_text = help::LongDesc(kSetLong);
  cmd->run = kube::cmdutil::DefaultSubCommandRun(streams.err);
  cmd->AddCommand(NewCmdImage(factory, streams));
  cmd->AddCommand(NewCmdResources(factory, streams));
  cmd->AddCommand(NewCmdEnv(factory, streams));
  return cmd;
}

}  // namespace tavor::cmd::set
