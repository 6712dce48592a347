// Go's fmt package behaviour for the values a template handles: Sprint's spacing rule, and
// Sprintf with its verbs, flags, widths, precisions and its %!verb(type=value) error forms.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kube/gotemplate/value.h"
#include "kube/util/float_text.h"
#include "kube/util/gofmt.h"
#include "kube/util/quote.h"
#include "kube/util/utf8.h"

namespace kube::gotemplate {

using nlohmann::json;

std::string GoTypeName(const Value& v) {
  if (!v.Valid() || v.p->is_null()) return "<nil>";
  switch (v.p->type()) {
    case json::value_t::object:
      return "map[string]interface {}";
    case json::value_t::array:
      return "[]interface {}";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return v.int_type == Value::IntType::Int     ? "int"
             : v.int_type == Value::IntType::Uint8 ? "uint8"
                                                   : "int64";
    case json::value_t::number_float:
      return "float64";
    default:
      return "interface {}";
  }
}

namespace {

bool IsString(const Value& v) { return v.Valid() && v.p->is_string(); }

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool go_syntax = false;      // %#v
  std::string_view verb_text;  // the verb as written, when it is no single ASCII letter
  int width = -1;
  int prec = -1;
};

// fmt's padding to the width: on the left, or on the right under '-'. The fill is '0' under the
// '0' flag for every kind of value (strings and booleans too), except where a caller clears it.
std::string Pad(std::string s, const Spec& spec) {
  if (spec.width <= 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(spec.width)) return s;
  std::string fill(spec.width - n, spec.zero ? '0' : ' ');
  return spec.minus ? s + fill : fill + s;
}

std::string PadWithSpaces(std::string s, Spec spec) {
  spec.zero = false;
  return Pad(std::move(s), spec);
}

std::string Digits(uint64_t u, int base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[u % base]);
    u /= base;
  } while (u != 0);
  return out;
}

// fmt's fmtInteger. A precision asks for leading zeros and turns the '0' flag off; without one,
// the '0' flag pads the digits (not the prefix) to the width, so "%#08x" of 255 is "0x000000ff".
std::string FormatInteger(uint64_t u, bool is_signed, int base, char verb, const Spec& spec) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;
  size_t prec = 0;
  if (spec.prec >= 0) {
    prec = spec.prec;
    if (prec == 0 && u == 0) return std::string(std::max(spec.width, 0), ' ');
  } else if (spec.zero && !spec.minus && spec.width >= 0) {
    prec = spec.width;
    if ((negative || spec.plus || spec.space) && prec > 0) --prec;
  }
  std::string s = Digits(u, base, verb == 'X');
  if (s.size() < prec) s.insert(0, prec - s.size(), '0');
  if (spec.sharp) {
    if (base == 2) s.insert(0, "0b");
    if (base == 8 && s[0] != '0') s.insert(0, "0");
    if (base == 16) s.insert(0, verb == 'X' ? "0X" : "0x");
  }
  if (verb == 'O') s.insert(0, "0o");
  if (negative)
    s.insert(0, "-");
  else if (spec.plus)
    s.insert(0, "+");
  else if (spec.space)
    s.insert(0, " ");
  return PadWithSpaces(std::move(s), spec);
}

// fmt's fmtUnicode: "U+0041", and under '#' the character too ("U+0041 'A'") when printable.
std::string FormatUnicode(uint64_t u, const Spec& spec) {
  std::string s = Digits(u, 16, true);
  size_t prec = spec.prec > 4 ? spec.prec : 4;
  if (s.size() < prec) s.insert(0, prec - s.size(), '0');
  s = "U+" + s;
  if (spec.sharp && u <= 0x10FFFF) {
    std::string ch;
    kube::AppendUTF8(ch, static_cast<uint32_t>(u));
    if (Quote(ch, '\'') == "'" + ch + "'") s += " '" + ch + "'";
  }
  return PadWithSpaces(std::move(s), spec);
}

