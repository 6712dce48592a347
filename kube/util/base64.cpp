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

// `text` starts `base` bytes into the whole text, so errors quote offsets in the whole text.
Result<std::string> DecodeFrom(std::string_view text, size_t base) {
  auto Illegal = [base](size_t at) {
    return Error::Format("illegal base64 data at input byte {}", base + at);
  };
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

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) { return DecodeFrom(text, 0); }

Status Base64StreamDecoder::Write(std::string_view text) {
  pending_.append(text);
  // Past padding only line breaks may follow; the rest waits for Close.
  if (padded_ || pending_.size() < kPiece) return {};
  // Everything up to the last complete quantum before anything but alphabet bytes and line
  // breaks can go now: the decoder over the whole text would be at the start of a quantum there,
  // so the rest decodes (and fails) just as it would in one piece.
  size_t cut = 0, sextets = 0, stop = pending_.size();
  for (size_t i = 0; i < pending_.size(); ++i) {
    char c = pending_[i];
    if (kSextet[static_cast<unsigned char>(c)] != 64) {
      if (++sextets % 4 == 0) cut = i + 1;
    } else if (!IsLineBreak(c)) {
      stop = i;
      break;
    }
  }
  if (cut > 0) {
    auto bytes = KUBE_TRY(DecodeFrom(std::string_view(pending_).substr(0, cut), offset_));
    offset_ += cut;
    pending_.erase(0, cut);
    stop -= cut;
    KUBE_TRY_STATUS(sink_(bytes));
  }
  if (stop < pending_.size()) {
    if (pending_[stop] == '=') {
      padded_ = true;
    } else {
      // A byte outside the alphabet: the text is bad whatever follows, so say so now.
      KUBE_TRY(DecodeFrom(pending_, offset_));
    }
  }
  return {};
}

Status Base64StreamDecoder::Close() {
  auto bytes = KUBE_TRY(DecodeFrom(pending_, offset_));
  offset_ += pending_.size();
  pending_.clear();
  if (bytes.empty()) return {};
  return sink_(bytes);
}

}  // namespace kube
