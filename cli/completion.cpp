/*
 * Answers a shell's question about what could come next on a command line, and prints the scripts
 * that ask it. A script passes the typed words to the hidden __complete command, whose run
 * function hands them to GetCompletions; that finds the command, parses the earlier words and then
 * offers flag names, a flag's values, or arguments and sub-commands. The reply is plain lines
 * closed by a directive number. The script templates parse this format on their own, so a change
 * to it has to be made in the run function and in each template.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace cli {
namespace {

// Turns a program name into something usable inside a shell function name: "kubectl-demo" becomes
// "kubectl_demo". The cast matters because std::isalnum is undefined for negative char values.
std::string Identifier(std::string_view program) {
  std::string out;
  for (char c : program) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string FirstLine(std::string_view s) { return std::string(s.substr(0, s.find('\n'))); }

// Gives "get<TAB>Display resources", or the bare value when the description is empty, so no stray
// tab is sent. Just the first line of the description is used, as a line break would start a new
// candidate.
std::string WithDescription(std::string value, std::string_view desc) {
  std::string d = FirstLine(desc);
  return d.empty() ? value : value + "\t" + d;
}

// The flag whose value the cursor is on, if any; adjusts the arguments and the word.
Flag* FlagBeingCompleted(Command& cmd, Args& args, std::string& to_complete, std::string& prefix) {
  if (cmd.disable_flag_parsing) return nullptr;
  FlagSet& fs = cmd.Flags();
  // The value is attached to the flag in the same word. "--output=js" leaves prefix "--output="
  // and to_complete "js"; "-o=js" works likewise through the two-character case. If the flag is
  // unknown, the word and the prefix stay as they were.
  if (to_complete.starts_with("-") && to_complete.find('=') != std::string::npos) {
    auto eq = to_complete.find('=');
    std::string name = to_complete.substr(0, eq);
    Flag* f = name.starts_with("--") ? fs.Lookup(name.substr(2))
              : name.size() == 2     ? fs.ShorthandLookup(name.substr(1))
                                     : nullptr;
    if (f != nullptr) {
      prefix = to_complete.substr(0, eq + 1);
      to_complete = to_complete.substr(eq + 1);
    }
    return f;
  }
  // Otherwise the flag can only be the word before the cursor. A word that itself starts with "-"
  // is treated as a new flag, not as a value.
  if (args.empty() || to_complete.starts_with("-")) return nullptr;
  const std::string& last = args.back();
  // "--" ends the flags, and a word with "=" already has its value, so neither is waiting for the
  // word under the cursor.
  if (!last.starts_with("-") || last == "--" || last.find('=') != std::string::npos) return nullptr;
  Flag* f = nullptr;
  if (last.starts_with("--")) {
    f = fs.Lookup(last.substr(2));
  } else {
    // "-n" or combined booleans ending in a value flag ("-fn").
    f = fs.ShorthandLookup(last.substr(last.size() - 1));
  }
  // A flag with a no_opt_def_val can stand without a value, so the word after it is a separate
  // argument.
  if (f == nullptr || !f->no_opt_def_val.empty()) return nullptr;
  // Without its value the flag would make the later Parse fail, so it is taken off the arguments.
  // The reference last points at this element and must not be used after the pop.
  args.pop_back();
  return f;
}

// What the shell should offer for a flag that names files or folders: the candidates are the
// extensions (or the folder) and the directive says how the shell is to use them.
Completions FileCompletionsOf(const Flag& flag) {
  Completions c;
  // The extension list counts only when it is not empty, whereas the folder annotation counts even
  // when empty: it then means any folder, and no candidate is sent. A flag with neither annotation
  // gets a default-constructed result.
  if (auto it = flag.annotations.find(kFilenameExtAnnotation);
      it != flag.annotations.end() && !it->second.empty()) {
    c.candidates = it->second;
    c.directive = kShellCompDirectiveFilterFileExt;
  } else if (auto dirs = flag.annotations.find(kSubdirsInDirAnnotation);
             dirs != flag.annotations.end()) {
    if (!dirs->second.empty()) c.candidates = {dirs->second.front()};
    c.directive = kShellCompDirectiveFilterDirs;
  }
  return c;
}

}  // namespace

Completions GetCompletions(Command& root, const Args& all) {
  Completions result;
  if (all.empty()) return result;
  std::string to_complete = all.back();
  // The unfinished last word is kept out of the command search and the parse. For {"get", "-n",
  // "x", "s"} the search sees "get -n x", and "s" is only matched against candidates.
  Args trimmed(all.begin(), all.end() - 1);
  auto found = root.Find(trimmed);
  if (!found) {
    result.directive = kShellCompDirectiveError;
    return result;
  }
  // args is a separate copy of the words left for the command, and FlagBeingCompleted may shorten
  // it. It must therefore run before the parse below.
  auto [cmd, args] = *found;
  cmd->InitDefaultHelpFlag();
  // Inherited flags too: "-n <TAB>" on a sub-command completes the root's --namespace.
  if (!cmd->disable_flag_parsing) cmd->MergePersistentFlags();
  std::string prefix;
  Flag* flag = FlagBeingCompleted(*cmd, args, to_complete, prefix);

  // When the command does not parse flags itself, its words are all passed on as positional
  // arguments, even those starting with "-".
  Args positional = args;
  bool after_dash = false;
  if (!cmd->disable_flag_parsing) {
    cmd->MergePersistentFlags();
    FlagSet& fs = cmd->Flags();
    // A half-typed line may well hold mistakes, so unknown flags are skipped and the parse status
    // is dropped. Anything the parser prints goes to a local stream, because text on the real
    // output would be read as candidates. Both settings are restored afterwards; the stream in
    // particular dies with this block.
    fs.SetIgnoreUnknownFlags(true);
    std::ostringstream discard;
    fs.SetOutput(&discard);
    (void)fs.Parse(args);
    fs.SetOutput(nullptr);
    fs.SetIgnoreUnknownFlags(false);
    // The parse also stores flag values and marks the flags as changed, which the listing of flag
    // names below relies on and completion functions can read.
    positional = fs.Args();
    after_dash = fs.ArgsLenAtDash() >= 0;
  }

  // After "--" a word starting with "-" is an ordinary argument, so no flag names are offered for
  // it.
  if (flag == nullptr && to_complete.starts_with("-") && !after_dash &&
      !cmd->disable_flag_parsing) {
    for (Flag* f : cmd->Flags().All()) {
      if (f->hidden) continue;
      // A flag already on the line is not offered again, unless it holds a list and may be
      // repeated.
      if (f->changed && !IsListValue(*f->value)) continue;
      std::string longname = "--" + f->name;
      if (longname.starts_with(to_complete))
        result.candidates.push_back(WithDescription(longname, f->usage));
      // to_complete starts with "-" here, so a length of 1 means exactly "-". As soon as a second
      // character is typed, only long names can match.
      if (!f->shorthand.empty() && f->shorthand_deprecated.empty() && to_complete.size() == 1) {
        result.candidates.push_back(WithDescription("-" + f->shorthand, f->usage));
      }
    }
    result.directive = kShellCompDirectiveNoFileComp;
    return result;
  }

  if (flag != nullptr) {
    // A completion function registered for the flag takes precedence over its file annotations.
    if (const CompletionFunc* fn = cmd->FlagCompletionFunc(flag)) {
      Completions c = (*fn)(*cmd, positional, to_complete);
      // The prefix is put back so that a candidate extends the whole typed word: "--output=" and
      // "json" give "--output=json". Candidates are not filtered by to_complete here; for
      // "--output=y" both json and yaml are returned, and the bash script drops json.
      for (auto& v : c.candidates) result.candidates.push_back(prefix + v);
      result.directive = c.directive;
    } else {
      result = FileCompletionsOf(*flag);
    }
    return result;
  }

  bool static_found = false;
  if (!cmd->valid_args.empty()) {
    // The fixed list applies to the first positional argument only. Later ones get no candidates
    // from it, but file names stay switched off.
    if (positional.empty()) {
      for (const auto& v : cmd->valid_args) {
        if (v.starts_with(to_complete)) result.candidates.push_back(v);
      }
    }
    static_found = true;
    result.directive = kShellCompDirectiveNoFileComp;
  } else if (cmd->HasSubCommands() && positional.empty()) {
    for (Command* sub : cmd->Commands()) {
      // The help command is let through even if it does not count as available; other hidden or
      // deprecated commands are left out.
      if (!sub->IsAvailableCommand() && sub != cmd->HelpCommand()) continue;
      if (sub->Name().starts_with(to_complete)) {
        result.candidates.push_back(WithDescription(sub->Name(), sub->short_text));
        static_found = true;
      }
      for (const auto& a : sub->aliases) {
        // An alias is offered only when the command's name does not match as well, so one command
        // is not listed twice. For an empty word each name matches and no alias appears.
        if (a.starts_with(to_complete) && !sub->Name().starts_with(to_complete)) {
          result.candidates.push_back(WithDescription(a, sub->short_text));
          static_found = true;
        }
      }
    }
    result.directive = kShellCompDirectiveNoFileComp;
  }
  // The function adds to the candidates found so far, but its directive replaces the one chosen
  // above. It receives the parsed positional words, without flags and their values, and the word
  // under the cursor.
  if (cmd->valid_args_function) {
    Completions c = cmd->valid_args_function(*cmd, positional, to_complete);
    result.candidates.insert(result.candidates.end(), c.candidates.begin(), c.candidates.end());
    result.directive = c.directive;
  } else if (!static_found && !cmd->HasSubCommands() && cmd->valid_args.empty()) {
    // A command with no sub-commands and nothing to offer lets the shell fall back to file names:
    // "set env " in the tests answers ":0".
    result.directive = kShellCompDirectiveDefault;
  }
  return result;
}

void Command::InitCompleteCmd() {
  // Makes a repeated call harmless: the command is added once and then found here.
  for (auto& c : children_) {
    if (c->Name() == "__complete") return;
  }
  auto c = std::make_unique<Command>();
  c->use = "__complete [command-line]";
  c->aliases = {"__completeNoDesc"};
  c->hidden = true;
  // The request's words belong to another command. Parsed here, "-n" would be an unknown flag and
  // "--help" would print the help of __complete.
  c->disable_flag_parsing = true;
  c->short_text = "Request shell completion choices for the specified command-line";
  c->long_text =
      "__complete is a special command used by shell completion logic\n"
      "to request completion choices for the specified command-line.";
  c->run = [](Command& cmd, const Args& args) {
    // Both request names run this same function, so the name used on the command line decides
    // whether descriptions are sent.
    bool descriptions = cmd.CalledAs() != "__completeNoDesc";
    // With no words at all, GetCompletions would return an empty result; a single empty word makes
    // it list the top-level choices.
    Completions comps = GetCompletions(*cmd.Root(), args.empty() ? Args{""} : args);
    std::ostream& out = cmd.OutOrStdout();
    for (std::string comp : comps.candidates) {
      if (!descriptions) comp = comp.substr(0, comp.find('\t'));
      // One candidate must fill exactly one line, so anything after a line break is cut. Trailing
      // blanks go too, which also removes a tab with no description behind it.
      comp = FirstLine(comp);
      while (!comp.empty() && std::isspace(static_cast<unsigned char>(comp.back())))
        comp.pop_back();
      out << comp << "\n";
    }
    // This has to be the last line on standard output, since the scripts look for the directive
    // there. The message on standard error is discarded by all four scripts.
    out << ":" << comps.directive << "\n";
    cmd.ErrOrStderr() << "Completion ended with directive: " << DirectiveString(comps.directive)
                      << "\n";
  };
  AddCommand(std::move(c));
}

void Command::InitDefaultCompletionCmd() {
  // A program without sub-commands is left alone, because adding this one would turn it into a
  // program that has them.
  if (disable_default_completion_cmd || !HasSubCommands()) return;
  for (auto& c : children_) {
    // A "completion" command supplied by the program takes precedence over the generated one.
    if (c->Name() == "completion") return;
  }
  std::string program = Name();
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->short_text = "Generate the autocompletion script for the specified shell";
  completion->long_text = fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      program);
  completion->args = NoArgs();
  completion->valid_args_function = [](Command&, const Args&, std::string_view) {
    return Completions{{}, kShellCompDirectiveNoFileComp};
  };

  struct Shell {
    const char* name;
    std::string long_text;
    // One signature for all shells lets the loop below treat them alike. The lambdas capture
    // nothing, which is what allows them to convert to a plain function pointer.
    void (*gen)(std::ostream&, const Command& root, bool descriptions);
  };
  const std::vector<Shell> shells = {
      {"bash",
       fmt::format(
           "Generate the autocompletion script for the bash shell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\tsource <({0} completion bash)\n\n"
           "To load completions for every new session, write the output to a file that your\n"
           "shell reads at start-up, for example:\n\n"
           "\t{0} completion bash > /etc/bash_completion.d/{0}\n",
           program),
       [](std::ostream& o, const Command& root, bool) {
         // The descriptions argument is ignored because the bash script sends __completeNoDesc in
         // any case; the plugin host is passed instead.
         GenBashCompletion(o, root.Name(), root.plugin_host);
       }},
      {"zsh",
       fmt::format("Generate the autocompletion script for the zsh shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tsource <({0} completion zsh)\n\n"
                   "To load completions for every new session, save the output as \"_{0}\" in a\n"
                   "directory of your $fpath.\n",
                   program),
       [](std::ostream& o, const Command& root, bool d) { GenZshCompletion(o, root.Name(), d); }},
      {"fish",
       fmt::format("Generate the autocompletion script for the fish shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\t{0} completion fish | source\n\n"
                   "To load completions for every new session, execute once:\n\n"
                   "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n",
                   program),
       [](std::ostream& o, const Command& root, bool d) { GenFishCompletion(o, root.Name(), d); }},
      {"powershell",
       fmt::format(
           "Generate the autocompletion script for powershell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add the output of the above command\n"
           "to your powershell profile.\n",
           program),
       [](std::ostream& o, const Command& root, bool d) {
         GenPowerShellCompletion(o, root.Name(), d);
       }},
  };
  for (const Shell& shell : shells) {
    auto sub = std::make_unique<Command>();
    sub->use = shell.name;
    sub->short_text = fmt::format("Generate the autocompletion script for {}", shell.name);
    sub->long_text = shell.long_text;
    sub->args = NoArgs();
    sub->disable_flags_in_use_line = true;
    // Without this, "completion bash " would reach the fallback for commands with nothing to
    // offer, and the shell would suggest files.
    sub->valid_args_function = [](Command&, const Args&, std::string_view) {
      return Completions{{}, kShellCompDirectiveNoFileComp};
    };
    // The flag keeps only a raw pointer to this bool, so run_e holds a share of it to keep it
    // alive after this function returns. Each shell has its own.
    auto no_desc = std::make_shared<bool>(false);
    sub->Flags().BoolVar(no_desc.get(), "no-descriptions", false,
                         "disable completion descriptions");
    // Copied out of shells, a local that is gone by the time the command runs; capturing shell by
    // reference would dangle.
    auto gen = shell.gen;
    sub->run_e = [gen, no_desc](Command& cmd, const Args&) -> kube::Status {
      gen(cmd.OutOrStdout(), *cmd.Root(), !*no_desc);
      return {};
    };
    completion->AddCommand(std::move(sub));
  }
  AddCommand(std::move(completion));
}

// Fills in a template that uses @NAME@ marks instead of fmt fields, so the braces of the bash code
// can stand undoubled.
void GenBashCompletion(std::ostream& out, std::string_view program, std::string_view plugin_host) {
  const std::string id = Identifier(program);
  // The skip argument is 1 for the program itself and 2 for the "host plugin" form. The strip step
  // exists because bash replaces only the piece after its last word break. For "--output=y", cur
  // has 10 characters and bash's piece "y" has 1, so 9 are stripped and "--output=yaml" becomes
  // "yaml". The eval expands the earlier words, while printf %q quotes the current one so that it
  // arrives unchanged. Bit 1 is tested first, and bits 8 and 16 return before the ordinary
  // candidates are read.
  std::string script =
      R"SCRIPT(# bash completion for @PROGRAM@                                    -*- shell-script -*-
#
# Asks "@PROGRAM@ __completeNoDesc <words...>" for the candidates of the word under the cursor.
# The program prints one candidate per line and ":<directive>" last; the directive bits are
# 1 error, 2 no space, 4 no file completion, 8 filter by extension, 16 directories only.

# Completes the command line for PROGRAM (empty: the line's first word), whose arguments begin
# after the line's first SKIP words.
__@ID@_complete_for()
{
    local program="$1" skip="$2"
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words=()
    read -r -a words <<< "$line"
    if [[ ${#words[@]} -eq 0 || "$line" == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur="${words[${#words[@]}-1]}"
    # The words before the cursor are evaluated as the shell would run them, so that values
    # such as -s "$SERVER" or --kubeconfig ~/x reach the program; the word under the cursor
    # goes as typed, since the candidates must extend what is on the line.
    local request="${program:-${words[0]}} __completeNoDesc" i
    for (( i = skip; i < ${#words[@]} - 1; i++ )); do
        request+=" ${words[i]}"
    done
    request+=" $(printf '%q' "$cur")"
    local out directive=0 last
    out=$(eval "$request" 2>/dev/null) || out=""
    last="${out##*$'\n'}"
    if [[ "$last" == :* ]]; then
        directive="${last#:}"
        if [[ "$out" == *$'\n'* ]]; then out="${out%$'\n'*}"; else out=""; fi
    fi
    [[ "$directive" =~ ^[0-9]+$ ]] || directive=0

    COMPREPLY=()
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 4 )) && compopt +o default 2>/dev/null

    # Bash splits words at "=" and ":", and replaces only the part after the last break.
    local bashcur="${COMP_WORDS[COMP_CWORD]}"
    [[ "$bashcur" == "=" || "$bashcur" == ":" ]] && bashcur=""
    local strip=$(( ${#cur} - ${#bashcur} ))
    (( strip < 0 )) && strip=0

    if (( directive & 8 )); then
        local ext pattern=""
        while IFS='' read -r ext; do
            [[ -n "$ext" ]] && pattern+="${pattern:+|}*.$ext"
        done <<< "$out"
        compopt -o filenames 2>/dev/null
        local f
        while IFS='' read -r f; do
            [[ -z "$f" ]] && continue
            if [[ -d "$f" ]] || eval "[[ \"\$f\" == @($pattern) ]]"; then COMPREPLY+=("$f"); fi
        done < <(compgen -f -- "$bashcur")
        return 0
    fi
    if (( directive & 16 )); then
        compopt -o filenames 2>/dev/null
        local dir="${out%%$'\n'*}" d
        while IFS='' read -r d; do
            [[ -n "$d" ]] && COMPREPLY+=("$d")
        done < <(if [[ -n "$dir" ]]; then cd "$dir" 2>/dev/null && compgen -d -- "$bashcur"; else compgen -d -- "$bashcur"; fi)
        return 0
    fi

    local candidate
    while IFS='' read -r candidate; do
        [[ -z "$candidate" ]] && continue
        candidate="${candidate%%$'\t'*}"
        [[ "$candidate" == "$cur"* ]] || continue
        COMPREPLY+=("${candidate:$strip}")
    done <<< "$out"
    if [[ ${#COMPREPLY[@]} -eq 1 && "${COMPREPLY[0]}" == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

__@ID@_complete()
{
    __@ID@_complete_for "" 1
}

complete -o default -F __@ID@_complete @PROGRAM@
)SCRIPT";
  const std::string host(plugin_host);
  const std::string prefix = host + "-";
  // Program "kubectl-demo" with host "kubectl" qualifies and gives plugin "demo". The size check
  // rejects a name that is only the prefix, which would leave the plugin name empty.
  if (!host.empty() && program.starts_with(prefix) && program.size() > prefix.size()) {
    // The previous completion is saved only if it is not this function; otherwise loading the
    // script twice would make it call itself without end. The plugin branch needs a word or a
    // space after the plugin's name, so "kubectl dem" still goes to the host's completion. That
    // one can be called only if it was registered with -F, whose function name is cut out of the
    // complete -p text.
    script += R"SCRIPT(
# "@HOST@ @PLUGIN@ ...": the same program run as a plugin of @HOST@. Every other @HOST@ command
# line goes to the completion @HOST@ had when this script was loaded.
if [[ "$(complete -p @HOST@ 2>/dev/null)" != *" -F __@ID@_host_complete "* ]]; then
    __@ID@_host_previous=$(complete -p @HOST@ 2>/dev/null)
fi
__@ID@_host_complete()
{
    local -a words=()
    read -r -a words <<< "${COMP_LINE:0:COMP_POINT}"
    if [[ "${words[1]}" == "@PLUGIN@" && ( ${#words[@]} -gt 2 || "${COMP_LINE:0:COMP_POINT}" == *[[:space:]] ) ]]; then
        __@ID@_complete_for @PROGRAM@ 2
        return
    fi
    local previous="${__@ID@_host_previous:-}"
    if [[ "$previous" == *" -F "* ]]; then
        previous="${previous#* -F }"
        "${previous%% *}" "$@"
    fi
}
complete -o default -F __@ID@_host_complete @HOST@
)SCRIPT";
  }
  // The search resumes behind the inserted text, so a value that contains its own mark cannot
  // cause an endless loop. It must run after the plugin part is appended, or the marks there would
  // stay.
  auto replace_all = [&script](std::string_view from, std::string_view to) {
    for (size_t at = script.find(from); at != std::string::npos;
         at = script.find(from, at + to.size())) {
      script.replace(at, from.size(), to);
    }
  };
  replace_all("@PROGRAM@", program);
  replace_all("@ID@", id);
  replace_all("@HOST@", host);
  // substr throws when its start lies past the end, so the start is capped at the name's length.
  // For "demo" with host "kubectl" that is min(8, 4) = 4, an empty name, which does no harm as no
  // @PLUGIN@ mark is present then.
  replace_all("@PLUGIN@", program.substr(std::min(prefix.size(), program.size())));
  out << script;
}

// Braces meant for zsh are doubled because fmt::format reads single ones as fields. Colons in a
// value are escaped since _describe splits value and description at a colon. The quoted (@)
// expansion keeps an empty last word, which stands for the cursor after a space. The closing if
// runs the function when zsh autoloads the file from fpath; when the file is sourced, it is only
// defined.
void GenZshCompletion(std::ostream& out, std::string_view program, bool descriptions) {
  std::string fn = "_" + Identifier(program);
  out << fmt::format(R"SCRIPT(#compdef {0}
compdef {1} {0}

# zsh completion for {0}: asks "{0} {2} <words...>" for the candidates.
{1}()
{{
    local -a args completions
    local out directive comp value desc
    args=("${{(@)words[2,CURRENT]}}")
    out=$("${{words[1]}}" {2} "${{args[@]}}" 2>/dev/null)
    directive=0
    local -a lines
    lines=("${{(@f)out}}")
    if [[ "${{lines[-1]}}" == :* ]]; then
        directive="${{lines[-1]#:}}"
        lines[-1]=()
    fi
    (( directive & 1 )) && return 1
    if (( directive & 16 )); then
        _path_files -/
        return
    fi
    if (( directive & 8 )); then
        local globs=""
        for comp in "${{lines[@]}}"; do globs+="${{globs:+|}}$comp"; done
        _files -g "*.($globs)"
        return
    fi
    for comp in "${{lines[@]}}"; do
        [[ -z "$comp" ]] && continue
        value="${{comp%%$'\t'*}}"
        value="${{value//:/\\:}}"
        if [[ "$comp" == *$'\t'* ]]; then
            desc="${{comp#*$'\t'}}"
            completions+=("$value:$desc")
        else
            completions+=("$value")
        fi
    done
    if (( ${{#completions}} == 0 )); then
        (( directive & 4 )) && return 1
        _files
        return
    fi
    local -a opts
    (( directive & 2 )) && opts+=(-S '')
    (( directive & 32 )) && opts+=(-V unsorted)
    _describe -t {3}-completions '{0} completions' completions "${{opts[@]}}"
}}

if [ "$funcstack[1]" = "{1}" ]; then
    {1} "$@"
fi
)SCRIPT",
                     program, fn, descriptions ? "__complete" : "__completeNoDesc",
                     Identifier(program));
}

// Fish reads "value<TAB>description" itself, so lines are echoed as received. It has no bitwise
// operator in this script, so bits are tested by division: for directive 4, floor(4 / 4) % 2 is 1
// and paths are not offered. The script first erases earlier completions of the program, then
// registers with -f, which leaves file names to the function.
void GenFishCompletion(std::ostream& out, std::string_view program, bool descriptions) {
  std::string fn = "__" + Identifier(program) + "_complete";
  out << fmt::format(
      R"SCRIPT(# fish completion for {0}: asks "{0} {2} <words...>" for the candidates.
function {1}
    set -l args (commandline -opc)
    set -l cur (commandline -ct)
    set -l out (command $args[1] {2} $args[2..-1] "$cur" 2>/dev/null)
    set -l directive 0
    if string match -q -r '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "$directive % 2") -eq 1
        return
    end
    if test (math "floor($directive / 16) % 2") -eq 1
        __fish_complete_directories "$cur"
        return
    end
    if test (count $out) -eq 0
        if test (math "floor($directive / 4) % 2") -eq 0
            __fish_complete_path "$cur"
        end
        return
    end
    for line in $out
        echo $line
    end
end

complete -c {0} -e
complete -c {0} -f -a '({1})'
)SCRIPT",
      program, fn, descriptions ? "__complete" : "__completeNoDesc");
}

// The line is cut at the cursor before it is split, and a last word is added when the cursor
// follows a blank, since the split drops empty words. The Count check before slicing is needed
// because with one line the range would be 0..-1, which PowerShell counts downwards instead of
// treating as empty. The value doubles as the tooltip when there is no description, as
// CompletionResult does not accept an empty one.
void GenPowerShellCompletion(std::ostream& out, std::string_view program, bool descriptions) {
  out << fmt::format(
      R"SCRIPT(# powershell completion for {0}: asks "{0} {1} <words...>" for the candidates.
Register-ArgumentCompleter -CommandName '{0}' -Native -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $line = $CommandAst.Extent.ToString()
    if ($line.Length -gt $CursorPosition) {{ $line = $line.Substring(0, $CursorPosition) }}
    $words = @($line -split '\s+' | Where-Object {{ $_ -ne '' }})
    $program = $words[0]
    $rest = @()
    if ($words.Count -gt 1) {{ $rest = @($words[1..($words.Count - 1)]) }}
    if ($WordToComplete -eq '') {{ $rest += '""' }}
    $out = @(& $program {1} @rest 2>$null)
    if ($out.Count -eq 0) {{ return }}
    $directive = 0
    if ($out[-1] -match '^:(\d+)$') {{
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) {{ $out = $out[0..($out.Count - 2)] }} else {{ $out = @() }}
    }}
    if ($directive -band 1) {{ return }}
    foreach ($item in $out) {{
        $parts = $item -split "`t", 2
        $value = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') {{ $parts[1] }} else {{ $value }}
        if ($value -like "$WordToComplete*") {{
            [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $desc)
        }}
    }}
}}
)SCRIPT",
      program, descriptions ? "__complete" : "__completeNoDesc");
}

}  // namespace cli
