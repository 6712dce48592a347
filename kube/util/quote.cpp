#include "kube/util/quote.h"

#include <fmt/format.h>

#include "kube/util/utf8.h"

namespace kube {
namespace {

// Go's utf8.DecodeRuneInString: the code point at the front of `s` and its length in bytes;
// U+FFFD and length 1 for a byte that does not start a valid sequence.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {c, 1};
  size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || len > s.size()) return {0xFFFD, 1};
  uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[k]);
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Invalid UTF-8 is escaped byte by byte; the C1 controls are not printable.
    auto [cp, len] = DecodeRune(text.substr(i));
    if (cp == 0xFFFD && len == 1) {
      out += fmt::format("\\x{:02x}", c);
    } else if (cp < 0xA0) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::optional<UnquotedChar> UnquoteChar(std::string_view& s, char quote) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"'))
    return std::nullopt;
  if (c >= 0x80) {
    auto [cp, len] = DecodeRune(s);
    s.remove_prefix(len);
    return UnquotedChar{cp, true};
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
    if (chars != 1) return std::nullopt;
    if (rune_value) *rune_value = last;
  }
  return out;
}

}  // namespace kube