// strconv.QuoteToASCII from Quote: the printable characters Quote keeps are escaped as \u or \U.
std::string QuoteToASCII(std::string_view text, char quote) {
  std::string quoted = Quote(text, quote);
  std::string out;
  for (size_t i = 0; i < quoted.size();) {
    Rune r = DecodeRune(std::string_view(quoted).substr(i));
    if (r.value < 0x80 || r.size <= 1) {
      out += quoted[i++];
      continue;
    }
    out +=
        r.value <= 0xFFFF ? fmt::format("\\u{:04x}", r.value) : fmt::format("\\U{:08x}", r.value);
    i += r.size;
  }
  return out;
}

// The rune fmt's %c and %q take from an integer: one past the Unicode range is U+FFFD.
std::string RuneText(uint64_t u) {
  std::string s;
  kube::AppendUTF8(s, u > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(u));
  return s;
}

// strconv's 'b' format: the decimal mantissa and binary exponent ("5629499534213120p-51").
std::string BinaryFloat(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  if (exp == 0)
    exp = 1;
  else
    mant |= uint64_t{1} << 52;
  exp += -1023 - 52;
  return fmt::format("{}{}p{}{}", (bits >> 63) != 0 ? "-" : "", mant, exp >= 0 ? "+" : "", exp);
}

// strconv's 'x' format: "0x1.4p+01", the exponent with at least two digits.
std::string HexFloat(double v, int prec, bool upper) {
  std::string s = prec < 0 ? fmt::format("{:a}", v) : fmt::format("{:.{}a}", v, prec);
  // Rounding may carry into the leading digit ("0x2p+0"); Go keeps it 1 and raises the exponent.
  size_t lead = s.find('x') + 1;
  size_t p = s.find('p');
  if (lead < s.size() && s[lead] == '2' && p != std::string::npos) {
    s[lead] = '1';
    int exp = 0;
    for (size_t i = p + 2; i < s.size(); ++i) exp = exp * 10 + (s[i] - '0');
    exp = (s[p + 1] == '-' ? -exp : exp) + 1;
    s = s.substr(0, p + 1) + (exp < 0 ? "-" : "+") + std::to_string(exp < 0 ? -exp : exp);
  }
  if (p != std::string::npos && s.size() - p == 3) s.insert(p + 2, "0");
  if (upper) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

// The number text strconv.FormatFloat gives for a verb and precision (-1: shortest), with its sign.
std::string FloatText(double v, char verb, int prec) {
  switch (verb) {
    case 'e':
    case 'E':
      return fmt::format(fmt::runtime(verb == 'e' ? "{:.{}e}" : "{:.{}E}"), v, prec);
    case 'f':
    case 'F':
      return fmt::format("{:.{}f}", v, prec);
    case 'b':
      return BinaryFloat(v);
    case 'x':
    case 'X':
      return HexFloat(v, prec, verb == 'X');
    default: {
      std::string s =
          prec < 0 ? FormatFloatShortest(v) : fmt::format("{:.{}g}", v, std::max(prec, 1));
      if (verb == 'G') {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return s;
    }
  }
}

// fmt's '#' on a float: a decimal point always, and for %g, %G, %v and %x trailing zeros up to
// the precision (6 when none was given).
std::string KeepPointAndZeros(std::string num, char verb, int prec) {
  int digits = 0;
  if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec < 0 ? 6 : prec;
  std::string tail;
  bool has_point = false, saw_nonzero = false;
  for (size_t i = 1; i < num.size(); ++i) {
    char c = num[i];
    if (c == '.') {
      has_point = true;
      continue;
    }
    if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
      tail = num.substr(i);
      num.resize(i);
      break;
    }
    if (c != '0') saw_nonzero = true;
    if (saw_nonzero) --digits;
  }
  if (!has_point) {
    if (num.size() == 2 && num[1] == '0') --digits;
    num += '.';
  }
  if (digits > 0) num.append(digits, '0');
  return num + tail;
}

// fmt's fmtFloat: `prec` is the verb's default, which an explicit precision replaces. Under '0'
// the sign goes before the zeros; infinities and NaN are never zero-padded.
std::string FormatFloat(double v, char verb, int prec, const Spec& spec) {
  if (spec.prec >= 0) prec = spec.prec;
  if (verb == 'F') verb = 'f';
  std::string num = FloatText(v, verb, prec);
  if (std::isinf(v)) num = v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) num = "+NaN";
  if (num[0] != '-' && num[0] != '+') num.insert(0, "+");
  if (spec.space && num[0] == '+' && !spec.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !spec.space && !spec.plus) num.erase(0, 1);
    return PadWithSpaces(std::move(num), spec);
  }
  if (spec.sharp && verb != 'b') num = KeepPointAndZeros(std::move(num), verb, prec);
  if (spec.plus || num[0] != '+') {
    if (spec.zero && !spec.minus && spec.width > static_cast<int>(num.size())) {
      return num.substr(0, 1) + std::string(spec.width - num.size(), '0') + num.substr(1);
    }
    return Pad(std::move(num), spec);
  }
  return Pad(num.substr(1), spec);
}

