/*
 * Parses templates such as `{range .items[*]}{.name}{end}` into a tree of nodes and runs that tree
 * over JSON data. Parser turns text outside braces into Text nodes and each `{...}` into a List;
 * Evaluator walks these in order, handing sets of JSON pointers from node to node, and re-enters
 * Find for the body of a range. The pointers lead into the caller's data or into values the
 * Evaluator owns, so both must outlive the results. FieldAnalysis walks the same tree without data
 * to learn which members it reads, so a change to what a node type selects has to be made in both
 * walks.
 */
#include "kube/jsonpath/jsonpath.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

#include "kube/codec/json.h"
#include "kube/util/gofmt.h"
#include "kube/util/quote.h"
#include "kube/util/utf8.h"

namespace kube::jsonpath {

using nlohmann::json;

// One struct serves every node type, and `type` decides which of the fields below carry meaning.
// Evaluation takes the tree as const, so one parsed tree can be run many times.
struct Node {
  enum Type {
    List,
    Text,
    Field,
    Array,
    Filter,
    Int,
    Float,
    Bool,
    Wildcard,
    Recursive,
    Union,
    Identifier
  };
  // One bound of an Array subscript. The three in `params` are start, end and step; `known` is
  // false for a bound the template left out, which the evaluator then fills in from the array
  // length or a default.
  struct Param {
    int64_t value = 0;
    bool known = false;
    // Set when the end was computed as start + 1 for a single index, so that `[-1]`, whose
    // computed end is 0, can be told from a written end of 0.
    bool derived = false;
  };

