/*
 * Edits and explains the environment variables of a container held as JSON. For edits, command
 * arguments are split into resources and variable specs, the specs are parsed into new entries and
 * names to remove, and these are checked against and merged into the existing list. For listing, a
 * valueFrom reference is either described in words or resolved to its value, with Secrets and
 * config maps fetched through a caching RefStore. The helpers read JSON leniently: a missing or
 * mistyped field counts as empty.
 */
#include "kube/set/env.h"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string_view>

#include "kube/describe/quantity.h"
#include "kube/util/base64.h"
#include "kube/util/quote.h"

namespace kube::set {
namespace {

using nlohmann::json;

// An absent key, a value that is not a string and a parent that is not an object all give "", so
// callers cannot tell them apart.
std::string StringAt(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// "K=V" for the argument splitter: an "=" after at least one character.
bool IsEnvironmentArgument(std::string_view s) { return s.find('=', 1) != std::string_view::npos; }

bool IsEnvNameChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || c == '-' || c == '.' || c == '_' || (!first && c >= '0' && c <= '9');
}

// The API server's checks of a variable name, as kubectl runs them before sending.
std::vector<std::string> EnvVarNameErrors(std::string_view name) {
  std::vector<std::string> errs;
  // An empty name is invalid from the start; otherwise the loop stops at the first character that
  // is not allowed.
  bool valid = !name.empty();
  for (size_t i = 0; valid && i < name.size(); ++i) valid = IsEnvNameChar(name[i], i == 0);
  if (!valid) {
    errs.push_back(
        "a valid environment variable name must consist of alphabetic characters, digits, '_', "
        "'-', or '.', and must not start with a digit (e.g. 'my.env-name',  or 'MY_ENV.NAME',  "
        "or 'MyEnvName1', regex used for validation is '[-._a-zA-Z][-._a-zA-Z0-9]*')");
  }
  // Dots pass the character check, so these reserved forms need a test of their own. At most one
  // of the three messages is added.
  if (name == ".") {
    errs.push_back("must not be '.'");
  } else if (name == "..") {
    errs.push_back("must not be '..'");
  } else if (name.starts_with("..")) {
    errs.push_back("must not start with '..'");
  }
  return errs;
}

// Reads KEY=VALUE lines until the stream ends. Lines without "=" are skipped, blanks are not
// trimmed, and names are not checked the way ParseEnv checks its arguments.
Result<std::vector<json>> ReadEnv(std::istream& in) {
  std::vector<json> env;
  std::string line;
  while (std::getline(in, line)) {
    // A "#" starts a comment anywhere in the line, even within a value: "A=b#c" gives A the value
    // "b".
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    // The split is at the first "=", so "A=b=c" gives A the value "b=c".
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    env.push_back(EnvVar(line.substr(0, eq), line.substr(eq + 1)));
  }
  return env;
}

// Returns the first entry with the name, or null. The pointer leads into `list` and must not
// outlive it or a change to it.
const json* FindEnv(const json& list, const std::string& name) {
  if (!list.is_array()) return nullptr;
  for (const auto& e : list) {
    if (StringAt(e, "name") == name) return &e;
  }
  return nullptr;
}

// Go's %q of each value, "key=value" lines in key order.
std::string FormatMap(const std::map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) out += k + "=" + Quote(v) + "\n";
  // Drops the last newline; the check keeps an empty map from calling pop_back on an empty string.
  if (!out.empty()) out.pop_back();
  return out;
}

// Resolves the metadata paths listed here from the object itself. Any other path, such as one into
// spec or status, is an error rather than an empty value.
Result<std::string> FieldPathValue(const api::Object& obj, const std::string& path) {
  // "metadata.labels['key']" picks one entry.
  if (path.ends_with("']")) {
    auto open = path.find("['");
    if (open != std::string::npos && open > 0) {
      const std::string base = path.substr(0, open);
      // The 4 takes off both the opening and closing marks. For "metadata.labels['app']", open is
      // 15 and the size is 22, so the key is 3 characters from position 17: "app".
      const std::string key = path.substr(open + 2, path.size() - open - 4);
      // A key the object lacks reads as an empty string and is not reported as an error.
      if (base == "metadata.annotations") return api::GetAnnotations(obj)[key];
      if (base == "metadata.labels") return api::GetLabels(obj)[key];
      return Fail(Error::Format("fieldPath {} does not support subscript", Quote(path)));
    }
  }
  if (path == "metadata.annotations") return FormatMap(api::GetAnnotations(obj));
  if (path == "metadata.labels") return FormatMap(api::GetLabels(obj));
  if (path == "metadata.name") return api::GetName(obj);
  if (path == "metadata.namespace") return api::GetNamespace(obj);
  if (path == "metadata.uid") return api::GetUID(obj);
  return Fail(Error::New("unsupported fieldPath: " + path));
}

// A missing list, a missing name, a value that is not a string and text that does not parse all
// give the same default Quantity.
describe::Quantity QuantityAt(const json& container, const char* list, const std::string& name) {
  const json* resources = api::NestedField(container, {"resources", list});
  if (resources == nullptr || !resources->is_object()) return {};
  auto it = resources->find(name);
  if (it == resources->end() || !it->is_string()) return {};
  return describe::Quantity::Parse(it->get<std::string>()).value_or(describe::Quantity{});
}

// The resource divided by the divisor, rounded up; CPU counts in thousandths.
Result<std::string> ResourceFieldValue(const json& ref, const json& container) {
  const std::string resource = StringAt(ref, "resource");
  // The divisor stays 1 when the reference has none that parses, or gives zero, which would
  // otherwise be divided by.
  describe::Quantity divisor = *describe::Quantity::Parse("1");
  if (auto d = describe::Quantity::Parse(StringAt(ref, "divisor")); d && !d->IsZero()) {
    divisor = *d;
  }
  auto ceil_div = [](double a, double b) {
    return fmt::format("{}", static_cast<int64_t>(std::ceil(a / b)));
  };
  // Splits at the first dot: "limits.memory" gives list "limits" and name "memory". Without a dot
  // both stay empty and the error at the end is returned.
  const auto dot = resource.find('.');
  const std::string list = dot == std::string::npos ? "" : resource.substr(0, dot);
  const std::string name = dot == std::string::npos ? "" : resource.substr(dot + 1);
  if (list == "limits" || list == "requests") {
    auto q = QuantityAt(container, list.c_str(), name);
    // CPU is compared in thousandths so that fractions count: 250m with divisor 1 is 250/1000,
    // rounded up to 1, and with divisor 1m it is 250.
    if (name == "cpu") {
      return ceil_div(static_cast<double>(q.MilliValue()),
                      static_cast<double>(divisor.MilliValue()));
    }
    if (name == "memory" || name == "ephemeral-storage" || name.starts_with("hugepages-")) {
      return ceil_div(static_cast<double>(q.Value()), static_cast<double>(divisor.Value()));
    }
  }
  return Fail(Error::New("Unsupported container resource : " + resource));
}

}  // namespace