// fmt's truncate: at most `prec` characters.
std::string Truncate(const std::string& s, const Spec& spec) {
  if (spec.prec < 0) return s;
  size_t i = 0;
  for (int runes = 0; i < s.size() && runes < spec.prec; ++runes)
    i += DecodeRune(std::string_view(s).substr(i)).size;
  return s.substr(0, i);
}

// strconv.CanBackquote: text a raw string literal can hold.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    if (r.value == 0xFFFD && r.size == 1) return false;
    if (r.value == '`' || r.value == 0xFEFF || r.value == 0x7F ||
        (r.value < ' ' && r.value != '\t'))
      return false;
    i += r.size;
  }
  return true;
}

// fmt's fmtSbx: a string's bytes in hexadecimal; ' ' separates the bytes, '#' adds 0x (to each
// byte when both are given).
std::string HexBytes(std::string_view s, char verb, const Spec& spec) {
  size_t length = s.size();
  if (spec.prec >= 0 && static_cast<size_t>(spec.prec) < length) length = spec.prec;
  if (length == 0) return Pad("", spec);
  const char* prefix = verb == 'X' ? "0X" : "0x";
  std::string h;
  if (spec.sharp) h += prefix;
  for (size_t i = 0; i < length; ++i) {
    if (spec.space && i > 0) {
      h += ' ';
      if (spec.sharp) h += prefix;
    }
    h += fmt::format(fmt::runtime(verb == 'x' ? "{:02x}" : "{:02X}"),
                     static_cast<unsigned char>(s[i]));
  }
  // The width counts bytes of the encoding, which are all single characters.
  return Pad(std::move(h), spec);
}

void FormatValue(std::string& out, const json* v, char verb, const Spec& spec, const Value& holder,
                 int depth);

std::string_view VerbText(const char& verb, const Spec& spec) {
  return spec.verb_text.empty() ? std::string_view(&verb, 1) : spec.verb_text;
}

// fmt's "%!verb(type=value)" for an operand the verb does not fit; the value is printed with %v
// under the same flags, width and precision ("%!f(int64=    2)" for %05.1f).
std::string BadVerb(std::string_view verb, const Value& v, const Spec& spec) {
  if (!v.Valid() || v.p->is_null()) return fmt::format("%!{}(<nil>)", verb);
  std::string value;
  FormatValue(value, v.p, 'v', spec, v, 0);
  return fmt::format("%!{}({}={})", verb, GoTypeName(v), value);
}

