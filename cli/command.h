#pragma once
// Commands: a tree of verbs with the behaviour users of Go command-line tools expect (cobra):
// persistent and local flags, hooks around the run step, aliases and suggestions for
// mistyped names, a help command and -h/--help, and shell completion. The tree knows nothing
// about what the commands do; help layout is pluggable (see templater.h for the grouped one).
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "kube/util/error.h"

namespace cli {

class Command;
using Args = std::vector<std::string>;

// What the shell should do with the completions of a __complete request (bit set).
enum ShellCompDirective : int {
  kShellCompDirectiveDefault = 0,
  kShellCompDirectiveError = 1,
  kShellCompDirectiveNoSpace = 2,
  kShellCompDirectiveNoFileComp = 4,
  kShellCompDirectiveFilterFileExt = 8,
  kShellCompDirectiveFilterDirs = 16,
  kShellCompDirectiveKeepOrder = 32,
};
// "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp".
std::string DirectiveString(int directive);

struct Completions {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  int directive = kShellCompDirectiveDefault;
};
// Dynamic completion of an argument or flag value: the command, the positional arguments
// so far, and the word being completed.
using CompletionFunc =
    std::function<Completions(Command& cmd, const Args& args, std::string_view to_complete)>;

class Command {
 public:
  using RunFunc = std::function<void(Command& cmd, const Args& args)>;
  using RunEFunc = std::function<kube::Status(Command& cmd, const Args& args)>;
  using HelpFunc = std::function<void(Command& cmd, const Args& args)>;
  using UsageFunc = std::function<kube::Status(Command& cmd)>;
  using FlagErrorFunc = std::function<kube::Error(Command& cmd, const kube::Error& err)>;

  Command();
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line: the first word is the command's name ("get [TYPE] [NAME]").
  std::string use;
  std::string short_text;  // one line, shown in command lists
  std::string long_text;
  std::string example;
  std::vector<std::string> aliases;
  std::vector<std::string> suggest_for;  // words that should suggest this command
  std::vector<std::string> valid_args;   // static argument completions
  std::string deprecated;                // non-empty: hidden, a notice when run
  bool hidden = false;

  // Argument check; when unset, the root reports unknown sub-commands and others take any.
  RunEFunc args;
  RunFunc run;
  RunEFunc run_e;
  RunFunc pre_run, post_run;
  RunEFunc pre_run_e, post_run_e;
  // The nearest of these on the way from the command to the root runs (only one).
  RunFunc persistent_pre_run, persistent_post_run;
  RunEFunc persistent_pre_run_e, persistent_post_run_e;
  CompletionFunc valid_args_function;

  bool disable_flags_in_use_line = false;
  bool disable_flag_parsing = false;
  bool disable_suggestions = false;
  int suggestions_minimum_distance = 2;
  // Errors are returned to the caller without being printed / without the usage text.
  bool silence_errors = false;
  bool silence_usage = false;
  // The root adds "completion" unless this is set.
  bool disable_default_completion_cmd = false;
  // Set on the root of a program that also runs as a plugin of another one ("kubectl-tavor"
  // run as "kubectl tavor"): the host's name. The bash completion script then completes
  // "<host> <plugin> ..." as well, <plugin> being the root's name after "<host>-".
  std::string plugin_host;

  // Flags: Flags() holds the local ones (and, once parsing begins, the inherited ones too);
  // PersistentFlags() are inherited by every sub-command.
  FlagSet& Flags();
  FlagSet& PersistentFlags();
  // Local flags without the inherited ones, and the inherited ones alone.
  std::vector<Flag*> LocalFlags();
  std::vector<Flag*> LocalNonPersistentFlags();
  std::vector<Flag*> InheritedFlags();
  bool HasAvailableLocalFlags();
  bool HasAvailableInheritedFlags();
  bool HasAvailableFlags();
  bool HasFlags();
  kube::Status MarkFlagRequired(std::string_view name);
  kube::Status RegisterFlagCompletionFunc(std::string_view flag_name, CompletionFunc fn);
  const CompletionFunc* FlagCompletionFunc(const Flag* flag);
  // Sets the normalisation of every flag set of this command and of all sub-commands,
  // present and future.
  void SetGlobalNormalizationFunc(NormalizeFunc fn);