// Resources must come before variable specs. {"deploy/web", "A=1", "B-"} splits into one resource
// and two specs, while {"A=1", "deploy/web"} gives nullopt because a resource follows a spec.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>
SplitEnvironmentFromResources(const std::vector<std::string>& args) {
  std::vector<std::string> resources, env;
  for (const auto& s : args) {
    // A lone "-", which asks for standard input, ends with "-" and so counts as a spec too.
    const bool is_env = IsEnvironmentArgument(s) || s.ends_with("-");
    if (is_env) {
      env.push_back(s);
    } else if (env.empty()) {
      resources.push_back(s);
    } else {
      return std::nullopt;
    }
  }
  return std::make_pair(std::move(resources), std::move(env));
}

// An empty value is left out of the entry altogether; StringAt reads both forms as "".
json EnvVar(const std::string& name, const std::string& value) {
  json e = {{"name", name}};
  if (!value.empty()) e["value"] = value;
  return e;
}

// Turns each spec into an entry to set or a name to remove, keeping the order given. The first bad
// spec ends the parse with an error.
Result<ParsedEnv> ParseEnv(const std::vector<std::string>& spec, std::istream* in) {
  ParsedEnv out;
  std::set<std::string> set_names;
  for (const auto& s : spec) {
    // Must be tested before the trailing "-" case, which would take a lone "-" as the removal of
    // an empty name.
    if (s == "-") {
      if (in == nullptr) return Fail(Error::New("when '-' is used, STDIN must be open"));
      auto read = KUBE_TRY(ReadEnv(*in));
      // Entries from the stream land where "-" stood among the specs, which matters because
      // UpdateEnv lets the first of two equal names win.
      out.env.insert(out.env.end(), read.begin(), read.end());
      // "=" is tested before the trailing "-", so "A=x-" sets A to "x-" and removes nothing.
      out.used_stdin = true;
    } else if (auto eq = s.find('='); eq != std::string::npos) {
      const std::string name = s.substr(0, eq);
      if (auto errs = EnvVarNameErrors(name); !errs.empty()) {
        return Fail(
            Error::Format("{} is not a valid key name: {}", Quote(name), fmt::join(errs, ";")));
      }
      // Only names given as arguments are recorded. Names read from the stream take no part in the
      // conflict check below; for those, a removal wins in UpdateEnv.
      set_names.insert(name);
      out.env.push_back(EnvVar(name, s.substr(eq + 1)));
    } else if (s.ends_with("-")) {
      out.remove.push_back(s.substr(0, s.size() - 1));
    } else {
      return Fail(Error::New("unknown environment variable: " + s));
    }
  }
  // Checked after all specs are read, so "A- A=1" is refused just like "A=1 A-".
  for (const auto& name : out.remove) {
    if (set_names.contains(name)) {
      return Fail(Error::New(
          "can not both modify and remove the same environment variable in the same command"));
    }
  }
  return out;
}

