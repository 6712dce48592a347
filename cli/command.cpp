/*
 * Turns a list of argument words into one run of a command in a tree. ExecuteC works at the root:
 * it adds the built-in commands, lets Find walk down by name or alias, and hands the remaining
 * words to ExecuteSelf, which parses flags, checks arguments and calls the hooks and the run step.
 * Parents own their children and children point back, so streams, help functions and flag
 * completions are looked up from a command towards the root. Ancestors' persistent flags are
 * merged into a command's own set before parsing or listing. A request for help travels as an
 * error that ExecuteC turns into help output and success.
 */
#include "cli/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <sstream>

#include "kube/util/quote.h"
#include "kube/util/strings.h"

namespace cli {

using kube::ToLower;

namespace {

// The cast to unsigned char matters: std::isspace is undefined for negative char values, which
// UTF-8 text can contain.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// True for a flag that may stand without a value. An unknown name gives false, so TakesNextArg
// treats an unknown flag as one that takes a value.
bool FlagHasNoOptDefVal(const FlagSet& fs, std::string_view name) {
  Flag* f = fs.Lookup(name);
  return f != nullptr && !f->no_opt_def_val.empty();
}

bool ShortHasNoOptDefVal(const FlagSet& fs, std::string_view name) {
  if (name.empty()) return false;
  Flag* f = fs.ShorthandLookup(name.substr(0, 1));
  return f != nullptr && !f->no_opt_def_val.empty();
}

// Whether argument `s` is a flag that consumes the following argument as its value.
bool TakesNextArg(const FlagSet& fs, std::string_view s) {
  // "--output=json" carries its value in the same word.
  if (s.find('=') != std::string_view::npos) return false;
  // A bare "--" would be looked up here as an empty name, so callers must handle it first.
  if (s.starts_with("--")) return !FlagHasNoOptDefVal(fs, s.substr(2));
  // Just a single letter such as "-n" can take the next word; longer forms such as "-ndemo" or
  // "-it" are taken as complete.
  if (s.starts_with("-") && s.size() == 2) return !ShortHasNoOptDefVal(fs, s.substr(1));
  return false;
}

void DefaultHelp(Command& cmd, const Args&) {
  std::ostream& out = cmd.OutOrStdout();
  std::string text = TrimRight(cmd.long_text.empty() ? cmd.short_text : cmd.long_text);
  if (!text.empty()) out << text << "\n\n";
  // UsageString captures the usage text so that it follows the description on the same stream;
  // calling Usage directly could send it to stderr.
  if (cmd.Runnable() || cmd.HasSubCommands()) out << cmd.UsageString();
}

kube::Status DefaultUsage(Command& cmd) {
  std::string s = "Usage:";
  if (cmd.Runnable()) s += "\n  " + cmd.UseLine();
  if (cmd.HasAvailableSubCommands()) s += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.aliases.empty()) {
    s += "\n\nAliases:\n  " + cmd.Name();
    for (const auto& a : cmd.aliases) s += ", " + a;
  }
  if (!cmd.example.empty()) s += "\n\nExamples:\n" + cmd.example;
  if (cmd.HasAvailableSubCommands()) {
    s += "\n\nAvailable Commands:";
    for (Command* c : cmd.Commands()) {
      // IsAvailableCommand returns false for the built-in help command, so it is let through
      // explicitly to appear in the list.
      if (!c->IsAvailableCommand() && c != cmd.HelpCommand()) continue;
      s += fmt::format("\n  {:<{}} {}", c->Name(), c->NamePadding(), c->short_text);
    }
  }
  // Formats a selection of flags by putting them in a temporary FlagSet. The flags stay owned by
  // their command's sets.
  auto usages = [](const std::vector<Flag*>& flags) {
    FlagSet fs;
    for (Flag* f : flags) {
      // Aliasing an empty shared_ptr gives a pointer without a control block, so destroying the
      // temporary set does not delete the flag.
      auto shared = std::shared_ptr<Flag>(std::shared_ptr<Flag>{}, f);  // non-owning view
      (void)fs.AddFlag(shared);
    }
    return TrimRight(fs.FlagUsages());
  };
  if (cmd.HasAvailableLocalFlags()) s += "\n\nFlags:\n" + usages(cmd.LocalFlags());
  if (cmd.HasAvailableInheritedFlags()) s += "\n\nGlobal Flags:\n" + usages(cmd.InheritedFlags());
  if (cmd.HasAvailableSubCommands()) {
    s += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                     cmd.CommandPath());
  }
  cmd.OutOrStderr() << s << "\n";
  return {};
}

}  // namespace

