/*
 * Builds a run function that reports through CheckErr, as a usage error or as help followed by a
 * bare exit error.
 */
#include "kube/cmdutil/subcommand_run.h"

#include <fmt/format.h>

#include "kube/cmdutil/check_err.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {

cli::Command::RunFunc DefaultSubCommandRun(std::ostream& err) {
  // The stream is captured by reference, so it must outlive the command.
  return [&err](cli::Command& cmd, const cli::Args& args) {
    cmd.SetOut(err);
    cmd.SetErr(err);
    if (!args.empty()) {
      if (CheckErr(UsageErrorf(cmd.CommandPath(), "unknown command {}",
                               Quote(fmt::format("{}", fmt::join(args, " ")))))) {
        return;
      }
    }
    (void)cmd.Help();
    CheckErr(ErrExit());
  };
}

}  // namespace kube::cmdutil
