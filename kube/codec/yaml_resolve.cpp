/*
 * Decides which type an unquoted YAML scalar has, following go-yaml v2, and converts its value.
 * ResolvePlain looks at the first character to skip hopeless cases, tries a fixed table of words,
 * and then tests numeric-looking text as timestamp, integer, unsigned integer and float, in that
 * order; text that fits nothing stays a string. The parsing helpers report failure with an empty
 * optional or false, so each failed attempt simply leads to the next. IsBase60Float stands apart
 * from this path and lets the emitter quote strings that other readers would take for numbers.
 */
#include "kube/codec/yaml_resolve.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

namespace kube::codec {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Go's strconv.ParseUint(s, base, 64) for base 0 (prefix detection) or an explicit base.
// Returns nullopt on syntax errors; sets `overflow` on range errors.
std::optional<uint64_t> ParseUintGo(std::string_view s, int base, bool& overflow) {
  overflow = false;
  if (s.empty()) return std::nullopt;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix counts only with a digit after it. "0x" alone goes to the octal branch, where 'x'
      // is rejected.
      if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s.remove_prefix(2);
      } else {
        // A bare leading zero means octal, so "010" is 8. "08" fails here, and ResolvePlain then
        // accepts it as the float 8.
        base = 8;
        s.remove_prefix(1);
        if (s.empty()) return 0;
      }
    }
  }
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    if (overflow) continue;
    // The limit is rearranged so that the test itself cannot wrap: it holds exactly when n * base
    // + d would exceed 64 bits.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  if (overflow) return std::nullopt;
  return n;
}

// Strips the sign before the prefix is detected, so "-0x10" gives -16.
std::optional<int64_t> ParseIntGo(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool overflow;
  auto u = ParseUintGo(s, 0, overflow);
  if (!u) return std::nullopt;
  if (!neg) {
    if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*u);
  }
  // The negative range reaches one further, to 9223372036854775808 in magnitude.
  if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
  // Negates in unsigned arithmetic, because negating the smallest int64 as a signed value would
  // overflow.
  return static_cast<int64_t>(0 - *u);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool MatchYAMLFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t st = i;
    while (i < n && IsDigit(s[i])) ++i;
    // A leading point needs a digit after it, whereas "5." is accepted by the other branch.
    if (i == st) return false;
  } else {
    size_t st = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == st) return false;
    if (i < n && s[i] == '.') {
      ++i;
      while (i < n && IsDigit(s[i])) ++i;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t st = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == st) return false;
  }
  return i == n;
}

