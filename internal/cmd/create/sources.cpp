/*
 * Splits config map sources into keys and values, checks names against the accepted patterns, and
 * encodes bytes as base64. The literal and file parsers split their argument and leave the key
 * unchecked, so a caller that needs a valid key has to pass it to ConfigMapKeyErrors. The env file
 * reader does check names, through EnvVarNameErrors, and hands the pairs to a callback in file
 * order. The parsers report failure through kube results, while the two name checks return joined
 * text that is empty for a valid name.
 */
#include "internal/cmd/create/sources.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "kube/util/quote.h"
#include "kube/util/utf8.h"

namespace tavor::cmd::create {
namespace {

// Gives at most one error, so the exact matches come before the prefix test: ".." would also
// satisfy the last one. "..data" is refused by the prefix test, while ".env" passes.
std::vector<std::string> chdirPrefixErrors(const std::string& value) {
  if (value == ".") return {"must not be '.'"};
  if (value == "..") return {"must not be '..'"};
  if (value.starts_with("..")) return {"must not start with '..'"};
  return {};
}

}  // namespace

kube::Result<std::pair<std::string, std::string>> ParseLiteralSource(const std::string& source) {
  auto eq = source.find('=');
  // Position 0 means an empty key, as in "=v". An empty value is accepted: "a=" gives "a" and "",
  // and "a=b=c" gives "a" and "b=c".
  if (eq == 0 || eq == std::string::npos) {
    return kube::Fail(kube::Error::Format("invalid literal source {}, expected key=value", source));
  }
  return std::pair{source.substr(0, eq), source.substr(eq + 1)};
}

kube::Result<std::pair<std::string, std::string>> ParseFileSource(const std::string& source) {
  auto separators = std::count(source.begin(), source.end(), '=');
  if (separators == 0) {
    // Go's path.Base: the last element, trailing slashes ignored.
    std::string trimmed = source;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "dir/app.conf//" is trimmed to "dir/app.conf" and yields the key "app.conf", while the
    // returned path keeps its slashes. "/" stays its own key, and an empty source gets the key
    // ".".
    auto slash = trimmed.rfind('/');
    std::string base =
        slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
    if (base.empty()) base = ".";
    return std::pair{base, source};
  }
  // One separator guarantees a non-empty string, so front() and back() are valid here. A lone "="
  // satisfies both this test and the next, and is reported as a missing key.
  if (separators == 1 && source.front() == '=') {
    return kube::Fail(kube::Error::Format("key name for file path {} missing", source.substr(1)));
  }
  if (separators == 1 && source.back() == '=') {
    return kube::Fail(kube::Error::Format("file path for key name {} missing",
                                          source.substr(0, source.size() - 1)));
  }
  if (separators > 1)
    return kube::Fail(kube::Error::New("key names or file paths cannot contain '='"));
  auto eq = source.find('=');
  return std::pair{source.substr(0, eq), source.substr(eq + 1)};
}

kube::Status AddFromEnvFile(const std::string& path,
                            const std::function<kube::Status(std::string, std::string)>& add) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kube::Fail(kube::Error::Format("open {}: no such file or directory", path));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // getline removes the "\n" alone, so a file with CRLF endings would otherwise leave "\r" at
    // the end of every value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ValidUTF8(line)) {
      // char may be signed, so a byte such as 0xFF can arrive as -1; the mask turns it back into
      // 255 before it is printed in decimal.
      std::vector<int> bytes(line.begin(), line.end());
      for (auto& b : bytes) b &= 0xFF;
      return kube::Fail(
          kube::Error::Format("env file {} contains invalid utf8 bytes at line {}: [{}]", path,
                              number + 1, fmt::join(bytes, " ")));
    }
    // A byte order mark left in place would become part of the first key and fail the name check.
    // It is looked for on the first line alone, which is why number is raised after this test and
    // the message above adds 1.
    if (number == 0 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    ++number;
    // Leading whitespace alone is dropped; trailing spaces stay in the value, so "A=b " gives "b
    // ".
    size_t start = line.find_first_not_of(" \t\n\v\f\r\x85");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line.front() == '#') continue;
    auto eq = line.find('=');
    // Without "=", eq is npos and substr takes the whole line as the key.
    std::string key = line.substr(0, eq);
    if (auto errs = EnvVarNameErrors(key, ";"); !errs.empty()) {
      return kube::Fail(
          kube::Error::Format("{} is not a valid key name: {}", kube::Quote(key), errs));
    }
    std::string value;
    // "A=" sets an empty value without consulting the environment. A bare "A" whose variable is
    // unset is still passed on, with an empty value.
    if (eq != std::string::npos) {
      value = line.substr(eq + 1);
    } else if (const char* env = std::getenv(key.c_str())) {
      value = env;
    }
    // A failing callback ends the reading; pairs added before it are not taken back.
    KUBE_TRY_STATUS(add(std::move(key), std::move(value)));
  }
  return {};
}

std::string ConfigMapKeyErrors(const std::string& key) {
  // RE2, not std::regex: the standard one recurses per character, and a key read from an env
  // file can be long enough to overflow the stack.
  static const re2::RE2 kKey("[-._a-zA-Z0-9]+");
  std::vector<std::string> errs;
  if (key.size() > 253) errs.push_back("must be no more than 253 characters");
  // The "+" in the pattern needs at least one character, so an empty key is refused here. Errors
  // accumulate, and a key can be reported for length and characters at once.
  if (!re2::RE2::FullMatch(key, kKey)) {
    errs.push_back(
        "a valid config key must consist of alphanumeric characters, '-', '_' or '.' (e.g. "
        "'key.name',  or 'KEY_NAME',  or 'key-name', regex used for validation is "
        "'[-._a-zA-Z0-9]+')");
  }
  for (auto& e : chdirPrefixErrors(key)) errs.push_back(e);
  return fmt::format("{}", fmt::join(errs, ","));
}

std::string EnvVarNameErrors(const std::string& name, const std::string& sep) {
  // The first character class has no digits: "A1" matches, "1A" and the empty name do not.
  static const re2::RE2 kName("[-._a-zA-Z][-._a-zA-Z0-9]*");
  std::vector<std::string> errs;
  if (!re2::RE2::FullMatch(name, kName)) {
    errs.push_back(
        "a valid environment variable name must consist of alphabetic characters, digits, '_', "
        "'-', or '.', and must not start with a digit (e.g. 'my.env-name',  or 'MY_ENV.NAME',  "
        "or 'MyEnvName1', regex used for validation is '[-._a-zA-Z][-._a-zA-Z0-9]*')");
  }
  for (auto& e : chdirPrefixErrors(name)) errs.push_back(e);
  return fmt::format("{}", fmt::join(errs, sep));
}

// Input counts as valid when sanitizing leaves it unchanged.
bool ValidUTF8(const std::string& bytes) { return kube::SanitizeUTF8(bytes) == bytes; }

std::string Base64(const std::string& bytes) {
  // Every started group of 3 bytes becomes 4 characters, and the extra byte holds the NUL that
  // EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9, cut to 8 by the resize below; empty
  // input needs 1 and ends at 0.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tavor::cmd::create