// Formats one operand with a verb, recursing into maps and lists as fmt does.
void FormatValue(std::string& out, const json* v, char verb, const Spec& spec, const Value& holder,
                 int depth) {
  Value self = holder;
  self.p = v;
  if (v == nullptr || v->is_null()) {
    if (depth > 0 && spec.go_syntax) {
      out += "interface {}(nil)";
    } else if (depth > 0 || verb == 'v' || verb == 'T') {
      out += Pad("<nil>", spec);
    } else {
      out += BadVerb(VerbText(verb, spec), self, spec);
    }
    return;
  }
  switch (v->type()) {
    case json::value_t::boolean:
      if (verb == 'v' || verb == 't')
        out += Pad(v->get<bool>() ? "true" : "false", spec);
      else
        out += BadVerb(VerbText(verb, spec), self, spec);
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      bool is_signed = v->is_number_integer() && !v->is_number_unsigned();
      uint64_t u = is_signed ? static_cast<uint64_t>(v->get<int64_t>()) : v->get<uint64_t>();
      switch (verb) {
        case 'v':
        case 'd':
          out += FormatInteger(u, is_signed, 10, verb, spec);
          return;
        case 'b':
          out += FormatInteger(u, is_signed, 2, verb, spec);
          return;
        case 'o':
        case 'O':
          out += FormatInteger(u, is_signed, 8, verb, spec);
          return;
        case 'x':
        case 'X':
          out += FormatInteger(u, is_signed, 16, verb, spec);
          return;
        case 'c':
          out += Pad(RuneText(u), spec);
          return;
        case 'q': {
          std::string r = RuneText(u);
          out += Pad(spec.plus ? QuoteToASCII(r, '\'') : Quote(r, '\''), spec);
          return;
        }
        case 'U':
          out += FormatUnicode(u, spec);
          return;
        default:
          out += BadVerb(VerbText(verb, spec), self, spec);
          return;
      }
    }
    case json::value_t::number_float: {
      double f = v->get<double>();
      switch (verb) {
        case 'v':
          out += FormatFloat(f, 'g', -1, spec);
          return;
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
          out += FormatFloat(f, verb, -1, spec);
          return;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
          out += FormatFloat(f, verb, 6, spec);
          return;
        default:
          out += BadVerb(VerbText(verb, spec), self, spec);
          return;
      }
    }
    case json::value_t::string: {
      const std::string& s = v->get_ref<const std::string&>();
      switch (verb) {
        case 'v':
          out += Pad(spec.go_syntax ? Quote(Truncate(s, spec)) : Truncate(s, spec), spec);
          return;
        case 's':
          out += Pad(Truncate(s, spec), spec);
          return;
        case 'q': {
          std::string t = Truncate(s, spec);
          if (spec.sharp && CanBackquote(t))
            out += Pad("`" + t + "`", spec);
          else
            out += Pad(spec.plus ? QuoteToASCII(t, '"') : Quote(t), spec);
          return;
        }
        case 'x':
        case 'X':
          out += HexBytes(s, verb, spec);
          return;
        default:
          out += BadVerb(VerbText(verb, spec), self, spec);
          return;
      }
    }
    case json::value_t::array: {
      // %#v writes Go syntax: "[]interface {}{1, "a"}".
      out += spec.go_syntax ? "[]interface {}{" : "[";
      bool first = true;
      for (const auto& e : *v) {
        if (!first) out += spec.go_syntax ? ", " : " ";
        first = false;
        FormatValue(out, &e, verb, spec, holder, depth + 1);
      }
      out += spec.go_syntax ? '}' : ']';
      return;
    }
    case json::value_t::object: {
      out += spec.go_syntax ? "map[string]interface {}{" : "map[";
      bool first = true;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!first) out += spec.go_syntax ? ", " : " ";
        first = false;
        json key(it.key());
        FormatValue(out, &key, verb, spec, holder, depth + 1);
        out += ':';
        FormatValue(out, &it.value(), verb, spec, holder, depth + 1);
      }
      out += spec.go_syntax ? '}' : ']';
      return;
    }
    default:
      out += "<nil>";
  }
}

