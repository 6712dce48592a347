#pragma once
// The `options` command: lists the flags every command inherits.
#include <memory>
#include <ostream>

#include "cli/command.h"

namespace tavor::cmd::options {

std::unique_ptr<cli::Command> NewCmdOptions(std::ostream& out);

}  // namespace tavor::cmd::options
