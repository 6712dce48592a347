/*
 * Parses field selectors, prints them and matches them against a flat field map. The text is split
 * into terms while escapes are still in place, then each term is cut at its first operator and its
 * value unescaped. Terms hold plain values, and printing escapes them again.
 */
#include "kube/api/fields.h"

#include <fmt/format.h>

namespace kube::api {
namespace {

// Splits on unescaped commas, keeping escapes in place for the value decoder.
std::vector<std::string> SplitTerms(std::string_view text) {
  std::vector<std::string> terms;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Copying the pair together keeps an escaped comma from ending the term. A lone backslash at
    // the end is copied as it is and rejected later by UnescapeValue.
    if (c == '\\' && i + 1 < text.size()) {
      cur += c;
      cur += text[++i];
    } else if (c == ',') {
      terms.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next term.
      cur.clear();
    } else {
      cur += c;
    }
  }
  terms.push_back(std::move(cur));
  return terms;
}

Result<std::string> UnescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 >= v.size()) return Fail(fmt::format("invalid field selector value: {}", v));
      char n = v[++i];
      if (n != '\\' && n != ',' && n != '=') {
        return Fail(fmt::format("invalid escape sequence: \\{}", n));
      }
      out += n;
    } else if (c == ',' || c == '=') {
      return Fail(fmt::format("invalid field selector value: unescaped '{}' in {}", c, v));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeFieldValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
  return out;
}

bool FieldSelector::Matches(const std::map<std::string, std::string>& fields) const {
  for (const auto& t : terms_) {
    auto it = fields.find(t.field);
    // A missing field compares as the empty string, so "x!=a" holds without x.
    std::string have = it == fields.end() ? "" : it->second;
    // A term fails when equality and negation agree: equal under "!=", or different under "=".
    if ((have == t.value) == t.not_equals) return false;
  }
  return true;
}

std::string FieldSelector::String() const {
  std::string out;
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i) out += ",";
    out +=
        terms_[i].field + (terms_[i].not_equals ? "!=" : "=") + EscapeFieldValue(terms_[i].value);
  }
  return out;
}

Result<FieldSelector> ParseFieldSelector(std::string_view text) {
  std::vector<FieldTerm> terms;
  if (text.empty()) return FieldSelector{};
  for (const auto& part : SplitTerms(text)) {
    // Skips the empty parts left by doubled or trailing commas.
    if (part.empty()) continue;
    bool found = false;
    for (size_t i = 0; i < part.size() && !found; ++i) {
      // "==" must be tried before "=". Otherwise "a==b" would leave the value "=b", which fails on
      // its unescaped "=".
      for (std::string_view op : {"!=", "==", "="}) {
        if (part.compare(i, op.size(), op) != 0) continue;
        auto value = UnescapeValue(std::string_view(part).substr(i + op.size()));
        if (!value) return std::unexpected(value.error());
        terms.push_back({part.substr(0, i), op == "!=", std::move(*value)});
        found = true;
        break;
      }
    }
    if (!found) {
      return Fail(fmt::format("invalid selector: '{}'; can't understand '{}'", text, part));
    }
  }
  return FieldSelector(std::move(terms));
}

}  // namespace kube::api
