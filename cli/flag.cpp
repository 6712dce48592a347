/*
 * Keeps a registry of command-line flags and parses argument lists into the variables they are
 * bound to. Registration writes the default into the caller's variable, wraps it in a Value and
 * files one shared Flag under its normalised name, its position and, if present, its letter. Parse
 * sends dashed arguments to ParseLong or ParseShort, which look the flag up, choose its value and
 * finish in SetFlag; other arguments become positional. Typed getters and the help listing read
 * back from the same Flag objects, so a set must be filled before it is parsed.
 */
#include "cli/flag.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "kube/util/quote.h"

namespace cli {
namespace {

// The identity of the "help was asked for" error, compared by detail object.
const kube::Error& HelpSentinel() {
  // Built once, on the first call, and then shared. A second error with the same text would not
  // count as a help request, so code that signals help has to go through this function.
  static const kube::Error e = kube::Error::New("pflag: help requested");
  return e;
}

// Quotes a character for error messages, escaping what would be unreadable: a newline comes out as
// '\x0a'. The cast to unsigned keeps bytes above 0x7f, negative where char is signed, out of the
// control-character branch.
std::string QuoteRune(char c) {
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (static_cast<unsigned char>(c) < 0x20)
    return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
  return fmt::format("'{}'", c);
}

// Drops the value of an unknown flag when the flag is ignored ("--unknown value rest").
void StripUnknownFlagValue(std::vector<std::string>& rest) {
  // Expects the arguments in reading order, next one first. Whatever starts with a dash, including
  // a lone "-", is taken as the next argument and stays; an empty string counts as the value and
  // is dropped.
  if (rest.empty()) return;
  if (!rest.front().empty() && rest.front()[0] == '-') return;
  rest.erase(rest.begin());
}

}  // namespace

bool IsHelpRequested(const kube::Error& e) { return e.Is(HelpSentinel()); }
kube::Error HelpRequestedError() { return HelpSentinel(); }

std::string WordSepNormalize(const FlagSet&, std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The warning fires on each normalisation that changes a name, so repeated lookups of "log_dir"
// report it repeatedly. An empty `warn` leaves the conversion silent.
NormalizeFunc WarnWordSepNormalize(std::function<void(std::string_view, std::string_view)> warn) {
  return [warn = std::move(warn)](const FlagSet& fs, std::string_view name) {
    std::string out = WordSepNormalize(fs, name);
    if (out != name && warn) warn(name, out);
    return out;
  };
}

std::string FlagSet::NormalizeName(std::string_view name) const {
  return normalize_ ? normalize_(*this, name) : std::string(name);
}

void FlagSet::SetNormalizeFunc(NormalizeFunc fn) {
  // Must be stored before the loop, since NormalizeName reads it. Existing flags are rekeyed so
  // that lookups, which normalise their argument, still find them; order_ and shorthands_ point at
  // the same Flag objects and need no update.
  normalize_ = std::move(fn);
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> renamed;
  for (auto& [key, flag] : formal_) {
    std::string n = NormalizeName(flag->name);
    flag->name = n;
    renamed[n] = flag;
  }
  formal_ = std::move(renamed);
}

std::ostream& FlagSet::Output() const { return output_ ? *output_ : std::cerr; }

// Common end of the registration methods. The returned reference stays valid as long as the set
// does, because the set holds the flag by shared pointer.
Flag& FlagSet::Register(std::unique_ptr<Value> value, std::string_view name,
                        std::string_view shorthand, std::string_view usage) {
  auto flag = std::make_shared<Flag>();
  flag->name = std::string(name);
  flag->shorthand = std::string(shorthand);
  flag->usage = std::string(usage);
  // Rendered now, while the value still holds the default; parsing later changes the value but not
  // this text. It also has to precede the move of `value` below.
  flag->def_value = value->String();
  flag->value = std::move(value);
  // Lets "--verbose" stand alone. As a consequence "--verbose false" sets true and leaves "false"
  // as a positional argument; turning it off takes "--verbose=false".
  if (flag->value->Type() == "bool") flag->no_opt_def_val = "true";
  auto st = AddFlag(flag);
  if (!st) {
    // Registering the same name twice is a programming error that no user input reaches.
    std::cerr << st.error().Message() << "\n";
    std::abort();
  }
  return *flag;
}

// Makes its checks before changing anything, so a failed call leaves both the set and the flag as
// they were.
kube::Status FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  std::string n = NormalizeName(flag->name);
  if (formal_.count(n)) return kube::Fail(fmt::format("{} flag redefined: {}", name_, flag->name));
  if (!flag->shorthand.empty()) {
    // Counts bytes, so a single non-ASCII letter in UTF-8 is refused too. ParseShort reads groups
    // one byte at a time and could not match it.
    if (flag->shorthand.size() > 1) {
      return kube::Fail(
          fmt::format("{:?} shorthand is more than one ASCII character", flag->shorthand));
    }
    if (auto it = shorthands_.find(flag->shorthand); it != shorthands_.end()) {
      return kube::Fail(fmt::format(
          "unable to redefine {} shorthand in {} flagset: it's already used for {} flag",
          QuoteRune(flag->shorthand[0]), name_, kube::Quote(it->second->name)));
    }
  }
  flag->name = n;
  formal_[n] = flag;
  order_.push_back(flag);
  // A non-owning pointer, kept alive by the shared pointers in formal_ and order_. Removing a flag
  // from those would require removing it here as well.
  if (!flag->shorthand.empty()) shorthands_[flag->shorthand] = flag.get();
  return {};
}

// Flags already present win over those of `other`. Added ones are shared, not copied, so a value
// or `changed` mark set through one set is visible through both. The status is discarded: a flag
// whose letter is already taken is left out without a message.
void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& flag : other.order_) {
    if (Lookup(flag->name) == nullptr) (void)AddFlag(flag);
  }
}

