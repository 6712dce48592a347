/*
 * Decodes, counts, encodes and repairs UTF-8 text. DecodeRune does the checking; RuneCount and
 * SanitizeUTF8 step by the size it returns, which is at least 1 for non-empty text, so their loops
 * end. AppendUTF8 goes the other way, from code point to bytes.
 */
#include "kube/util/utf8.h"

namespace kube {

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {0xFFFD, 0};
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {c, 1};
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > s.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[k]);
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 AF decodes to 0x2F, below the 0x80 that a two-byte form must reach, so it is refused as
  // overlong.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

void AppendUTF8(std::string& out, uint32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

std::string SanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // Size 1 marks an invalid byte; a real U+FFFD has size 3 and is copied.
    if (r.value == 0xFFFD && r.size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

}  // namespace kube