// Go's ParseFloat for text already known to be decimal: fails on overflow to infinity.
std::optional<double> ParseFloatDecimal(std::string_view s) {
  // strtod needs text that ends in a NUL, which a string_view does not promise.
  std::string t(s);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  const char* b = t.c_str();
  char* end = nullptr;
  double v = std::strtod(b, &end);
  if (end != b + t.size()) return std::nullopt;
  // A number such as "1e999" is refused, so ResolvePlain leaves it a string.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

// Reads 1-2 digits (Go's getnum with fixed=false).
bool GetNum(std::string_view& s, int& out) {
  if (s.empty() || !IsDigit(s[0])) return false;
  if (s.size() < 2 || !IsDigit(s[1])) {
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// The month must be 1 to 12, as it indexes the array; IsTimestamp checks that before calling. 2000
// is a leap year, 1900 is not.
int DaysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return days[month - 1];
}

// The timestamp forms go-yaml v2 recognises through Go's time.Parse:
// "2006-1-2T15:4:5.999999999Z07:00" (also with 't'), "2006-1-2 15:4:5.999999999", "2006-1-2".
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // The year needs exactly four digits, while month and day may have one, as in "2024-1-5".
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  std::string_view r = s.substr(5);
  int month, day;
  if (!GetNum(r, month) || r.empty() || r[0] != '-') return false;
  r.remove_prefix(1);
  if (!GetNum(r, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return false;
  if (r.empty()) return true;
  bool zoned;
  if (r[0] == 'T' || r[0] == 't') {
    // The form with 'T' must end in a zone and the form with a space must not have one, so
    // "2024-01-02T03:04:05" is no timestamp until "Z" is added.
    zoned = true;
    r.remove_prefix(1);
  } else if (r[0] == ' ') {
    zoned = false;
    while (!r.empty() && r[0] == ' ') r.remove_prefix(1);
  } else {
    return false;
  }
  int h, m, sec;
  if (!GetNum(r, h) || h > 23 || r.empty() || r[0] != ':') return false;
  r.remove_prefix(1);
  if (!GetNum(r, m) || m > 59 || r.empty() || r[0] != ':') return false;
  r.remove_prefix(1);
  if (!GetNum(r, sec) || sec > 59) return false;
  if (r.size() >= 2 && (r[0] == '.' || r[0] == ',') && IsDigit(r[1])) {
    r.remove_prefix(1);
    while (!r.empty() && IsDigit(r[0])) r.remove_prefix(1);
  }
  if (!zoned) return r.empty();
  if (r == "Z") return true;
  if (r.size() != 6 || (r[0] != '+' && r[0] != '-') || r[3] != ':') return false;
  for (size_t k : {1, 2, 4, 5}) {
    if (!IsDigit(r[k])) return false;
  }
  int zh = (r[1] - '0') * 10 + (r[2] - '0');
  int zm = (r[4] - '0') * 10 + (r[5] - '0');
  // Looser than the clock limits above: an offset of +24:60 still passes.
  return zh <= 24 && zm <= 60;
}

const std::unordered_map<std::string_view, Scalar>& ResolveTable() {
  // Built once, on first use, and deliberately kept for the life of the process, so the returned
  // reference stays valid during shutdown. The keys are views of string literals, which live as
  // long.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, Scalar>();
    Scalar yes{Kind::Bool, true}, no{Kind::Bool, false}, null{Kind::Null};
    for (auto s : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
      (*t)[s] = yes;
    for (auto s : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})
      (*t)[s] = no;
    for (auto s : {"", "~", "null", "Null", "NULL"}) (*t)[s] = null;
    Scalar inf{Kind::Float}, ninf{Kind::Float}, nan{Kind::Float};
    inf.f = std::numeric_limits<double>::infinity();
    ninf.f = -inf.f;
    nan.f = std::numeric_limits<double>::quiet_NaN();
    for (auto s : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) (*t)[s] = inf;
    for (auto s : {"-.inf", "-.Inf", "-.INF"}) (*t)[s] = ninf;
    for (auto s : {".nan", ".NaN", ".NAN"}) (*t)[s] = nan;
    return t;
  }();
  return *table;
}

}  // namespace

Scalar ResolvePlain(std::string_view in) {
  Scalar str{Kind::String};
  char hint = 0;
  if (in.empty()) {
    hint = 'N';
  } else {
    char c = in[0];
    // Lists the first characters of the words in the table; a word added with another first letter
    // would not be found unless it is listed here too.
    if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos)
      hint = 'M';
    else if (c == '.')
      hint = '.';
    else if (IsDigit(c))
      hint = 'D';
    else if (c == '+' || c == '-')
      hint = 'S';
  }
  if (hint == 0) return str;
  const auto& table = ResolveTable();
  // Comes before the number tests, so "-.inf" and "+.inf" are settled here although their hint is
  // that of a sign.
  if (auto it = table.find(in); it != table.end()) return it->second;
  if (hint == '.') {
    // Go's ParseFloat on text starting with '.': only ".5" / ".5e3" forms succeed.
    if (MatchYAMLFloat(in)) {
      if (auto f = ParseFloatDecimal(in)) {
        Scalar s{Kind::Float};
        s.f = *f;
        return s;
      }
    }
    return str;
  }
  if (hint == 'D' || hint == 'S') {
    // Must come before underscores are removed and numbers are tried. The result carries only the
    // kind, not the date.
    if (IsTimestamp(in)) return Scalar{Kind::Timestamp};
    std::string plain;
    plain.reserve(in.size());
    // Underscores may separate digits, so "1_000" becomes 1000.
    for (char c : in) {
      if (c != '_') plain += c;
    }
    if (auto i = ParseIntGo(plain)) {
      Scalar s{Kind::Int};
      s.i = *i;
      return s;
    }
    bool overflow;
    // Only unsigned text too large for int64 gets a result here: 9223372036854775808 becomes a
    // Uint. An integer beyond uint64 goes on to the float test.
    if (!plain.empty() && plain[0] != '+' && plain[0] != '-') {
      if (auto u = ParseUintGo(plain, 0, overflow)) {
        Scalar s{Kind::Uint};
        s.u = *u;
        return s;
      }
    }
    if (MatchYAMLFloat(plain)) {
      if (auto f = ParseFloatDecimal(plain)) {
        Scalar s{Kind::Float};
        s.f = *f;
        return s;
      }
    }
  }
  return str;
}

// Matches numbers in base 60, such as "1:20", which a YAML 1.1 reader may take as 80. ResolvePlain
// leaves such text a string, so the emitter asks here as well before writing it unquoted.
bool IsBase60Float(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !IsDigit(s[i])) return false;
  ++i;
  while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    size_t st = i;
    while (i < n && IsDigit(s[i]) && i - st < 2) ++i;
    size_t len = i - st;
    if (len == 0) return false;
    // Groups after the first stop at 59, so "1:60" does not match.
    if (len == 2 && s[st] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  // Leftover text means no match: in "1:234" the group takes two digits and the 4 remains.
  return i == n;
}

}  // namespace kube::codec
