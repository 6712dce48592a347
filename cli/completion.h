#pragma once
// Shell completion: the "completion" command that prints a script for bash, zsh, fish or
// PowerShell, and the hidden "__complete" request those scripts call. A request prints the
// candidates one per line ("value" or "value<TAB>description"), then ":<directive>", and
// reports the directive on standard error, so the scripts stay small and all the knowledge
// of commands, flags and dynamic values lives in the program.
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace cli {

// Computes the completions for a __complete request; `args` are the words after the program
// name, the last one being the word under the cursor (possibly empty).
Completions GetCompletions(Command& root, const Args& args);

// With a `plugin_host` (see Command::plugin_host) the script also registers for the host and
// completes "<host> <plugin> ..." itself, handing every other host command line to the
// completion the host had before.
void GenBashCompletion(std::ostream& out, std::string_view program,
                       std::string_view plugin_host = {});
void GenZshCompletion(std::ostream& out, std::string_view program, bool descriptions);
void GenFishCompletion(std::ostream& out, std::string_view program, bool descriptions);
void GenPowerShellCompletion(std::ostream& out, std::string_view program, bool descriptions);

}  // namespace cli
