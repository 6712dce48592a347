/*
 * Turns command-line text into typed variables and back into text. Each Value subclass wraps a raw
 * pointer to the caller's variable, so that variable must outlive the value; Set goes through a
 * parser and writes only when parsing succeeds, and String prints the variable's current content.
 * The classes are private to this unit and are created through the New...Value functions. The list
 * kinds also remember whether Set has succeeded before, because the first call replaces the
 * default and later ones add to it. The Type words matter beyond display, since IsListValue
 * recognises list kinds by them.
 */
#include "cli/value.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kube/util/quote.h"

namespace cli {
namespace {

// `text` should be the whole argument as typed, since it is quoted in the message the user sees.
kube::Error SyntaxError(std::string_view fn, std::string_view text) {
  return kube::Error::Format("strconv.{}: parsing {}: invalid syntax", fn, kube::Quote(text));
}
kube::Error RangeError(std::string_view fn, std::string_view text) {
  return kube::Error::Format("strconv.{}: parsing {}: value out of range", fn, kube::Quote(text));
}

// An item is quoted if it holds a comma, quote or line break, or starts with a space or tab, and
// quotes inside it are doubled. The items a and b,c print as [a,"b,c"], which keeps them apart
// from three plain items.
std::string JoinSlice(const std::vector<std::string>& items) {
  // pflag prints a slice as "[a,b]", re-quoting items that need CSV quotes.
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    const std::string& s = items[i];
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s[0] == ' ' || s[0] == '\t'));
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  kube::Status Set(std::string_view text) override {
    *p_ = KUBE_TRY(ParseBool(text));
    return {};
  }
  std::string Type() const override { return "bool"; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  kube::Status Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

class IntValue : public Value {
 public:
  explicit IntValue(int* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  // The 32-bit limit makes ParseInt refuse anything outside -2147483648 to 2147483647, so the
  // narrowing cast does not change the number.
  kube::Status Set(std::string_view text) override {
    *p_ = static_cast<int>(KUBE_TRY(ParseInt(text, 32)));
    return {};
  }
  std::string Type() const override { return "int"; }

 private:
  int* p_;
};

class Int64Value : public Value {
 public:
  explicit Int64Value(int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  kube::Status Set(std::string_view text) override {
    *p_ = KUBE_TRY(ParseInt(text, 64));
    return {};
  }
  std::string Type() const override { return "int64"; }

 private:
  int64_t* p_;
};

class Float32Value : public Value {
 public:
  explicit Float32Value(float* p) : p_(p) {}
  std::string String() const override { return FormatFloat32(*p_); }
  kube::Status Set(std::string_view text) override {
    *p_ = KUBE_TRY(ParseFloat32(text));
    return {};
  }
  std::string Type() const override { return "float32"; }

 private:
  float* p_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(kube::Duration* p) : p_(p) {}
  std::string String() const override { return p_->String(); }
  kube::Status Set(std::string_view text) override {
    *p_ = KUBE_TRY(kube::Duration::Parse(text));
    return {};
  }
  std::string Type() const override { return "duration"; }

 private:
  kube::Duration* p_;
};

class StringSliceValue : public Value {
 public:
  explicit StringSliceValue(std::vector<std::string>* p) : p_(p) {}
  std::string String() const override { return JoinSlice(*p_); }
  kube::Status Set(std::string_view text) override {
    // Parsing comes before any change, so a malformed list leaves both the variable and changed_
    // as they were, and the next good Set still replaces the default.
    auto items = KUBE_TRY(ReadCSV(text));
    if (!changed_) {
      *p_ = std::move(items);
      changed_ = true;
    } else {
      p_->insert(p_->end(), items.begin(), items.end());
    }
    return {};
  }
  std::string Type() const override { return "stringSlice"; }

 private:
  std::vector<std::string>* p_;
  // False while the variable still holds its default. Without it, the first list given by the user
  // would be appended to the default.
  bool changed_ = false;
};

class StringArrayValue : public Value {
 public:
  explicit StringArrayValue(std::vector<std::string>* p) : p_(p) {}
  std::string String() const override { return JoinSlice(*p_); }
  kube::Status Set(std::string_view text) override {
    // Drops the default once, on the first call. The text is then stored unparsed, so a,b stays
    // one item.
    if (!changed_) {
      p_->clear();
      changed_ = true;
    }
    p_->emplace_back(text);
    return {};
  }
  std::string Type() const override { return "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool changed_ = false;
};

class StringToStringValue : public Value {
 public:
  explicit StringToStringValue(std::map<std::string, std::string>* p) : p_(p) {}
  std::string String() const override {
    std::string out = "[";
    bool first = true;
    // A std::map iterates in key order, so the output does not depend on the order in which pairs
    // were given.
    for (const auto& [k, v] : *p_) {
      if (!first) out += ",";
      first = false;
      out += k + "=" + v;
    }
    return out + "]";
  }
  kube::Status Set(std::string_view text) override {
    auto items = KUBE_TRY(ReadCSV(text));
    // Collects pairs aside so that one bad item rejects the whole argument: with a=1,b the error
    // for b leaves the variable without a.
    std::map<std::string, std::string> parsed;
    for (const auto& item : items) {
      auto eq = item.find('=');
      if (eq == std::string::npos)
        return kube::Fail(fmt::format("{} must be formatted as key=value", item));
      // Splits at the first '=', so a=b=c gives key a and value b=c. If a key repeats within one
      // argument, the last value wins.
      parsed[item.substr(0, eq)] = item.substr(eq + 1);
    }
    if (!changed_) {
      *p_ = std::move(parsed);
      changed_ = true;
    } else {
      // Keys from earlier calls stay unless this argument names them again, in which case the new
      // value overwrites the old one.
      for (auto& [k, v] : parsed) (*p_)[k] = v;
    }
    return {};
  }
  std::string Type() const override { return "stringToString"; }

 private:
  std::map<std::string, std::string>* p_;
  bool changed_ = false;
};

// Keeps no value of its own; storage and checks belong to the two functions. Both must be
// callable, because invoking an empty std::function throws std::bad_function_call.
class FuncValue : public Value {
 public:
  FuncValue(std::string type, std::function<kube::Status(std::string_view)> set,
            std::function<std::string()> get)
      : type_(std::move(type)), set_(std::move(set)), get_(std::move(get)) {}
  std::string String() const override { return get_(); }
  kube::Status Set(std::string_view text) override { return set_(text); }
  std::string Type() const override { return type_; }

 private:
  std::string type_;
  std::function<kube::Status(std::string_view)> set_;
  std::function<std::string()> get_;
};

}  // namespace

// Only these exact spellings count; mixed case such as tRUE, words such as yes, and empty text are
// syntax errors.
kube::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return kube::Fail(SyntaxError("ParseBool", s));
}

// Strips the sign, then the base prefix, gathers the magnitude as unsigned, and applies the range
// and sign last. `s` shrinks along the way while `text` stays whole for error messages. For
// example, -0x10 becomes base 16 with magnitude 16 and returns -16.
kube::Result<int64_t> ParseInt(std::string_view text, int bits) {
  std::string_view s = text;
  if (s.empty()) return kube::Fail(SyntaxError("ParseInt", text));
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // Needs two characters, so a lone 0 stays decimal zero. Setting bit 0x20 lowercases the letter,
  // so 0X works like 0x. A zero followed by anything else means octal: 010 is 8, and 08 fails
  // because 8 is not an octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x')
      base = 16, s.remove_prefix(2), prefixed = true;
    else if (p == 'o')
      base = 8, s.remove_prefix(2), prefixed = true;
    else if (p == 'b')
      base = 2, s.remove_prefix(2), prefixed = true;
    else
      base = 8, s.remove_prefix(1), prefixed = true;
  }
  if (s.empty() && !(prefixed && base == 8)) return kube::Fail(SyntaxError("ParseInt", text));
  // The magnitude of the lowest negative number, 2147483648 for 32 bits. A positive value must
  // stay below it, while a negative one may equal it.
  const uint64_t limit = bits >= 64 ? (uint64_t{1} << 63) : (uint64_t{1} << (bits - 1));
  uint64_t v = 0;
  bool overflow = false;
  char prev = prefixed ? '_' : '0';
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_' && prefixed) {
      if (prev == '_') return kube::Fail(SyntaxError("ParseInt", text));
      prev = c;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
      d = (c | 0x20) - 'a' + 10;
    else
      return kube::Fail(SyntaxError("ParseInt", text));
    // Letters map to 10 and up whatever the base, so this check is what refuses 'g' in hex or 'a'
    // in decimal.
    if (d >= base) return kube::Fail(SyntaxError("ParseInt", text));
    prev = c;
    // Scanning goes on after an overflow so that a bad character further along is still reported
    // as a syntax error, not as a range error.
    if (overflow) continue;
    // Tests v * base + d against the 64-bit maximum by division, before the multiplication could
    // wrap around.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      overflow = true;
      continue;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (prev == '_') return kube::Fail(SyntaxError("ParseInt", text));
  if (overflow || (!neg && v >= limit) || (neg && v > limit))
    return kube::Fail(RangeError("ParseInt", text));
  // Negating in unsigned arithmetic avoids signed overflow for the lowest int64, whose magnitude
  // of 2^63 has no positive int64 counterpart.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

kube::Result<float> ParseFloat32(std::string_view text) {
  std::string s(text);
  // strtof skips leading white space, so that has to be refused here, along with empty text.
  bool ok = !s.empty() && !std::isspace(static_cast<unsigned char>(s[0]));
  // Limits the alphabet before strtof sees the text. This shuts out forms it would take, such as
  // nan(1), and an embedded zero byte, which would end the C string early.
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-'))
      ok = false;
  }
  if (ok) {
    char* end = nullptr;
    // strtof sets errno on a range problem but does not reset it on success, so an old ERANGE
    // could be mistaken for a new one.
    errno = 0;
    float v = std::strtof(s.c_str(), &end);
    // Requires the whole text to be consumed; 1.5x stops at the x and falls through to the syntax
    // error.
    if (end == s.c_str() + s.size()) {
      // ERANGE alone is not enough, as it may also signal underflow. 1e39 becomes infinite and is
      // refused, while a tiny value is returned as strtof rounded it; a typed inf sets no ERANGE
      // and passes.
      if (errno == ERANGE && std::isinf(v)) return kube::Fail(RangeError("ParseFloat", text));
      return v;
    }
  }
  return kube::Fail(SyntaxError("ParseFloat", text));
}

std::string FormatFloat32(float value) {
  // Shortest text that reads back as the same float32, with Go's exponent threshold of 21.
  std::string s = fmt::format("{}", value);
  auto e = s.find('e');
  if (e != std::string::npos && s[e + 1] != '-' && std::fabs(value) < 1e21f) {
    s = fmt::format("{:.0f}", value);
  } else if (e != std::string::npos) {
    // Go writes at least two exponent digits: 1e+06, 1e-07.
    std::string mant = s.substr(0, e);
    char sign = s[e + 1] == '-' ? '-' : '+';
    std::string digits = s.substr(e + 1 + ((s[e + 1] == '-' || s[e + 1] == '+') ? 1 : 0));
    if (digits.size() < 2) digits = "0" + digits;
    s = mant + "e" + sign + digits;
  }
  return s;
}

// Reads one field per pass, quoted or plain, and leaves `i` on the comma or at the end. The text
// "x""y",z gives the two items x"y and z. Errors report `i` + 1 as the column, so a"b fails at
// column 2.
kube::Result<std::vector<std::string>> ReadCSV(std::string_view text) {
  std::vector<std::string> out;
  // Empty text means no items rather than one empty item, so setting a slice flag to nothing
  // empties its default.
  if (text.empty()) return out;
  std::string field;
  size_t i = 0;
  while (true) {
    field.clear();
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote stands for one literal quote and must be checked before a single one
          // is taken as the end of the field.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += text[i++];
      }
      if (!closed)
        return kube::Fail("parse error on line 1, column " + std::to_string(i + 1) +
                          ": extraneous or missing \" in quoted-field");
      // After the closing quote only a comma or the end may follow, so "a"b is refused.
      if (i < text.size() && text[i] != ',') {
        return kube::Fail("parse error on line 1, column " + std::to_string(i + 1) +
                          ": extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') {
          return kube::Fail("parse error on line 1, column " + std::to_string(i + 1) +
                            ": bare \" in non-quoted-field");
        }
        field += text[i++];
      }
    }
    out.push_back(field);
    // The end is tested before the comma is skipped, so a trailing comma leads to one more pass:
    // a, yields a and an empty item.
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::unique_ptr<Value> NewBoolValue(bool* p) { return std::make_unique<BoolValue>(p); }
std::unique_ptr<Value> NewStringValue(std::string* p) { return std::make_unique<StringValue>(p); }
std::unique_ptr<Value> NewIntValue(int* p) { return std::make_unique<IntValue>(p); }
std::unique_ptr<Value> NewInt64Value(int64_t* p) { return std::make_unique<Int64Value>(p); }
std::unique_ptr<Value> NewFloat32Value(float* p) { return std::make_unique<Float32Value>(p); }
std::unique_ptr<Value> NewDurationValue(kube::Duration* p) {
  return std::make_unique<DurationValue>(p);
}
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string>* p) {
  return std::make_unique<StringSliceValue>(p);
}
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string>* p) {
  return std::make_unique<StringArrayValue>(p);
}
std::unique_ptr<Value> NewStringToStringValue(std::map<std::string, std::string>* p) {
  return std::make_unique<StringToStringValue>(p);
}
std::unique_ptr<Value> NewFuncValue(std::string type,
                                    std::function<kube::Status(std::string_view)> set,
                                    std::function<std::string()> get) {
  return std::make_unique<FuncValue>(std::move(type), std::move(set), std::move(get));
}

// Goes by the type word, not the class, so a NewFuncValue given one of these words counts as a
// list too. Renaming a list kind's Type has to be matched here.
bool IsListValue(const Value& v) {
  std::string t = v.Type();
  return t == "stringSlice" || t == "stringArray" || t == "stringToString";
}

}  // namespace cli