std::string DirectiveString(int d) {
  // The highest known bit is 32, so 64 and above cannot be a combination of known bits. A value of
  // 6 is 2 + 4 and prints as "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp".
  if (d >= kShellCompDirectiveKeepOrder * 2)
    return fmt::format("ERROR: unexpected ShellCompDirective value: {}", d);
  std::vector<std::string> parts;
  if (d & kShellCompDirectiveError) parts.push_back("ShellCompDirectiveError");
  if (d & kShellCompDirectiveNoSpace) parts.push_back("ShellCompDirectiveNoSpace");
  if (d & kShellCompDirectiveNoFileComp) parts.push_back("ShellCompDirectiveNoFileComp");
  if (d & kShellCompDirectiveFilterFileExt) parts.push_back("ShellCompDirectiveFilterFileExt");
  if (d & kShellCompDirectiveFilterDirs) parts.push_back("ShellCompDirectiveFilterDirs");
  if (d & kShellCompDirectiveKeepOrder) parts.push_back("ShellCompDirectiveKeepOrder");
  if (parts.empty()) return "ShellCompDirectiveDefault";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

Command::Command() = default;
Command::~Command() = default;

// Created on first use and named after the command at that moment, so `use` should be set before
// the first call. A normalisation function set earlier on the command is applied to the new set.
FlagSet& Command::Flags() {
  if (!flags_) {
    flags_ = std::make_unique<FlagSet>(Name());
    if (glob_norm_) flags_->SetNormalizeFunc(glob_norm_);
  }
  return *flags_;
}

FlagSet& Command::PersistentFlags() {
  if (!pflags_) {
    pflags_ = std::make_unique<FlagSet>(Name());
    if (glob_norm_) pflags_->SetNormalizeFunc(glob_norm_);
  }
  return *pflags_;
}

// Repeated by the callers before they list or parse, so persistent flags added to an ancestor
// since the last call are picked up. The command's own persistent flags go in first, then those of
// the nearest parent, and so on up to the root.
void Command::MergePersistentFlags() {
  FlagSet& fs = Flags();
  fs.AddFlagSet(PersistentFlags());
  for (Command* p = parent_; p != nullptr; p = p->parent_) fs.AddFlagSet(p->PersistentFlags());
}

namespace {
// Compares flag pointers, not names, so a local flag that shares its name with an ancestor's flag
// still counts as local.
bool FromAncestor(Command& cmd, const Flag* f) {
  for (Command* p = cmd.Parent(); p != nullptr; p = p->Parent()) {
    for (Flag* pf : p->PersistentFlags().All()) {
      if (pf == f) return true;
    }
  }
  return false;
}
}  // namespace

std::vector<Flag*> Command::LocalFlags() {
  MergePersistentFlags();
  std::vector<Flag*> out;
  for (Flag* f : Flags().All()) {
    if (!FromAncestor(*this, f)) out.push_back(f);
  }
  return out;
}

std::vector<Flag*> Command::LocalNonPersistentFlags() {
  std::vector<Flag*> out;
  for (Flag* f : LocalFlags()) {
    // After the merge the local flags include the command's own persistent ones; those are
    // recognised by finding the same object under that name.
    if (PersistentFlags().Lookup(f->name) != f) out.push_back(f);
  }
  return out;
}

std::vector<Flag*> Command::InheritedFlags() {
  MergePersistentFlags();
  std::vector<Flag*> out;
  for (Flag* f : Flags().All()) {
    if (FromAncestor(*this, f)) out.push_back(f);
  }
  return out;
}

bool Command::HasAvailableLocalFlags() {
  auto fl = LocalFlags();
  return std::any_of(fl.begin(), fl.end(), [](Flag* f) { return !f->hidden; });
}
bool Command::HasAvailableInheritedFlags() {
  auto fl = InheritedFlags();
  return std::any_of(fl.begin(), fl.end(), [](Flag* f) { return !f->hidden; });
}
bool Command::HasAvailableFlags() {
  MergePersistentFlags();
  return Flags().HasAvailableFlags();
}
bool Command::HasFlags() {
  MergePersistentFlags();
  return Flags().HasFlags();
}

kube::Status Command::MarkFlagRequired(std::string_view name) {
  // Looks in Flags() without merging first. The annotation is read back by ValidateRequiredFlags.
  return Flags().SetAnnotation(name, kRequiredAnnotation, {"true"});
}

kube::Status Command::RegisterFlagCompletionFunc(std::string_view flag_name, CompletionFunc fn) {
  // Both sets are tried because a persistent flag is not in Flags() until a merge has taken place.
  Flag* f = Flags().Lookup(flag_name);
  if (f == nullptr) f = PersistentFlags().Lookup(flag_name);
  if (f == nullptr)
    return kube::Fail(
        fmt::format("RegisterFlagCompletionFunc: flag '{}' does not exist", flag_name));
  // Kept on this command: commands register their flags' completions before they are added
  // to the tree, so the root is not known yet. Look-ups walk up to the root.
  flag_completions_[f] = std::move(fn);
  return {};
}

// The map is keyed by the flag object, so an inherited flag is found on the ancestor that
// registered its completion. The pointer returned refers into that command's map.
const CompletionFunc* Command::FlagCompletionFunc(const Flag* flag) {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    auto it = c->flag_completions_.find(flag);
    if (it != c->flag_completions_.end()) return &it->second;
  }
  return nullptr;
}

