#pragma once
// The grouped help layout that kubectl users know: commands listed under titled groups, then
// "Other Commands:", flags as "    -n, --namespace='':" entries with tab-indented help, the
// usage line with "[options]", and the closing "Use ..." hints. Installed once on the root,
// it serves every command of the tree through inheritance of help, usage and flag-error
// functions. Output written to a terminal is wrapped to its width.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

struct CommandGroup {
  std::string message;  // the heading, "Basic Commands (Beginner):"
  std::vector<Command*> commands;
};
using CommandGroups = std::vector<CommandGroup>;

// Columns to wrap help written to `out` to; 0 disables wrapping. The default wraps only when
// `out` is the process's standard output or error and that is a terminal (its width, else
// COLUMNS, else 80), so piped help stays unwrapped as kubectl's does.
using WidthFunc = std::function<int(std::ostream& out)>;
void SetHelpWidthFunc(WidthFunc fn);
int HelpWidth(std::ostream& out);

// Greedy word wrap at spaces; words longer than the limit stay whole on their own line.
std::string WordWrap(std::string_view text, int limit);

// The flag layout: one entry per visible flag in the given order.
std::string FlagsUsages(const std::vector<Flag*>& flags, int width);

// Makes `root` the root of the grouped help. `filters` name commands never listed under
// "Other Commands:" (nor "Available Commands:" for "options").
void ActsAsRootCommand(Command& root, std::vector<std::string> filters, CommandGroups groups);

// For the `options` command: help prints nothing; usage lists the inherited flags.
void UseOptionsTemplates(Command& cmd);

}  // namespace cli
