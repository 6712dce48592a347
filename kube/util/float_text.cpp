/*
 * Turns a floating-point value into Go's shortest text in two steps. ShortestDecimal gets the
 * significant digits and decimal exponent from std::to_chars, and FormatFloatShortest lays them
 * out in plain or exponent form.
 */
#include "kube/util/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kube {

ShortestDigits ShortestDecimal(double v, int bits) {
  char buf[64];
  std::to_chars_result r;
  // The digits must be shortest for a float here: 0.1f widened to double would need
  // 0.10000000149011612.
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(std::fabs(v)),
                      std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  }
  std::string_view s(buf, r.ptr - buf);
  ShortestDigits d;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.digits += s[i];
  }
  int exp = 0;
  // std::from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.exp = exp;
  return d;
}

std::string FormatFloatShortest(double v, int bits) {
  // At 32 bits the value is first rounded to a float, which may overflow to infinity.
  if (bits == 32) v = static_cast<double>(static_cast<float>(v));
  // NaN and infinity must leave before ShortestDecimal, which relies on finding an exponent in the
  // text.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  ShortestDigits d = ShortestDecimal(v, bits);
  std::string out;
  // signbit also catches -0.0, which a test for v < 0 would miss.
  if (std::signbit(v)) out += '-';
  int nd = static_cast<int>(d.digits.size());
  if (d.digits == "0") {
    out += '0';
    return out;
  }
  if (d.exp < -4 || d.exp >= 6) {
    out += d.digits[0];
    if (nd > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += d.exp < 0 ? '-' : '+';
    int a = std::abs(d.exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // Plain decimal: the decimal point sits after digit index exp.
  int dp = d.exp + 1;
  // For 0.0001 the digits are "1" and exp is -4, so dp is -3 and three zeros follow "0.".
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += d.digits;
  } else if (dp >= nd) {
    out += d.digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(d.digits, 0, dp);
    out += '.';
    out.append(d.digits, dp);
  }
  return out;
}

}  // namespace kube
