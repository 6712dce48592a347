#include "kube/codec/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "kube/codec/projection.h"
#include "kube/util/utf8.h"

namespace kube::codec {
namespace {

// Printable ASCII that a JSON string holds as it is (Go also escapes <, > and &).
constexpr bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of printable ASCII that need no escape, the bulk of most values, go in one append.
    size_t plain = i;
    while (plain < s.size() && IsPlain(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy valid sequences, replace invalid bytes with U+FFFD as Go does,
    // and escape the two JavaScript line separators.
    Rune r = DecodeRune(s.substr(i));
    if (r.value == 0xFFFD && r.size == 1) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

void AppendNumber(std::string& out, const nlohmann::json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      out += std::to_string(v.get<uint64_t>());
    } else {
      out += std::to_string(v.get<int64_t>());
    }
    return;
  }
  out += FormatGoFloat(v.get<double>());
}

// A value that is written whole: a scalar, or an empty array or object.
void WriteLeaf(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      out += "{}";
      return;
    case nlohmann::json::value_t::array:
      out += "[]";
      return;
    case nlohmann::json::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      AppendNumber(out, v);
      return;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::null:
      out += "null";
      return;
  }
}

// Writes with its own stack of open arrays and objects rather than recursing: values nest up to
// kMaxDepth levels, more than a thread's stack holds in an unoptimised or sanitised build.
void Write(std::string& out, const nlohmann::json& root, std::string_view prefix,
           std::string_view indent) {
  bool pretty = !indent.empty() || !prefix.empty();
  auto newline = [&](size_t depth) {
    if (!pretty) return;
    out += '\n';
    out += prefix;
    for (size_t k = 0; k < depth; ++k) out += indent;
  };
  struct Open {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;  // the member to write next
  };
  std::vector<Open> open;
  const nlohmann::json* v = &root;
  for (;;) {
    if (v != nullptr) {
      if (v->is_structured() && !v->empty()) {
        out += v->is_object() ? '{' : '[';
        open.push_back({v, v->cbegin()});
      } else {
        WriteLeaf(out, *v);
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    if (top.next == top.value->cend()) {
      char close = top.value->is_object() ? '}' : ']';
      open.pop_back();
      newline(open.size());
      out += close;
      continue;
    }
    if (top.next != top.value->cbegin()) out += ',';
    newline(open.size());
    if (top.value->is_object()) {
      AppendString(out, top.next.key());
      out += pretty ? ": " : ":";
    }
    v = &*top.next;
    ++top.next;
  }
}

// Length of the first complete JSON value at the start of `text` (after leading space), or 0.
size_t ValueEnd(std::string_view text, size_t start) {
  size_t i = start;
  if (i >= text.size()) return 0;
  char c = text[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
      char ch = text[i];
      if (in_string) {
        if (ch == '\\') {
          ++i;
        } else if (ch == '"') {
          in_string = false;
        }
        continue;
      }
      if (ch == '"') in_string = true;
      if (ch == '{' || ch == '[') ++depth;
      if (ch == '}' || ch == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return text.size();
  }
  if (c == '"') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return text.size();
  }
  while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '{' &&
         text[i] != '[')
    ++i;
  return i;
}

// Builds the document as nlohmann's own parser does, but stops at the first level past
// kMaxDepth instead of letting a hostile reply nest without end.
class DepthLimitedBuilder {
 public:
  using json = nlohmann::json;
  explicit DepthLimitedBuilder(json& root) : dom_(root, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);  // throws, as nlohmann's parse does
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// Builds only the parts of the document a projection keeps. The parser still reads (and checks)
// every byte, so a document is accepted or refused exactly as ParseJSON would; what is left out
// is simply never built.
class ProjectingBuilder {
 public:
  using json = nlohmann::json;
  ProjectingBuilder(json& root, const Projection& keep) : dom_(root, true), root_(Kept(&keep)) {}

  bool null() { return Skip() || dom_.null(); }
  bool boolean(bool v) { return Skip() || dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return Skip() || dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Skip() || dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return Skip() || dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return Skip() || dom_.string(v); }
  bool binary(json::binary_t& v) { return Skip() || dom_.binary(v); }
  bool key(json::string_t& v) {
    if (skip_depth_ > 0) return true;
    const Projection* frame = frames_.back().keep;
    if (frame == nullptr || frame->others) {
      member_ = nullptr;
      if (frame != nullptr) {
        if (auto it = frame->members.find(v); it != frame->members.end())
          member_ = Kept(&it->second);
      }
      return dom_.key(v);
    }
    auto it = frame->members.find(v);
    if (it == frame->members.end()) {
      skip_value_ = true;
      return true;
    }
    member_ = Kept(&it->second);
    return dom_.key(v);
  }
  bool start_object(std::size_t n) { return Enter() && (Open(false) || dom_.start_object(n)); }
  bool end_object() { return Close() || dom_.end_object(); }
  bool start_array(std::size_t n) { return Enter() && (Open(true) || dom_.start_array(n)); }
  bool end_array() { return Close() || dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);  // throws, as nlohmann's parse does
  }

  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    const Projection* keep;  // null: everything below is kept
    bool array;
  };

  // Null for a projection that keeps its value whole.
  static const Projection* Kept(const Projection* p) {
    return p->whole || (p->others && p->members.empty()) ? nullptr : p;
  }

  // The projection of the value that starts now: an array's elements share the array's.
  const Projection* Current() const {
    if (frames_.empty()) return root_;
    return frames_.back().array ? frames_.back().keep : member_;
  }

  // True when a scalar is inside, or is itself, a value left out.
  bool Skip() {
    if (skip_depth_ > 0) return true;
    if (!skip_value_) return false;
    skip_value_ = false;
    return true;
  }

  // True when the container is left out; otherwise it is entered and built.
  bool Open(bool array) {
    if (Skip()) {
      ++skip_depth_;
      return true;
    }
    frames_.push_back(Frame{Current(), array});
    return false;
  }

  // True when the container closed was left out.
  bool Close() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    return false;
  }

  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  const Projection* root_;
  const Projection* member_ = nullptr;
  std::vector<Frame> frames_;
  int skip_depth_ = 0;
  bool skip_value_ = false;
  int depth_ = 0;
  bool too_deep_ = false;
};