// The variable gets its default before Register runs, because Register renders the help default
// from the bound value. The other VarP methods depend on the same order.
Flag& FlagSet::BoolVarP(bool* p, std::string_view name, std::string_view shorthand, bool def,
                        std::string_view usage) {
  *p = def;
  return Register(NewBoolValue(p), name, shorthand, usage);
}
Flag& FlagSet::StringVarP(std::string* p, std::string_view name, std::string_view shorthand,
                          std::string def, std::string_view usage) {
  *p = std::move(def);
  return Register(NewStringValue(p), name, shorthand, usage);
}
Flag& FlagSet::IntVarP(int* p, std::string_view name, std::string_view shorthand, int def,
                       std::string_view usage) {
  *p = def;
  return Register(NewIntValue(p), name, shorthand, usage);
}
Flag& FlagSet::Int64VarP(int64_t* p, std::string_view name, std::string_view shorthand, int64_t def,
                         std::string_view usage) {
  *p = def;
  return Register(NewInt64Value(p), name, shorthand, usage);
}
Flag& FlagSet::Float32VarP(float* p, std::string_view name, std::string_view shorthand, float def,
                           std::string_view usage) {
  *p = def;
  return Register(NewFloat32Value(p), name, shorthand, usage);
}
Flag& FlagSet::DurationVarP(kube::Duration* p, std::string_view name, std::string_view shorthand,
                            kube::Duration def, std::string_view usage) {
  *p = def;
  return Register(NewDurationValue(p), name, shorthand, usage);
}
Flag& FlagSet::StringSliceVarP(std::vector<std::string>* p, std::string_view name,
                               std::string_view shorthand, std::vector<std::string> def,
                               std::string_view usage) {
  *p = std::move(def);
  return Register(NewStringSliceValue(p), name, shorthand, usage);
}
Flag& FlagSet::StringArrayVarP(std::vector<std::string>* p, std::string_view name,
                               std::string_view shorthand, std::vector<std::string> def,
                               std::string_view usage) {
  *p = std::move(def);
  return Register(NewStringArrayValue(p), name, shorthand, usage);
}
Flag& FlagSet::StringToStringVarP(std::map<std::string, std::string>* p, std::string_view name,
                                  std::string_view shorthand,
                                  std::map<std::string, std::string> def, std::string_view usage) {
  *p = std::move(def);
  return Register(NewStringToStringValue(p), name, shorthand, usage);
}
Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
                   std::string_view usage) {
  // No default is written here: the caller hands over a value that already holds it.
  return Register(std::move(value), name, shorthand, usage);
}
bool* FlagSet::Bool(std::string_view name, std::string_view shorthand, bool def,
                    std::string_view usage) {
  // Each bool has its own allocation, so the pointer handed out and bound to the flag stays valid
  // when the vector grows.
  owned_bools_.push_back(std::make_unique<bool>(def));
  bool* p = owned_bools_.back().get();
  BoolVarP(p, name, shorthand, def, usage);
  return p;
}

