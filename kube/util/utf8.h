#pragma once
// UTF-8 as Go reads and writes it. Go programs decode text byte by byte: a byte that starts no
// valid sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate) is
// one U+FFFD of width one. Whatever imitates a Go program's output (quoting, JSON, YAML key
// order, template widths) decodes with these so that broken text is counted and escaped alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kube {

// One decoded character: its code point and how many bytes it took.
struct Rune {
  uint32_t value = 0;
  size_t size = 0;
};

// Go's utf8.DecodeRuneInString: the character at the front of `s`; (U+FFFD, 1) for an invalid
// byte, (U+FFFD, 0) for empty text.
Rune DecodeRune(std::string_view s);

// Go's utf8.RuneCountInString: characters in `s`, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

// Go's utf8.AppendRune: a value that is not a Unicode scalar (a surrogate, or past U+10FFFF) is
// written as U+FFFD, so the output is always valid UTF-8.
void AppendUTF8(std::string& out, uint32_t rune);

// Replaces invalid UTF-8 with U+FFFD byte by byte, as Go's JSON encoder does: text that passed
// through a Go program's JSON output is always valid UTF-8.
std::string SanitizeUTF8(std::string_view s);

}  // namespace kube
