#include "cli/man.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "kube/util/strings.h"

namespace cli {
namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The characters roff would read as escapes or hyphens, anywhere in a line. A plain "-" may be
// set as a hyphen (U+2010), which breaks flags and commands copied from the page; "\-" is the
// minus sign a shell needs.
std::string EscapeChars(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Bold(std::string_view text) { return "\\fB" + EscapeChars(text) + "\\fR"; }

// Text in paragraphs: lines of a paragraph are filled, except in paragraphs with an indented
// line (lists and commands indented by two blanks or a tab), whose layout is kept as written.
// Blank lines separate paragraphs.
void WriteText(std::ostream& out, std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(kube::TrimSpace(text));
  bool first = true;
  for (size_t i = 0; i < lines.size();) {
    if (kube::TrimSpace(lines[i]).empty()) {
      ++i;
      continue;
    }
    size_t end = i;
    bool keep_layout = false;
    for (; end < lines.size() && !kube::TrimSpace(lines[end]).empty(); ++end) {
      keep_layout = keep_layout || lines[end].starts_with("  ") || lines[end].starts_with('\t');
    }
    if (!first) out << ".PP\n";
    first = false;
    if (keep_layout) out << ".nf\n";
    for (; i < end; ++i) {
      out << RoffEscape(keep_layout ? TrimRight(lines[i]) : kube::TrimSpace(lines[i])) << "\n";
    }
    if (keep_layout) out << ".fi\n";
  }
}

// Examples keep their layout whole, indentation and blank lines between them included.
void WriteVerbatim(std::ostream& out, std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(text);
  while (!lines.empty() && kube::TrimSpace(lines.back()).empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && kube::TrimSpace(lines[first]).empty()) ++first;
  out << ".nf\n";
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view line = TrimRight(lines[i]);
    out << (line.empty() ? std::string(".sp") : RoffEscape(line)) << "\n";
  }
  out << ".fi\n";
}

// Flags as the help lists them: "-n, --namespace=''" (string defaults quoted), then the usage.
void WriteFlags(std::ostream& out, std::string_view title, const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown;
  for (Flag* f : flags) {
    if (!f->hidden && f->name != "help") shown.push_back(f);
  }
  if (shown.empty()) return;
  out << ".SH " << title << "\n";
  for (Flag* f : shown) {
    std::string tag;
    if (!f->shorthand.empty() && f->shorthand_deprecated.empty())
      tag += Bold("-" + f->shorthand) + ", ";
    std::string_view quote = f->value->Type() == "string" ? "'" : "";
    tag += Bold("--" + f->name) + "=" + EscapeChars(fmt::format("{0}{1}{0}", quote, f->def_value));
    out << ".TP\n" << tag << "\n";
    for (std::string_view line : SplitLines(kube::TrimSpace(f->usage))) {
      if (!kube::TrimSpace(line).empty()) out << RoffEscape(kube::TrimSpace(line)) << "\n";
    }
  }
}

std::vector<Command*> PagedSubCommands(Command& cmd) {
  std::vector<Command*> subs;
  for (Command* c : cmd.Commands()) {
    if (c->IsAvailableCommand() && !c->IsAdditionalHelpTopicCommand()) subs.push_back(c);
  }
  return subs;
}

std::string PageDate(const std::string& given) {
  if (!given.empty()) return given;
  std::time_t now = std::time(nullptr);
  // Reproducible builds fix the date through SOURCE_DATE_EPOCH.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (end != nullptr && *end == '\0') now = static_cast<std::time_t>(seconds);
  }
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A .TH argument: quoted, so it may hold blanks; a double quote inside cannot be escaped there.
std::string MacroArg(std::string_view text) {
  std::string arg = EscapeChars(text);
  for (char& c : arg) {
    if (c == '"') c = '\'';
  }
  return "\"" + arg + "\"";
}

}  // namespace

std::string RoffEscape(std::string_view line) {
  std::string out = EscapeChars(line);
  // A line that starts with a control character is a request; "\&" (a zero-width character)
  // in front keeps it text.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ManPageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name;
}

void GenMan(Command& cmd, const ManHeader& header, std::ostream& out) {
  const std::string name = ManPageName(cmd);
  out << ".TH " << MacroArg(kube::ToUpper(name)) << " " << MacroArg(header.section) << " "
      << MacroArg(PageDate(header.date)) << " " << MacroArg(header.source) << " "
      << MacroArg(header.manual) << "\n";
  // Flags, names and paths read better unbroken: no hyphenation, ragged right.
  out << ".nh\n.ad l\n";

  std::string_view summary = kube::TrimSpace(cmd.short_text);
  if (summary.empty()) summary = kube::TrimSpace(SplitLines(kube::TrimSpace(cmd.long_text))[0]);
  out << ".SH NAME\n" << EscapeChars(name);
  if (!summary.empty()) out << " \\- " << EscapeChars(summary);
  out << "\n";

  out << ".SH SYNOPSIS\n.nf\n";
  if (cmd.Runnable()) out << Bold(cmd.UseLine()) << "\n";
  if (cmd.HasAvailableSubCommands()) out << Bold(cmd.CommandPath() + " [command]") << "\n";
  out << ".fi\n";

  out << ".SH DESCRIPTION\n";
  WriteText(out, cmd.long_text.empty() ? cmd.short_text : cmd.long_text);

  if (!cmd.aliases.empty()) {
    std::string names = cmd.Name();
    for (const std::string& alias : cmd.aliases) names += ", " + alias;
    out << ".SH ALIASES\n" << RoffEscape(names) << "\n";
  }

  std::vector<Command*> subs = PagedSubCommands(cmd);
  if (!subs.empty()) {
    out << ".SH COMMANDS\n";
    for (Command* sub : subs) {
      out << ".TP\n"
          << Bold(ManPageName(*sub)) << "(" << header.section << ")\n"
          << RoffEscape(kube::TrimSpace(sub->short_text)) << "\n";
    }
  }

  WriteFlags(out, "OPTIONS", cmd.LocalNonPersistentFlags());
  std::vector<Flag*> global = cmd.InheritedFlags();
  for (Flag* f : cmd.PersistentFlags().All()) global.push_back(f);
  WriteFlags(out, "GLOBAL OPTIONS", global);

  if (!kube::TrimSpace(cmd.example).empty()) {
    out << ".SH EXAMPLES\n";
    WriteVerbatim(out, cmd.example);
  }

  if (cmd.HasParent()) {
    out << ".SH SEE ALSO\n\\fB" << EscapeChars(ManPageName(*cmd.Parent())) << "\\fR("
        << header.section << ")\n";
  }
}

kube::Status GenManTree(Command& cmd, const ManHeader& header, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return kube::Fail(fmt::format("cannot create {}: {}", dir, ec.message()));
  const std::string path =
      (std::filesystem::path(dir) / (ManPageName(cmd) + "." + header.section)).string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) GenMan(cmd, header, file);
  file.close();
  if (!file) return kube::Fail(fmt::format("cannot write {}", path));
  for (Command* sub : PagedSubCommands(cmd)) KUBE_TRY_STATUS(GenManTree(*sub, header, dir));
  return {};
}

std::unique_ptr<Command> NewManCommand(ManHeader header) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "__man DIR";
  cmd->hidden = true;
  cmd->short_text = "Write a manual page for every command into DIR";
  cmd->args = ExactArgs(1);
  cmd->run_e = [header = std::move(header)](Command& self, const Args& args) -> kube::Status {
    return GenManTree(*self.Root(), header, args[0]);
  };
  return cmd;
}

}  // namespace cli
