#pragma once
// The `version` command: prints the program's version.
#include <memory>

#include "cli/command.h"

namespace tavor::cmd::version {

std::unique_ptr<cli::Command> NewCmdVersion();

}  // namespace tavor::cmd::version
