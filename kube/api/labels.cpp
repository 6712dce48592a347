/*
 * Turns label selector text into requirements, matches them against label sets and prints them in
 * canonical form. Lex cuts the text into tokens, and Parser walks them with one token of
 * lookahead, checking each key and value as it goes. Parsed values end up sorted and unique, which
 * the binary search in Requirement::Matches depends on, and LabelSelector orders the requirements
 * by key. SelectorFromSet builds equality requirements directly, without the parser or its checks.
 */
#include "kube/api/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "kube/api/validation.h"
#include "kube/util/quote.h"

namespace kube::api {
namespace {

// The words "in" and "notin" have no kind of their own. They arrive as kIdentifier and are
// recognised by their text where an operator is due, so a label key may itself be called "in".
enum class Tok {
  kEnd,
  kIdentifier,
  kNot,           // !
  kEquals,        // =
  kDoubleEquals,  // ==
  kNotEquals,     // !=
  kOpenPar,
  kClosePar,
  kComma,
  kGreater,
  kLess,
};

struct Token {
  Tok type;
  std::string text;
};

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// These characters end an identifier even without a space, so "a=b" gives three tokens.
bool IsSpecial(char c) {
  return c == '=' || c == '!' || c == '(' || c == ')' || c == ',' || c == '>' || c == '<';
}

// Lexing cannot fail: whatever is neither whitespace nor special becomes part of an identifier,
// and the parser judges it later.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && IsWhitespace(s[i])) ++i;
    if (i >= s.size()) break;
    char c = s[i];
    if (IsSpecial(c)) {
      // The two-character operators are tested first; otherwise "a==b" would yield two kEquals
      // tokens and the second would be refused as a value.
      if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') {
        out.push_back({Tok::kDoubleEquals, "=="});
        i += 2;
      } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '=') {
        out.push_back({Tok::kNotEquals, "!="});
        i += 2;
      } else {
        Tok t = c == '='   ? Tok::kEquals
                : c == '!' ? Tok::kNot
                : c == '(' ? Tok::kOpenPar
                : c == ')' ? Tok::kClosePar
                : c == ',' ? Tok::kComma
                : c == '>' ? Tok::kGreater
                           : Tok::kLess;
        out.push_back({t, std::string(1, c)});
        ++i;
      }
      continue;
    }
    // The character at i is neither whitespace nor special here, so the identifier has at least
    // one character and the outer loop advances.
    size_t start = i;
    while (i < s.size() && !IsWhitespace(s[i]) && !IsSpecial(s[i])) ++i;
    out.push_back({Tok::kIdentifier, std::string(s.substr(start, i - start))});
  }
  // The closing kEnd keeps the list non-empty, so the parser can peek even at empty text.
  out.push_back({Tok::kEnd, ""});
  return out;
}

std::string Shown(const Token& t) { return t.type == Tok::kEnd ? "" : t.text; }

