#pragma once
// What a command group does when run without one of its sub-commands ("set", "create
// service"): its help on standard error and status 1, or, when words were given, the usage
// error "unknown command".
#include <ostream>

#include "cli/command.h"

namespace kube::cmdutil {

// Returns the run function of such a group; help and the error go to `err`.
cli::Command::RunFunc DefaultSubCommandRun(std::ostream& err);

}  // namespace kube::cmdutil
