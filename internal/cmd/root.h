#pragma once
// The root command: builds the command tree over the process's streams, registers the
// persistent flags (warning handling, connection, logging), arranges the commands into the
// help groups, and runs one command line, turning any error into a message and an exit status.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd {

// What the root command is built from.
struct CtlOption {
  std::vector<std::string> arguments;  // the process arguments (carried, not read)
  kube::IOStreams streams;
};

std::unique_ptr<cli::Command> NewDefaultCommand(std::vector<std::string> arguments);
std::unique_ptr<cli::Command> NewDefaultCommandWithArgs(CtlOption o);
std::unique_ptr<cli::Command> NewCommand(CtlOption o);

// Runs the command line `args` (without the program name) on a root from NewCommand: adds the
// logging flags, parses, executes, and hands any error to the fatal error handler. Returns the
// exit status (only reached without an error, or when tests replaced the handler's exit).
int Execute(cli::Command& root, const std::vector<std::string>& args);

}  // namespace tavor::cmd
