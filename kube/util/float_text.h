#pragma once
// Go's shortest float text (strconv.FormatFloat with precision -1), which fmt's %v, encoding/json
// and go-yaml all print, so every output that imitates one of them shares this one copy.
#include <string>

namespace kube {

// The shortest decimal digits that read back as |value|, and the decimal exponent of the first
// digit (|value| = d.ddd x 10^exp). Zero has the digits "0".
struct ShortestDigits {
  std::string digits;
  int exp = 0;
};
ShortestDigits ShortestDecimal(double value, int bits = 64);

// Go's strconv.FormatFloat(v, 'g', -1, bits): shortest text that reads back as the value, with
// a decimal exponent form when the exponent is below -4 or at least 6 ("1e+06", "0.0001", "1e-05",
// "+Inf", "NaN"). This is also how fmt's %v prints a float64, and how go-yaml writes floats.
std::string FormatFloatShortest(double value, int bits = 64);

}  // namespace kube