// Merges while keeping positions: a changed entry takes the place of the old one and new names go
// to the end. With A=1, B=2, A=3 existing, A=9 and C=4 to set and B to remove, the result is A=9,
// C=4.
json UpdateEnv(const json& existing, const std::vector<json>& env,
               const std::vector<std::string>& remove) {
  json out = json::array();
  // Holds the names already settled. Starting it with the removals makes both loops skip them.
  std::set<std::string> covered(remove.begin(), remove.end());
  json env_list(env);
  if (existing.is_array()) {
    for (const auto& e : existing) {
      const std::string name = StringAt(e, "name");
      if (covered.contains(name)) continue;
      if (const json* newer = FindEnv(env_list, name)) {
        covered.insert(name);
        // The whole entry is replaced, so an old valueFrom does not remain beside the new value.
        // Later duplicates of the name are then dropped as covered.
        out.push_back(*newer);
        continue;
      }
      // Untouched names are not marked as covered, so duplicates among them are kept as they were.
      out.push_back(e);
    }
  }
  for (const auto& e : env) {
    const std::string name = StringAt(e, "name");
    if (covered.contains(name)) continue;
    covered.insert(name);
    out.push_back(e);
  }
  return out;
}

// Meant to run on the existing list before it is merged. Setting a variable to the value it
// already has is allowed. An entry filled through valueFrom reads as empty here, so giving it a
// non-empty value counts as an overwrite.
Status ValidateNoOverwrites(const json& existing, const std::vector<json>& env) {
  for (const auto& e : env) {
    const json* current = FindEnv(existing, StringAt(e, "name"));
    if (current != nullptr && StringAt(*current, "value") != StringAt(e, "value")) {
      return Fail(Error::Format("'{}' already has a value ({}), and --overwrite is false",
                                StringAt(*current, "name"), StringAt(*current, "value")));
    }
  }
  return {};
}