void Command::ApplyNormalization(const NormalizeFunc& fn) {
  glob_norm_ = fn;
  Flags().SetNormalizeFunc(fn);
  PersistentFlags().SetNormalizeFunc(fn);
}

void Command::SetGlobalNormalizationFunc(NormalizeFunc fn) {
  // Sets this command's own flag sets and remembers the function for commands added later; the
  // loop then does the same for the whole subtree.
  ApplyNormalization(fn);
  for (auto& c : children_) c->SetGlobalNormalizationFunc(fn);
}

Command* Command::AddCommand(std::unique_ptr<Command> cmd) {
  cmd->parent_ = this;
  // Must come before the move below, which leaves `cmd` empty. The call covers the sub-commands
  // that the new command already has.
  if (glob_norm_) cmd->SetGlobalNormalizationFunc(glob_norm_);
  children_.push_back(std::move(cmd));
  return children_.back().get();
}

// Searches direct children only and hands ownership back to the caller; a command found nowhere
// among them gives null.
std::unique_ptr<Command> Command::RemoveCommand(Command* cmd) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == cmd) {
      // Moved out before the erase, which would otherwise destroy the command.
      auto out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      // The help command is remembered as a raw pointer, which would dangle once the caller drops
      // the removed command.
      if (help_command_ == cmd) help_command_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

std::vector<Command*> Command::Commands() {
  std::vector<Command*> out;
  for (auto& c : children_) out.push_back(c.get());
  // Returns a sorted copy of pointers; children_ keeps the order of insertion, which FindNext
  // relies on to settle duplicate names.
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

bool Command::HasAvailableSubCommands() {
  for (auto& c : children_) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

// A command that cannot run itself still counts when something below it does, so a pure group is
// listed as long as it has one available sub-command.
bool Command::IsAvailableCommand() {
  if (!deprecated.empty() || hidden) return false;
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

// A topic exists for its help text alone: it cannot run, and neither can anything beneath it. One
// child that is not a topic disqualifies the parent.
bool Command::IsAdditionalHelpTopicCommand() {
  if (Runnable() || !deprecated.empty() || hidden) return false;
  for (auto& c : children_) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

std::string Command::Name() const {
  // Without a space, find returns npos and substr yields the whole use line.
  auto sp = use.find(' ');
  return use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

// For use "get [TYPE]" under "tavorctl" this gives "tavorctl get [TYPE] [flags]"; the suffix is
// left out if the use line already contains it.
std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Measures all siblings, hidden ones included, so names in one list share a column. The width is
// at least 11: siblings "get" and "describe" still pad to 11.
int Command::NamePadding() {
  constexpr int kMinNamePadding = 11;
  if (parent_ == nullptr) return kMinNamePadding;
  int longest = 0;
  for (auto& c : parent_->children_)
    longest = std::max(longest, static_cast<int>(c->Name().size()));
  return std::max(kMinNamePadding, longest);
}

std::istream& Command::InOrStdin() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_) return *c->in_;
  }
  return std::cin;
}
std::ostream& Command::OutOrStdout() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}
// Differs from OutOrStdout in the fallback alone: it follows out_, not err_, so redirecting output
// also redirects usage text.
std::ostream& Command::OutOrStderr() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cerr;
}
std::ostream& Command::ErrOrStderr() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

// The nearest function set on the way to the root wins, so setting one on the root changes help
// for the whole tree.
Command::HelpFunc Command::GetHelpFunc() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func_) return c->help_func_;
  }
  return DefaultHelp;
}
Command::UsageFunc Command::GetUsageFunc() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->usage_func_) return c->usage_func_;
  }
  return DefaultUsage;
}
Command::FlagErrorFunc Command::GetFlagErrorFunc() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->flag_error_func_) return c->flag_error_func_;
  }
  // The default hands the parse error back unchanged.
  return [](Command&, const kube::Error& e) { return e; };
}

