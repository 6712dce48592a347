/*
 * Builds the help and usage texts of a command tree and wraps them to the terminal.
 * ActsAsRootCommand installs handlers on the root that share one Templater; on each call they find
 * the width for the output stream, assemble the sections, and wrap the whole text once more before
 * printing. Flag descriptions are wrapped earlier and more narrowly, because they are indented by
 * a tab. A width of 0 means no wrapping at all, which is what output that isn't a terminal gets
 * unless an override is set.
 */
#include "cli/templater.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>

#include "kube/util/strings.h"
#include "kube/util/terminal.h"

namespace cli {

using kube::TrimSpace;

namespace {

// One slot for the whole process, empty until SetHelpWidthFunc assigns through the returned
// reference.
WidthFunc& WidthOverride() {
  static WidthFunc fn;
  return fn;
}

bool IsFrameworkHelpFlag(const Flag* f) { return f->name == "help"; }

// Shared by the help and usage handlers. `root` and the commands in `groups` are plain pointers
// that own nothing, so the command tree must outlive any call to the handlers.
struct Templater {
  Command* root = nullptr;
  std::vector<std::string> filters;
  CommandGroups groups;

  // Matches by name, whereas InGroup compares pointers, so a filter also hits a command that was
  // built separately under the same name.
  bool Filtered(const Command* c) const {
    return std::find(filters.begin(), filters.end(), c->Name()) != filters.end();
  }

  bool InGroup(const Command* c) const {
    for (const auto& g : groups) {
      if (std::find(g.commands.begin(), g.commands.end(), c) != g.commands.end()) return true;
    }
    return false;
  }

  static std::string CommandLine(Command* c) {
    // The inner braces take the column width from NamePadding: with a padding of 8, "get" is
    // followed by 5 blanks, then the fixed 3.
    return fmt::format("  {:<{}}   {}\n", c->Name(), c->NamePadding(), c->short_text);
  }

  std::string CommandSections(Command& c) const {
    std::string out;
    // Only the root shows groups. Whatever is available but neither grouped nor filtered falls
    // into "Other Commands", provided it has a short text, so a newly added command appears
    // without being assigned to a group.
    if (&c == root) {
      for (const auto& g : groups) {
        std::string lines;
        for (Command* sub : g.commands) {
          if (sub->IsAvailableCommand()) lines += CommandLine(sub);
        }
        // A group whose commands are all unavailable loses its heading too.
        if (!lines.empty()) out += g.message + "\n" + lines + "\n";
      }
      std::string other;
      for (Command* sub : c.Commands()) {
        if (!sub->IsAvailableCommand() || sub->short_text.empty() || InGroup(sub) || Filtered(sub))
          continue;
        other += CommandLine(sub);
      }
      if (!other.empty()) out += "Other Commands:\n" + other + "\n";
    } else if (c.HasAvailableSubCommands()) {
      std::string lines;
      for (Command* sub : c.Commands()) {
        if (!sub->IsAvailableCommand() || sub->Name() == "options") continue;
        lines += CommandLine(sub);
      }
      if (!lines.empty()) out += "Available Commands:\n" + lines + "\n";
    }
    return out;
  }

  static std::string OptionsCommandFor(Command& c) {
    if (!c.Runnable()) return "";
    std::vector<Command*> chain;
    for (Command* p = &c; p != nullptr; p = p->Parent()) chain.push_back(p);
    // The chain was collected from the command upwards, so walking it backwards finds the
    // "options" command nearest the root first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      for (Command* sub : (*it)->Commands()) {
        if (sub->Name() == "options") return (*it)->CommandPath() + " options";
      }
    }
    return "";
  }

  // `width` matters only to the flag list; the other sections are left unwrapped for the caller.
  std::string UsageText(Command& c, int width) const {
    std::string out;
    if (!c.aliases.empty()) {
      out += "Aliases:\n" + c.Name();
      for (const auto& alias : c.aliases) out += ", " + alias;
      out += "\n\n";
    }
    if (!c.example.empty()) out += "Examples:\n" + c.example + "\n\n";
    out += CommandSections(c);
    std::vector<Flag*> local;
    for (Flag* f : c.LocalNonPersistentFlags()) {
      if (!f->hidden && !IsFrameworkHelpFlag(f)) local.push_back(f);
    }
    if (!local.empty()) out += "Options:\n" + FlagsUsages(local, width);
    std::string useline = c.UseLine();
    // A root whose usage line is just its own name would add nothing, so the section is dropped.
    if (c.Runnable() && useline != c.Root()->CommandPath()) {
      if (c.HasFlags() && useline.find("[options]") == std::string::npos) useline += " [options]";
      out += "Usage:\n  " + useline + "\n\n";
    }
    if (c.HasAvailableSubCommands()) {
      out +=
          fmt::format("Use \"{} <command> --help\" for more information about a given command.\n",
                      c.CommandPath());
    }
    if (std::string opt = OptionsCommandFor(c); !opt.empty()) {
      out += fmt::format(
          "Use \"{}\" for a list of global command-line options (applies to all commands).\n", opt);
    }
    return out;
  }
};

std::string Wrapped(std::string text, int width) {
  return width > 0 ? WordWrap(text, width) : text;
}

}  // namespace

void SetHelpWidthFunc(WidthFunc fn) { WidthOverride() = std::move(fn); }

