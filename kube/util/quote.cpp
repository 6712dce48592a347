/*
 * Writes text in Go's quoted form and reads Go string literals back. Both directions go one
 * character at a time: Quote and EscapeControls decode with DecodeRune and share AppendEscape,
 * which either writes an escape or leaves the caller to copy the bytes. Unquote strips the outer
 * quotes and calls UnquoteChar until nothing is left, handing each result to AppendUnquoted.
 * UnquoteChar shortens the caller's view on every success, which is what moves that loop forward.
 */
#include "kube/util/quote.h"

#include <fmt/format.h>

#include "kube/util/utf8.h"

namespace kube {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape of one character of a quoted text, appended to `out`; false when it stands as it
// is. `first` is the character's first byte, for invalid UTF-8.
// REMOVE of one character of a quoted text, or nothing when it stands as it is.
bool AppendEscape(std::string& out, Rune r, unsigned char first, char quote) {
  // DecodeRune pairs U+FFFD with size 1 only for an invalid byte, so 0xff becomes \xff; a real
  // U+FFFD takes three bytes and stands as it is.
  if (r.value == 0xFFFD && r.size == 1) {
    out += fmt::format("\\x{:02x}", first);
    return true;
  }
  if (r.value >= 0x80) {
    // The C1 controls are not printable.
    if (r.value >= 0xA0) return false;
    out += fmt::format("\\u{:04x}", r.value);
    return true;
  }
  char c = static_cast<char>(r.value);
  // EscapeControls passes '\0' for "no quote"; without that test a NUL byte would match and come
  // out as a backslash and a raw NUL instead of \x00.
  if ((quote != '\0' && c == quote) || c == '\\') {
    out += '\\';
    out += c;
    return true;
  }
  switch (c) {
    case '\a':
      out += "\\a";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\v':
      out += "\\v";
      return true;
    default:
      break;
  }
  if (r.value < 0x20 || r.value == 0x7f) {
    out += fmt::format("\\x{:02x}", r.value);
    return true;
  }
  return false;
}

}  // namespace

std::string Quote(std::string_view text, char quote) {
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    if (!AppendEscape(out, r, static_cast<unsigned char>(text[0]), quote))
      out.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
  }
  out += quote;
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // Tab is left alone, and a backslash is no control, so it is copied and not doubled as Quote
    // would do.
    bool control =
        r.value < 0x20 ? r.value != '\t' : r.value == 0x7f || (r.value >= 0x80 && r.value < 0xA0);
    if (!control || !AppendEscape(out, r, static_cast<unsigned char>(text[0]), '\0'))
      out.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
  }
  return out;
}

// On failure `s` may already have lost the backslash and the character after it, so a caller that
// gets nullopt cannot go on from `s`.
std::optional<UnquotedChar> UnquoteChar(std::string_view& s, char quote) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"'))
    return std::nullopt;
  if (c >= 0x80) {
    // An invalid byte yields U+FFFD with multibyte set, so AppendUnquoted writes the three bytes
    // of U+FFFD and not the byte itself.
    Rune r = DecodeRune(s);
    s.remove_prefix(r.size);
    return UnquotedChar{r.value, true};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return UnquotedChar{c, false};
  }
  if (s.size() < 2) return std::nullopt;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a':
      return UnquotedChar{'\a', false};
    case 'b':
      return UnquotedChar{'\b', false};
    case 'f':
      return UnquotedChar{'\f', false};
    case 'n':
      return UnquotedChar{'\n', false};
    case 'r':
      return UnquotedChar{'\r', false};
    case 't':
      return UnquotedChar{'\t', false};
    case 'v':
      return UnquotedChar{'\v', false};
    case '\\':
      return UnquotedChar{'\\', false};
    case '\'':
    case '"':
      if (e != quote) return std::nullopt;
      return UnquotedChar{static_cast<uint32_t>(e), false};
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = HexDigit(s[k]);
        if (h < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(h);
      }
      s.remove_prefix(n);
      // \x is one byte, which need not be UTF-8; \u and \U name a code point.
      if (e == 'x') return UnquotedChar{v, false};
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      return UnquotedChar{v, true};
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() < 2) return std::nullopt;
      for (int k = 0; k < 2; ++k) {
        int d = s[k] - '0';
        if (d < 0 || d > 7) return std::nullopt;
        v = (v << 3) | static_cast<uint32_t>(d);
      }
      s.remove_prefix(2);
      // Three octal digits can reach 511, more than a byte holds: \101 is 65 and accepted, \400 is
      // 256 and refused.
      if (v > 255) return std::nullopt;
      return UnquotedChar{v, false};
    }
    default:
      return std::nullopt;
  }
}

void AppendUnquoted(std::string& out, const UnquotedChar& c) {
  if (c.multibyte) {
    AppendUTF8(out, c.value);
  } else {
    out += static_cast<char>(c.value);
  }
}

std::optional<std::string> Unquote(std::string_view s, uint32_t* rune_value) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // quote.
  if (s.size() < 2 || s.front() != s.back()) return std::nullopt;
  char quote = s.front();
  s = s.substr(1, s.size() - 2);
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return std::nullopt;
    // Raw strings drop carriage returns, as the Go compiler does.
    std::string out;
    for (char c : s) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string out;
  int chars = 0;
  uint32_t last = 0;
  while (!s.empty()) {
    if (s.front() == '\n') return std::nullopt;
    auto c = UnquoteChar(s, quote);
    if (!c) return std::nullopt;
    AppendUnquoted(out, *c);
    last = c->value;
    ++chars;
  }
  if (quote == '\'') {
    // '' leaves chars at 0 and 'ab' brings it to 2; both are refused, and rune_value is written
    // only on success.
    if (chars != 1) return std::nullopt;
    if (rune_value) *rune_value = last;
  }
  return out;
}

}  // namespace kube