  explicit Node(Type t) : type(t) {}
  Type type;
  // List: its nodes. Union: one List per part. Filter: left and right List.
  std::vector<std::shared_ptr<Node>> nodes;
  // Text: the text. Field: the key. Identifier: the name. Filter: the operator.
  std::string text;
  int64_t i = 0;
  double f = 0;
  bool b = false;
  Param params[3];
};

namespace {

using NodePtr = std::shared_ptr<Node>;
// Negative, so it cannot equal a decoded character, and the letter, digit and space tests below
// reject it.
constexpr int32_t kEOF = -1;

NodePtr MakeNode(Node::Type t) { return std::make_shared<Node>(t); }
NodePtr MakeText(std::string text) {
  auto n = MakeNode(Node::Text);
  n->text = std::move(text);
  return n;
}

// Everything from 0x80 up counts as a letter, so names in other scripts can be used as identifiers
// without quoting.
bool IsLetter(int32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r >= 0x80; }
bool IsDigit(int32_t r) { return r >= '0' && r <= '9'; }
bool IsAlphaNumeric(int32_t r) { return r == '_' || IsLetter(r) || IsDigit(r); }
bool IsSpace(int32_t r) { return r == ' ' || r == '\t'; }
bool IsEndOfLine(int32_t r) { return r == '\r' || r == '\n'; }
// Characters that end a field name or an identifier. End of input must be among them, because
// ParseField and ParseIdentifier loop until this returns true.
bool IsTerminator(int32_t r) {
  if (IsSpace(r) || IsEndOfLine(r)) return true;
  switch (r) {
    case kEOF:
    case '.':
    case ',':
    case '[':
    case ']':
    case '$':
    case '@':
    case '{':
    case '}':
      return true;
  }
  return false;
}

// Wrapping arithmetic, as Go's int does on overflow.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Go's %#U: "U+0023 '#'" (the character is left out when it is not printable).
std::string FormatRune(int32_t r) {
  std::string out = fmt::format("U+{:04X}", static_cast<uint32_t>(r));
  // Control characters, 0x00 to 0x1F and 0x7F to 0x9F, get the code point alone.
  if (r >= 0x20 && r != 0x7F && !(r >= 0x80 && r < 0xA0)) {
    out += " '";
    kube::AppendUTF8(out, static_cast<uint32_t>(r));
    out += "'";
  }
  return out;
}

// Go's strconv.Unquote extended to single-quoted strings of any length.
std::optional<std::string> UnquoteExtend(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  char quote = s[0];
  if (quote != s.back() || (quote != '"' && quote != '\'')) return std::nullopt;
  // From here on `s` is the text between the quotes. The loop below relies on UnquoteChar taking
  // what it decoded off the front of `s`.
  s = s.substr(1, s.size() - 2);
  // Text without escapes and quotes is taken as it is, invalid UTF-8 included.
  if (s.find('\\') == std::string_view::npos && s.find(quote) == std::string_view::npos)
    return std::string(s);
  std::string out;
  while (!s.empty()) {
    auto c = kube::UnquoteChar(s, quote);
    if (!c) return std::nullopt;
    kube::AppendUnquoted(out, *c);
  }
  return out;
}

// Go's strconv.Atoi: optional sign, decimal digits, int64 range.
std::optional<int64_t> Atoi(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    // Checked before multiplying: v * 10 + digit fits in 64 bits exactly when v is at most (max -
    // digit) / 10.
    if (v > (std::numeric_limits<uint64_t>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative range reaches one further than the positive one: "-9223372036854775808" is
  // accepted, "9223372036854775808" is not.
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  if (v > limit) return std::nullopt;
  // The negation is done on the unsigned value because the smallest int64 has no positive
  // counterpart to negate.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Go's ParseFloat for the digit/dot runs the number scanner produces.
std::optional<double> ParseFloat(std::string_view s) {
  std::string t(s);
  // from_chars does not accept a leading plus sign.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty() || t == "." || t == "-" || t == "-.") return std::nullopt;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up, so "1.2.3", where conversion stops at the second dot, is
  // refused.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// A scanner and recursive-descent parser in one. The bytes from start_ to pos_ are the pending
// token: handlers advance pos_ with Next and take or drop the token with Consume. Each handler has
// to leave nothing pending, since the next one assumes its token begins at start_. The input is
// only viewed, so it must outlive the Parser, while the finished nodes own their strings.
class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input), root_(MakeNode(Node::List)) {}

  Result<NodePtr> Parse() {
    KUBE_TRY_STATUS(ParseText());
    return root_;
  }

  // Parses `text` as the inside of one action and returns that action's node list.
  static Result<NodePtr> ParseAction(std::string_view text) {
    // The parser keeps a view of this string, so it has to be a named local that lives until Parse
    // returns.
    std::string wrapped = "{" + std::string(text) + "}";
    Parser p(wrapped);
    NodePtr root = KUBE_TRY(p.Parse());
    // The wrapped text starts with '{', so the first root node is the action's List and exists
    // whenever parsing succeeded.
    return root->nodes[0];
  }

 private:
  int32_t Next() {
    if (pos_ >= input_.size()) {
      // With a width of zero, a Backup after the end of input moves nothing.
      width_ = 0;
      return kEOF;
    }
    Rune r = DecodeRune(std::string_view(input_).substr(pos_));
    size_t w = r.size;
    width_ = w;
    pos_ += w;
    return static_cast<int32_t>(r.value);
  }
  int32_t Peek() {
    int32_t r = Next();
    Backup();
    return r;
  }
  // Undoes the latest Next only. A second call in a row would step back by the same width again
  // and land in the wrong place.
  void Backup() { pos_ -= width_; }
  std::string Consume() {
    std::string s(input_.substr(start_, pos_ - start_));
    start_ = pos_;
    return s;
  }
  bool HasPrefix(std::string_view prefix) const { return input_.substr(pos_).starts_with(prefix); }

  Status ParseText() {
    for (;;) {
      if (HasPrefix("{")) {
        // Literal text gathered so far goes in ahead of the action, which keeps the root list in
        // output order.
        if (pos_ > start_) root_->nodes.push_back(MakeText(Consume()));
        pos_ += 1;
        // Drops the opening brace so that it does not become part of the first token.
        Consume();
        auto list = MakeNode(Node::List);
        root_->nodes.push_back(list);
        KUBE_TRY_STATUS(ParseInsideAction(*list));
        continue;
      }
      if (Next() == kEOF) break;
    }
    if (pos_ > start_) root_->nodes.push_back(MakeText(Consume()));
    return {};
  }

  // Parses tokens up to and including the closing brace.
  Status ParseInsideAction(Node& cur) {
    for (;;) {
      // The multi-character prefixes are tested before a single character is read: `[?(` would
      // otherwise be taken as an array subscript and `..` as a field with nothing before its
      // second dot.
      if (HasPrefix("}")) {
        pos_ += 1;
        Consume();
        return {};
      }
      if (HasPrefix("[?(")) {
        KUBE_TRY_STATUS(ParseFilter(cur));
        continue;
      }
      if (HasPrefix("..")) {
        KUBE_TRY_STATUS(ParseRecursive(cur));
        continue;
      }
      int32_t r = Next();
      if (r == kEOF || IsEndOfLine(r)) return Fail("unclosed action");
      // None of these makes a node. What follows applies to whatever value the list is walked
      // with, which is how `@.a` in a filter reads `a` of the item being tested.
      if (r == ' ' || r == '@' || r == '$') {
        Consume();
      } else if (r == '[') {
        KUBE_TRY_STATUS(ParseArray(cur));
      } else if (r == '"' || r == '\'') {
        KUBE_TRY_STATUS(ParseQuote(cur, r));
      } else if (r == '.') {
        ParseField(cur);
      } else if (r == '+' || r == '-' || IsDigit(r)) {
        // The character just read belongs to the number, so it is put back for ParseNumber to see
        // a sign or first digit itself.
        Backup();
        KUBE_TRY_STATUS(ParseNumber(cur));
      } else if (IsAlphaNumeric(r)) {
        Backup();
        ParseIdentifier(cur);
      } else {
        return Fail(Error::Format("unrecognized character in action: {}", FormatRune(r)));
      }
    }
  }

  void ParseIdentifier(Node& cur) {
    for (;;) {
      int32_t r = Next();
      if (IsTerminator(r)) {
        Backup();
        break;
      }
    }
    // `range` and `end` get no special treatment here: they become Identifier nodes, and unknown
    // names are refused only when the template is evaluated.
    std::string value = Consume();
    if (value == "true" || value == "false") {
      auto n = MakeNode(Node::Bool);
      n->b = value == "true";
      cur.nodes.push_back(n);
    } else {
      auto n = MakeNode(Node::Identifier);
      n->text = value;
      cur.nodes.push_back(n);
    }
  }

  Status ParseRecursive(Node& cur) {
    // Only directly adjacent descents are refused; `..a..b` passes because a Field node lies
    // between the two.
    if (!cur.nodes.empty() && cur.nodes.back()->type == Node::Recursive) {
      return Fail("invalid multiple recursive descent");
    }
    pos_ += 2;
    Consume();
    cur.nodes.push_back(MakeNode(Node::Recursive));
    // `..name` becomes two nodes, Recursive and then Field. No dot stands before the name here, so
    // ParseField's opening Consume finds nothing to drop.
    if (IsAlphaNumeric(Peek())) ParseField(cur);
    return {};
  }

  Status ParseNumber(Node& cur) {
    int32_t r = Peek();
    if (r == '+' || r == '-') Next();
    for (;;) {
      r = Next();
      if (r != '.' && !IsDigit(r)) {
        Backup();
        break;
      }
    }
    std::string value = Consume();
    // Integer first, so "3" gives an Int and "3.0" a Float. The kind matters, since Compare
    // refuses to mix the two. Digits beyond the int64 range fall through and become a Float.
    if (auto i = Atoi(value)) {
      auto n = MakeNode(Node::Int);
      n->i = *i;
      cur.nodes.push_back(n);
      return {};
    }
    if (auto f = ParseFloat(value)) {
      auto n = MakeNode(Node::Float);
      n->f = *f;
      cur.nodes.push_back(n);
      return {};
    }
    return Fail(Error::Format("cannot parse number {}", value));
  }

  Status ParseArray(Node& cur) {
    for (;;) {
      int32_t r = Next();
      if (r == kEOF || r == '\n') return Fail("unterminated array");
      if (r == ']') break;
    }
    std::string text = Consume();
    // The token includes both brackets, because the caller read '[' without consuming it.
    text = text.substr(1, text.size() - 2);
    // `[*]` is handled as a slice with both ends open.
    if (text == "*") text = ":";

    // A union: each comma-separated part is parsed as its own subscript.
    if (text.find(',') != std::string::npos) {
      auto uni = MakeNode(Node::Union);
      size_t from = 0;
      for (;;) {
        size_t comma = text.find(',', from);
        std::string_view part = std::string_view(text).substr(
            from, comma == std::string::npos ? std::string::npos : comma - from);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        // Each part goes back through the parser with brackets of its own, so `[0,2:4]` becomes
        // the Lists for `[0]` and `[2:4]`, and quoted keys work as parts too.
        uni->nodes.push_back(KUBE_TRY(ParseAction("[" + std::string(part) + "]")));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      cur.nodes.push_back(uni);
      return {};
    }

    // ['key'] is the same as .key (dots inside still separate fields).
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
        text.find('\'', 1) == text.size() - 1) {
      // The key is parsed again as a field path: `['a.b']` yields the fields a and b, while
      // `['a\.b']` yields the single field "a.b". The resulting nodes are spliced into the current
      // list, not nested in it.
      NodePtr list = KUBE_TRY(ParseAction("." + text.substr(1, text.size() - 2)));
      for (auto& n : list->nodes) cur.nodes.push_back(n);
      return {};
    }

    // A slice: ^(-?\d*)(:-?\d*)?(:-?\d*)?$
    std::string groups[3];
    {
      size_t i = 0;
      auto number = [&](std::string& g) {
        if (i < text.size() && text[i] == '-') g += text[i++];
        while (i < text.size() && IsDigit(text[i])) g += text[i++];
      };
      // Each group after the first keeps its leading colon, so an empty group means the bound is
      // absent, and a lone ":" means it was written but left open. For "1:" the groups are "1",
      // ":" and "".
      number(groups[0]);
      for (int k = 1; k < 3 && i < text.size() && text[i] == ':'; ++k) {
        groups[k] += text[i++];
        number(groups[k]);
      }
      // Leftover characters mean the text does not have the slice form, as with `[abc]` or a
      // fourth bound.
      if (i != text.size()) return Fail(Error::Format("invalid array index {}", text));
    }
    auto n = MakeNode(Node::Array);
    for (int k = 0; k < 3; ++k) {
      std::string v = groups[k];
      if (!v.empty()) {
        if (k > 0) v = v.substr(1);
        if (k > 0 && v.empty()) {
          // An open bound, such as the end in `[1:]`, is settled during evaluation, when the array
          // length is known.
          n->params[k].known = false;
        } else {
          auto parsed = Atoi(v);
          if (!parsed) return Fail(Error::Format("array index {} is not a number", v));
          n->params[k].known = true;
          n->params[k].value = *parsed;
        }
      } else if (k == 1) {
        // No colon at all means a single index, stored as a slice of one: `[2]` becomes start 2
        // and end 3, `[-1]` becomes start -1 and end 0 with `derived` set.
        n->params[k].known = true;
        n->params[k].value = WrapAdd(n->params[0].value, 1);
        n->params[k].derived = true;
      }
    }
    cur.nodes.push_back(n);
    return {};
  }

  // Finds the closing `)]`, splits the text at its comparison operator and parses each side as an
  // action of its own. A filter without an operator gets the operator name "exists" and an empty
  // right side.
  Status ParseFilter(Node& cur) {
    pos_ += 3;
    Consume();
    bool begin = false, end = false;
    int32_t pair = 0;
    for (;;) {
      int32_t r = Next();
      if (r == kEOF || r == '\n') return Fail("unterminated filter");
      if (r == '"' || r == '\'') {
        if (!begin) {
          begin = true;
          pair = r;
          continue;
        }
        // The quote just read is one byte wide, so pos_ - 2 is the byte before it; a backslash
        // there keeps the string open.
        if (input_[pos_ - 2] != '\\' && r == pair) end = true;
      } else if (r == ')') {
        // The flags differ while the first quoted string is open, so the inner parenthesis in
        // `[?(@.a==")")]` does not close the filter.
        if (begin == end) break;
      }
    }
    if (Next() != ']') return Fail("unclosed array expect ]");
    std::string text = Consume();
    // Cuts off the closing `)]`; the opening `[?(` was consumed on entry.
    text = text.substr(0, text.size() - 2);

    // ^([^!<>=]+)([!<>=]+)(.+?)$
    auto is_op = [](char c) { return c == '!' || c == '<' || c == '>' || c == '='; };
    // Splits by hand in the way the pattern above would. For `@.a >= 3` the left side is "@.a ",
    // the operator ">=" and the right side " 3"; ParseInsideAction skips the spaces.
    size_t left_end = 0;
    while (left_end < text.size() && !is_op(text[left_end])) ++left_end;
    size_t op_end = left_end;
    while (op_end < text.size() && is_op(text[op_end])) ++op_end;
    bool matched = left_end > 0 && op_end > left_end;
    if (matched && op_end == text.size()) {
      // The right side needs at least one character, taken back from the operator.
      if (op_end - left_end >= 2)
        --op_end;
      else
        matched = false;
    }
    auto filter = MakeNode(Node::Filter);
    if (!matched) {
      filter->nodes.push_back(KUBE_TRY(ParseAction(text)));
      // The evaluator does not walk this list for "exists"; it keeps the node in the two-child
      // shape of other filters.
      filter->nodes.push_back(MakeNode(Node::List));
      filter->text = "exists";
    } else {
      filter->nodes.push_back(KUBE_TRY(ParseAction(text.substr(0, left_end))));
      filter->nodes.push_back(KUBE_TRY(ParseAction(text.substr(op_end))));
      filter->text = text.substr(left_end, op_end - left_end);
    }
    cur.nodes.push_back(filter);
    return {};
  }

  Status ParseQuote(Node& cur, int32_t end) {
    for (;;) {
      int32_t r = Next();
      if (r == kEOF || r == '\n') return Fail("unterminated quoted string");
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string. If the input or line ends there instead, the token lacks its closing quote and the
      // unquoting below reports the error.
      if (r == '\\') {
        int32_t e = Next();
        if (e != kEOF && e != '\n') continue;
        break;
      }
      if (r == end) break;
    }
    std::string value = Consume();
    auto s = UnquoteExtend(value);
    if (!s) return Fail(Error::Format("unquote string {} error invalid syntax", value));
    cur.nodes.push_back(MakeText(*s));
    return {};
  }

  void ParseField(Node& cur) {
    // Drops the leading dot that the caller read.
    Consume();
    for (;;) {
      int32_t r = Next();
      // A backslash hides the next character from the terminator test, so `.a\.b` is one name. The
      // backslashes are removed further down, giving "a.b".
      if (r == '\\') {
        Next();
      } else if (IsTerminator(r)) {
        Backup();
        break;
      }
    }
    std::string value = Consume();
    // Compared before backslashes are removed, so `.\*` names a member called "*" while `.*` is a
    // wildcard.
    if (value == "*") {
      cur.nodes.push_back(MakeNode(Node::Wildcard));
      return;
    }
    std::string name;
    for (char c : value) {
      if (c != '\\') name += c;
    }
    auto n = MakeNode(Node::Field);
    n->text = std::move(name);
    cur.nodes.push_back(n);
  }

  std::string_view input_;
  size_t pos_ = 0, start_ = 0, width_ = 0;
  NodePtr root_;
};

// ---------------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------------

// A null pointer stands for Go's invalid reflect.Value (a range over nothing).
using Values = std::vector<const json*>;

// Go's type names for the "is not array or slice" message.
std::string GoTypeName(const json& v) {
  switch (v.type()) {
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
      return "int64";
    case json::value_t::number_float:
      return "float64";
    default:
      return "interface {}";
  }
}

enum class BasicKind { Invalid, Bool, Int, Float, String };

// Null, objects and arrays all map to Invalid, which makes Compare fail on them. Signed and
// unsigned JSON integers share one kind and so can be compared with each other.
BasicKind KindOf(const json* v) {
  if (v == nullptr) return BasicKind::Invalid;
  switch (v->type()) {
    case json::value_t::boolean:
      return BasicKind::Bool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return BasicKind::Int;
    case json::value_t::number_float:
      return BasicKind::Float;
    case json::value_t::string:
      return BasicKind::String;
    default:
      return BasicKind::Invalid;
  }
}

// The comparison functions of Go's template package (the version kubectl's JSONPath uses).
Result<bool> Compare(const std::string& op, const json* l, const json* r) {
  BasicKind kl = KindOf(l), kr = KindOf(r);
  if (kl == BasicKind::Invalid || kr == BasicKind::Invalid)
    return Fail("invalid type for comparison");
  // Nothing is converted: comparing a field holding 1.5 with the literal 1 is an error, not a
  // numeric comparison.
  if (kl != kr) return Fail("incompatible types for comparison");
  int cmp = 0;
  bool ordered = true;
  switch (kl) {
    case BasicKind::Bool:
      // Booleans can be equal or different but have no order, so `<`, `>`, `<=` and `>=` fail for
      // them below.
      ordered = false;
      cmp = l->get<bool>() == r->get<bool>() ? 0 : 1;
      break;
    case BasicKind::Int: {
      int64_t a = l->get<int64_t>(), b = r->get<int64_t>();
      cmp = a < b ? -1 : a > b ? 1 : 0;
      break;
    }
    case BasicKind::Float: {
      double a = l->get<double>(), b = r->get<double>();
      cmp = a < b ? -1 : a > b ? 1 : a == b ? 0 : 2;  // 2: unordered (NaN)
      break;
    }
    case BasicKind::String: {
      int c = l->get_ref<const std::string&>().compare(r->get_ref<const std::string&>());
      cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
      break;
    }
    default:
      break;
  }
  if (op == "==") return cmp == 0;
  // An unordered result of 2 counts as different here and fails each of the ordering tests that
  // follow.
  if (op == "!=") return cmp != 0;
  if (!ordered) return Fail("invalid type for comparison");
  if (op == "<") return cmp == -1;
  if (op == ">") return cmp == 1;
  if (op == "<=") return cmp == -1 || cmp == 0;
  if (op == ">=") return cmp == 1 || cmp == 0;
  return Fail(Error::Format("unrecognized filter operator {}", op));
}

// State for one evaluation: create it, call Find from node 0, and use the results while it is
// alive. The counters are shared by the nested Find calls and are not reset on errors, so each run
// needs a new object.
class Evaluator {
 public:
  Evaluator(const Node& root, bool allow_missing_keys)
      : root_(root), allow_missing_keys_(allow_missing_keys) {}

  // Mirrors the range handling of kubectl's JSONPath: a `range` action re-runs the nodes after it
  // once per result, up to the matching `end`.
  Result<std::vector<Values>> Find(size_t from, const json* data) {
    // Each open range nests one Find call, so this bounds the native stack used by nested ranges.
    if (++depth_ > kMaxDepth) return Fail("range nesting too deep");
    std::vector<Values> full;
    Values cur{data};
    const auto& nodes = root_.nodes;
    for (size_t i = from; i < nodes.size(); ++i) {
      Values results = KUBE_TRY(Walk(cur, *nodes[i]));
      // An `end` was just walked, so this call, which runs one pass of a range body, is finished.
      // Its own index is recorded for the caller, and its empty result adds no row.
      if (end_range_ > 0 && end_range_ <= in_range_) {
        --end_range_;
        last_end_ = static_cast<int64_t>(i);
        break;
      }
      if (begin_range_ > 0) {
        --begin_range_;
        ++in_range_;
        // The body starts at the node after the range action and runs once per result with that
        // result as its context. For two items and the body `{.name}`, two rows are added to
        // `full`.
        if (!results.empty()) {
          for (const json* v : results) {
            auto next = KUBE_TRY(Find(i + 1, v));
            for (auto& r : next) full.push_back(std::move(r));
          }
        } else {
          // Nothing to loop over, but the body is still walked once with no value so that
          // last_end_ finds the matching `end`. Its rows are dropped; an error in it still fails
          // the call.
          KUBE_TRY(Find(i + 1, nullptr));
        }
        --in_range_;
        // The loop is over: its `end` must not match another one later.
        if (stack_ > 0) --stack_;
        // Jumps to the `end` that closed the body, and the loop's increment then moves past it.
        // With nested ranges the outer `end` is reached last, so last_end_ holds the right index
        // by the time each level looks.
        for (size_t k = i + 1; k < nodes.size(); ++k) {
          if (static_cast<int64_t>(k) == last_end_) {
            i = k;
            break;
          }
        }
        continue;
      }
      // One row per root node walked, in output order; PrintResults is called once for each row.
      full.push_back(std::move(results));
    }
    --depth_;
    return full;
  }

 private:
  static constexpr int kMaxDepth = 1000;

  const json* Own(json v) {
    owned_.push_back(std::move(v));
    return &owned_.back();
  }

  Result<Values> Walk(const Values& input, const Node& node) {
    switch (node.type) {
      case Node::List: {
        // Each node's results become the next node's input, so `.a[0].b` narrows the set step by
        // step.
        Values cur = input;
        for (const auto& n : node.nodes) cur = KUBE_TRY(Walk(cur, *n));
        return cur;
      }
      case Node::Text:
        // Literals ignore the input and yield a single value of their own, whatever the size of
        // the set before them.
        return Values{Own(node.text)};
      case Node::Int:
        return Values{Own(node.i)};
      case Node::Float:
        return Values{Own(node.f)};
      case Node::Bool:
        return Values{Own(node.b)};
      case Node::Field:
        return EvalField(input, node);
      case Node::Array:
        return EvalArray(input, node);
      case Node::Filter:
        return EvalFilter(input, node);
      case Node::Wildcard:
        return EvalWildcard(input);
      case Node::Recursive:
        return EvalRecursive(input, 0);
      case Node::Union: {
        Values out;
        // Each part starts from the same input, and the results are joined in the order written,
        // so `[2,0]` gives element 2 first and duplicates stay.
        for (const auto& part : node.nodes) {
          Values r = KUBE_TRY(Walk(input, *part));
          out.insert(out.end(), r.begin(), r.end());
        }
        return out;
      }
      case Node::Identifier:
        return EvalIdentifier(input, node);
    }
    return Values{};
  }

  Result<Values> EvalIdentifier(const Values& input, const Node& node) {
    if (node.text == "range") {
      // Only flags the range and passes the input through, so the rest of the action computes what
      // to loop over. Find acts on the flag once the whole action has been walked.
      ++stack_;
      ++begin_range_;
      return input;
    }
    if (node.text == "end") {
      // The usual case: a loop body is running and its `end` has not yet been reported to Find.
      if (end_range_ < in_range_) {
        ++end_range_;
        return Values{};
      }
      // Covers an `end` met while no body is running but a range was announced, as when both stand
      // in the same action.
      if (stack_ > 0) {
        --stack_;
        return Values{};
      }
      return Fail("not in range, nothing to end");
    }
    return Fail(Error::Format("unrecognized identifier {}", node.text));
  }

  Result<Values> EvalField(const Values& input, const Node& node) {
    Values results;
    if (input.empty()) return results;
    for (const json* v : input) {
      // Values that are not objects are passed over without an error.
      if (v == nullptr || !v->is_object()) continue;
      auto it = v->find(node.text);
      if (it != v->end()) results.push_back(&*it);
    }
    // Missing is an error only if no input had the key: over two objects of which one has it, the
    // other is left out silently. An empty input returned above without an error.
    if (results.empty() && !allow_missing_keys_)
      return Fail(Error::Format("{} is not found", node.text));
    return results;
  }

  Result<Values> EvalArray(const Values& input, const Node& node) {
    Values result;
    for (const json* v : input) {
      if (v == nullptr || v->is_null()) continue;
      if (!v->is_array()) return Fail(Error::Format("{} is not array or slice", GoTypeName(*v)));
      // Works on copies, since the bounds are resolved against each array's length and the tree
      // must stay unchanged for the next one.
      Node::Param p[3] = {node.params[0], node.params[1], node.params[2]};
      int64_t len = static_cast<int64_t>(v->size());
      if (!p[0].known) p[0].value = 0;
      if (p[0].value < 0) p[0].value = WrapAdd(p[0].value, len);
      if (!p[1].known) p[1].value = len;
      // With length 5, `[-1]` has start -1 and computed end 0, which become 4 and 5 and select the
      // last element. A written end of 0 stays 0.
      if (p[1].value < 0 || (p[1].value == 0 && p[1].derived))
        p[1].value = WrapAdd(p[1].value, len);
      // Must come before the bounds checks: `[*]` on an empty array gives start 0 and end 0, which
      // would otherwise fail as index 0 out of bounds.
      if (p[1].value == p[0].value) return result;
      if (p[0].value >= len || p[0].value < 0) {
        return Fail(
            Error::Format("array index out of bounds: index {}, length {}", p[0].value, len));
      }
      // The end is exclusive, so the message names the last index asked for: `[0:7]` on length 5
      // reports index 6.
      if (p[1].value > len || p[1].value < 0) {
        return Fail(
            Error::Format("array index out of bounds: index {}, length {}", p[1].value - 1, len));
      }
      if (p[0].value > p[1].value) {
        return Fail(Error::Format("starting index {} is greater than ending index {}", p[0].value,
                                  p[1].value));
      }
      int64_t step = 1;
      if (p[2].known) {
        if (p[2].value <= 0) return Fail("step must be > 0");
        step = p[2].value;
      }
      for (int64_t i = p[0].value; i < p[1].value; i += step) {
        result.push_back(&(*v)[static_cast<size_t>(i)]);
        // Stops before adding a step that would pass the end, so a huge step cannot overflow `i`.
        if (step > p[1].value - i) break;
      }
    }
    return result;
  }

  Result<Values> EvalFilter(const Values& input, const Node& node) {
    Values results;
    for (const json* v : input) {
      if (v == nullptr || !v->is_array()) {
        return Fail(
            Error::Format("{} is not array or slice and cannot be filtered",
                          v == nullptr ? std::string("<invalid reflect.Value>") : GoSprint(*v)));
      }
      for (const auto& item : *v) {
        Values temp{&item};
        // The result is kept unopened because the two filter forms treat a failure differently:
        // for "exists" it means the item does not match, for a comparison it ends the evaluation.
        auto lefts = Walk(temp, *node.nodes[0]);
        if (node.text == "exists") {
          if (lefts && !lefts->empty()) results.push_back(&item);
          continue;
        }
        if (!lefts) return Fail(lefts.error());
        // An item without a value on one side is skipped, which happens when missing keys are
        // allowed.
        if (lefts->empty()) continue;
        if (lefts->size() > 1) return Fail("can only compare one element at a time");
        Values rights = KUBE_TRY(Walk(temp, *node.nodes[1]));
        if (rights.empty()) continue;
        if (rights.size() > 1) return Fail("can only compare one element at a time");
        bool pass = KUBE_TRY(Compare(node.text, (*lefts)[0], rights[0]));
        if (pass) results.push_back(&item);
      }
    }
    return results;
  }

  // Children of a value as Go's reflection sees them: map values, list elements, or the bytes
  // of a string.
  void Children(const json& v, Values& out) {
    if (v.is_object() || v.is_array()) {
      for (const auto& c : v) out.push_back(&c);
    } else if (v.is_string()) {
      // The bytes are turned into integers that exist nowhere in the data, so the Evaluator has to
      // own them.
      for (unsigned char c : v.get_ref<const std::string&>())
        out.push_back(Own(static_cast<int64_t>(c)));
    }
  }

  Values EvalWildcard(const Values& input) {
    Values results;
    for (const json* v : input) {
      if (v == nullptr || v->is_null()) continue;
      Children(*v, results);
    }
    return results;
  }

  // Returns each value that has children, followed by the same for everything below it, parent
  // before child. For {"a":{"b":1}} that is the whole object and then the value of a; the 1 is
  // left out. A Field node after it then looks for its key in each of them.
  Result<Values> EvalRecursive(const Values& input, int depth) {
    if (depth > kMaxDepth) return Fail("recursive descent too deep");
    Values result;
    for (const json* v : input) {
      if (v == nullptr || v->is_null()) continue;
      Values children;
      Children(*v, children);
      if (!children.empty()) {
        result.push_back(v);
        Values below = KUBE_TRY(EvalRecursive(children, depth + 1));
        result.insert(result.end(), below.begin(), below.end());
      }
    }
    return result;
  }

  const Node& root_;
  bool allow_missing_keys_;
  // A deque, because adding at the back leaves pointers to earlier elements valid; a vector would
  // move them and break results already handed out.
  std::deque<json> owned_;
  // begin_range_ and end_range_ are signals from EvalIdentifier that Find takes down again;
  // in_range_ counts the loop bodies now running, stack_ the ranges announced and not yet closed,
  // and depth_ the nested Find calls.
  int begin_range_ = 0, in_range_ = 0, end_range_ = 0, stack_ = 0, depth_ = 0;
  int64_t last_end_ = -1;
};

// Prints one row. JSON mode writes an indented array and a newline per row; otherwise values are
// joined by single spaces, with nothing after the last, so that literal text in the template
// decides the layout.
void PrintResults(std::string& out, const Values& results, bool output_json) {
  if (output_json) {
    json arr = json::array();
    for (const json* v : results) arr.push_back(v ? *v : json());
    out += codec::MarshalIndentJSON(arr, "", "    ");
    out += '\n';
    return;
  }
  for (size_t i = 0; i < results.size(); ++i) {
    const json* v = results[i];
    if (v == nullptr || v->is_null()) {
      out += "null";
    } else if (v->is_object() || v->is_array()) {
      out += codec::MarshalJSON(*v);
    } else {
      AppendGoSprint(out, *v);
    }
    if (i + 1 != results.size()) out += ' ';
  }
}

// Which fields of the data a template can read, found from its parsed form without data. It
// follows the evaluator: each action walks from the current context (the data, or inside a
// `range` the results of the range's action, up to its `end`); a field steps into that member,
// an index or slice stays on the array (a projection covers each element alike), and whatever an
// action yields is printed whole. Where the walk cannot be followed field by field (`.*`, `..`,
// filters, other identifiers, unbalanced ranges) it keeps everything from that point, or gives
// up and keeps the whole data.
class FieldAnalysis {
 public:
  using Positions = std::vector<codec::Projection*>;

  // Keeps a stack of contexts, one per open range above the data itself. It hands out `fields_` by
  // moving it, so an object is good for one call.
  codec::Projection Run(const Node& root) {
    std::vector<Positions> contexts{{&fields_}};
    for (const auto& action : root.nodes) {
      if (action->type != Node::List) continue;  // literal text between actions
      int ranges = 0, ends = 0;
      for (const auto& n : action->nodes) {
        if (n->type != Node::Identifier) continue;
        if (n->text == "range") {
          ++ranges;
        } else if (n->text == "end") {
          ++ends;
        } else {
          return codec::Projection::Whole();
        }
      }
      // A range combined with another range or an `end` in one action is not modelled, so the
      // whole data is kept.
      if (ranges + ends > 1) return codec::Projection::Whole();
      if (ends == 1) {
        // An `end` must stand alone and have a range to close; the bottom context is the data and
        // is never popped.
        if (action->nodes.size() != 1 || contexts.size() == 1) return codec::Projection::Whole();
        contexts.pop_back();
        continue;
      }
      Positions results = Walk(contexts.back(), *action);
      if (ranges == 1) {
        // The looped-over values are not kept whole, since only the body reads them: `{range
        // .items[*]}{.name}{end}` needs just name within items.
        contexts.push_back(std::move(results));
      } else {
        // An action's results are printed in full. An action without a path, such as `{@}`, yields
        // the context itself and so keeps all of it.
        for (auto* p : results) p->KeepWhole();
      }
    }
    return std::move(fields_);
  }

 private:
  Positions Walk(const Positions& input, const Node& node) {
    switch (node.type) {
      case Node::List: {
        Positions cur = input;
        for (const auto& n : node.nodes) cur = Walk(cur, *n);
        return cur;
      }
      case Node::Field: {
        Positions out;
        out.reserve(input.size());
        // These pointers are held while more members are added, so Member must return references
        // that stay valid as the projection grows.
        for (auto* p : input) out.push_back(&p->Member(node.text));
        return out;
      }
      case Node::Array:
      case Node::Identifier:  // `range` passes its input on; `end` stands alone (see Run)
        return input;
      case Node::Filter:
      case Node::Wildcard:
      case Node::Recursive:
        // What such a node selects depends on the data, so everything under the current positions
        // is kept, and later fields in the same action cannot narrow it.
        for (auto* p : input) p->KeepWhole();
        return input;
      case Node::Union: {
        Positions out;
        for (const auto& part : node.nodes) {
          Positions r = Walk(input, *part);
          out.insert(out.end(), r.begin(), r.end());
        }
        return out;
      }
      case Node::Text:
      case Node::Int:
      case Node::Float:
      case Node::Bool:
        return {};  // literals read no data
    }
    return {};
  }

  codec::Projection fields_;
};

}  // namespace

Result<JSONPath> JSONPath::Parse(std::string_view name, std::string_view text) {
  Parser p(text);
  NodePtr root = KUBE_TRY(p.Parse());
  JSONPath j;
  j.name_ = std::string(name);
  j.root_ = root;
  return j;
}

Status JSONPath::Execute(std::string& out, const json& data) const {
  // Lives until the printing is done, because the results may point to values it owns.
  Evaluator e(*root_, allow_missing_keys_);
  auto full = KUBE_TRY(e.Find(0, &data));
  std::string text;
  for (const auto& results : full) PrintResults(text, results, output_json_);
  // Appended only after evaluation has succeeded, so a failed call leaves `out` as it was.
  out += text;
  return {};
}

Result<std::vector<std::vector<json>>> JSONPath::FindResults(const json& data) const {
  Evaluator e(*root_, allow_missing_keys_);
  auto full = KUBE_TRY(e.Find(0, &data));
  std::vector<std::vector<json>> out;
  out.reserve(full.size());
  for (const auto& results : full) {
    auto& row = out.emplace_back();
    row.reserve(results.size());
    // Copied, because the pointers may lead to values that go away with the Evaluator. A missing
    // value becomes JSON null.
    for (const json* v : results) row.push_back(v ? *v : json());
  }
  return out;
}

codec::Projection JSONPath::Fields() const { return FieldAnalysis().Run(*root_); }

Result<std::string> RelaxedJSONPathExpression(std::string_view path) {
  // ^\{\.?([^{}]+)\}$|^\.?([^{}]+)$
  auto inner = [](std::string_view s) -> std::optional<std::string_view> {
    // Removes one dot only: "..a" becomes ".a", and the dot added at the end turns it back into
    // `{..a}`.
    if (!s.empty() && s[0] == '.') s.remove_prefix(1);
    if (s.empty() || s.find_first_of("{}") != std::string_view::npos) return std::nullopt;
    return s;
  };
  std::optional<std::string_view> m;
  if (path.size() >= 2 && path.front() == '{' && path.back() == '}')
    m = inner(path.substr(1, path.size() - 2));
  // Also reached when the braced form failed, but the braces still in `path` then make this fail
  // as well, so "{}" ends in the error.
  if (!m) m = inner(path);
  if (!m) {
    return Fail(
        "unexpected path string, expected a 'name1.name2' or '.name1.name2' or '{name1.name2}' or "
        "'{.name1.name2}'");
  }
  // Doubled braces are literal in a format string, so "a.b", ".a.b", "{a.b}" and "{.a.b}" all come
  // out as "{.a.b}".
  return fmt::format("{{.{}}}", *m);
}

}  // namespace kube::jsonpath
