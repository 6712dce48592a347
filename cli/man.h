#pragma once
// Manual pages made from a command tree: one roff page (man(7) macros) per command a user can
// run or open help for, named by its command path ("tavorctl get" -> tavorctl-get.1), with the
// texts, flags and examples its help shows and links to its parent and sub-commands. Pages are
// written from the tree as it stands when asked, so commands added later get pages with no
// further work.
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "kube/util/error.h"

namespace cli {

// The header line (.TH) that every page of one tree shares.
struct ManHeader {
  std::string section = "1";
  std::string date;    // "2026-12-18"; empty: from SOURCE_DATE_EPOCH, else today (UTC)
  std::string source;  // the program and its version, "tavorctl v0.1.3"
  std::string manual;  // the title of the manual, "tavorctl Manual"
};

// One line of text as roff prints it: backslashes and minus signs escaped, and a leading "."
// or "'" (which would make the line a request) guarded. `line` holds no line feed.
std::string RoffEscape(std::string_view line);

// "tavorctl-create-configmap": the command path joined by "-".
std::string ManPageName(const Command& cmd);

// Writes the page of `cmd`.
void GenMan(Command& cmd, const ManHeader& header, std::ostream& out);

// Writes the pages of `cmd` and of every available command below it into the folder `dir`
// (created when missing), as NAME.SECTION files.
kube::Status GenManTree(Command& cmd, const ManHeader& header, const std::string& dir);

// The hidden command "__man DIR" that writes the pages of the whole tree into DIR.
std::unique_ptr<Command> NewManCommand(ManHeader header);

}  // namespace cli