// The offset of the '{' or '[' (outside strings) that opens level kMaxDepth + 1, or npos.
size_t DepthOverflowAt(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (in_string) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      if (++depth > kMaxDepth) return i;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Runs nlohmann's parser with one of the builders above into `doc`.
template <typename Builder>
Result<nlohmann::json> Parse(std::string_view text, Builder& builder, nlohmann::json& doc) {
  try {
    if (!nlohmann::json::sax_parse(text, &builder) && builder.too_deep()) {
      size_t at = DepthOverflowAt(text);
      char open = at < text.size() ? text[at] : '[';
      return Fail(Error::Format("invalid character '{}' exceeded max depth", open));
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::New(e.what()));
  }
  return std::move(doc);
}

}  // namespace

std::string FormatGoFloat(double f) {
  if (std::isnan(f) || std::isinf(f)) return "null";
  double a = std::fabs(f);
  char buf[64];
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes "1e-07" as "1e-7" in JSON.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Result<nlohmann::json> ParseJSON(std::string_view text) {
  nlohmann::json doc;
  DepthLimitedBuilder builder(doc);
  return Parse(text, builder, doc);
}

Result<nlohmann::json> ParseJSON(std::string_view text, const Projection& keep) {
  nlohmann::json doc;
  ProjectingBuilder builder(doc, keep);
  return Parse(text, builder, doc);
}

Result<std::vector<nlohmann::json>> ParseJSONStream(std::string_view text) {
  std::vector<nlohmann::json> docs;
  size_t i = 0;
  while (true) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    size_t end = ValueEnd(text, i);
    if (end <= i) return Fail("invalid JSON stream");
    docs.push_back(KUBE_TRY(ParseJSON(text.substr(i, end - i))));
    i = end;
  }
  return docs;
}

std::string MarshalJSON(const nlohmann::json& value) {
  std::string out;
  Write(out, value, "", "");
  return out;
}

std::string MarshalIndentJSON(const nlohmann::json& value, std::string_view prefix,
                              std::string_view indent) {
  std::string out;
  Write(out, value, prefix, indent);
  return out;
}

std::string PrintJSON(const nlohmann::json& value) {
  std::string out = MarshalIndentJSON(value, "", "    ");
  out += '\n';
  return out;
}

}  // namespace kube::codec
