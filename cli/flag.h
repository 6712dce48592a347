#pragma once
// Flag sets with the semantics of Go's pflag: long and short names, values bound to caller
// variables, "NoOptDefVal" for flags given without a value, deprecation and hiding, name
// normalisation, and a parser that allows flags and arguments in any order and stops at "--".
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/value.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"

namespace cli {

struct Flag {
  std::string name;       // long name, normalised
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::unique_ptr<Value> value;
  std::string def_value;       // the default as printed in help
  std::string no_opt_def_val;  // taken when the flag is given without a value
  std::string deprecated;      // non-empty: hidden from help, a notice when used
  std::string shorthand_deprecated;
  bool hidden = false;
  bool changed = false;
  std::map<std::string, std::vector<std::string>> annotations;

  // Fluent settings for the registration site: flags.StringVar(...).NoOptDefVal("x").
  Flag& NoOptDefVal(std::string v) {
    no_opt_def_val = std::move(v);
    return *this;
  }
  Flag& Hidden() {
    hidden = true;
    return *this;
  }
  Flag& Deprecated(std::string message) {
    deprecated = std::move(message);
    hidden = true;
    return *this;
  }
};

class FlagSet;
// Maps a flag name as written to the name it is registered under.
using NormalizeFunc = std::function<std::string(const FlagSet&, std::string_view)>;

// Annotation that marks a flag required.
inline constexpr const char* kRequiredAnnotation =
    "cobra_annotation_bash_completion_one_required_flag";
// Annotations that tell shell completion what a flag's value names, for flags without a
// completion function: a file with one of the listed extensions ("json", "yaml"), or a folder
// (under the one listed folder, if any).
inline constexpr const char* kFilenameExtAnnotation =
    "cobra_annotation_bash_completion_filename_extensions";
inline constexpr const char* kSubdirsInDirAnnotation =
    "cobra_annotation_bash_completion_subdirs_in_dir";

class FlagSet {
 public:
  explicit FlagSet(std::string name = "") : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration. The variable must outlive the flag set; it is set to `def` now.
  Flag& BoolVar(bool* p, std::string_view name, bool def, std::string_view usage) {
    return BoolVarP(p, name, "", def, usage);
  }
  Flag& BoolVarP(bool* p, std::string_view name, std::string_view shorthand, bool def,
                 std::string_view usage);
  Flag& StringVar(std::string* p, std::string_view name, std::string def, std::string_view usage) {
    return StringVarP(p, name, "", std::move(def), usage);
  }
  Flag& StringVarP(std::string* p, std::string_view name, std::string_view shorthand,
                   std::string def, std::string_view usage);
  Flag& IntVar(int* p, std::string_view name, int def, std::string_view usage) {
    return IntVarP(p, name, "", def, usage);
  }
  Flag& IntVarP(int* p, std::string_view name, std::string_view shorthand, int def,
                std::string_view usage);
  Flag& Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
    return Int64VarP(p, name, "", def, usage);
  }
  Flag& Int64VarP(int64_t* p, std::string_view name, std::string_view shorthand, int64_t def,
                  std::string_view usage);
  Flag& Float32Var(float* p, std::string_view name, float def, std::string_view usage) {
    return Float32VarP(p, name, "", def, usage);
  }
  Flag& Float32VarP(float* p, std::string_view name, std::string_view shorthand, float def,
                    std::string_view usage);
  Flag& DurationVar(kube::Duration* p, std::string_view name, kube::Duration def,
                    std::string_view usage) {
    return DurationVarP(p, name, "", def, usage);
  }
  Flag& DurationVarP(kube::Duration* p, std::string_view name, std::string_view shorthand,
                     kube::Duration def, std::string_view usage);
  Flag& StringSliceVar(std::vector<std::string>* p, std::string_view name,
                       std::vector<std::string> def, std::string_view usage) {
    return StringSliceVarP(p, name, "", std::move(def), usage);
  }
  Flag& StringSliceVarP(std::vector<std::string>* p, std::string_view name,
                        std::string_view shorthand, std::vector<std::string> def,
                        std::string_view usage);
  Flag& StringArrayVar(std::vector<std::string>* p, std::string_view name,
                       std::vector<std::string> def, std::string_view usage) {
    return StringArrayVarP(p, name, "", std::move(def), usage);
  }
  Flag& StringArrayVarP(std::vector<std::string>* p, std::string_view name,
                        std::string_view shorthand, std::vector<std::string> def,
                        std::string_view usage);
  Flag& StringToStringVar(std::map<std::string, std::string>* p, std::string_view name,
                          std::map<std::string, std::string> def, std::string_view usage) {
    return StringToStringVarP(p, name, "", std::move(def), usage);
  }
  Flag& StringToStringVarP(std::map<std::string, std::string>* p, std::string_view name,
                           std::string_view shorthand, std::map<std::string, std::string> def,
                           std::string_view usage);
  // A flag of any value kind; the current value becomes the printed default.
  Flag& Var(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
            std::string_view usage);
  // Flags whose storage the set owns (for flags nobody binds, such as "help").
  bool* Bool(std::string_view name, std::string_view shorthand, bool def, std::string_view usage);

