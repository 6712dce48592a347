#pragma once
// Command naming and help-text formatting. The program runs as `tavorctl` or as the kubectl
// plugin `kubectl tavor`; the names are decided once at start-up from the executable's file
// name, and every help text that shows a command line is formatted through Wrapper so that
// it shows what the user actually typed.
#include <string>
#include <string_view>

namespace tavor::help {

struct Names {
  std::string command_name;  // "tavorctl" or "kubectl tavor": the command as typed
  std::string root_command;  // "tavorctl" or "kubectl-tavor": the root's use-name
};

// The naming rule: a file name (last path element of argv[0]) that begins with "kubectl-"
// (case-sensitive) gives the plugin names; anything else the standalone ones.
Names NamesFor(std::string_view argv0);

// Sets the process-wide names; call once before any command is built.
void InitNames(std::string_view argv0);
const std::string& CommandName();
const std::string& RootCommand();

// Formats `info` printf-style with `c` arguments, each of them CommandName(). Mismatched
// counts show as Go shows them ("%!s(MISSING)", "%!(EXTRA string=...)").
std::string Wrapper(std::string_view info, int c);

// Removes the common leading indentation (the first line is dropped when it is empty).
std::string Dedent(std::string_view text);
// Normalises a long description: dedent, render light Markdown (paragraphs, "*"/"-" and
// numbered lists, indented code) as plain text with an indent unit of two spaces, trim.
std::string LongDesc(std::string_view text);
// Normalises examples: trim the text, then trim each line and indent it by two spaces.
std::string Examples(std::string_view text);

}  // namespace tavor::help
