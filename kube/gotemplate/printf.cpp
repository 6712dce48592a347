// Go's fmt package behaviour for the values a template handles: Sprint's spacing rule, and
// Sprintf with its verbs, flags, widths, precisions and its %!verb(type=value) error forms.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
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
  int width = -1;
  int prec = -1;
};

std::string Pad(std::string s, const Spec& spec, bool numeric = false) {
  if (spec.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(spec.width)) return s;
  size_t fill = spec.width - n;
  if (spec.minus) return s + std::string(fill, ' ');
  if (spec.zero && numeric) {
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.substr(0, sign) + std::string(fill, '0') + s.substr(sign);
  }
  return std::string(fill, spec.zero ? '0' : ' ') + s;
}

std::string FormatInt(int64_t v, char verb, const Spec& spec) {
  bool neg = v < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits;
  switch (verb) {
    case 'b':
      digits = fmt::format("{:b}", u);
      break;
    case 'o':
      digits = fmt::format("{:o}", u);
      if (spec.sharp) digits = "0" + digits;
      break;
    case 'O':
      digits = "0o" + fmt::format("{:o}", u);
      break;
    case 'x':
      digits = fmt::format("{:x}", u);
      if (spec.sharp) digits = "0x" + digits;
      break;
    case 'X':
      digits = fmt::format("{:X}", u);
      if (spec.sharp) digits = "0X" + digits;
      break;
    default:
      digits = std::to_string(u);
      break;
  }
  if (spec.prec >= 0 && static_cast<int>(digits.size()) < spec.prec) {
    digits = std::string(spec.prec - digits.size(), '0') + digits;
  }
  std::string sign = neg ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  return Pad(sign + digits, spec, spec.prec < 0);
}

std::string FormatFloat(double v, char verb, const Spec& spec) {
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (std::isinf(v)) {
    s = v > 0 ? "+Inf" : "-Inf";
    if (v > 0 && !spec.plus) s = "Inf";
  } else {
    switch (verb) {
      case 'e':
        s = fmt::format("{:.{}e}", v, spec.prec < 0 ? 6 : spec.prec);
        break;
      case 'E':
        s = fmt::format("{:.{}E}", v, spec.prec < 0 ? 6 : spec.prec);
        break;
      case 'f':
      case 'F':
        s = fmt::format("{:.{}f}", v, spec.prec < 0 ? 6 : spec.prec);
        break;
      case 'g':
      case 'G':
      case 'v':
        if (spec.prec < 0) {
          s = FormatFloatShortest(v);
        } else {
          s = fmt::format("{:.{}g}", v, spec.prec == 0 ? 1 : spec.prec);
        }
        if (verb == 'G') {
          for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        break;
      default:
        s = FormatFloatShortest(v);
    }
    if (spec.plus && v >= 0 && s[0] != '-')
      s = "+" + s;
    else if (spec.space && v >= 0 && s[0] != '-')
      s = " " + s;
  }
  return Pad(s, spec, std::isfinite(v));
}

void FormatValue(std::string& out, const json* v, char verb, const Spec& spec, const Value& holder,
                 int depth);

// fmt's "%!verb(type=value)" for an operand the verb does not fit; the value is printed with %v
// under the same flags, width and precision ("%!f(int64=    2)" for %5.1f).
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
    if (depth > 0 || verb == 'v' || verb == 'T') {
      out += Pad("<nil>", spec);
    } else {
      out += BadVerb(std::string_view(&verb, 1), self, spec);
    }
    return;
  }
  switch (v->type()) {
    case json::value_t::boolean:
      if (verb == 'v' || verb == 't')
        out += Pad(v->get<bool>() ? "true" : "false", spec);
      else
        out += BadVerb(std::string_view(&verb, 1), self, spec);
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      int64_t i =
          v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
      switch (verb) {
        case 'v':
        case 'd':
        case 'b':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
          out += FormatInt(i, verb == 'v' ? 'd' : verb, spec);
          return;
        case 'c': {
          std::string s;
          kube::AppendUTF8(s, static_cast<uint32_t>(i));
          out += Pad(s, spec);
          return;
        }
        case 'q': {
          std::string s;
          kube::AppendUTF8(s, static_cast<uint32_t>(i));
          out += Pad(Quote(s, '\''), spec);
          return;
        }
        case 'U':
          out += Pad(fmt::format("U+{:04X}", static_cast<uint64_t>(i)), spec);
          return;
        default:
          out += BadVerb(std::string_view(&verb, 1), self, spec);
          return;
      }
    }
    case json::value_t::number_float: {
      double f = v->get<double>();
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          out += FormatFloat(f, verb, spec);
          return;
        default:
          out += BadVerb(std::string_view(&verb, 1), self, spec);
          return;
      }
    }
    case json::value_t::string: {
      const std::string& s = v->get_ref<const std::string&>();
      std::string t = s;
      if (spec.prec >= 0) {
        size_t i = 0;
        for (int runes = 0; i < s.size() && runes < spec.prec; ++runes)
          i += DecodeRune(std::string_view(s).substr(i)).size;
        t = s.substr(0, i);
      }
      switch (verb) {
        case 'v':
        case 's':
          out += Pad(t, spec);
          return;
        case 'q':
          out += Pad(Quote(t), spec);
          return;
        case 'x':
        case 'X': {
          std::string h;
          for (unsigned char c : t) {
            if (spec.space && !h.empty()) h += ' ';
            h += fmt::format(fmt::runtime(verb == 'x' ? "{:02x}" : "{:02X}"), c);
          }
          out += Pad(h, spec);
          return;
        }
        default:
          out += BadVerb(std::string_view(&verb, 1), self, spec);
          return;
      }
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : *v) {
        if (!first) out += ' ';
        first = false;
        FormatValue(out, &e, verb, spec, holder, depth + 1);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!first) out += ' ';
        first = false;
        json key(it.key());
        FormatValue(out, &key, verb, spec, holder, depth + 1);
        out += ':';
        FormatValue(out, &it.value(), verb, spec, holder, depth + 1);
      }
      out += ']';
      return;
    }
    default:
      out += "<nil>";
  }
}

void FormatArg(std::string& out, const Value& v, char verb, const Spec& spec) {
  if (verb == 'T') {
    out += Pad(GoTypeName(v), spec);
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

  void Format(const Value& arg, const std::string& verb_text, const Spec& spec) {
    char verb = verb_text.size() == 1 ? verb_text[0] : '?';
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
        out_ += BadVerb(verb_text, arg, spec);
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