  // Adds an existing flag (shared with another set: persistent flags are the same object in
  // the parent's and the child's set). Fails when the name is taken.
  kube::Status AddFlag(std::shared_ptr<Flag> flag);
  // Adds every flag of `other` that this set does not have yet.
  void AddFlagSet(const FlagSet& other);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view letter) const;
  bool Changed(std::string_view name) const;
  // Sets a flag as the parser would (marks it changed).
  kube::Status Set(std::string_view name, std::string_view value);
  kube::Status MarkHidden(std::string_view name);
  kube::Status MarkDeprecated(std::string_view name, std::string message);
  kube::Status MarkShorthandDeprecated(std::string_view name, std::string message);
  kube::Status SetAnnotation(std::string_view name, std::string key,
                             std::vector<std::string> values);

  // Typed reads by name (errors when the flag is missing or of another type).
  kube::Result<bool> GetBool(std::string_view name) const;
  kube::Result<std::string> GetString(std::string_view name) const;
  kube::Result<int> GetInt(std::string_view name) const;
  kube::Result<int64_t> GetInt64(std::string_view name) const;
  kube::Result<float> GetFloat32(std::string_view name) const;
  kube::Result<kube::Duration> GetDuration(std::string_view name) const;
  kube::Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;
  kube::Result<std::vector<std::string>> GetStringArray(std::string_view name) const;

  // All flags, sorted by name unless SetSortFlags(false) keeps registration order.
  std::vector<Flag*> All() const;
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  bool HasFlags() const { return !order_.empty(); }
  bool HasAvailableFlags() const;

  // Parses the arguments, setting flags and collecting positional arguments.
  kube::Status Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }
  const std::vector<std::string>& Args() const { return args_; }
  // How many positional arguments came before "--"; -1 when there was no "--".
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  void SetNormalizeFunc(NormalizeFunc fn);
  const NormalizeFunc& GetNormalizeFunc() const { return normalize_; }
  std::string NormalizeName(std::string_view name) const;
  void SetInterspersed(bool interspersed) { interspersed_ = interspersed; }
  void SetSortFlags(bool sort) { sort_flags_ = sort; }
  // Unknown flags are skipped instead of failing (completion parses partial command lines).
  void SetIgnoreUnknownFlags(bool ignore) { ignore_unknown_ = ignore; }
  // Where deprecation notices go (standard error when unset).
  void SetOutput(std::ostream* out) { output_ = out; }
  const std::string& Name() const { return name_; }

  // pflag's default listing: "  -n, --namespace string   usage (default ...)", column aligned,
  // usage wrapped to `cols` (0: no wrapping).
  std::string FlagUsages(int cols = 0) const;

 private:
  Flag& Register(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
                 std::string_view usage);
  kube::Status SetFlag(Flag& flag, std::string_view value, std::string_view as_written);
  kube::Status ParseLong(std::string_view s, std::vector<std::string>& rest);
  kube::Status ParseShort(std::string_view s, std::vector<std::string>& rest);
  std::ostream& Output() const;

  std::string name_;
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> formal_;
  std::vector<std::shared_ptr<Flag>> order_;
  std::map<std::string, Flag*, std::less<>> shorthands_;
  std::vector<std::unique_ptr<bool>> owned_bools_;
  NormalizeFunc normalize_;
  std::vector<std::string> args_;
  int args_len_at_dash_ = -1;
  bool parsed_ = false;
  bool interspersed_ = true;
  bool sort_flags_ = true;
  bool ignore_unknown_ = false;
  std::ostream* output_ = nullptr;
};

// The error every invocation of "-h"/"--help" without a registered help flag produces.
bool IsHelpRequested(const kube::Error& e);
// The error that asks the command runner to print help instead of failing.
kube::Error HelpRequestedError();

// Name normalisation that reads "_" as "-", silently.
std::string WordSepNormalize(const FlagSet&, std::string_view name);
// The same, reporting each converted name through `warn` first.
NormalizeFunc WarnWordSepNormalize(
    std::function<void(std::string_view original, std::string_view converted)> warn);

}  // namespace cli