// Normalises the query as registration did, so with WordSepNormalize "log_dir" finds "log-dir".
// Returns null for an unknown name; the flag remains owned by the set.
Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(NormalizeName(name));
  return it == formal_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(std::string_view letter) const {
  auto it = shorthands_.find(letter);
  return it == shorthands_.end() ? nullptr : it->second;
}

// Tells an explicit setting from a default: giving a flag its default value still counts as
// changed. An unknown name reads as false, not as an error.
bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

kube::Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("no such flag -{}", name));
  return SetFlag(*f, value, name);
}

// The single point where parsed and programmatic values reach a flag. If the value is rejected,
// `changed` keeps its state and no deprecation notice is printed.
kube::Status FlagSet::SetFlag(Flag& flag, std::string_view value, std::string_view) {
  auto st = flag.value->Set(value);
  if (!st) {
    // Names the flag as help does, "-n, --namespace", but leaves out a deprecated letter so that
    // the message does not advertise it.
    std::string shown = (!flag.shorthand.empty() && flag.shorthand_deprecated.empty())
                            ? fmt::format("-{}, --{}", flag.shorthand, flag.name)
                            : fmt::format("--{}", flag.name);
    return kube::Fail(fmt::format("invalid argument {} for {} flag: {}", kube::Quote(value),
                                  kube::Quote(shown), st.error().Message()));
  }
  flag.changed = true;
  if (!flag.deprecated.empty())
    Output() << fmt::format("Flag --{} has been deprecated, {}\n", flag.name, flag.deprecated);
  return {};
}

kube::Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("flag {} does not exist", kube::Quote(name)));
  f->hidden = true;
  return {};
}

kube::Status FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("flag {} does not exist", kube::Quote(name)));
  // An empty message is refused because an empty `deprecated` string is what marks a flag as not
  // deprecated.
  if (message.empty())
    return kube::Fail(fmt::format("deprecated message for flag {} must be set", kube::Quote(name)));
  // Also hides the flag, so it drops out of FlagUsages while still being accepted by the parser.
  f->Deprecated(std::move(message));
  return {};
}

kube::Status FlagSet::MarkShorthandDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("flag {} does not exist", kube::Quote(name)));
  if (message.empty())
    return kube::Fail(fmt::format("deprecated message for flag {} must be set", kube::Quote(name)));
  // Affects the letter alone: the flag stays listed in help, under its long name.
  f->shorthand_deprecated = std::move(message);
  return {};
}

kube::Status FlagSet::SetAnnotation(std::string_view name, std::string key,
                                    std::vector<std::string> values) {
  Flag* f = Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("no such flag -{}", name));
  f->annotations[std::move(key)] = std::move(values);
  return {};
}

namespace {
// Shared check for the typed getters. The type name must match exactly, so GetInt on an "int64"
// flag fails instead of converting.
kube::Result<Flag*> Typed(const FlagSet& fs, std::string_view name, std::string_view type) {
  Flag* f = fs.Lookup(name);
  if (f == nullptr) return kube::Fail(fmt::format("flag accessed but not defined: {}", name));
  if (f->value->Type() != type) {
    return kube::Fail(
        fmt::format("trying to get {} value of flag of type {}", type, f->value->Type()));
  }
  return f;
}
}  // namespace

