/*
 * Turns the generator entries of a kustomization into ConfigMap and Secret objects, and computes
 * the hash used for name suffixes. Both generators take the same path: a skeleton with name,
 * namespace and behavior, then key/value pairs gathered from env files, literals and files, then
 * labels, annotations and the immutable flag. Errors travel back as Result values and end the work
 * at the first failure. Hashing is a separate step over a finished object; the generators only
 * record in needs_hash whether it is wanted.
 */
#include <fmt/format.h>
#include <openssl/evp.h>

#include <set>
#include <sstream>

#include "kube/codec/json.h"
#include "kube/kustomize/loader.h"
#include "kube/kustomize/resource.h"
#include "kube/util/content_hash.h"
#include "kube/util/utf8.h"

namespace kube::kustomize {
namespace {

using nlohmann::json;

struct Pair {
  std::string key, value;
};

// Go's utf8.ValidString: a byte that starts no valid sequence decodes as U+FFFD of width one.
bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    // A U+FFFD that is really written in the text takes three bytes, so testing the size as well
    // keeps such text valid.
    if (r.value == 0xFFFD && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

std::string Base64(std::string_view in) {
  // Four characters for each started group of three bytes: 4 bytes in give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// kustomize's encoding of generated values: base64 in lines of 70 characters, each ending in a
// line feed once there is more than one (so that the value prints as a literal block, and the
// API server, whose base64 reading skips line feeds, still reads it).
std::string WrappedBase64(std::string_view in) {
  constexpr size_t kLine = 70;
  std::string encoded = Base64(in);
  // 51 bytes encode to 68 characters and stay on one line without a line feed. 52 bytes encode to
  // 72, giving lines of 70 and 2 and a result of 74 with both line feeds. Encoded lengths are
  // multiples of four, so exactly 70 cannot occur.
  if (encoded.size() < kLine) return encoded;
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kLine + 1);
  for (size_t i = 0; i < encoded.size(); i += kLine) {
    out.append(encoded, i, kLine);
    out += '\n';
  }
  return out;
}

std::string RemoveQuotes(const std::string& s) {
  // The length test also covers a lone quote, for which size() - 2 below would wrap around.
  if (s.size() < 2 || s.front() != s.back()) return s;
  if (s.front() == '"' || s.front() == '\'') return s.substr(1, s.size() - 2);
  return s;
}

// Env files: KEY=VALUE lines; blank lines and lines starting with '#' are skipped, leading
// blanks dropped, the value kept verbatim (trailing blanks included).
Result<std::vector<Pair>> PairsFromEnvText(std::string_view text) {
  std::vector<Pair> out;
  std::istringstream in{std::string(text)};
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // Left in place, a byte order mark would become part of the first key.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    // getline splits at line feeds only, so CRLF files would otherwise carry a '\r' into their
    // values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t\v\f\r");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line[0] == '#') continue;
    auto eq = line.find('=');
    // Splits at the first '=': A=b=c gives key A and value b=c. A line without '=' is all key and
    // gets an empty value.
    Pair p{line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1)};
    if (p.key.find_first_of(" \t") != std::string::npos || p.key.empty()) {
      return Fail(
          fmt::format("\"{}\" is not a valid key name: a valid environment variable "
                      "name must consist of alphabetic characters, digits, '_', '-', or "
                      "'.', and must not start with a digit",
                      p.key));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Gives the form in which Go prints a string slice, such as [a b], for error texts. It has no
// failing path, so callers dereference the result unchecked.
Result<std::string> JoinedList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + items[i];
  return s + "]";
}

// Pairs keep the order envs, literals, files, and repeated keys are left in; DataMap is what
// refuses them.
Result<std::vector<Pair>> LoadPairs(const Loader& ldr, const GeneratorArgs& args) {
  std::vector<Pair> all;
  for (const auto& path : args.envs) {
    auto content = ldr.Load(path);
    if (!content) {
      return Fail(
          content.error().Wrap(fmt::format("env source files: {}", *JoinedList(args.envs))));
    }
    auto pairs = KUBE_TRY(PairsFromEnvText(*content));
    all.insert(all.end(), pairs.begin(), pairs.end());
  }
  for (const auto& lit : args.literals) {
    auto eq = lit.find('=');
    // The key may not be empty but the value may: k= passes with an empty value, while =v and a
    // bare k fail.
    if (eq == 0 || eq == std::string::npos) {
      return Fail(fmt::format("literal sources {}: invalid literal source {}, expected key=value",
                              *JoinedList(args.literals), lit));
    }
    all.push_back({lit.substr(0, eq), RemoveQuotes(lit.substr(eq + 1))});
  }
  for (const auto& src : args.files) {
    auto wrap = [&](std::string msg) {
      return fmt::format("file sources: {}: {}", *JoinedList(args.files), msg);
    };
    std::string key, path;
    // The number of '=' decides the form: conf/app.ini is stored under its last path element,
    // app.ini, and cfg=conf/app.ini under cfg. A source with a second '=' is refused rather than
    // split at a guess.
    auto count = std::count(src.begin(), src.end(), '=');
    if (count == 0) {
      path = src;
      auto slash = src.find_last_of('/');
      key = slash == std::string::npos ? src : src.substr(slash + 1);
    } else if (count == 1 && src.front() == '=') {
      return Fail(wrap(fmt::format("missing key name for file path \"{}\" in source \"{}\"",
                                   src.substr(1), src)));
    } else if (count == 1 && src.back() == '=') {
      return Fail(wrap(fmt::format("missing file path for key name \"{}\" in source \"{}\"",
                                   src.substr(0, src.size() - 1), src)));
    } else if (count > 1) {
      return Fail(wrap(fmt::format("source \"{}\" key name or file path contains '='", src)));
    } else {
      auto eq = src.find('=');
      key = src.substr(0, eq);
      path = src.substr(eq + 1);
    }
    auto content = ldr.Load(path);
    if (!content)
      return Fail(content.error().Wrap(fmt::format("file sources: {}", *JoinedList(args.files))));
    all.push_back({key, std::move(*content)});
  }
  return all;
}

Result<std::map<std::string, std::string>> DataMap(const Loader& ldr, const GeneratorArgs& args) {
  auto pairs = LoadPairs(ldr, args);
  if (!pairs) return Fail(pairs.error().Wrap("loading KV pairs"));
  std::map<std::string, std::string> out;
  for (auto& p : *pairs) {
    // Catches a key repeated within one source or across sources, so no value silently replaces
    // another.
    if (out.contains(p.key)) {
      return Fail(fmt::format("configmap {} illegally repeats the key `{}`", args.name, p.key));
    }
    out[p.key] = std::move(p.value);
  }
  return out;
}

Result<Resource> Base(const char* kind, const GeneratorArgs& args) {
  if (args.name.empty()) return Fail("a configmap must have a name");
  Resource r;
  r.obj = {{"apiVersion", "v1"}, {"kind", kind}, {"metadata", {{"name", args.name}}}};
  if (!args.namespace_.empty()) r.obj["metadata"]["namespace"] = args.namespace_;
  r.behavior = args.behavior.empty() ? "create" : args.behavior;
  r.needs_hash = !(args.options && args.options->disable_name_suffix_hash);
  return r;
}

void ApplyOptions(Resource& r, const GeneratorArgs& args) {
  if (!args.options) return;
  // Indexing a missing member creates it, so labels and annotations appear in metadata only when
  // there is at least one pair.
  for (const auto& [k, v] : args.options->labels) r.obj["metadata"]["labels"][k] = v;
  for (const auto& [k, v] : args.options->annotations) r.obj["metadata"]["annotations"][k] = v;
  if (args.options->immutable) r.obj["immutable"] = true;
}

}  // namespace

Result<Resource> GenerateConfigMap(const Loader& ldr, const GeneratorArgs& args) {
  // Base comes first, so a missing name is reported before any source is loaded.
  auto r = KUBE_TRY(Base("ConfigMap", args));
  auto data = KUBE_TRY(DataMap(ldr, args));
  // An empty value counts as text and goes to data. Each of the two maps exists only once a value
  // lands in it.
  for (auto& [k, v] : data) {
    // Values that are not text travel base64-encoded in binaryData, as a ConfigMap requires.
    if (ValidUTF8(v)) {
      r.obj["data"][k] = v;
    } else {
      r.obj["binaryData"][k] = WrappedBase64(v);
    }
  }
  ApplyOptions(r, args);
  return r;
}

Result<Resource> GenerateSecret(const Loader& ldr, const GeneratorArgs& args) {
  auto r = KUBE_TRY(Base("Secret", args));
  r.obj["type"] = args.type.empty() ? "Opaque" : args.type;
  auto data = KUBE_TRY(DataMap(ldr, args));
  // Set even without pairs, unlike in GenerateConfigMap. ContentHash tells the two apart: a
  // missing data field is hashed as an empty string, an empty one as {}.
  r.obj["data"] = json::object();
  for (auto& [k, v] : data) r.obj["data"][k] = WrappedBase64(v);
  ApplyOptions(r, args);
  return r;
}

// For a ConfigMap or Secret, labels, annotations and immutable stay out of the hash, so changing
// them keeps the suffix. An object of another kind is hashed whole.
std::string ContentHash(const json& obj) {
  // kustomize hashes the kind, the data maps and (for secrets) the type, plus a name that its
  // field lookup never finds and so is always empty: kubectl's suffixes depend on that.
  auto field = [&](const char* key) -> json {
    auto it = obj.find(key);
    // Missing and null fields stay in the hashed text as "", and a value such as 5 becomes the
    // string "5".
    if (it == obj.end() || it->is_null()) return "";
    if (it->is_object()) return *it;
    return it->is_string() ? *it : json(it->dump());
  };
  const std::string kind = StringField(obj, "kind");
  json m = {{"kind", kind}, {"name", ""}, {"data", field("data")}};
  if (kind == "ConfigMap") {
    // obj is const, and indexing a const json by a missing key is undefined, so contains must come
    // first.
    if (obj.contains("binaryData") && obj["binaryData"].is_object())
      m["binaryData"] = obj["binaryData"];
  } else if (kind == "Secret") {
    m["type"] = field("type");
    if (obj.contains("stringData") && obj["stringData"].is_object())
      m["stringData"] = obj["stringData"];
  } else {
    m = obj;
  }
  return ContentHashSuffix(codec::MarshalJSON(m));
}

}  // namespace kube::kustomize