kube::Status Command::Help() {
  GetHelpFunc()(*this, {});
  return {};
}
kube::Status Command::Usage() { return GetUsageFunc()(*this); }

std::string Command::UsageString() {
  std::ostringstream buf;
  std::ostream* saved_out = out_;
  std::ostream* saved_err = err_;
  // Both streams are set on this command, where the upward search begins, so a usage function that
  // writes through the command's streams lands in the buffer. The saved pointers may themselves be
  // a buffer: HelpString with the default help calls UsageString, which must restore the outer
  // one.
  out_ = &buf;
  err_ = &buf;
  (void)Usage();
  out_ = saved_out;
  err_ = saved_err;
  return buf.str();
}

std::string Command::HelpString() {
  std::ostringstream buf;
  std::ostream* saved_out = out_;
  std::ostream* saved_err = err_;
  out_ = &buf;
  err_ = &buf;
  (void)Help();
  out_ = saved_out;
  err_ = saved_err;
  return buf.str();
}

// Collects the words that could name a sub-command, skipping flags and their values. Flags are
// judged by this command's merged set, as parsing has not happened yet. Words after "--" are not
// considered.
Args Command::StripFlags(const Args& args) {
  MergePersistentFlags();
  const FlagSet& fs = Flags();
  Args commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextArg(fs, s)) {
      // The value is the last argument (or missing): nothing after it can name a command.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes the first x that is not a flag's value. For "-n get get" with x "get" and -n taking a
// value, the first "get" is skipped and the result is "-n get". The skipping must agree with
// StripFlags, or a different word than the one matched would go.
Args Command::ArgsMinusFirstX(const Args& args, std::string_view x) {
  MergePersistentFlags();
  const FlagSet& fs = Flags();
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextArg(fs, s)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

Command* Command::FindNext(std::string_view next) {
  for (auto& c : children_) {
    if (c->Name() == next || c->HasAlias(next)) {
      // Records the word as typed, so CalledAs can return an alias.
      c->called_as_ = std::string(next);
      return c.get();
    }
  }
  return nullptr;
}

kube::Result<std::pair<Command*, Args>> Command::Find(const Args& args) {
  Command* c = this;
  Args inner = args;
  // Descends one level per pass. With "-n demo get pods", the root sees the words "get pods",
  // selects get and keeps "-n demo pods"; if get has no child or alias "pods", the loop stops
  // there and returns get with those three words. Flags written before the command name thus reach
  // the command itself.
  while (true) {
    Args words = c->StripFlags(inner);
    if (words.empty()) break;
    Command* next = c->FindNext(words.front());
    if (next == nullptr) break;
    inner = c->ArgsMinusFirstX(inner, words.front());
    c = next;
  }
  // Still empty when no parent matched this command by name, as for the root.
  if (c->called_as_.empty()) c->called_as_ = c->Name();
  if (!c->args) {
    // Without an argument check, only the root rejects words that name no sub-command.
    Args words = c->StripFlags(inner);
    if (c->HasSubCommands() && !c->HasParent() && !words.empty()) {
      return kube::Fail(fmt::format("unknown command {} for {}{}", kube::Quote(words.front()),
                                    kube::Quote(c->CommandPath()),
                                    c->FindSuggestions(words.front())));
    }
  }
  return std::pair<Command*, Args>{c, inner};
}

// The text begins with blank lines because callers append it straight to an error message; an
// empty result leaves that message unchanged.
std::string Command::FindSuggestions(std::string_view arg) {
  if (disable_suggestions) return "";
  auto suggestions = SuggestionsFor(arg);
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : suggestions) out += "\t" + s + "\n";
  return out;
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) {
  // Zero or a negative setting falls back to 2.
  int min_distance = suggestions_minimum_distance <= 0 ? 2 : suggestions_minimum_distance;
  std::vector<std::string> out;
  std::string typed_lower = ToLower(typed);
  for (Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    // "gte" is two edits from "get", so it is suggested at the default distance.
    bool by_distance = LevenshteinDistance(typed, name, true) <= min_distance;
    // Covers unfinished words that are too far away by distance: "desc" is four edits from
    // "describe".
    bool by_prefix = ToLower(name).starts_with(typed_lower);
    if (by_distance || by_prefix) out.push_back(name);
    for (const auto& word : c->suggest_for) {
      if (ToLower(word) == typed_lower) out.push_back(name);
    }
  }
  return out;
}

kube::Status Command::ParseFlags(const Args& args) {
  // Inherited flags must be in the set before Parse, or they would be rejected as unknown.
  MergePersistentFlags();
  Flags().SetOutput(&ErrOrStderr());
  return Flags().Parse(args);
}

kube::Status Command::ValidateArgs(const Args& a) {
  if (!args) return {};
  return args(*this, a);
}

kube::Status Command::ValidateRequiredFlags() {
  std::vector<std::string> missing;
  for (Flag* f : Flags().All()) {
    auto it = f->annotations.find(kRequiredAnnotation);
    // Counts as set only if the flag was changed; a default value does not satisfy the
    // requirement.
    if (it != f->annotations.end() && !it->second.empty() && it->second[0] == "true" &&
        !f->changed) {
      missing.push_back(f->name);
    }
  }
  if (missing.empty()) return {};
  std::string joined;
  // The separator closes one quote and opens the next, and the format below supplies the outer
  // pair: a and b give "a", "b".
  for (size_t i = 0; i < missing.size(); ++i) joined += (i ? "\", \"" : "") + missing[i];
  return kube::Fail(fmt::format("required flag(s) \"{}\" not set", joined));
}

int Command::ArgsLenAtDash() { return Flags().ArgsLenAtDash(); }

void Command::InitDefaultHelpFlag() {
  MergePersistentFlags();
  // A program's own "help" flag is kept, and a shorthand -h already taken by another flag is left
  // to that flag.
  if (Flags().Lookup("help") != nullptr) return;
  std::string name = Name();
  Flags().Bool("help", Flags().ShorthandLookup("h") ? "" : "h", false,
               "help for " + (name.empty() ? std::string("this command") : name));
}

void Command::InitDefaultHelpCmd() {
  // The second test makes repeated execution harmless; a child the program named "help" also
  // suppresses the built-in one.
  if (!HasSubCommands() || help_command_ != nullptr) return;
  for (auto& c : children_) {
    if (c->Name() == "help") return;
  }
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_text = "Help about any command";
  help->long_text = "Help provides help for any command in the application.\nSimply type " +
                    Name() + " help [path to command] for full details.";
  // Finds the topic from the root, so "help get" resolves the same way as running "get" would. An
  // unknown topic prints the root's usage and returns its status.
  help->run_e = [](Command& c, const Args& args) -> kube::Status {
    Command* root = c.Root();
    auto found = root->Find(args);
    if (!found || found->first == nullptr) {
      std::string topics = "[";
      for (size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
      c.OutOrStderr() << "Unknown help topic " << topics << "]\n";
      return root->Usage();
    }
    // The target has not gone through ExecuteSelf, so its help flag may not exist yet and would be
    // absent from the text.
    found->first->InitDefaultHelpFlag();
    return found->first->Help();
  };
  help_command_ = AddCommand(std::move(help));
}

kube::Status Command::Execute() { return ExecuteC().second; }

std::pair<Command*, kube::Status> Command::ExecuteC() {
  // Starting from a sub-command still runs the whole tree with the root's arguments; those set on
  // the sub-command are not used.
  if (parent_ != nullptr) return Root()->ExecuteC();
  // Comes first so that its check for sub-commands sees just what the program added, on a first
  // run.
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  InitCompleteCmd();
  // Without SetArgs the list is empty; the process's own command line is not read here.
  Args args = has_args_ ? args_ : Args{};

  auto found = Find(args);
  if (!found) {
    if (!silence_errors)
      ErrOrStderr() << "Error: " << found.error().Message() << "\n"
                    << "Run '" << CommandPath() << " --help' for usage.\n";
    return {this, std::unexpected(found.error())};
  }
  auto [cmd, flags] = *found;
  kube::Status st = cmd->ExecuteSelf(flags);
  if (!st) {
    // Checked before the silence settings, since asking for help is a success and prints help even
    // when errors are silenced.
    if (IsHelpRequested(st.error())) {
      cmd->GetHelpFunc()(*cmd, flags);
      return {cmd, {}};
    }
    // Either the selected command or the root can silence this; commands between them are not
    // consulted.
    if (!cmd->silence_errors && !silence_errors)
      ErrOrStderr() << "Error: " << st.error().Message() << "\n";
    if (!cmd->silence_usage && !silence_usage) cmd->OutOrStderr() << cmd->UsageString() << "\n";
  }
  return {cmd, st};
}

kube::Status Command::ExecuteSelf(const Args& args) {
  if (!deprecated.empty()) {
    OutOrStdout() << fmt::format("Command {} is deprecated, {}\n", kube::Quote(Name()), deprecated);
  }
  // Also merges the inherited flags, which the Changed and required-flag checks below need even
  // when flag parsing is disabled.
  InitDefaultHelpFlag();
  if (!disable_flag_parsing) {
    auto st = ParseFlags(args);
    if (!st) {
      // Passed on untouched, so a custom flag error function cannot turn a help request into a
      // failure.
      if (IsHelpRequested(st.error())) return st;
      return std::unexpected(GetFlagErrorFunc()(*this, st.error()));
    }
  }
  if (Flags().Changed("help")) {
    // "--help=false" marks the flag as changed but must not show help, hence the look at the
    // value.
    auto help = Flags().GetBool("help");
    if (help && *help) return kube::Fail(HelpRequestedError());
  }
  // A pure group shows its help. This also ensures that `run` is set whenever `run_e` is not,
  // further down.
  if (!Runnable()) return kube::Fail(HelpRequestedError());
  const Args& positional = disable_flag_parsing ? args : Flags().Args();
  KUBE_TRY_STATUS(ValidateArgs(positional));

  // The hook may belong to an ancestor, but it receives the command being executed. On one level
  // the variant that can fail takes precedence, and the search ends at the first hook found.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_pre_run_e) {
      KUBE_TRY_STATUS(p->persistent_pre_run_e(*this, positional));
      break;
    }
    if (p->persistent_pre_run) {
      p->persistent_pre_run(*this, positional);
      break;
    }
  }
  if (pre_run_e) {
    KUBE_TRY_STATUS(pre_run_e(*this, positional));
  } else if (pre_run) {
    pre_run(*this, positional);
  }
  // Checked after the pre-run hooks, so a missing flag stops the run step but not those hooks.
  KUBE_TRY_STATUS(ValidateRequiredFlags());
  if (run_e) {
    KUBE_TRY_STATUS(run_e(*this, positional));
  } else {
    run(*this, positional);
  }
  // Reached only after a successful run step: an error from run_e returns above and skips this and
  // the persistent post-run hook.
  if (post_run_e) {
    KUBE_TRY_STATUS(post_run_e(*this, positional));
  } else if (post_run) {
    post_run(*this, positional);
  }
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_post_run_e) {
      KUBE_TRY_STATUS(p->persistent_post_run_e(*this, positional));
      break;
    }
    if (p->persistent_post_run) {
      p->persistent_post_run(*this, positional);
      break;
    }
  }
  return {};
}