// Like its siblings, reads the value by rendering it to text and parsing that again. A Value's
// String() therefore has to produce text that the matching parser accepts.
kube::Result<bool> FlagSet::GetBool(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "bool"));
  return ParseBool(f->value->String());
}
kube::Result<std::string> FlagSet::GetString(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "string"));
  return f->value->String();
}
kube::Result<int> FlagSet::GetInt(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "int"));
  return static_cast<int>(KUBE_TRY(ParseInt(f->value->String(), 32)));
}
kube::Result<int64_t> FlagSet::GetInt64(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "int64"));
  return ParseInt(f->value->String(), 64);
}
kube::Result<float> FlagSet::GetFloat32(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "float32"));
  return ParseFloat32(f->value->String());
}
kube::Result<kube::Duration> FlagSet::GetDuration(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "duration"));
  return kube::Duration::Parse(f->value->String());
}
kube::Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "stringSlice"));
  // Held in a local because the view passed to ReadCSV points into it. The first and last
  // characters are the enclosing brackets: "[a,b]" has size 5, so substr(1, 3) gives "a,b", and
  // "[]" gives an empty view. A rendering without brackets would lose data, and an empty one would
  // make substr throw.
  std::string s = f->value->String();
  return ReadCSV(std::string_view(s).substr(1, s.size() - 2));
}
kube::Result<std::vector<std::string>> FlagSet::GetStringArray(std::string_view name) const {
  Flag* f = KUBE_TRY(Typed(*this, name, "stringArray"));
  std::string s = f->value->String();
  return ReadCSV(std::string_view(s).substr(1, s.size() - 2));
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  out.reserve(order_.size());
  // The pointers are copied out first, so sorting leaves the registration order in order_ intact.
  for (const auto& f : order_) out.push_back(f.get());
  if (sort_flags_)
    std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  // Walks a snapshot, so `fn` may register flags without disturbing the loop; those are not
  // visited.
  for (Flag* f : All()) fn(*f);
}

bool FlagSet::HasAvailableFlags() const {
  // False for an empty set and for one whose flags are all hidden, which includes those hidden by
  // deprecation.
  return std::any_of(order_.begin(), order_.end(), [](const auto& f) { return !f->hidden; });
}

// Resets the positional results but not the flags, so a second call keeps earlier values and
// `changed` marks. On an error it stops at once: flags set before that point stay set, and
// Parsed() is true all the same.
kube::Status FlagSet::Parse(const std::vector<std::string>& input) {
  parsed_ = true;
  args_.clear();
  args_len_at_dash_ = -1;
  std::vector<std::string> rest(input.begin(), input.end());
  std::reverse(rest.begin(), rest.end());  // pop from the back
  std::vector<std::string> pending;
  while (!rest.empty()) {
    // Moved out of `rest` because the parsers take a view of this text while removing further
    // arguments from that vector.
    std::string s = std::move(rest.back());
    rest.pop_back();
    // A lone "-" and an empty string are positional arguments, not flags.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      // With interspersing off, the first positional argument ends flag parsing. For "exec -i",
      // both words end up in args_, and a later "--" would be kept as an ordinary argument.
      if (!interspersed_) {
        while (!rest.empty()) {
          args_.push_back(std::move(rest.back()));
          rest.pop_back();
        }
        return {};
      }
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Recorded before the remainder is appended: "a b -- c" gives 2, with a, b and c in args_.
        // The "--" itself is not stored.
        args_len_at_dash_ = static_cast<int>(args_.size());
        while (!rest.empty()) {
          args_.push_back(std::move(rest.back()));
          rest.pop_back();
        }
        break;
      }
      KUBE_TRY_STATUS(ParseLong(s, rest));
    } else {
      KUBE_TRY_STATUS(ParseShort(s, rest));
    }
  }
  return {};
}

