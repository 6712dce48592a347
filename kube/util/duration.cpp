/*
 * Converts durations between a signed nanosecond count and Go's text form, such as "1h30m".
 * String() fills a buffer from its end towards the front, smallest unit first, with the two
 * helpers taking and returning the write position. Parse() reads forward, adding number and unit
 * pairs to an unsigned total, and applies the sign last.
 */
#include "kube/util/duration.h"

#include <array>
#include <limits>

#include "kube/util/quote.h"

namespace kube {
namespace {

// Writes the fraction v/10^prec into the buffer end (from `w` backwards), leaving out trailing
// zeros and the decimal point when nothing remains. Returns the new write position and v/10^prec.
std::pair<size_t, uint64_t> FormatFraction(char* buf, size_t w, uint64_t v, int prec) {
  // Set by the first non-zero digit from the right, after which zeros count: 1050000 with prec 6
  // drops four zeros, writes ".05" and returns 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string Duration::String() const {
  // The longest result, "-2562047h47m16.854775808s", takes 25 characters.
  std::array<char, 40> arr{};
  char* buf = arr.data();
  size_t w = arr.size();
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  // Negating as unsigned is well defined even for the smallest int64_t, whose magnitude 2^63 has
  // no positive int64_t.
  if (neg) u = -u;
  if (u < static_cast<uint64_t>(kSecond)) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      // U+00B5 MICRO SIGN, as Go prints it.
      buf[--w] = '\xb5';
      // The buffer fills backwards, so the second UTF-8 byte is stored before the first.
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    std::tie(w, u) = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // For 90500000000 ns this writes ".5" and leaves 90 seconds; 90 % 60 gives 30 and the
    // remaining minute goes in front, making "1m30.5s".
    std::tie(w, u) = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, arr.size() - w);
}

Result<Duration> Duration::Parse(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail(Error::Format("time: invalid duration {}", Quote(orig))); };
  uint64_t total = 0;
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only a lone "0", with or without a sign, may omit the unit; "00" fails below for lack of one.
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();
  // The magnitude of the smallest int64_t, one more than a positive duration can hold; the end of
  // the function rejects it for those.
  constexpr uint64_t kMax = static_cast<uint64_t>(1) << 63;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return invalid();
    // The integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Tested before multiplying, so a number that would wrap uint64_t is caught; the flag stays
      // set while the remaining digits are consumed.
      if (whole > (kMax - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      if (whole > kMax) overflow = true;
      ++i;
    }
    if (overflow) return invalid();
    bool pre = i != 0;
    text.remove_prefix(i);
    // The fraction, kept as digits and a scale so that no precision is lost.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      i = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Digits past the eighteenth are consumed but no longer counted, which keeps `frac` from
        // overflowing.
        if (frac <= (std::numeric_limits<uint64_t>::max() - 9) / 10 && scale < 1e18) {
          frac = frac * 10 + static_cast<uint64_t>(text[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i != 0;
      text.remove_prefix(i);
    }
    // Digits are needed on at least one side of the point: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    i = 0;
    while (i < text.size() && text[i] != '.' && !(text[i] >= '0' && text[i] <= '9')) ++i;
    if (i == 0) return Fail(Error::Format("time: missing unit in duration {}", Quote(orig)));
    std::string_view unit_text = text.substr(0, i);
    text.remove_prefix(i);
    uint64_t unit = 0;
    if (unit_text == "ns")
      unit = kNanosecond;
    else if (unit_text == "us" || unit_text == "\xc2\xb5s" || unit_text == "\xce\xbcs")
      unit = kMicrosecond;
    else if (unit_text == "ms")
      unit = kMillisecond;
    else if (unit_text == "s")
      unit = kSecond;
    else if (unit_text == "m")
      unit = kMinute;
    else if (unit_text == "h")
      unit = kHour;
    else
      return Fail(
          Error::Format("time: unknown unit {} in duration {}", Quote(unit_text), Quote(orig)));
    // Dividing first keeps the product below from exceeding 2^63.
    if (whole > kMax / unit) return invalid();
    uint64_t v = whole * unit;
    if (frac > 0) {
      // For "1.5h", 5 * (3600000000000 / 10) adds 1800000000000 ns to the whole hour; anything
      // below a nanosecond is cut off.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  if (neg) return Duration(-static_cast<int64_t>(total));
  if (total > kMax - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

}  // namespace kube