// Makes a variable name from a data key: "tls.key" becomes "TLS_KEY". A leading digit is kept as
// it is.
std::string KeyToEnvName(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    // The cast to unsigned matters twice: bytes from 0x80 up compare correctly, and the character
    // functions need a non-negative argument.
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 0x80) {
      // One "_" per character, not per byte: skip the rest of a UTF-8 sequence.
      out += '_';
      while (i + 1 < key.size() && (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80) ++i;
      continue;
    }
    const bool keep = std::isalnum(c) != 0 || c == '_';
    out += keep ? static_cast<char>(std::toupper(c)) : '_';
  }
  return out;
}

// Describes a reference for display without fetching anything. An unknown form gives a fixed text
// here, where EnvVarRefValue fails.
std::string EnvVarRefString(const json& from) {
  if (const json* r = api::NestedField(from, {"configMapKeyRef"}); r && r->is_object()) {
    return fmt::format("configmap {}, key {}", StringAt(*r, "name"), StringAt(*r, "key"));
  }
  if (const json* r = api::NestedField(from, {"secretKeyRef"}); r && r->is_object()) {
    return fmt::format("secret {}, key {}", StringAt(*r, "name"), StringAt(*r, "key"));
  }
  if (const json* r = api::NestedField(from, {"fieldRef"}); r && r->is_object()) {
    return "field path " + StringAt(*r, "fieldPath");
  }
  if (const json* r = api::NestedField(from, {"resourceFieldRef"}); r && r->is_object()) {
    std::string container = StringAt(*r, "containerName");
    // The container prefix appears only when one is named: "web/limits.cpu" or just "limits.cpu".
    if (!container.empty()) container += "/";
    return "resource field " + container + StringAt(*r, "resource");
  }
  return "invalid valueFrom";
}

// Fetches each object once per resource and name. A failed fetch is not stored, so the next call
// tries again. The pointer leads into the cache and must not outlive the store.
Result<const api::Object*> RefStore::Get(const std::string& resource, const std::string& name) {
  auto key = std::make_pair(resource, name);
  if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
  auto obj = KUBE_TRY(get_(resource, name));
  return &cache_.emplace(key, std::move(obj)).first->second;
}

// Resolves a reference to the text the variable would hold. Secrets and config maps come from the
// store, field references from `obj`, and resource references from `container`.
Result<std::string> EnvVarRefValue(RefStore& store, const json& from, const api::Object& obj,
                                   const json& container) {
  if (const json* r = api::NestedField(from, {"secretKeyRef"}); r && r->is_object()) {
    const std::string name = StringAt(*r, "name"), key = StringAt(*r, "key");
    const api::Object* secret = KUBE_TRY(store.Get("secrets", name));
    const json* data = api::NestedField(*secret, {"data", key});
    if (data != nullptr && data->is_string()) {
      // Secret data is base64 and is decoded here. Data that does not decode falls through to the
      // same "not found" error as a missing key.
      if (auto decoded = DecodeBase64(data->get<std::string>())) return *decoded;
    }
    return Fail(Error::Format("key {} not found in secret {}", key, name));
  }
  if (const json* r = api::NestedField(from, {"configMapKeyRef"}); r && r->is_object()) {
    const std::string name = StringAt(*r, "name"), key = StringAt(*r, "key");
    const api::Object* cm = KUBE_TRY(store.Get("configmaps", name));
    const json* data = api::NestedField(*cm, {"data", key});
    // Config map data is plain text and is returned without decoding.
    if (data != nullptr && data->is_string()) return data->get<std::string>();
    return Fail(Error::Format("key {} not found in config map {}", key, name));
  }
  if (const json* r = api::NestedField(from, {"fieldRef"}); r && r->is_object()) {
    return FieldPathValue(obj, StringAt(*r, "fieldPath"));
  }
  if (const json* r = api::NestedField(from, {"resourceFieldRef"}); r && r->is_object()) {
    return ResourceFieldValue(*r, container);
  }
  return Fail(Error::New("invalid valueFrom"));
}

}  // namespace kube::set
