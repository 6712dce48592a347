/*
 * Finds where a JSON value ends by counting brackets and skipping strings; grammar is not checked,
 * so malformed text can still get an end.
 */
#include "kube/codec/json_stream.h"

#include <cctype>

#include "kube/codec/json.h"

namespace kube::codec {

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
        // Bracket kinds are not matched: `{]` ends just past the `]`. The first byte is a bracket,
        // so depth is at least 1 here.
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
  // A blank at `pos` returns `pos` itself, an empty value, so blanks must be skipped before the
  // call.
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '{' &&
         s[i] != '[' && s[i] != '"') {
    ++i;
  }
  return i;
}

}  // namespace kube::codec
