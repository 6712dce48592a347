/*
 * Reads YAML or JSON streams into JSON values and writes JSON values as YAML, following the
 * behaviour of kubectl's Go libraries. Reading goes through VisitYAMLDocuments: text that starts
 * with a brace is tried as a JSON stream first; otherwise, or when that attempt gives up, the text
 * is split at separator lines and each piece is parsed by libyaml into nodes, decoded to JSON and
 * normalised. Writing goes through an Emitter that tracks column and indentation. Both directions
 * share ResolvePlain: the reader uses it to type plain scalars, the writer to find strings that
 * need quotes.
 */
#include "kube/codec/yaml.h"

#include <fmt/format.h>
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace kube::codec {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Go number text
// ---------------------------------------------------------------------------------------------

namespace {

// The shortest decimal digits that read back as the value, and the decimal exponent of the
// first digit (value = d.ddd x 10^exp).
struct Digits {
  // Holds neither sign nor point: 1500 is digits "15" with exp 3.
  std::string digits;
  int exp = 0;
};

// Formats the absolute value in scientific form, then strips the point and reads the exponent:
// 1500 is written "1.5e+03". Zero gives the single digit "0", which callers test for. Callers must
// add the sign themselves and pass a finite value, because the text of an infinity or NaN has no
// exponent to find.
Digits ShortestDigits(double v, int bits) {
  char buf[64];
  std::to_chars_result r;
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(std::fabs(v)),
                      std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  }
  std::string_view s(buf, r.ptr - buf);
  Digits d;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.digits += s[i];
  }
  int exp = 0;
  // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.exp = exp;
  return d;
}

}  // namespace

