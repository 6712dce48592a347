#pragma once
// The `version` command: prints the program's version.
#include <memory>
#include <string>

#include "cli/command.h"

namespace tavor::cmd::version {

std::unique_ptr<cli::Command> NewCmdVersion();
// The program and its version, "tavorctl v0.1.3", as the manual pages name their source.
std::string ProgramVersion();

}  // namespace tavor::cmd::version