// `rest` holds the remaining arguments in reverse order (next one at the back).
kube::Status FlagSet::ParseLong(std::string_view s, std::vector<std::string>& rest) {
  std::string_view name = s.substr(2);
  // Rejects forms with no usable name, such as "---x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return kube::Fail(fmt::format("bad flag syntax: {}", s));
  // Splits at the first "=", so "--selector=app=web" yields the value "app=web". The presence of
  // "=" is tracked apart from the value, so "--name=" sets an empty string instead of consuming
  // the next argument.
  auto eq = name.find('=');
  bool has_value = eq != std::string_view::npos;
  std::string_view inline_value = has_value ? name.substr(eq + 1) : std::string_view{};
  if (has_value) name = name.substr(0, eq);
  Flag* flag = Lookup(name);
  if (flag == nullptr) {
    // Reached when no help flag is registered; a registered one is set like any other flag. Tested
    // before the ignore option, so help is still reported when unknown flags are skipped.
    if (name == "help") return kube::Fail(HelpSentinel());
    if (ignore_unknown_) {
      // With "=" the value was part of this argument and nothing more needs skipping. Otherwise
      // the reversed list is turned into reading order for the helper and back again.
      if (!has_value) {
        std::vector<std::string> fwd(rest.rbegin(), rest.rend());
        StripUnknownFlagValue(fwd);
        rest.assign(fwd.rbegin(), fwd.rend());
      }
      return {};
    }
    return kube::Fail(fmt::format("unknown flag: --{}", name));
  }
  std::string value;
  if (has_value) {
    value = std::string(inline_value);
  } else if (!flag->no_opt_def_val.empty()) {
    // Comes before the next-argument case, so a flag with such a default takes an explicit value
    // only through "=".
    value = flag->no_opt_def_val;
  } else if (!rest.empty()) {
    // Takes the next argument whatever it looks like: "--name --other" sets name to "--other".
    value = std::move(rest.back());
    rest.pop_back();
  } else {
    return kube::Fail(fmt::format("flag needs an argument: {}", s));
  }
  return SetFlag(*flag, value, name);
}

// Handles one dash followed by letters, working left to right until a letter takes the rest as its
// value. With v a bool and n an int, "-vn5" sets v to "true" and then n to "5"; "-n=5" and "-n 5"
// give n the same value.
kube::Status FlagSet::ParseShort(std::string_view s, std::vector<std::string>& rest) {
  std::string_view shorthands = s.substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    // Still includes the current letter, so index 1 is what follows it; error messages show this
    // tail too.
    std::string_view remaining = shorthands;
    shorthands.remove_prefix(1);
    Flag* flag = ShorthandLookup(std::string_view(&c, 1));
    if (flag == nullptr) {
      if (c == 'h') return kube::Fail(HelpSentinel());
      if (ignore_unknown_) {
        // The text after "=" belongs to the unknown letter, so the group ends here instead of
        // being read as more letters.
        if (remaining.size() > 2 && remaining[1] == '=') return {};
        std::vector<std::string> fwd(rest.rbegin(), rest.rend());
        StripUnknownFlagValue(fwd);
        rest.assign(fwd.rbegin(), fwd.rend());
        continue;
      }
      return kube::Fail(fmt::format("unknown shorthand flag: {} in -{}", QuoteRune(c), remaining));
    }
    std::string value;
    if (remaining.size() > 2 && remaining[1] == '=') {
      value = std::string(remaining.substr(2));
      // The tail has been used as the value; clearing it ends the loop so that its characters are
      // not read as flags.
      shorthands = {};
    } else if (!flag->no_opt_def_val.empty()) {
      // Leaves `shorthands` alone, which is what lets such flags be grouped, as in "-it".
      value = flag->no_opt_def_val;
    } else if (remaining.size() > 1) {
      value = std::string(remaining.substr(1));
      shorthands = {};
    } else if (!rest.empty()) {
      value = std::move(rest.back());
      rest.pop_back();
    } else {
      return kube::Fail(fmt::format("flag needs an argument: {} in -{}", QuoteRune(c), remaining));
    }
    if (!flag->shorthand_deprecated.empty()) {
      Output() << fmt::format("Flag shorthand -{} has been deprecated, {}\n", flag->shorthand,
                              flag->shorthand_deprecated);
    }
    // Applied before the next letter is read, so an error later in the group leaves the earlier
    // letters set.
    KUBE_TRY_STATUS(SetFlag(*flag, value, flag->name));
  }
  return {};
}