// Picks the form by decimal exponent: magnitudes from 1e-4 up to but not including 1e6 are written
// plainly, others with an exponent of at least two digits. So 123456 stays "123456", 1234567
// becomes "1.234567e+06" and 0.00001 becomes "1e-05". Negative zero keeps its sign and gives "-0".
std::string FormatFloatShortest(double v, int bits) {
  // At 32 bits the value is first rounded to a float, which may overflow to infinity.
  if (bits == 32) v = static_cast<double>(static_cast<float>(v));
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  Digits d = ShortestDigits(v, bits);
  std::string out;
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
  // By example: 0.05 has digits "5" and dp -1, so one zero follows "0."; 100 has digits "1" and dp
  // 3, so two zeros are appended; 1.25 has digits "125" and dp 1, so the point falls inside the
  // digits.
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

namespace {

// Go's JSON text for a whole float below 1e21: the shortest digits padded with zeros, which is
// not always the exact integer (2^62 prints as 4611686018427388000).
std::string WholeFloatText(double f) {
  // Callers pass whole values below 1e21. 2^62 has the 16 digits 4611686018427388 and exponent 18,
  // so 18 + 1 - 16 = 3 zeros are added. Negative zero loses its sign here and comes back as the
  // integer 0.
  Digits d = ShortestDigits(f, 64);
  std::string out = std::signbit(f) && f != 0 ? "-" : "";
  if (d.digits == "0") return "0";
  out += d.digits;
  int zeros = d.exp + 1 - static_cast<int>(d.digits.size());
  if (zeros > 0) out.append(static_cast<size_t>(zeros), '0');
  return out;
}

// What a float becomes after Go writes it as JSON and kubectl decodes that text again: whole
// values below 1e21 that fit int64 become integers, everything else stays a float.
json RoundTripFloat(double f) {
  if (std::trunc(f) == f && std::fabs(f) < 1e21) {
    std::string text = WholeFloatText(f);
    int64_t i = 0;
    // Parses the padded text instead of casting f, because the two can differ, as for 2^62. A
    // value such as 1e19 does not fit int64, fails here and stays a float.
    auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return json(i);
  }
  return json(f);
}

// ---------------------------------------------------------------------------------------------
// YAML 1.1 plain scalar resolution, as go-yaml v2 does it
// ---------------------------------------------------------------------------------------------

enum class Kind { Null, Bool, Int, Uint, Float, String, Timestamp };

// `kind` says which other field holds the value: b for Bool, i for Int, u for Uint, f for Float.
// Null, String and Timestamp carry nothing more, and the caller goes back to the source text for
// the last two.
struct Scalar {
  Kind kind = Kind::String;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Go's strconv.ParseUint(s, base, 64) for base 0 (prefix detection) or an explicit base.
// Returns nullopt on syntax errors; sets `overflow` on range errors.
std::optional<uint64_t> ParseUintGo(std::string_view s, int base, bool& overflow) {
  overflow = false;
  if (s.empty()) return std::nullopt;
  // In base 0 the prefix selects the base: "0x1F" is 31, "0b101" is 5, "0o17" and "017" are both
  // 15. A prefix with no digits after it falls to the octal branch, where its letter is no valid
  // digit, so "0x" is refused.
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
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
    // Tests n * base + d against the limit before computing it, since the result would silently
    // wrap.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      continue;
    }
    n = n * base + d;
  }
  if (overflow) return std::nullopt;
  return n;
}

// Splits off one sign and leaves the magnitude, prefix included, to ParseUintGo, so "-0x10" is
// -16. A lone sign or an out-of-range value gives nullopt, and ResolvePlain goes on to other
// readings.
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
  // The negative side reaches one further than the positive: 9223372036854775808 is accepted only
  // after a minus. Negating as unsigned is well defined even for that magnitude, which int64_t
  // cannot hold as a positive number.
  if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
  return static_cast<int64_t>(0 - *u);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool MatchYAMLFloat(std::string_view s) {
  // This check comes before ParseFloatDecimal because strtod also accepts hexadecimal floats and
  // words such as "infinity". A digit is needed before or after the point: "1." and ".5" match,
  // "." and "1e" do not.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t st = i;
    while (i < n && IsDigit(s[i])) ++i;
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
  std::string t(s);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  const char* b = t.c_str();
  char* end = nullptr;
  double v = std::strtod(b, &end);
  if (end != b + t.size()) return std::nullopt;
  if (std::isinf(v)) return std::nullopt;
  return v;
}

// Reads 1-2 digits (Go's getnum with fixed=false).
bool GetNum(std::string_view& s, int& out) {
  // Takes two digits whenever two are there and leaves what follows, so a third digit makes the
  // caller's next test fail. On false neither `s` nor `out` is changed.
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
  // The year needs exactly four digits, while month, day and time fields take one or two:
  // "2024-1-2" is a timestamp, "24-01-02" is not.
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  std::string_view r = s.substr(5);
  int month, day;
  if (!GetNum(r, month) || r.empty() || r[0] != '-') return false;
  r.remove_prefix(1);
  if (!GetNum(r, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return false;
  if (r.empty()) return true;
  // Only the form with T takes a zone, and there it is required; the form with a space must end
  // after the seconds or their fraction.
  bool zoned;
  if (r[0] == 'T' || r[0] == 't') {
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
  return zh <= 24 && zm <= 60;
}

// Built once on first use and never freed. The keys view string literals, so they need no storage.
// ResolvePlain looks here only when the first character has a hint, so a new entry that starts
// with another character needs a hint there too.
const std::unordered_map<std::string_view, Scalar>& ResolveTable() {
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

// Resolves the text of a plain scalar.
Scalar ResolvePlain(std::string_view in) {
  Scalar str{Kind::String};
  // The first character settles many words before any lookup: "web" has no hint and is a string at
  // once. "nginx" gets a hint, misses the table and reaches the final return as a string.
  char hint = 0;
  if (in.empty()) {
    hint = 'N';
  } else {
    char c = in[0];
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
    if (IsTimestamp(in)) return Scalar{Kind::Timestamp};
    // Underscores may separate digits, so "1_000" reads as 1000. The readings go from narrow to
    // wide: "18446744073709551615" exceeds int64 and becomes Uint, and "08" is no octal number but
    // passes the float test and becomes 8.0.
    std::string plain;
    plain.reserve(in.size());
    for (char c : in) {
      if (c != '_') plain += c;
    }
    if (auto i = ParseIntGo(plain)) {
      Scalar s{Kind::Int};
      s.i = *i;
      return s;
    }
    bool overflow;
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

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ — YAML 1.1 base-60 numbers, which go-yaml
// quotes on output although it no longer reads them as numbers.
bool IsBase60Float(std::string_view s) {
  // Each group after a colon is one digit, or two digits of which the first is 0 to 5: "1:20" and
  // "190:20:30.15" match, "1:60" and "22:100" do not.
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
    if (len == 2 && s[st] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

// ---------------------------------------------------------------------------------------------
// Reading: libyaml events into a node tree, then the tree into JSON
// ---------------------------------------------------------------------------------------------

constexpr const char* kStrTag = "tag:yaml.org,2002:str";
constexpr const char* kIntTag = "tag:yaml.org,2002:int";
constexpr const char* kFloatTag = "tag:yaml.org,2002:float";
constexpr const char* kBoolTag = "tag:yaml.org,2002:bool";
constexpr const char* kNullTag = "tag:yaml.org,2002:null";
constexpr const char* kTimestampTag = "tag:yaml.org,2002:timestamp";
constexpr const char* kBinaryTag = "tag:yaml.org,2002:binary";
constexpr const char* kMergeTag = "tag:yaml.org,2002:merge";

std::string SanitizeUTF8(std::string_view s);

// Nesting beyond this is refused so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 10000;

// One element of the source text. Nodes live in ParsedDocument::nodes, and `children` and `alias`
// are plain pointers into it, so a tree is usable only as long as its document. In a Mapping the
// children alternate: entry i has its key at 2i and its value at 2i + 1.
struct Node {
  enum Type { Scalar, Sequence, Mapping, Alias } type = Scalar;
  std::string tag;
  std::string value;      // scalar text, or the anchor name of an alias
  bool implicit = false;  // a plain scalar without a tag
  std::vector<Node*> children;
  // The anchored node, fixed when the alias is read: a later node that reuses the anchor name does
  // not change it.
  Node* alias = nullptr;
};

std::string ShortTag(const std::string& tag) {
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (tag.starts_with(prefix)) return "!!" + tag.substr(prefix.size());
  return tag;
}

Error YAMLError(std::string message) { return Error::New("yaml: " + std::move(message)); }

// The line prefix go-yaml v2 puts in front of parser problems; note that only scanner errors
// are shifted to 1-based lines there.
Error LibyamlError(const yaml_parser_t& p) {
  int line = 0;
  if (p.problem_mark.line != 0) {
    line = static_cast<int>(p.problem_mark.line);
    if (p.error == YAML_SCANNER_ERROR) ++line;
  } else if (p.context_mark.line != 0) {
    line = static_cast<int>(p.context_mark.line);
  }
  std::string where = line != 0 ? fmt::format("line {}: ", line) : "";
  std::string msg = p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  return YAMLError(where + msg);
}

// Owns the node tree. A deque keeps its elements in place while it grows at the end, so the
// pointers taken during parsing stay valid; a vector would move the nodes.
class ParsedDocument {
 public:
  Node* root = nullptr;
  std::deque<Node> nodes;
};

// Parses the first document of `text` into a node tree (null root when there is none).
Status ParseNodes(std::string_view text, ParsedDocument& doc) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail(YAMLError("cannot initialise the YAML parser"));
  struct Guard {
    yaml_parser_t* p;
    ~Guard() { yaml_parser_delete(p); }
  } guard{&parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());

  std::map<std::string, Node*> anchors;
  std::vector<Node*> stack;
  bool in_document = false;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return Fail(LibyamlError(parser));
    // Frees each event at the end of its loop pass or on an early return, so strings in the event
    // must be copied into the node before that.
    struct EventGuard {
      yaml_event_t* e;
      ~EventGuard() { yaml_event_delete(e); }
    } event_guard{&event};

    auto attach = [&](Node* n) {
      if (stack.empty()) {
        if (doc.root == nullptr) doc.root = n;
      } else {
        stack.back()->children.push_back(n);
      }
    };
    auto anchor = [&](const yaml_char_t* a, Node* n) {
      if (a != nullptr) anchors[reinterpret_cast<const char*>(a)] = n;
    };
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT:
        in_document = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        // Only the first document counts, as with a single Unmarshal call.
        return {};
      case YAML_SCALAR_EVENT: {
        Node& n = doc.nodes.emplace_back();
        n.type = Node::Scalar;
        if (event.data.scalar.tag) n.tag = reinterpret_cast<const char*>(event.data.scalar.tag);
        n.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                       event.data.scalar.length);
        n.implicit = event.data.scalar.plain_implicit != 0;
        anchor(event.data.scalar.anchor, &n);
        attach(&n);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (static_cast<int>(stack.size()) >= kMaxDepth) {
          return Fail(YAMLError(fmt::format("exceeded max depth of {}", kMaxDepth)));
        }
        Node& n = doc.nodes.emplace_back();
        bool seq = event.type == YAML_SEQUENCE_START_EVENT;
        n.type = seq ? Node::Sequence : Node::Mapping;
        const yaml_char_t* tag = seq ? event.data.sequence_start.tag : event.data.mapping_start.tag;
        if (tag) n.tag = reinterpret_cast<const char*>(tag);
        // The anchor is registered before the children are read, so an alias inside a container
        // may point at the container itself; Decoder::Decode detects that cycle.
        anchor(seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor, &n);
        attach(&n);
        stack.push_back(&n);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!stack.empty()) stack.pop_back();
        break;
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end())
          return Fail(YAMLError(fmt::format("unknown anchor '{}' referenced", name)));
        Node& n = doc.nodes.emplace_back();
        n.type = Node::Alias;
        n.value = name;
        n.alias = it->second;
        attach(&n);
        break;
      }
      case YAML_NO_EVENT:
        return {};
    }
    (void)in_document;
  }
}

// Decodes a node tree the way go-yaml v2 fills an interface{} and sigs.k8s.io/yaml then turns
// it into JSON. Floats stay doubles here (possibly NaN or infinite); Normalize() applies the JSON
// round trip afterwards.
class Decoder {
 public:
  // Counts each visited node and, separately, those visited while an alias is being expanded.
  // Nested aliases can turn a short text into a huge value, so in large documents the share of
  // expanded nodes is capped. An error can leave `depth_` raised, so a Decoder is not to be reused
  // after a failure.
  Result<json> Decode(const Node* n) {
    ++decode_count_;
    if (alias_depth_ > 0) ++alias_count_;
    if (alias_count_ > 100 && decode_count_ > 1000 &&
        static_cast<double>(alias_count_) / static_cast<double>(decode_count_) >
            AllowedAliasRatio(decode_count_)) {
      return Fail(YAMLError("document contains excessive aliasing"));
    }
    switch (n->type) {
      case Node::Scalar:
        return DecodeScalar(n);
      case Node::Alias: {
        // The same alias node is met again before its own expansion ended, so its anchor contains
        // it, as in "&a [*a]". The node is released afterwards, because one alias may rightly be
        // visited several times when something around it is aliased as well.
        if (active_aliases_.contains(n)) {
          return Fail(YAMLError(fmt::format("anchor '{}' value contains itself", n->value)));
        }
        active_aliases_.insert(n);
        ++alias_depth_;
        auto r = Decode(n->alias);
        --alias_depth_;
        active_aliases_.erase(n);
        return r;
      }
      case Node::Sequence: {
        // ParseNodes already limits the nesting in the text, but aliases can stack containers
        // deeper than written; this counter follows the expanded depth.
        if (++depth_ > kMaxDepth)
          return Fail(YAMLError(fmt::format("exceeded max depth of {}", kMaxDepth)));
        json arr = json::array();
        for (const Node* c : n->children) arr.push_back(KUBE_TRY(Decode(c)));
        --depth_;
        return arr;
      }
      case Node::Mapping: {
        if (++depth_ > kMaxDepth)
          return Fail(YAMLError(fmt::format("exceeded max depth of {}", kMaxDepth)));
        json obj = json::object();
        KUBE_TRY_STATUS(DecodeMapping(n, obj));
        --depth_;
        return obj;
      }
    }
    return json();
  }

 private:
  // The larger the document, the smaller the share aliases may have: 0.99 up to 400,000 nodes,
  // then a straight line down to 0.10 at 4,000,000. Halfway, at 2,200,000, it is 0.99 - 0.89 * 0.5
  // = 0.545.
  static double AllowedAliasRatio(int64_t decode_count) {
    if (decode_count <= 400000) return 0.99;
    if (decode_count >= 4000000) return 0.10;
    return 0.99 - 0.89 * (static_cast<double>(decode_count - 400000) / 3600000.0);
  }

  // A quoted "<<" without a tag is an ordinary key, since `implicit` is false for it.
  static bool IsMerge(const Node* n) {
    return n->type == Node::Scalar && n->value == "<<" && (n->implicit || n->tag == kMergeTag);
  }

  // Aliases point at scalars, sequences or mappings, never at another alias, because ParseNodes
  // records anchors for those three only; the loop therefore ends.
  static const Node* Resolve(const Node* n) {
    while (n->type == Node::Alias) n = n->alias;
    return n;
  }

  Status DecodeMapping(const Node* n, json& obj) {
    // Entries are applied in source order, merges included, and the last write to a key stays.
    // "{<<: {a: 1}, a: 2}" gives a = 2, "{a: 2, <<: {a: 1}}" gives a = 1, and a repeated key takes
    // its last value.
    const auto& c = n->children;
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      if (IsMerge(c[i])) {
        KUBE_TRY_STATUS(Merge(c[i + 1], obj));
        continue;
      }
      std::string key = KUBE_TRY(DecodeKey(c[i], c[i + 1]));
      json value = KUBE_TRY(Decode(c[i + 1]));
      obj[key] = std::move(value);
    }
    return {};
  }

  Status Merge(const Node* value, json& obj) {
    // Resolve is used only to look at the type. Decoding starts from the original node, so that an
    // alias still passes through the alias branch of Decode with its counting and cycle check.
    const Node* target = Resolve(value);
    auto merge_one = [&](const Node* m) -> Status {
      json part = KUBE_TRY(Decode(m));
      if (!part.is_object())
        return Fail(YAMLError("map merge requires map or sequence of maps as the value"));
      for (auto& [k, v] : part.items()) obj[k] = v;
      return {};
    };
    if (target->type == Node::Mapping) return merge_one(value);
    if (target->type == Node::Sequence) {
      // Later maps are applied first so that earlier ones win.
      for (size_t i = target->children.size(); i-- > 0;) {
        // An item may be a mapping or an alias to one, but not another sequence.
        const Node* item = target->children[i];
        if (Resolve(item)->type != Node::Mapping) {
          return Fail(YAMLError("map merge requires map or sequence of maps as the value"));
        }
        KUBE_TRY_STATUS(merge_one(item));
      }
      return {};
    }
    return Fail(YAMLError("map merge requires map or sequence of maps as the value"));
  }

  // Go's %#v of a decoded value, as the key conversion errors print them.
  static std::string GoSyntax(const json& v) {
    switch (v.type()) {
      case json::value_t::null:
        return "interface {}(nil)";
      case json::value_t::string:
        return json(v).dump();
      case json::value_t::number_float:
        return FormatFloatShortest(v.get<double>());
      case json::value_t::array: {
        std::string out = "[]interface {}{";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + GoSyntax(v[i]);
        return out + "}";
      }
      case json::value_t::object: {
        std::string out = "map[interface {}]interface {}{";
        bool first = true;
        for (auto& [k, e] : v.items()) {
          out += (first ? "" : ", ") + json(k).dump() + ":" + GoSyntax(e);
          first = false;
        }
        return out + "}";
      }
      default:
        return v.dump();
    }
  }

  // Map keys become strings the way sigs.k8s.io/yaml converts go-yaml's typed keys.
  Result<std::string> DecodeKey(const Node* key, const Node* value) {
    const Node* k = Resolve(key);
    if (k->type != Node::Scalar) {
      json bad = KUBE_TRY(Decode(key));
      return Fail(YAMLError("invalid map key: " + GoSyntax(bad)));
    }
    // The typed value decides the key, not its spelling: yes becomes "true" and 0x10 becomes "16",
    // while a quoted key arrives as a string and stays as written.
    json v = KUBE_TRY(Decode(key));
    switch (v.type()) {
      case json::value_t::string:
        return v.get<std::string>();
      case json::value_t::boolean:
        return std::string(v.get<bool>() ? "true" : "false");
      case json::value_t::number_integer:
        return std::to_string(v.get<int64_t>());
      case json::value_t::number_float: {
        // Float keys are rounded to 32 bits first, so 16777217.0 becomes "1.6777216e+07". A value
        // too large for a float, such as 1e39, becomes infinite and ends as ".inf".
        std::string s = FormatFloatShortest(v.get<double>(), 32);
        if (s == "+Inf") return std::string(".inf");
        if (s == "-Inf") return std::string("-.inf");
        if (s == "NaN") return std::string(".nan");
        return s;
      }
      case json::value_t::number_unsigned:
        return Fail(
            Error::Format("unsupported map key of type: uint64, key: {:#x}", v.get<uint64_t>()));
      default:
        // Only null reaches this point, as containers were refused above. The value is decoded for
        // the message, and its own error is returned if that fails.
        json decoded = KUBE_TRY(Decode(value));
        return Fail(Error::Format("unsupported map key of type: %!s(<nil>), key: <nil>, value: {}",
                                  GoSyntax(decoded)));
    }
  }

  // Quoted or block text without a tag is a string at once, so "true" in quotes never reaches
  // ResolvePlain.
  Result<json> DecodeScalar(const Node* n) {
    if (n->tag.empty() && !n->implicit) return json(n->value);
    const std::string& tag = n->tag;
    if (tag.empty() || tag == kStrTag || tag == kIntTag || tag == kFloatTag || tag == kBoolTag ||
        tag == kTimestampTag) {
      if (tag == kStrTag) return json(n->value);
      Scalar s = ResolvePlain(n->value);
      // An explicit tag must agree with what the text resolves to, quoted or not: "!!int '12'" is
      // 12, and "!!int abc" fails with "cannot decode !!str `abc` as a !!int".
      if (!tag.empty()) {
        const char* rtag = kStrTag;
        switch (s.kind) {
          case Kind::Null:
            rtag = kNullTag;
            break;
          case Kind::Bool:
            rtag = kBoolTag;
            break;
          case Kind::Int:
          case Kind::Uint:
            rtag = kIntTag;
            break;
          case Kind::Float:
            rtag = kFloatTag;
            break;
          case Kind::Timestamp:
            rtag = kTimestampTag;
            break;
          case Kind::String:
            rtag = kStrTag;
            break;
        }
        if (tag != rtag) {
          // The one conversion allowed: "!!float 3" becomes 3.0, which Normalize then turns into
          // the integer 3. A Uint is not converted and fails.
          if (tag == kFloatTag && s.kind == Kind::Int) {
            return json(static_cast<double>(s.i));
          }
          return Fail(YAMLError(fmt::format("cannot decode {} `{}` as a {}", ShortTag(rtag),
                                            n->value, ShortTag(tag))));
        }
      }
      switch (s.kind) {
        case Kind::Null:
          return json();
        case Kind::Bool:
          return json(s.b);
        case Kind::Int:
          return json(s.i);
        case Kind::Uint:
          return json(s.u);
        case Kind::Float:
          return json(s.f);
        case Kind::Timestamp:
        case Kind::String:
          return json(n->value);
      }
    }
    if (tag == kBinaryTag) {
      auto decoded = DecodeBase64(n->value);
      if (!decoded) return Fail(YAMLError("!!binary value contains invalid base64 data"));
      // The bytes become a Go string, which JSON encoding then makes valid UTF-8.
      return json(SanitizeUTF8(*decoded));
    }
    // Unknown and non-resolvable tags leave the text as it is.
    return json(n->value);
  }

  // Turns each group of four characters, 6 bits each, into three bytes. "TWE=" has the values 19,
  // 22, 4 and a padding 0, which join to 0x4D6100; one padding character drops the last byte and
  // leaves "Ma". Padding is accepted only in the last two places of the last group. Other
  // malformed text, such as a length that is no multiple of four, also gives nullopt.
  static std::optional<std::string> DecodeBase64(std::string_view in) {
    auto val = [](char c) -> int {
      if (c >= 'A' && c <= 'Z') return c - 'A';
      if (c >= 'a' && c <= 'z') return c - 'a' + 26;
      if (c >= '0' && c <= '9') return c - '0' + 52;
      if (c == '+') return 62;
      if (c == '/') return 63;
      return -1;
    };
    // go-yaml strips nothing; libyaml already folded line breaks in the scalar. Go's StdEncoding
    // ignores \r and \n.
    std::string s;
    for (char c : in) {
      if (c != '\n' && c != '\r') s += c;
    }
    if (s.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 4) {
      int v[4];
      int pad = 0;
      for (int k = 0; k < 4; ++k) {
        char c = s[i + k];
        if (c == '=') {
          if (i + 4 != s.size() || k < 2) return std::nullopt;
          v[k] = 0;
          ++pad;
        } else {
          if (pad) return std::nullopt;
          v[k] = val(c);
          if (v[k] < 0) return std::nullopt;
        }
      }
      uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
      out += static_cast<char>((triple >> 16) & 0xFF);
      if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
      if (pad < 1) out += static_cast<char>(triple & 0xFF);
    }
    return out;
  }

  int64_t decode_count_ = 0;
  int64_t alias_count_ = 0;
  int alias_depth_ = 0;
  int depth_ = 0;
  std::set<const Node*> active_aliases_;
};

// Applies what marshalling to JSON text and decoding it again as kubectl does would change:
// NaN and infinities cannot be written, whole floats below 1e21 come back as integers, and
// integers beyond int64 come back as floats.
// JSON input keeps its float/integer distinction (`from_yaml` false) apart from integers beyond
// int64, which kubectl decodes as floats.
Status Normalize(json& v, bool from_yaml = true) {
  switch (v.type()) {
    case json::value_t::object:
    case json::value_t::array:
      for (auto& c : v) KUBE_TRY_STATUS(Normalize(c, from_yaml));
      return {};
    case json::value_t::number_float: {
      if (!from_yaml) return {};
      double f = v.get<double>();
      if (std::isnan(f)) return Fail(Error::New("json: unsupported value: NaN"));
      if (std::isinf(f))
        return Fail(
            Error::New(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
      v = RoundTripFloat(f);
      return {};
    }
    case json::value_t::number_unsigned: {
      // The JSON parser stores integers without a minus as unsigned, so this runs for ordinary
      // positive numbers as well: 5 becomes a signed 5, and 18446744073709551615 becomes the float
      // 18446744073709551616.
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        v = static_cast<double>(u);
      } else {
        v = static_cast<int64_t>(u);
      }
      return {};
    }
    default:
      return {};
  }
}

// Takes one piece through parsing, decoding and normalising, with the same prefix on an error from
// any step. A piece with no document in it, such as one with only comments, gives null. A fresh
// Decoder starts the alias and depth counters from zero.
Result<json> ParseOneYAMLDocument(std::string_view text) {
  ParsedDocument doc;
  auto wrap = [](const Error& e) {
    return Error::New("error converting YAML to JSON: " + e.Message());
  };
  if (auto st = ParseNodes(text, doc); !st) return Fail(wrap(st.error()));
  if (doc.root == nullptr) return json();
  Decoder d;
  auto v = d.Decode(doc.root);
  if (!v) return Fail(wrap(v.error()));
  if (auto st = Normalize(*v); !st) return Fail(wrap(st.error()));
  return std::move(*v);
}

// Splits a YAML stream at lines starting with "---", as kubectl's line-based reader does.
Result<std::vector<std::string_view>> SplitYAMLDocuments(std::string_view text) {
  // The results are views into `text`, which must outlive them. "a: 1\n---\nb: 2\n" gives "a: 1\n"
  // and "b: 2\n": the separator line belongs to neither. Only column 0 counts, so an indented
  // "---" does not split.
  std::vector<std::string_view> docs;
  size_t doc_start = 0, pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("---")) {
      std::string_view rest = line.substr(3);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.remove_suffix(1);
      // After the dashes only white space or a comment may follow, so "--- # next" separates,
      // while "--- a: 1" and "----" are errors.
      if (!rest.empty() && rest[0] != '#') {
        return Fail(Error::Format("invalid Yaml document separator: {}", rest));
      }
      if (pos > doc_start) docs.push_back(text.substr(doc_start, pos - doc_start));
      doc_start = end;
    }
    pos = end;
  }
  if (text.size() > doc_start) docs.push_back(text.substr(doc_start));
  return docs;
}

// Finds the end of the JSON value starting at `pos` (just past it), or npos when the text ends
// inside it. Parsing proper is left to nlohmann-json.
size_t ScanJSONValue(std::string_view s, size_t pos) {
  if (pos >= s.size()) return std::string_view::npos;
  char c = s[pos];
  if (c == '{' || c == '[') {
    // One counter serves braces and brackets, so "[1}" counts as complete and is left for the
    // parser to refuse. Brackets inside strings are skipped, and a backslash hides the character
    // after it, so an escaped quote does not end the string.
    int depth = 0;
    bool in_string = false;
    for (size_t i = pos; i < s.size(); ++i) {
      char ch = s[i];
      if (in_string) {
        if (ch == '\\')
          ++i;
        else if (ch == '"')
          in_string = false;
        continue;
      }
      if (ch == '"')
        in_string = true;
      else if (ch == '{' || ch == '[')
        ++depth;
      else if (ch == '}' || ch == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  if (c == '"') {
    for (size_t i = pos + 1; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        return i + 1;
    }
    return std::string_view::npos;
  }
  size_t i = pos;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '{' &&
         s[i] != '[' && s[i] != '"') {
    ++i;
  }
  return i;
}

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a JSON stream, visiting each value. Returns false (without an error) when the stream
// should be read again from the start as YAML: that happens when a value fails to decode before
// two have been read. The first value is held back until the second one is read, so a stream that
// turns out to be YAML is never visited twice.
Result<bool> VisitJSONValues(std::string_view text, const std::function<Status(json)>& visit) {
  std::optional<json> held;
  int decoded = 0;
  size_t pos = 0;
  auto deliver = [&](json v) -> Status {
    if (v.is_null()) return {};
    return visit(std::move(v));
  };
  for (;;) {
    while (pos < text.size() && IsJSONSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t end = ScanJSONValue(text, pos);
    std::string error;
    if (end == std::string_view::npos) {
      error = "unexpected end of JSON input";
    } else {
      try {
        json v = json::parse(text.substr(pos, end - pos));
        KUBE_TRY_STATUS(Normalize(v, false));
        ++decoded;
        pos = end;
        if (decoded == 1) {
          // One value does not yet tell JSON from YAML. For `{"a": 1}` followed by a line "---",
          // the second read fails with one value decoded, false is returned, and the held value is
          // dropped without having been visited.
          held = std::move(v);
        } else {
          if (held) {
            KUBE_TRY_STATUS(deliver(std::move(*held)));
            held.reset();
          }
          KUBE_TRY_STATUS(deliver(std::move(v)));
        }
        continue;
      } catch (const json::exception& e) {
        error = e.what();
      }
    }
    // Two decoded values settle that the stream is JSON, and values may have been visited by then,
    // so a later failure is an error instead of a second reading.
    if (decoded <= 1) return false;
    return Fail(Error::Format("json: offset {}: {}", pos, error));
  }
  if (held) KUBE_TRY_STATUS(deliver(std::move(*held)));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing: a port of the parts of go-yaml v2's encoder and emitter that kubectl's output uses
// ---------------------------------------------------------------------------------------------

constexpr int kBestWidth = 80;
constexpr int kBestIndent = 2;

// Length of a character from its first byte. A byte that cannot start one counts as 1, so loops
// that advance by this always move on.
int Width(unsigned char b) {
  if ((b & 0x80) == 0) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Reads past the end give 0, so the tests below can look two bytes ahead without a length check.
unsigned char At(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool IsPrintable(std::string_view s, size_t i) {
  // A tab is not printable here, nor is a character of four bytes, whose first byte is 0xF0 or
  // more, so strings with them end up double-quoted with escapes. A line feed is printable, which
  // lets text of several lines keep the literal style.
  unsigned char b = At(s, i), b1 = At(s, i + 1), b2 = At(s, i + 2);
  return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) ||
         (b > 0xC2 && b < 0xED) || (b == 0xED && b1 < 0xA0) || b == 0xEE ||
         (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) && !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}
bool IsBreak(std::string_view s, size_t i) {
  unsigned char b = At(s, i);
  return b == '\r' || b == '\n' || (b == 0xC2 && At(s, i + 1) == 0x85) ||
         (b == 0xE2 && At(s, i + 1) == 0x80 && (At(s, i + 2) == 0xA8 || At(s, i + 2) == 0xA9));
}
bool IsSpace(std::string_view s, size_t i) { return At(s, i) == ' '; }
bool IsBlank(std::string_view s, size_t i) { return At(s, i) == ' ' || At(s, i) == '\t'; }
bool IsBlankZ(std::string_view s, size_t i) {
  return IsBlank(s, i) || IsBreak(s, i) || i >= s.size() || At(s, i) == 0;
}
bool IsBOM(std::string_view s, size_t i) {
  return At(s, i) == 0xEF && At(s, i + 1) == 0xBB && At(s, i + 2) == 0xBF;
}

// Replaces invalid UTF-8 with U+FFFD byte by byte, as Go's JSON encoder does before go-yaml
// ever sees the text.
std::string SanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int n = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0)
      n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
      n = 4, cp = c & 0x07, min = 0x10000;
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. A refused sequence gives one
    // U+FFFD and moves on a single byte, so its continuation bytes are refused in turn and ED A0
    // 80, a surrogate, yields three.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

enum class Style { Plain, Single, Double, Literal };

// Which styles can carry a text without changing it. AnalyzeScalar starts from these permissive
// defaults and only takes permissions away; double quotes have no flag because their escapes can
// carry any text.
struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = true;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

Analysis AnalyzeScalar(std::string_view value) {
  Analysis a;
  if (value.empty()) {
    a.flow_plain_allowed = false;
    a.single_quoted_allowed = true;
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false,
       special_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;
  if (value.starts_with("---") || value.starts_with("...")) {
    block_indicators = true;
    flow_indicators = true;
  }
  bool preceded_by_whitespace = true;
  // Gathers facts character by character; the permissions are derived after the loop. "a: b" loses
  // plain in both contexts because a space follows the colon, "a:b" only in flow context, and "a
  // #b" loses both while "a#b" loses none.
  for (size_t i = 0, w = 0; i < value.size(); i += w) {
    w = Width(value[i]);
    bool followed_by_whitespace = i + w >= value.size() || IsBlank(value, i + w);
    char c = value[i];
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          flow_indicators = block_indicators = true;
          break;
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) flow_indicators = block_indicators = true;
          break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '#':
          if (preceded_by_whitespace) flow_indicators = block_indicators = true;
          break;
      }
    }
    if (!IsPrintable(value, i)) special_characters = true;
    if (IsSpace(value, i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = IsBlankZ(value, i);
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.flow_plain_allowed = a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  // A break followed by a space, as in "a\n b", rules out plain and single quotes but still allows
  // a literal block. A space followed by a break, as in "a \nb", or a special character leaves
  // only double quotes.
  if (break_space) a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special_characters) {
    a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed =
        false;
  }
  if (line_breaks) a.flow_plain_allowed = a.block_plain_allowed = false;
  if (flow_indicators) a.flow_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

// go-yaml's unicode.IsLetter stand-in: ASCII letters, Latin-1 letters, and code points above
// U+00FF outside the common punctuation and symbol blocks. Kubernetes keys are ASCII in practice.
bool IsLetterRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (r < 0x100)
    return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
  if (r >= 0x2000 && r <= 0x2BFF) return false;
  if (r >= 0x3000 && r <= 0x303F) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  if (r >= 0xFE00 && r <= 0xFE6F) return false;
  if (r >= 0xFF00 && r <= 0xFF20) return false;
  if (r >= 0x1F000) return false;
  return true;
}
bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

std::u32string DecodeRunes(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = Width(c);
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

// Writes one JSON value as block-style YAML. The layout rests on three pieces of state: `column_`
// counts characters since the last break, `whitespace_` says that no separating space is needed,
// and `indention_` says that the line so far holds only indentation and indicators such as "-".
// Each writing method must leave the flags right, because the next WriteIndent decides from them
// whether to start a new line. An Emitter serves one EmitRoot call.
class Emitter {
 public:
  std::string out;

  void EmitRoot(const json& v) {
    EmitNode(v, true, false, false, false);
    // Document end: finish the last line.
    WriteIndent();
  }

 private:
  void Put(char c) {
    out += c;
    ++column_;
  }
  void PutBreak() {
    out += '\n';
    column_ = 0;
  }
  void Write(std::string_view s, size_t& i) {
    int w = Width(static_cast<unsigned char>(s[i]));
    out.append(s.substr(i, w));
    i += w;
    ++column_;
  }
  void WriteBreak(std::string_view s, size_t& i) {
    if (s[i] == '\n') {
      PutBreak();
      ++i;
    } else {
      Write(s, i);
      column_ = 0;
    }
  }
  void WriteIndent() {
    // Starts a new line unless the current one still holds only indentation and indicators short
    // of the wanted column. After a "-" at column 0, column 1 is below indent 2, so one space is
    // added and a nested list comes out as "- - x". After a literal block that ended in a break,
    // no empty line is added.
    int indent = indent_ < 0 ? 0 : indent_;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  void WriteIndicator(std::string_view indicator, bool need_whitespace, bool is_whitespace,
                      bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    for (size_t i = 0; i < indicator.size();) Write(indicator, i);
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
  }
  void IncreaseIndent(bool flow, bool indentless) {
    // Pushes in every case, even when the indent stays the same, so each call pairs with one
    // PopIndent. From the root's -1 a block container starts at 0 and a scalar at 2.
    indents_.push_back(indent_);
    if (indent_ < 0) {
      indent_ = flow ? kBestIndent : 0;
    } else if (!indentless) {
      indent_ += kBestIndent;
    }
  }
  void PopIndent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  void EmitNode(const json& v, bool root, bool sequence, bool mapping, bool simple_key) {
    // Set anew for each node, since emitting a child overwrites these; a method must read them
    // before it emits children.
    root_context_ = root;
    sequence_context_ = sequence;
    mapping_context_ = mapping;
    simple_key_context_ = simple_key;
    switch (v.type()) {
      case json::value_t::object:
        if (v.empty()) {
          EmitEmptyFlow("{", "}");
        } else {
          EmitBlockMapping(v);
        }
        return;
      case json::value_t::array:
        if (v.empty()) {
          EmitEmptyFlow("[", "]");
        } else {
          EmitBlockSequence(v);
        }
        return;
      case json::value_t::string: {
        std::string s = SanitizeUTF8(v.get_ref<const std::string&>());
        // A string that a reader would take for something else is quoted: "true", "08",
        // "2024-01-02", "1:20" and the empty text all ask for double quotes. Otherwise text with a
        // line feed asks for a literal block, and EmitScalar may still change the choice.
        bool can_use_plain = ResolvePlain(s).kind == Kind::String && !IsBase60Float(s);
        Style style = !can_use_plain                      ? Style::Double
                      : s.find('\n') != std::string::npos ? Style::Literal
                                                          : Style::Plain;
        EmitScalar(s, style);
        return;
      }
      default:
        EmitScalar(ScalarText(v), Style::Plain);
        return;
    }
  }

  // Numbers, booleans and null as go-yaml writes the values it read back from Go's JSON text.
  static std::string ScalarText(const json& v) {
    switch (v.type()) {
      case json::value_t::null:
        return "null";
      case json::value_t::boolean:
        return v.get<bool>() ? "true" : "false";
      case json::value_t::number_integer:
        return std::to_string(v.get<int64_t>());
      case json::value_t::number_unsigned: {
        uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return std::to_string(u);
        // kubectl holds such a number as a float64.
        return ScalarText(json(static_cast<double>(u)));
      }
      case json::value_t::number_float: {
        double f = v.get<double>();
        if (std::isnan(f) || std::isinf(f)) return "null";
        // Go's JSON text of a whole number below 1e21 has no point or exponent, so go-yaml reads
        // it back as an integer (int64 or uint64), and as a float only beyond that.
        if (std::trunc(f) == f && std::fabs(f) < 1e21) {
          // As a double, 9223372036854775808 gives "9223372036854776000", which fits uint64 and is
          // printed like that. 1e20 gives 21 digits that overflow uint64, so ResolvePlain calls it
          // a float and it is printed as "1e+20".
          std::string text = WholeFloatText(f);
          Scalar s = ResolvePlain(text);
          if (s.kind == Kind::Int || s.kind == Kind::Uint) return text;
        }
        return FormatFloatShortest(f, 64);
      }
      default:
        return "null";
    }
  }

  void EmitEmptyFlow(std::string_view open, std::string_view close) {
    WriteIndicator(open, true, true, false);
    IncreaseIndent(true, false);
    ++flow_level_;
    --flow_level_;
    PopIndent();
    WriteIndicator(close, false, false, false);
  }

  void EmitBlockMapping(const json& obj) {
    // Sorted through pointers to the values, because the JSON object's own order would put "a10"
    // before "a2". The keys are sanitised before sorting, so the order matches what is printed.
    std::vector<std::pair<std::string, const json*>> items;
    items.reserve(obj.size());
    for (auto it = obj.begin(); it != obj.end(); ++it)
      items.emplace_back(SanitizeUTF8(it.key()), &it.value());
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return YAMLKeyLess(a.first, b.first); });
    IncreaseIndent(false, false);
    for (const auto& [key, value] : items) {
      WriteIndent();
      Analysis ka = AnalyzeScalar(key);
      // A key with a line break, or longer than 128 bytes, takes the explicit form: "? key" and
      // then ": value" on a line of its own.
      bool simple = !ka.multiline && key.size() <= 128;
      json k(key);
      if (simple) {
        // Keys go through EmitNode like any string, so "on" or "123" as a key is quoted too; the
        // last flag keeps the key on one line.
        EmitNode(k, false, false, true, true);
        WriteIndicator(":", false, false, false);
      } else {
        WriteIndicator("?", true, false, true);
        EmitNode(k, false, false, true, false);
        WriteIndent();
        WriteIndicator(":", true, false, true);
      }
      EmitNode(*value, false, false, true, false);
    }
    PopIndent();
  }

  void EmitBlockSequence(const json& arr) {
    // A list under a simple key is not indented: "a:" is followed by "- x" in the same column.
    // After the ":" of an explicit key the line holds only an indicator, so the list is indented
    // and starts on that line.
    IncreaseIndent(false, mapping_context_ && !indention_);
    for (const auto& item : arr) {
      WriteIndent();
      WriteIndicator("-", true, false, true);
      EmitNode(item, false, true, false, false);
    }
    PopIndent();
  }

  void EmitScalar(std::string_view value, Style style) {
    // Falls back until a style fits: plain to single quotes, single quotes or literal to double.
    // "a: b" gets single quotes; text with a tab may use neither plain nor single quotes and gets
    // double. The order of the tests matters, as single quotes chosen by the first are checked by
    // the next.
    Analysis a = AnalyzeScalar(value);
    if (style == Style::Plain) {
      if ((flow_level_ && !a.flow_plain_allowed) || (!flow_level_ && !a.block_plain_allowed))
        style = Style::Single;
      if (value.empty() && (flow_level_ || simple_key_context_)) style = Style::Single;
    }
    if (style == Style::Single && !a.single_quoted_allowed) style = Style::Double;
    if (style == Style::Literal && (!a.block_allowed || flow_level_ || simple_key_context_))
      style = Style::Double;
    // Continuation lines of a folded or literal text must sit deeper than the parent, hence the
    // extra level around the write.
    IncreaseIndent(true, false);
    bool allow_breaks = !simple_key_context_;
    switch (style) {
      case Style::Plain:
        WritePlain(value, allow_breaks);
        break;
      case Style::Single:
        WriteSingleQuoted(value, allow_breaks);
        break;
      case Style::Double:
        WriteDoubleQuoted(value, allow_breaks);
        break;
      case Style::Literal:
        WriteLiteral(value);
        break;
    }
    PopIndent();
  }

  void WritePlain(std::string_view value, bool allow_breaks) {
    if (!whitespace_) Put(' ');
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < value.size();) {
      if (IsSpace(value, i)) {
        // Past column 80 a single space is replaced by a line break plus indentation, which a
        // reader folds back into one space. A space next to another one is kept, as folding would
        // lose the run.
        if (allow_breaks && !spaces && column_ > kBestWidth && !IsSpace(value, i + 1)) {
          WriteIndent();
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else if (IsBreak(value, i)) {
        if (!breaks && value[i] == '\n') PutBreak();
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        Write(value, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    whitespace_ = false;
    indention_ = false;
  }

  void WriteSingleQuoted(std::string_view value, bool allow_breaks) {
    WriteIndicator("'", true, false, false);
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < value.size();) {
      if (IsSpace(value, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1 &&
            !IsSpace(value, i + 1)) {
          WriteIndent();
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else if (IsBreak(value, i)) {
        if (!breaks && value[i] == '\n') PutBreak();
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        // A single quote inside the text is written twice, the only escape this style has.
        if (value[i] == '\'') Put('\'');
        Write(value, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    if (breaks) WriteIndent();
    WriteIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteDoubleQuoted(std::string_view value, bool allow_breaks) {
    bool spaces = false;
    WriteIndicator("\"", true, false, false);
    for (size_t i = 0; i < value.size();) {
      unsigned char octet = static_cast<unsigned char>(value[i]);
      if (!IsPrintable(value, i) || IsBOM(value, i) || IsBreak(value, i) || octet == '"' ||
          octet == '\\') {
        int w = Width(octet);
        // Joins the bytes of the character into its code point, which the switch turns into a
        // short escape or into hex of fixed width: 0x01 gives \x01 and U+1F600 gives \U0001F600.
        char32_t v = w == 1   ? (octet & 0x7F)
                     : w == 2 ? (octet & 0x1F)
                     : w == 3 ? (octet & 0x0F)
                              : (octet & 0x07);
        for (int k = 1; k < w; ++k)
          v = (v << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        i += w;
        Put('\\');
        switch (v) {
          case 0x00:
            Put('0');
            break;
          case 0x07:
            Put('a');
            break;
          case 0x08:
            Put('b');
            break;
          case 0x09:
            Put('t');
            break;
          case 0x0A:
            Put('n');
            break;
          case 0x0B:
            Put('v');
            break;
          case 0x0C:
            Put('f');
            break;
          case 0x0D:
            Put('r');
            break;
          case 0x1B:
            Put('e');
            break;
          case 0x22:
            Put('"');
            break;
          case 0x5C:
            Put('\\');
            break;
          case 0x85:
            Put('N');
            break;
          case 0xA0:
            Put('_');
            break;
          case 0x2028:
            Put('L');
            break;
          case 0x2029:
            Put('P');
            break;
          default: {
            int digits;
            if (v <= 0xFF) {
              Put('x');
              digits = 2;
            } else if (v <= 0xFFFF) {
              Put('u');
              digits = 4;
            } else {
              Put('U');
              digits = 8;
            }
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
              int d = (v >> k) & 0x0F;
              Put(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
            }
          }
        }
        spaces = false;
      } else if (IsSpace(value, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1) {
          WriteIndent();
          // The folded break stands for the space consumed here. If another space follows, it
          // would be taken for indentation of the new line, so a backslash marks where the text
          // resumes.
          if (IsSpace(value, i + 1)) Put('\\');
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else {
        Write(value, i);
        spaces = false;
      }
    }
    WriteIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteBlockScalarHints(std::string_view value) {
    // A reader finds the indent from the first line with text, which fails when the text starts
    // with a space or a break, so the indent is then written out, as in "|2".
    if (IsSpace(value, 0) || IsBreak(value, 0)) {
      char hint[2] = {static_cast<char>('0' + kBestIndent), 0};
      WriteIndicator(std::string_view(hint, 1), false, false, false);
    }
    // The mark says what happens to line breaks at the end: "x" gets "-", "x\n" gets none, and
    // "x\n\n" or a lone "\n" gets "+". The inner loops step back over continuation bytes to the
    // start of a character, because IsBreak must be asked there.
    char chomp = 0;
    if (value.empty()) {
      chomp = '-';
    } else {
      size_t i = value.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) --i;
      if (!IsBreak(value, i)) {
        chomp = '-';
      } else if (i == 0) {
        chomp = '+';
      } else {
        --i;
        while (i > 0 && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) --i;
        if (IsBreak(value, i)) chomp = '+';
      }
    }
    if (chomp) WriteIndicator(std::string_view(&chomp, 1), false, false, false);
  }

  void WriteLiteral(std::string_view value) {
    WriteIndicator("|", true, false, false);
    WriteBlockScalarHints(value);
    PutBreak();
    // The state of a fresh line, so that the first WriteIndent only pads and adds no second break.
    // Empty lines inside the text get no indentation, as padding is written only before a
    // character that is not a break.
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < value.size();) {
      if (IsBreak(value, i)) {
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        Write(value, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  int column_ = 0;
  int indent_ = -1;
  std::vector<int> indents_;
  int flow_level_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
  bool root_context_ = false;
  bool sequence_context_ = false;
  bool mapping_context_ = false;
  bool simple_key_context_ = false;
};

}  // namespace

// Compares at the first differing character. Two letters compare by code point, and a letter sorts
// after a non-letter. Otherwise the digit runs starting there compare as numbers, so "a2" precedes
// "a10"; on equal numbers the shorter run comes first, so "a1" precedes "a01". If one text is a
// prefix of the other, the shorter is less.
bool YAMLKeyLess(std::string_view a_text, std::string_view b_text) {
  std::u32string ar = DecodeRunes(a_text), br = DecodeRunes(b_text);
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) continue;
    bool al = IsLetterRune(ar[i]), bl = IsLetterRune(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return bl;
    int64_t an = 0, bn = 0;
    // A zero counts inside a number but not at its start. "a100" and "a12" differ at '0' and '2'
    // after a shared 1; seeding both with 1 compares 100 with 12, while starting from 0 would
    // compare 0 with 2 and put "a100" first.
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    // Go's int64 arithmetic wraps on long digit runs; do the same without undefined behaviour.
    auto accumulate = [](int64_t n, char32_t digit) {
      return static_cast<int64_t>(static_cast<uint64_t>(n) * 10 +
                                  static_cast<uint64_t>(digit - '0'));
    };
    for (; ai < ar.size() && IsDigitRune(ar[ai]); ++ai) an = accumulate(an, ar[ai]);
    for (; bi < br.size() && IsDigitRune(br[bi]); ++bi) bn = accumulate(bn, br[bi]);
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

// An opening brace may start JSON or a YAML flow mapping, so false from VisitJSONValues sends the
// whole text through the YAML path. There, separators are checked for the whole text before the
// first visit, but each document is parsed only when its turn comes, so earlier ones may have been
// visited when a later one fails. Null documents are skipped, and an error from `visit` stops the
// walk.
Status VisitYAMLDocuments(std::string_view text,
                          const std::function<Status(nlohmann::json)>& visit) {
  size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  if (first < text.size() && text[first] == '{') {
    if (KUBE_TRY(VisitJSONValues(text, visit))) return {};
  }
  auto docs = KUBE_TRY(SplitYAMLDocuments(text));
  for (std::string_view d : docs) {
    json v = KUBE_TRY(ParseOneYAMLDocument(d));
    if (!v.is_null()) KUBE_TRY_STATUS(visit(std::move(v)));
  }
  return {};
}

// Gathers the visited values; if a document fails, the ones before it are dropped and only the
// error is returned.
Result<std::vector<json>> ParseYAMLDocuments(std::string_view text) {
  std::vector<json> out;
  KUBE_TRY_STATUS(VisitYAMLDocuments(text, [&](json v) -> Status {
    out.push_back(std::move(v));
    return {};
  }));
  return out;
}

// Null documents are not counted, so text with only comments, or just "null", reports that 0 were
// found.
Result<json> ParseYAML(std::string_view text) {
  auto docs = KUBE_TRY(ParseYAMLDocuments(text));
  if (docs.size() != 1) {
    return Fail(Error::Format("expected exactly one YAML document, found {}", docs.size()));
  }
  return std::move(docs[0]);
}

std::string ToYAML(const json& value) {
  Emitter e;
  e.EmitRoot(value);
  return std::move(e.out);
}

}  // namespace kube::codec