// A recursive-descent parser for a single pass: pos_ moves forward and is not reset, so a second
// Parse would not start from the beginning.
class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(Lex(text)) {}

  // Reads requirements separated by commas until kEnd. Blank text gives an empty list, which as a
  // selector matches everything.
  Result<std::vector<Requirement>> Parse() {
    std::vector<Requirement> reqs;
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kEnd) return reqs;
      if (t.type != Tok::kIdentifier && t.type != Tok::kNot) {
        return Fail(
            fmt::format("found '{}', expected: !, identifier, or 'end of string'", Shown(t)));
      }
      auto r = ParseRequirement();
      if (!r) return Fail(Error::New("unable to parse requirement: " + r.error().Message()));
      reqs.push_back(std::move(*r));
      const Token& next = Next();
      if (next.type == Tok::kEnd) return reqs;
      if (next.type != Tok::kComma) {
        return Fail(fmt::format("found '{}', expected: ',' or 'end of string'", Shown(next)));
      }
      // Checked here because the top of the loop accepts kEnd, and "a," would otherwise pass as
      // "a".
      const Token& after = Peek();
      if (after.type != Tok::kIdentifier && after.type != Tok::kNot) {
        return Fail(fmt::format("found '{}', expected: identifier after ','", Shown(after)));
      }
    }
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // Returns the current token and then steps on, but stays on the final kEnd, so reading past the
  // end keeps returning kEnd instead of leaving the vector. The reference stays valid because
  // tokens_ does not change after construction.
  const Token& Next() {
    const Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }

  // Reads one requirement and leaves the comma or kEnd after it for Parse. For example, "a in
  // (y,x)" gives key "a", operator kIn and values x, y.
  Result<Requirement> ParseRequirement() {
    Requirement r;
    bool not_exists = false;
    Token t = Next();
    if (t.type == Tok::kNot) {
      not_exists = true;
      t = Next();
    }
    if (t.type != Tok::kIdentifier)
      return Fail(fmt::format("found '{}', expected: identifier", Shown(t)));
    r.key = t.text;
    // The key is checked before the operator is read, so a bad key is reported even if the rest is
    // wrong too.
    if (auto errs = IsQualifiedName(r.key); !errs.empty())
      return Fail(InvalidValue("<nil>", r.key, errs));
    // A key followed directly by a comma or the end is an existence test, negated by a leading
    // "!".
    const Token& la = Peek();
    if (la.type == Tok::kEnd || la.type == Tok::kComma) {
      r.op = not_exists ? SelectorOperator::kDoesNotExist : SelectorOperator::kExists;
      return r;
    }
    // After "!" a bare key is all that may come, so "!a=b" fails here.
    if (not_exists) {
      return Fail(fmt::format("found '{}', expected: ',' or 'end of string'", Shown(la)));
    }
    Token op = Next();
    switch (op.type) {
      case Tok::kEquals:
        r.op = SelectorOperator::kEquals;
        break;
      case Tok::kDoubleEquals:
        r.op = SelectorOperator::kDoubleEquals;
        break;
      case Tok::kNotEquals:
        r.op = SelectorOperator::kNotEquals;
        break;
      case Tok::kGreater:
        r.op = SelectorOperator::kGreaterThan;
        break;
      case Tok::kLess:
        r.op = SelectorOperator::kLessThan;
        break;
      case Tok::kIdentifier:
        if (op.text == "in") {
          r.op = SelectorOperator::kIn;
          break;
        }
        if (op.text == "notin") {
          r.op = SelectorOperator::kNotIn;
          break;
        }
        [[fallthrough]];
      default:
        return Fail(fmt::format("found '{}', expected: in, notin, =, ==, !=, gt, lt", Shown(op)));
    }
    if (r.op == SelectorOperator::kIn || r.op == SelectorOperator::kNotIn) {
      Token open = Next();
      if (open.type != Tok::kOpenPar)
        return Fail(fmt::format("found '{}' expected: '('", Shown(open)));
      KUBE_TRY_STATUS(ParseValueList(r.values));
    } else {
      // A missing value means the empty string, as in "a=" or "a=,b". The comma is only peeked at,
      // because Parse still has to consume it.
      const Token& v = Peek();
      if (v.type == Tok::kEnd || v.type == Tok::kComma) {
        r.values.push_back("");
      } else if (v.type == Tok::kIdentifier) {
        r.values.push_back(Next().text);
      } else {
        return Fail(fmt::format("found '{}', expected: identifier", Shown(v)));
      }
    }
    KUBE_TRY_STATUS(Validate(r));
    // Sorting has to come first, since unique removes just adjacent duplicates: y, x, y becomes x,
    // y, y and then x, y. Requirement::Matches searches this order, and String prints it.
    std::sort(r.values.begin(), r.values.end());
    r.values.erase(std::unique(r.values.begin(), r.values.end()), r.values.end());
    return r;
  }

  // After "(": values separated by commas up to ")"; empty elements stand for "". Go's parser
  // looks one token ahead after each value, which decides the error texts.
  Status ParseValueList(std::vector<std::string>& values) {
    // An empty list "()" stands for one empty value. This path consumes the ")" itself, as it
    // returns before the shared step at the end.
    Token first = Peek();
    if (first.type == Tok::kClosePar) {
      Next();
      values.push_back("");
      return {};
    }
    if (first.type != Tok::kIdentifier && first.type != Tok::kComma)
      return Fail(fmt::format("found '{}', expected: ',', ')' or identifier", Shown(first)));
    // Each pass consumes at least one token, and kEnd is an error here, so an unclosed list ends
    // the loop with a failure.
    while (true) {
      Token t = Next();
      if (t.type == Tok::kIdentifier) {
        values.push_back(t.text);
        Token ahead = Peek();
        if (ahead.type == Tok::kComma) continue;
        if (ahead.type == Tok::kClosePar) break;
        return Fail(fmt::format("found '{}', expected: ',' or ')'", Shown(ahead)));
      }
      if (t.type != Tok::kComma)
        return Fail(fmt::format("found '{}', expected: ',', or identifier", Shown(t)));
      // A comma with nothing before it follows an empty first element: "(,x)" gives "" and x.
      if (values.empty()) values.push_back("");
      Token ahead = Peek();
      if (ahead.type == Tok::kClosePar) {
        values.push_back("");
        break;
      }
      // Two commas in a row enclose an empty element. For "(x,,y)" the second comma is consumed
      // here and adds "", so the next pass starts at y.
      if (ahead.type == Tok::kComma) {
        Next();
        values.push_back("");
      }
    }
    Next();  // the ")" seen ahead
    return {};
  }

  // Joins all problems with one value into a single message, separated by "; ", after the path and
  // the quoted value.
  static std::string InvalidValue(std::string_view path, std::string_view value,
                                  const std::vector<std::string>& errs) {
    std::string joined;
    for (size_t i = 0; i < errs.size(); ++i) joined += (i ? "; " : "") + errs[i];
    return fmt::format("{}: Invalid value: {}: {}", path, Quote(value), joined);
  }

  // Checks the number of values and their form against the operator. It runs before duplicates are
  // removed, so it sees the values as typed.
  static Status Validate(const Requirement& r) {
    switch (r.op) {
      case SelectorOperator::kIn:
      case SelectorOperator::kNotIn:
        if (r.values.empty())
          return Fail(
              "values: Invalid value: for 'in', 'notin' operators, values set can't be empty");
        break;
      case SelectorOperator::kEquals:
      case SelectorOperator::kDoubleEquals:
      case SelectorOperator::kNotEquals:
        if (r.values.size() != 1)
          return Fail("values: Invalid value: exact-match compatibility requires one single value");
        break;
      case SelectorOperator::kGreaterThan:
      case SelectorOperator::kLessThan: {
        if (r.values.size() != 1)
          return Fail(
              "values: Invalid value: for 'Gt', 'Lt' operators, exactly one value is required");
        int64_t n = 0;
        const auto& v = r.values[0];
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The number must use up the whole text: "5x" stops at x and is refused, as is a value too
        // large for int64_t.
        if (ec != std::errc() || p != v.data() + v.size()) {
          return Fail(
              "values[0]: Invalid value: for 'Gt', 'Lt' operators, the value must be an integer");
        }
        return {};
      }
      default:
        break;
    }
    for (size_t i = 0; i < r.values.size(); ++i) {
      if (auto errs = IsValidLabelValue(r.values[i]); !errs.empty()) {
        return Fail(InvalidValue(fmt::format("values[{}]", i), r.values[i], errs));
      }
    }
    return {};
  }

  std::vector<Token> tokens_;
  // Index of the next unread token; Next keeps it within tokens_.
  size_t pos_ = 0;
};

