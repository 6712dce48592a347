#pragma once
// UTF-8 encoding of one code point, as Go's utf8.AppendRune does it: a value that is not a Unicode
// scalar (a surrogate, or past U+10FFFF) is written as U+FFFD, so the output is always valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace kube {

inline void AppendUTF8(std::string& out, uint32_t rune) {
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

// Replaces invalid UTF-8 with U+FFFD byte by byte, as Go's JSON encoder does: text that passed
// through a Go program's JSON output is always valid UTF-8.
std::string SanitizeUTF8(std::string_view s);

}  // namespace kube
