/*
 * Parses, adds, compares and prints Kubernetes resource quantities. Parse reduces the text to a
 * whole number of thousandths plus a format, and the arithmetic then works on that integer alone.
 * The format plays no part in the amount; it only tells String which family of suffixes to choose.
 * A default-constructed Quantity is an unset zero that can start a sum.
 */
#include "kube/describe/quantity.h"

#include <cmath>
#include <cstdlib>

namespace kube::describe {
namespace {

struct Suffix {
  std::string_view text;
  long double factor;
  Quantity::Format format;
};

// Parse compares the whole suffix, so "M" and "Mi" cannot be confused and the order of the entries
// does not matter.
constexpr Suffix kSuffixes[] = {
    {"Ki", 1024.0L, Quantity::Format::kBinarySI},
    {"Mi", 1024.0L * 1024, Quantity::Format::kBinarySI},
    {"Gi", 1024.0L * 1024 * 1024, Quantity::Format::kBinarySI},
    {"Ti", 1024.0L * 1024 * 1024 * 1024, Quantity::Format::kBinarySI},
    {"Pi", 1024.0L * 1024 * 1024 * 1024 * 1024, Quantity::Format::kBinarySI},
    {"Ei", 1024.0L * 1024 * 1024 * 1024 * 1024 * 1024, Quantity::Format::kBinarySI},
    {"n", 1e-9L, Quantity::Format::kDecimalSI},
    {"u", 1e-6L, Quantity::Format::kDecimalSI},
    {"m", 1e-3L, Quantity::Format::kDecimalSI},
    {"k", 1e3L, Quantity::Format::kDecimalSI},
    {"M", 1e6L, Quantity::Format::kDecimalSI},
    {"G", 1e9L, Quantity::Format::kDecimalSI},
    {"T", 1e12L, Quantity::Format::kDecimalSI},
    {"P", 1e15L, Quantity::Format::kDecimalSI},
    {"E", 1e18L, Quantity::Format::kDecimalSI},
};

// Prints thousandths with the largest power of 1000 that divides the amount evenly. 2000000 milli
// is 2000 units, giving "2k", or "2e3" in exponent form; 1500 milli stays "1500m" because it is
// not a whole unit.
std::string DecimalForm(int64_t milli, bool exponent_form) {
  // Zero divides evenly by everything, so without this return the loop below would run to its
  // limit and print "0E".
  if (milli == 0) return "0";
  if (milli % 1000 != 0) return std::to_string(milli) + "m";
  int64_t v = milli / 1000;
  int exp = 0;
  // The limit of 18 keeps exp / 3 at 6 or less, the last index of kSI.
  while (v % 1000 == 0 && exp < 18) {
    v /= 1000;
    exp += 3;
  }
  if (exponent_form)
    return exp == 0 ? std::to_string(v) : std::to_string(v) + "e" + std::to_string(exp);
  static constexpr std::string_view kSI[] = {"", "k", "M", "G", "T", "P", "E"};
  return std::to_string(v) + std::string(kSI[exp / 3]);
}

}  // namespace

// Splits the text into an optional sign, digits and dots, and a suffix. Empty text, a missing
// number, an unknown suffix or a malformed exponent gives nullopt. The tiny amount subtracted
// before rounding up absorbs floating-point noise, so an exact 100 milli does not become 101,
// while "100n" still rounds up to 1 milli.
std::optional<Quantity> Quantity::Parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  std::string number(text.substr(0, i));
  std::string_view suffix = text.substr(i);
  if (number.empty() || number == "+" || number == "-") return std::nullopt;
  long double value = std::strtold(number.c_str(), nullptr);
  Quantity q;
  q.set_ = true;
  if (suffix.empty()) {
    q.format_ = Format::kDecimalSI;
  } else if (suffix[0] == 'e' || suffix[0] == 'E') {
    char* end = nullptr;
    std::string exp(suffix.substr(1));
    long e = std::strtol(exp.c_str(), &end, 10);
    // The exponent must be a complete integer: "1e3" passes, "1e" and "1e3x" do not.
    if (exp.empty() || *end != '\0') return std::nullopt;
    value *= std::pow(10.0L, static_cast<long double>(e));
    q.format_ = Format::kDecimalExponent;
  } else {
    bool found = false;
    for (const auto& s : kSuffixes) {
      if (s.text == suffix) {
        value *= s.factor;
        q.format_ = s.format;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  // Sub-milli amounts round up, as the server's milli-value does.
  q.milli_ = static_cast<int64_t>(std::ceil(value * 1000.0L - 1e-9L));
  return q;
}

int64_t Quantity::Value() const {
  // Integer division truncates toward zero, so only positive amounts need the 999 to round up:
  // 1001 milli gives 2, and -1500 milli gives -1.
  if (milli_ >= 0) return (milli_ + 999) / 1000;
  return milli_ / 1000;
}

void Quantity::Add(const Quantity& other) {
  // Lets an empty sum take the format of its first operand. Adding "128Mi" to a new Quantity
  // prints "128Mi" rather than "134217728".
  if (!set_) format_ = other.format_;
  set_ = true;
  milli_ += other.milli_;
}

// Compares amounts only, so "1Ki" and "1024" are equal.
int Quantity::Cmp(const Quantity& other) const {
  return milli_ < other.milli_ ? -1 : (milli_ > other.milli_ ? 1 : 0);
}

std::string Quantity::String() const {
  // Binary suffixes need a whole number of units and a magnitude of at least 1024; anything else
  // falls through to the decimal form. Division stops at the first remainder, so one and a half Gi
  // prints as "1536Mi".
  if (format_ == Format::kBinarySI && milli_ % 1000 == 0) {
    int64_t v = milli_ / 1000;
    if (v <= -1024 || v >= 1024) {
      static constexpr std::string_view kBin[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
      int exp = 0;
      while (v % 1024 == 0 && exp < 6) {
        v /= 1024;
        ++exp;
      }
      return std::to_string(v) + std::string(kBin[exp]);
    }
  }
  return DecimalForm(milli_, format_ == Format::kDecimalExponent);
}

}  // namespace kube::describe