// Works in two passes, since the usage column can be placed only after the widest left-hand part
// is known: the first builds the texts and measures them, the second pads and wraps.
std::string FlagSet::FlagUsages(int cols) const {
  struct Line {
    std::string head;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t max_len = 0;
  for (Flag* f : All()) {
    if (f->hidden) continue;
    // Both prefixes are six characters wide up to the long name, so names line up with or without
    // a letter.
    std::string head = (!f->shorthand.empty() && f->shorthand_deprecated.empty())
                           ? fmt::format("  -{}, --{}", f->shorthand, f->name)
                           : fmt::format("      --{}", f->name);
    std::string type = f->value->Type();
    std::string varname = type == "bool" ? "" : type == "stringSlice" ? "strings" : type;
    // A back-quoted word in the usage names the value.
    std::string usage = f->usage;
    // "read from `FILE`" shows FILE after the flag name and "read from FILE" as the usage. A back
    // quote without a partner is left in the text.
    if (auto a = usage.find('`'); a != std::string::npos) {
      if (auto b = usage.find('`', a + 1); b != std::string::npos) {
        varname = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + varname + usage.substr(b + 1);
      }
    }
    if (!varname.empty()) head += " " + varname;
    // Shows what a bare flag means, for example [="auto"] for a string. A bool whose bare form is
    // "true" gets no suffix, as that is its normal meaning.
    if (!f->no_opt_def_val.empty()) {
      if (type == "string")
        head += fmt::format("[=\"{}\"]", f->no_opt_def_val);
      else if (type != "bool" || f->no_opt_def_val != "true")
        head += fmt::format("[={}]", f->no_opt_def_val);
    }
    // Defaults that render like a zero value are not printed. The test looks at the text alone, so
    // a string flag with default "0" shows none either.
    bool zero = f->def_value.empty() || f->def_value == "false" || f->def_value == "0" ||
                f->def_value == "[]" || f->def_value == "0s";
    if (!zero)
      usage += type == "string" ? fmt::format(" (default {})", kube::Quote(f->def_value))
                                : fmt::format(" (default {})", f->def_value);
    if (!f->deprecated.empty()) usage += fmt::format(" (DEPRECATED: {})", f->deprecated);
    max_len = std::max(max_len, head.size());
    lines.push_back({std::move(head), std::move(usage)});
  }
  std::string out;
  for (auto& l : lines) {
    out += l.head + std::string(max_len - l.head.size(), ' ') + "   ";
    // The usage starts at max_len + 3. With max_len 20 and cols 80, 57 characters remain for it.
    // With cols 40 the test 40 > 47 fails and the width is held at 24, so lines may exceed cols;
    // this also keeps the unsigned subtraction from wrapping around.
    if (cols > 0 && static_cast<int>(max_len + 3 + l.usage.size()) > cols) {
      // Continuation lines line up under the usage column.
      size_t width = cols > static_cast<int>(max_len) + 3 + 24 ? cols - max_len - 3 : 24;
      std::string line;
      bool first = true;
      size_t pos = 0;
      while (pos < l.usage.size()) {
        size_t sp = l.usage.find(' ', pos);
        std::string word =
            l.usage.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
        pos = sp == std::string::npos ? l.usage.size() : sp + 1;
        // Breaks between words only. A word longer than the width gets a line of its own, and the
        // check for an empty line avoids emitting a blank one before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
          out += (first ? "" : std::string(max_len + 3, ' ')) + line + "\n";
          first = false;
          line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
      }
      // Writes the words still held in `line`, which the loop emits only when another word
      // overflows it.
      out += (first ? "" : std::string(max_len + 3, ' ')) + line + "\n";
    } else {
      out += l.usage + "\n";
    }
  }
  return out;
}

}  // namespace cli