// Succeeds only if the whole string is a decimal int64_t; empty text, spaces and a leading "+"
// fail.
bool ParseInt(std::string_view s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Tests one label set. An absent key satisfies "!=" and "notin", since it is not listed, but fails
// the equality, "in" and ordering operators.
bool Requirement::Matches(const Labels& labels) const {
  auto it = labels.find(key);
  bool has = it != labels.end();
  // Binary search needs values in sorted order. The parser ensures that; a requirement built by
  // hand must do the same.
  auto listed = [&] { return has && std::binary_search(values.begin(), values.end(), it->second); };
  switch (op) {
    case SelectorOperator::kExists:
      return has;
    case SelectorOperator::kDoesNotExist:
      return !has;
    case SelectorOperator::kEquals:
    case SelectorOperator::kDoubleEquals:
    case SelectorOperator::kIn:
      return listed();
    case SelectorOperator::kNotEquals:
    case SelectorOperator::kNotIn:
      return !listed();
    case SelectorOperator::kGreaterThan:
    case SelectorOperator::kLessThan: {
      // Compares as numbers, not text, so 10 is greater than 9. If the label or the bound is no
      // integer, both ">" and "<" are false.
      int64_t have = 0, want = 0;
      if (!has || values.size() != 1 || !ParseInt(it->second, have) || !ParseInt(values[0], want))
        return false;
      return op == SelectorOperator::kGreaterThan ? have > want : have < want;
    }
  }
  return false;
}

// Prints the operator as it was typed, so "==" stays distinct from "=". A single empty value under
// kIn prints as "a in ()", which parses back to the same requirement.
std::string Requirement::String() const {
  auto joined = [&] {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + values[i];
    return s;
  };
  std::string first = values.empty() ? "" : values[0];
  switch (op) {
    case SelectorOperator::kDoesNotExist:
      return "!" + key;
    case SelectorOperator::kExists:
      return key;
    case SelectorOperator::kEquals:
      return key + "=" + first;
    case SelectorOperator::kDoubleEquals:
      return key + "==" + first;
    case SelectorOperator::kNotEquals:
      return key + "!=" + first;
    case SelectorOperator::kIn:
      return key + " in (" + joined() + ")";
    case SelectorOperator::kNotIn:
      return key + " notin (" + joined() + ")";
    case SelectorOperator::kGreaterThan:
      return key + ">" + first;
    case SelectorOperator::kLessThan:
      return key + "<" + first;
  }
  return key;
}

LabelSelector::LabelSelector(std::vector<Requirement> requirements)
    : requirements_(std::move(requirements)) {
  // A stable sort keeps requirements on the same key in their given order, so "n>3,n<10" prints
  // unchanged.
  std::stable_sort(requirements_.begin(), requirements_.end(),
                   [](const Requirement& a, const Requirement& b) { return a.key < b.key; });
}

// All requirements must hold; with none, the result is true.
bool LabelSelector::Matches(const Labels& labels) const {
  return std::all_of(requirements_.begin(), requirements_.end(),
                     [&](const Requirement& r) { return r.Matches(labels); });
}

std::string LabelSelector::String() const {
  std::string out;
  for (size_t i = 0; i < requirements_.size(); ++i)
    out += (i ? "," : "") + requirements_[i].String();
  return out;
}

Result<LabelSelector> ParseLabelSelector(std::string_view text) {
  Parser parser(text);
  auto reqs = KUBE_TRY(parser.Parse());
  return LabelSelector(std::move(reqs));
}

// Builds one "=" requirement per label, so app=web and tier=db print as "app=web,tier=db". A
// single value is trivially sorted, as matching requires. Keys and values are taken unchecked.
LabelSelector SelectorFromSet(const Labels& labels) {
  std::vector<Requirement> reqs;
  for (const auto& [k, v] : labels) reqs.push_back({k, SelectorOperator::kEquals, {v}});
  return LabelSelector(std::move(reqs));
}

}  // namespace kube::api
