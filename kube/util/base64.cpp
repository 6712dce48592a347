#include "kube/util/base64.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kube {
namespace {

// Sextet of each byte; 64 marks bytes outside the alphabet.
constexpr auto kSextet = [] {
  std::array<unsigned char, 256> t{};
  t.fill(64);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  return t;
}();

int Sextet(unsigned char c) { return kSextet[c] == 64 ? -1 : kSextet[c]; }

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

Error Illegal(size_t at) { return Error::Format("illegal base64 data at input byte {}", at); }

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  size_t n = 0;
  size_t at = 0;
  // Whole quanta of alphabet bytes, the bulk of a tunnelled body, go four at a time into a
  // buffer sized once; the first quantum that holds anything else goes the careful way below.
  for (; at + 4 <= text.size(); at += 4) {
    uint32_t a = kSextet[static_cast<unsigned char>(text[at])];
    uint32_t b = kSextet[static_cast<unsigned char>(text[at + 1])];
    uint32_t c = kSextet[static_cast<unsigned char>(text[at + 2])];
    uint32_t d = kSextet[static_cast<unsigned char>(text[at + 3])];
    if ((a | b | c | d) & 64) break;
    uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[n++] = static_cast<char>(bits >> 16 & 0xFF);
    out[n++] = static_cast<char>(bits >> 8 & 0xFF);
    out[n++] = static_cast<char>(bits & 0xFF);
  }
  out.resize(n);
  auto skip_breaks = [&] {
    while (at < text.size() && IsLineBreak(text[at])) ++at;
  };
  // One quantum of four sextets at a time; the offsets in errors are Go's, which count the
  // skipped line breaks in some places and not in others.
  while (at < text.size()) {
    uint32_t sextets[4] = {0, 0, 0, 0};
    int have = 0;
    std::optional<Error> trailing;
    while (have < 4) {
      if (at == text.size()) {
        if (have == 0) return out;
        return Fail(Illegal(at - have));
      }
      char c = text[at++];
      if (int v = Sextet(static_cast<unsigned char>(c)); v >= 0) {
        sextets[have++] = static_cast<uint32_t>(v);
        continue;
      }
      if (IsLineBreak(c)) continue;
      if (c != '=' || have < 2) return Fail(Illegal(at - 1));
      if (have == 2) {
        // Two sextets need "==": the second "=" must follow (line breaks aside).
        skip_breaks();
        if (at == text.size()) return Fail(Illegal(text.size()));
        if (text[at] != '=') return Fail(Illegal(at - 1));
        ++at;
      }
      skip_breaks();
      if (at < text.size()) trailing = Illegal(at);
      break;
    }
    uint32_t bits = sextets[0] << 18 | sextets[1] << 12 | sextets[2] << 6 | sextets[3];
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (have > 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (have > 3) out += static_cast<char>(bits & 0xFF);
    if (trailing) return Fail(std::move(*trailing));
    if (have < 4) break;
  }
  return out;
}

}  // namespace kube
