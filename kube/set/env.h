#pragma once
// Environment variables as `set env` reads and writes them: the command line's "KEY=VAL",
// "KEY-" and "-" (read "KEY=VAL" lines from standard input), the merge into a container's
// list, and the descriptions and values of variables taken from other objects.
#include <functional>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kube/api/object.h"
#include "kube/util/error.h"

namespace kube::set {

// Splits arguments into resources and environment changes ("K=V" or "K-"); every resource
// must come first. Empty when one comes after a change.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>
SplitEnvironmentFromResources(const std::vector<std::string>& args);

struct ParsedEnv {
  std::vector<nlohmann::json> env;  // EnvVar objects: {"name": ..., "value": ...}
  std::vector<std::string> remove;  // names, in command-line order
  bool used_stdin = false;
};

// Parses the changes; "-" reads variables from `in` (lines "K=V", "#" starts a comment; null
// `in` is an error). Names given on the command line must be valid variable names, and no
// name may be both set and removed.
Result<ParsedEnv> ParseEnv(const std::vector<std::string>& spec, std::istream* in);

// An EnvVar object as the typed objects write it: no "value" member for an empty value.
nlohmann::json EnvVar(const std::string& name, const std::string& value);

// The merged list: a set variable replaces every variable of its name in place (the first
// keeps the position, later ones go), new ones are appended, removed ones go; duplicates of
// other names are left alone. A name both set and removed is removed.
nlohmann::json UpdateEnv(const nlohmann::json& existing, const std::vector<nlohmann::json>& env,
                         const std::vector<std::string>& remove);

// Without --overwrite: fails when a variable already has a different value.
Status ValidateNoOverwrites(const nlohmann::json& existing, const std::vector<nlohmann::json>& env);

// A config map or secret key as a variable name: characters other than letters, digits and "_"
// become "_", then upper case.
std::string KeyToEnvName(const std::string& key);

// "configmap NAME, key KEY", "secret NAME, key KEY", "field path PATH",
// "resource field [CONTAINER/]RESOURCE" or "invalid valueFrom".
std::string EnvVarRefString(const nlohmann::json& value_from);

// Reads config maps and secrets ("configmaps" / "secrets", name) once each for EnvVarRefValue.
class RefStore {
 public:
  using Getter =
      std::function<Result<api::Object>(const std::string& resource, const std::string& name)>;
  explicit RefStore(Getter get) : get_(std::move(get)) {}
  Result<const api::Object*> Get(const std::string& resource, const std::string& name);

 private:
  Getter get_;
  std::map<std::pair<std::string, std::string>, api::Object> cache_;
};

// The value a variable taken from elsewhere would have in `container` of `obj`.
Result<std::string> EnvVarRefValue(RefStore& store, const nlohmann::json& value_from,
                                   const api::Object& obj, const nlohmann::json& container);

}  // namespace kube::set
