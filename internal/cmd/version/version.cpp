/*
 * Builds the version command, whose run callback writes one line to the command's output stream,
 * and offers the same version constant as a plain string.
 */
#include "internal/cmd/version/version.h"

#include "cmd/help/help.h"
#include "version/version.h"

namespace tavor::cmd::version {

std::unique_ptr<cli::Command> NewCmdVersion() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "version";
  cmd->short_text = help::Wrapper("Prints %s build version information", 1);
  cmd->long_text = help::Wrapper("Prints %s build version information", 1);
  // The callback captures nothing, so it depends on no state that could expire before the command
  // runs.
  cmd->run = [](cli::Command& c, const cli::Args&) {
    // The same text in standalone and plugin mode: scripts parse it.
    c.OutOrStdout() << "kubectl-tavor version: " << tavor::TavorCtlVersion << "\n";
  };
  return cmd;
}

std::string ProgramVersion() { return std::string("tavorctl ") + tavor::TavorCtlVersion; }

}  // namespace tavor::cmd::version