void FormatArg(std::string& out, const Value& v, char verb, const Spec& spec) {
  if (verb == 'T') {
    out += Pad(Truncate(GoTypeName(v), spec), spec);
    return;
  }
  FormatValue(out, v.Valid() ? v.p : nullptr, verb, spec, v, 0);
}

}  // namespace

std::string Sprint(const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // fmt.Sprint adds spaces between operands when neither side is a string.
    if (i > 0 && !IsString(args[i]) && !IsString(args[i - 1])) out += ' ';
    FormatArg(out, args[i], 'v', Spec{});
  }
  return out;
}

std::string Sprintln(const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    FormatArg(out, args[i], 'v', Spec{});
  }
  out += '\n';
  return out;
}

namespace {

// fmt refuses widths, precisions and argument numbers beyond a million.
constexpr int kMaxFormatNumber = 1000000;

// fmt's parsenum: the decimal number at format[i, end). On overflow the rest of the format is
// consumed, as fmt does.
bool ParseNumber(std::string_view format, size_t& i, size_t end, int& num) {
  num = 0;
  bool any = false;
  while (i < end && format[i] >= '0' && format[i] <= '9') {
    if (num > kMaxFormatNumber) {
      num = 0;
      i = end;
      return false;
    }
    num = num * 10 + (format[i] - '0');
    any = true;
    ++i;
  }
  return any;
}

// One Sprintf call: the cursor in the format and the operand bookkeeping of fmt's doPrintf.
class Formatter {
 public:
  Formatter(std::string_view format, const std::vector<Value>& args)
      : format_(format), args_(args) {}

  std::string Run() {
    const size_t end = format_.size();
    size_t i = 0;
    while (i < end) {
      good_arg_num_ = true;
      size_t literal = i;
      while (i < end && format_[i] != '%') ++i;
      out_.append(format_.substr(literal, i - literal));
      if (i >= end) break;
      ++i;
      Spec spec;
      for (; i < end; ++i) {
        char f = format_[i];
        if (f == '#')
          spec.sharp = true;
        else if (f == '0')
          spec.zero = !spec.minus;
        else if (f == '+')
          spec.plus = true;
        else if (f == '-')
          spec.minus = true, spec.zero = false;
        else if (f == ' ')
          spec.space = true;
        else
          break;
      }
      bool after_index = ArgNumber(i);
      if (i < end && format_[i] == '*') {
        ++i;
        auto width = IntFromArg();
        spec.width = width.value_or(-1);
        if (!width) out_ += "%!(BADWIDTH)";
        if (width && *width < 0) {
          spec.width = -*width;
          spec.minus = true;
          spec.zero = false;
        }
        after_index = false;
      } else {
        int width = 0;
        if (ParseNumber(format_, i, end, width)) {
          spec.width = width;
          if (after_index) good_arg_num_ = false;  // "%[3]2d"
        }
      }
      if (i + 1 < end && format_[i] == '.') {
        ++i;
        if (after_index) good_arg_num_ = false;  // "%[3].2d"
        after_index = ArgNumber(i);
        if (i < end && format_[i] == '*') {
          ++i;
          auto prec = IntFromArg();
          // A negative precision makes no sense: fmt drops it and says so.
          spec.prec = prec && *prec >= 0 ? *prec : -1;
          if (!prec || *prec < 0) out_ += "%!(BADPREC)";
          after_index = false;
        } else {
          int prec = 0;
          ParseNumber(format_, i, end, prec);
          spec.prec = prec;
        }
      }
      if (!after_index) after_index = ArgNumber(i);
      if (i >= end) {
        out_ += "%!(NOVERB)";
        break;
      }
      // The verb is one rune.
      unsigned char vb = static_cast<unsigned char>(format_[i]);
      size_t w = vb < 0x80 ? 1 : (vb & 0xE0) == 0xC0 ? 2 : (vb & 0xF0) == 0xE0 ? 3 : 4;
      std::string verb_text(format_.substr(i, w));
      i += w;
      if (verb_text == "%") {
        out_ += '%';  // takes no operand and ignores width and precision
      } else if (!good_arg_num_) {
        out_ += "%!" + verb_text + "(BADINDEX)";
      } else if (arg_num_ >= args_.size()) {
        out_ += "%!" + verb_text + "(MISSING)";
      } else {
        Format(args_[arg_num_++], verb_text, spec);
      }
    }
    // Operands left over are reported unless the format picked operands by number.
    if (!reordered_ && arg_num_ < args_.size()) {
      out_ += "%!(EXTRA ";
      for (size_t k = arg_num_; k < args_.size(); ++k) {
        if (k > arg_num_) out_ += ", ";
        if (!args_[k].Valid() || args_[k].p->is_null()) {
          out_ += "<nil>";
        } else {
          out_ += GoTypeName(args_[k]) + "=" + GoSprint(*args_[k].p);
        }
      }
      out_ += ")";
    }
    return std::move(out_);
  }