int HelpWidth(std::ostream& out) {
  // The override comes before the terminal check, so it can force wrapping on any stream.
  if (WidthOverride()) return WidthOverride()(out);
  // Streams are told apart by address; anything but std::cout and std::cerr, such as a string
  // stream, gets -1, which is no descriptor.
  int fd = &out == &std::cout ? 1 : (&out == &std::cerr ? 2 : -1);
  if (!kube::term::IsTerminal(fd)) return 0;
  if (int w = kube::term::Width(fd); w > 0) return w;
  // Reached only for a terminal that reports no width. atoi gives 0 for text that isn't a number,
  // which falls through to 80.
  if (const char* cols = std::getenv("COLUMNS"); cols != nullptr && std::atoi(cols) > 0)
    return std::atoi(cols);
  return 80;
}

// Keeps existing line feeds and adds new ones only at blanks. With limit 7, "aaa bbb ccc" fills
// the line exactly at "aaa bbb"; the first "c" would make 9, so the blank before it turns into a
// line feed.
std::string WordWrap(std::string_view text, int limit) {
  if (limit <= 0) return std::string(text);
  const size_t lim = static_cast<size_t>(limit);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::string word, space;
  // What has been written since the last line feed; the pending `space` and `word` are not in it
  // yet.
  size_t current = 0;
  auto flush = [&] {
    current += space.size() + word.size();
    out += space;
    out += word;
    space.clear();
    word.clear();
  };
  for (char ch : text) {
    if (ch == '\n') {
      if (word.empty()) {
        // Blanks at the end of a line survive only if they fit, so they can't push it past the
        // limit.
        if (current + space.size() <= lim) out += space;
        space.clear();
      } else {
        flush();
      }
      out += '\n';
      current = 0;
    } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f') {
      // Writes out the finished word at the first blank after it; further blanks just collect in
      // `space`, which keeps a run of them together.
      if (space.empty() || !word.empty()) flush();
      space += ch;
    } else {
      word += ch;
      // Break before the word once it no longer fits, unless it could never fit a line.
      if (current + space.size() + word.size() > lim && word.size() < lim) {
        out += '\n';
        current = 0;
        // The blanks at the break are dropped, so the new line begins with the word itself.
        space.clear();
      }
    }
  }
  if (word.empty()) {
    if (current + space.size() <= lim) out += space;
  } else {
    out += space;
    out += word;
  }
  return out;
}

std::string FlagsUsages(const std::vector<Flag*>& flags, int width) {
  std::string out;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    std::string entry = "    ";
    // A deprecated shorthand is no longer advertised, though the long name still is.
    if (!f->shorthand.empty() && f->shorthand_deprecated.empty())
      entry += "-" + f->shorthand + ", ";
    bool quoted = f->value->Type() == "string";
    entry +=
        fmt::format("--{}={}{}{}:\n", f->name, quoted ? "'" : "", f->def_value, quoted ? "'" : "");
    std::string usage = f->usage;
    if (!f->deprecated.empty()) usage += fmt::format(" (DEPRECATED: {})", f->deprecated);
    // The 10 columns held back leave room for the leading tab: at width 80 the text breaks at 70,
    // so the caller's second pass finds lines that already fit.
    std::string wrapped = width > 10 ? WordWrap(usage, width - 10) : usage;
    size_t pos = 0;
    // Every wrapped line needs its own tab. The last piece has no line feed after it, so the loop
    // ends only after writing it.
    while (true) {
      size_t nl = wrapped.find('\n', pos);
      entry +=
          "\t" + wrapped.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) + "\n";
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    out += entry + "\n";
  }
  return out;
}

void ActsAsRootCommand(Command& root, std::vector<std::string> filters, CommandGroups groups) {
  // Both handlers hold a reference to this object, so it lives as long as either of them is
  // installed.
  auto t = std::make_shared<Templater>();
  t->root = &root;
  t->filters = std::move(filters);
  t->groups = std::move(groups);
  // Help goes to the output stream and usage to the error stream, and each measures the width of
  // its own.
  root.SetHelpFunc([t](Command& c, const Args&) {
    std::ostream& out = c.OutOrStdout();
    int width = HelpWidth(out);
    std::string text(TrimSpace(c.long_text.empty() ? c.short_text : c.long_text));
    std::string body = text.empty() ? "" : text + "\n\n";
    body += t->UsageText(c, width);
    out << Wrapped(std::move(body), width);
  });
  root.SetUsageFunc([t](Command& c) -> kube::Status {
    std::ostream& out = c.OutOrStderr();
    int width = HelpWidth(out);
    out << Wrapped(t->UsageText(c, width), width);
    return {};
  });
  root.SetFlagErrorFunc([](Command& c, const kube::Error& err) {
    // Set so that the full usage text doesn't bury the short hint returned below, for example "See
    // 'demo get --help' for usage."
    c.silence_usage = true;
    if (c.CalledAs() == "options") {
      return kube::Error::New(
          fmt::format("{}\nRun '{}' without flags.", err.Message(), c.CommandPath()));
    }
    return kube::Error::New(
        fmt::format("{}\nSee '{} --help' for usage.", err.Message(), c.CommandPath()));
  });
}

void UseOptionsTemplates(Command& cmd) {
  // Help prints nothing for this command; the list comes from the usage handler alone.
  cmd.SetHelpFunc([](Command&, const Args&) {});
  cmd.SetUsageFunc([](Command& c) -> kube::Status {
    std::ostream& out = c.OutOrStderr();
    int width = HelpWidth(out);
    std::vector<Flag*> inherited;
    // FlagsUsages skips hidden flags as well, but filtering here lets the empty check see that
    // nothing would be shown and leave out the heading.
    for (Flag* f : c.InheritedFlags()) {
      if (!f->hidden) inherited.push_back(f);
    }
    if (inherited.empty()) return {};
    std::string text =
        "The following options can be passed to any command:\n\n" + FlagsUsages(inherited, width);
    out << Wrapped(std::move(text), width);
    return {};
  });
}

}  // namespace cli