// Counts insertions, deletions and substitutions with two rows instead of a full table. Row i
// holds the distances from the first i characters of `a` to each prefix of `b`; the work is done
// in bytes.
int LevenshteinDistance(std::string_view s, std::string_view t, bool ignore_case) {
  std::string a(s), b(t);
  if (ignore_case) {
    a = ToLower(a);
    b = ToLower(b);
  }
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the final row in prev. With an empty `a` no swap happens and the initial
  // row gives the length of `b`.
  return prev[b.size()];
}

// Setting this on a command replaces the root-only check in Find, which is skipped once `args` is
// set.
Command::RunEFunc NoArgs() {
  return [](Command& cmd, const Args& args) -> kube::Status {
    if (!args.empty()) {
      return kube::Fail(fmt::format("unknown command {} for {}", kube::Quote(args[0]),
                                    kube::Quote(cmd.CommandPath())));
    }
    return {};
  };
}
Command::RunEFunc ArbitraryArgs() {
  return [](Command&, const Args&) -> kube::Status { return {}; };
}
Command::RunEFunc MinimumNArgs(int n) {
  return [n](Command&, const Args& args) -> kube::Status {
    if (static_cast<int>(args.size()) < n) {
      return kube::Fail(
          fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}
Command::RunEFunc MaximumNArgs(int n) {
  return [n](Command&, const Args& args) -> kube::Status {
    if (static_cast<int>(args.size()) > n) {
      return kube::Fail(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}
Command::RunEFunc ExactArgs(int n) {
  return [n](Command&, const Args& args) -> kube::Status {
    if (static_cast<int>(args.size()) != n) {
      return kube::Fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}
// Both ends are inclusive: RangeArgs(1, 2) accepts one or two arguments.
Command::RunEFunc RangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) -> kube::Status {
    int n = static_cast<int>(args.size());
    if (n < min || n > max)
      return kube::Fail(fmt::format("accepts between {} and {} arg(s), received {}", min, max, n));
    return {};
  };
}
Command::RunEFunc OnlyValidArgs() {
  return [](Command& cmd, const Args& args) -> kube::Status {
    // An empty list means no restriction, not that nothing is allowed.
    if (cmd.valid_args.empty()) return {};
    for (const auto& a : args) {
      // Entries may have the form "value\tdescription"; only the part before the tab is compared,
      // on both sides.
      std::string word = a.substr(0, a.find('\t'));
      bool ok = false;
      for (const auto& v : cmd.valid_args) ok = ok || v.substr(0, v.find('\t')) == word;
      if (!ok) {
        return kube::Fail(fmt::format("invalid argument {} for {}{}", kube::Quote(a),
                                      kube::Quote(cmd.CommandPath()),
                                      cmd.FindSuggestions(args[0])));
      }
    }
    return {};
  };
}

}  // namespace cli
