/*
 * Builds a command that does no work of its own: running it prints its usage through the options
 * templates, with output and errors both sent to the one stream given.
 */
#include "internal/cmd/options/options.h"

#include "cli/templater.h"
#include "cmd/help/help.h"

namespace tavor::cmd::options {

std::unique_ptr<cli::Command> NewCmdOptions(std::ostream& out) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "options";
  cmd->short_text = "Print the list of flags inherited by all commands";
  cmd->long_text = "Print the list of flags inherited by all commands";
  // The 1 matches the single %s in the text.
  cmd->example = help::Examples(help::Wrapper(R"(
		# Print flags inherited by all commands
		%s options)",
                                              1));
  cmd->run = [](cli::Command& c, const cli::Args&) { (void)c.Usage(); };
  cmd->SetOut(out);
  cmd->SetErr(out);
  cli::UseOptionsTemplates(*cmd);
  return cmd;
}

}  // namespace tavor::cmd::options