  // The tree. AddCommand takes ownership and returns the added command.
  Command* AddCommand(std::unique_ptr<Command> cmd);
  std::unique_ptr<Command> RemoveCommand(Command* cmd);
  // Sub-commands sorted by name.
  std::vector<Command*> Commands();
  Command* Parent() const { return parent_; }
  Command* Root();
  bool HasParent() const { return parent_ != nullptr; }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands();
  bool Runnable() const { return run || run_e; }
  bool IsAvailableCommand();
  bool IsAdditionalHelpTopicCommand();
  bool HasAlias(std::string_view name) const;

  std::string Name() const;
  // "tavorctl get": the names from the root down.
  std::string CommandPath() const;
  // The use line with the parent path in front and " [flags]" when the command has flags.
  std::string UseLine();
  // The name (or alias) this command was invoked as.
  std::string CalledAs() const { return called_as_; }
  int NamePadding();

  // Streams: unset ones are taken from the parent, then from the process's streams.
  void SetIn(std::istream& in) { in_ = &in; }
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::istream& InOrStdin();
  std::ostream& OutOrStdout();
  std::ostream& OutOrStderr();
  std::ostream& ErrOrStderr();

  // Help and usage. Unset functions are taken from the parent, then the defaults.
  void SetHelpFunc(HelpFunc fn) { help_func_ = std::move(fn); }
  void SetUsageFunc(UsageFunc fn) { usage_func_ = std::move(fn); }
  void SetFlagErrorFunc(FlagErrorFunc fn) { flag_error_func_ = std::move(fn); }
  HelpFunc GetHelpFunc();
  UsageFunc GetUsageFunc();
  FlagErrorFunc GetFlagErrorFunc();
  kube::Status Help();
  kube::Status Usage();
  std::string UsageString();
  std::string HelpString();

  // Execution.
  void SetArgs(Args args) {
    args_ = std::move(args);
    has_args_ = true;
  }
  kube::Status Execute();
  // The command that ran (or failed) and the outcome.
  std::pair<Command*, kube::Status> ExecuteC();
  // The command selected by the arguments and the arguments left for it.
  kube::Result<std::pair<Command*, Args>> Find(const Args& args);
  kube::Status ParseFlags(const Args& args);
  kube::Status ValidateArgs(const Args& args);
  kube::Status ValidateRequiredFlags();
  // Positional arguments before "--" on the parsed command line, -1 without "--".
  int ArgsLenAtDash();
  // "\n\nDid you mean this?\n\tget\n" or empty.
  std::string FindSuggestions(std::string_view arg);
  std::vector<std::string> SuggestionsFor(std::string_view typed);

  // Keeps `object` alive as long as this command (options records, factories and other
  // state that flags and run functions point into).
  void Retain(std::shared_ptr<void> object) { retained_.push_back(std::move(object)); }

  // Framework set-up that Execute does on the root; exposed for tests and renderers.
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();
  void InitCompleteCmd();
  Command* HelpCommand() const { return help_command_; }
  void MergePersistentFlags();

 private:
  friend class CompletionEngine;
  kube::Status ExecuteSelf(const Args& args);
  Command* FindNext(std::string_view next);
  Args ArgsMinusFirstX(const Args& args, std::string_view x);
  Args StripFlags(const Args& args);
  void ApplyNormalization(const NormalizeFunc& fn);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::unique_ptr<FlagSet> flags_;
  std::unique_ptr<FlagSet> pflags_;
  NormalizeFunc glob_norm_;
  std::map<const Flag*, CompletionFunc> flag_completions_;
  std::istream* in_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  HelpFunc help_func_;
  UsageFunc usage_func_;
  FlagErrorFunc flag_error_func_;
  Command* help_command_ = nullptr;
  Args args_;
  bool has_args_ = false;
  std::string called_as_;
  std::vector<std::shared_ptr<void>> retained_;
};

// A Levenshtein distance, optionally case-insensitive.
int LevenshteinDistance(std::string_view s, std::string_view t, bool ignore_case);

// Argument validators.
Command::RunEFunc NoArgs();
Command::RunEFunc ArbitraryArgs();
Command::RunEFunc MinimumNArgs(int n);
Command::RunEFunc MaximumNArgs(int n);
Command::RunEFunc ExactArgs(int n);
Command::RunEFunc RangeArgs(int min, int max);
Command::RunEFunc OnlyValidArgs();

}  // namespace cli