 private:
  // An explicit operand number "[n]" at format[i]: selects operand n (1-based) for what follows.
  // Returns whether one was read; a bad one makes the verb print %!v(BADINDEX).
  bool ArgNumber(size_t& i) {
    if (i >= format_.size() || format_[i] != '[') return false;
    reordered_ = true;
    size_t width = 1;
    bool ok = false;
    int index = 0;
    if (format_.size() - i >= 3) {
      size_t close = format_.find(']', i + 1);
      if (close != std::string_view::npos) {
        size_t j = i + 1;
        int n = 0;
        ok = ParseNumber(format_, j, close, n) && j == close;
        index = n - 1;
        width = close - i + 1;
      }
    }
    i += width;
    if (ok && index >= 0 && static_cast<size_t>(index) < args_.size()) {
      arg_num_ = static_cast<size_t>(index);
      return true;
    }
    good_arg_num_ = false;
    return ok;
  }

  // A '*' width or precision: the next operand, which must be an integer within range.
  std::optional<int> IntFromArg() {
    if (arg_num_ >= args_.size()) return std::nullopt;
    const Value& v = args_[arg_num_++];
    if (!v.Valid() || !v.p->is_number_integer()) return std::nullopt;
    int64_t n = v.p->is_number_unsigned()
                    ? static_cast<int64_t>(std::min<uint64_t>(v.p->get<uint64_t>(), INT64_MAX))
                    : v.p->get<int64_t>();
    if (n > kMaxFormatNumber || n < -kMaxFormatNumber) return std::nullopt;
    return static_cast<int>(n);
  }

  void Format(const Value& arg, const std::string& verb_text, Spec spec) {
    char verb = verb_text.size() == 1 ? verb_text[0] : '?';
    if (verb == 'v') {
      // For %v, '#' asks for Go syntax and '+' for field names, which JSON values do not have;
      // neither is a flag of the value's own formatting.
      spec.go_syntax = spec.sharp;
      spec.sharp = spec.plus = false;
    }
    switch (verb) {
      case 'v':
      case 'd':
      case 's':
      case 'q':
      case 'x':
      case 'X':
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 't':
      case 'c':
      case 'b':
      case 'o':
      case 'O':
      case 'U':
      case 'T':
        FormatArg(out_, arg, verb, spec);
        break;
      default:
        // No value takes this verb, but lists and maps still print each element with it.
        if (verb == '?') spec.verb_text = verb_text;
        FormatArg(out_, arg, verb, spec);
    }
  }

  std::string_view format_;
  const std::vector<Value>& args_;
  std::string out_;
  size_t arg_num_ = 0;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

}  // namespace

std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  return Formatter(format, args).Run();
}

}  // namespace kube::gotemplate
