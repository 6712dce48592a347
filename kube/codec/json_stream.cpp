#include "kube/codec/json_stream.h"

#include <cctype>
#include <optional>
#include <string>

#include "kube/codec/json.h"
#include "kube/codec/json_numbers.h"

namespace kube::codec {

using nlohmann::json;

namespace {

// Finds the end of the JSON value starting at `pos` (just past it), or npos when the text ends
// inside it or nests deeper than kMaxDepth (then `too_deep` is the offset of the bracket that
// went too far). Parsing proper is left to nlohmann-json.
size_t ScanJSONValue(std::string_view s, size_t pos, size_t& too_deep) {
  too_deep = std::string_view::npos;
  if (pos >= s.size()) return std::string_view::npos;
  char c = s[pos];
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_string = false;
    for (size_t i = pos; i < s.size(); ++i) {
      char ch = s[i];
      if (in_string) {
        if (ch == '\\')
          ++i;
        else if (ch == '"')
          in_string = false;
        continue;
      }
      if (ch == '"')
        in_string = true;
      else if (ch == '{' || ch == '[') {
        if (++depth > kMaxDepth) {
          too_deep = i;
          return std::string_view::npos;
        }
      } else if (ch == '}' || ch == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  if (c == '"') {
    for (size_t i = pos + 1; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        return i + 1;
    }
    return std::string_view::npos;
  }
  size_t i = pos;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '{' &&
         s[i] != '[' && s[i] != '"') {
    ++i;
  }
  return i;
}

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<bool> VisitJSONValues(std::string_view text, const std::function<Status(json)>& visit) {
  std::optional<json> held;
  int decoded = 0;
  size_t pos = 0;
  auto deliver = [&](json v) -> Status {
    if (v.is_null()) return {};
    return visit(std::move(v));
  };
  for (;;) {
    while (pos < text.size() && IsJSONSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t too_deep;
    size_t end = ScanJSONValue(text, pos, too_deep);
    std::string error;
    if (too_deep != std::string_view::npos) {
      // Final wherever it happens, as with kubectl: the stream is not read again as YAML, and
      // a value held back is visited first.
      if (held) KUBE_TRY_STATUS(deliver(std::move(*held)));
      return Fail(Error::Format("json: offset {}: invalid character '{}' exceeded max depth",
                                too_deep + 1, text[too_deep]));
    }
    if (end == std::string_view::npos) {
      error = "unexpected end of JSON input";
    } else {
      try {
        json v = json::parse(text.substr(pos, end - pos));
        KUBE_TRY_STATUS(NormalizeNumbers(v, false));
        ++decoded;
        pos = end;
        if (decoded == 1) {
          held = std::move(v);
        } else {
          if (held) {
            KUBE_TRY_STATUS(deliver(std::move(*held)));
            held.reset();
          }
          KUBE_TRY_STATUS(deliver(std::move(v)));
        }
        continue;
      } catch (const json::exception& e) {
        error = e.what();
      }
    }
    if (decoded <= 1) return false;
    return Fail(Error::Format("json: offset {}: {}", pos, error));
  }
  if (held) KUBE_TRY_STATUS(deliver(std::move(*held)));
  return true;
}

}  // namespace kube::codec
