/*
 * Evaluates path expressions over JSON in two stages: Parse turns the text into a flat list of
 * steps, and Evaluate applies them from left to right. A wildcard or filter starts a projection:
 * Evaluate calls itself with the remaining steps for each element and collects the results, so
 * whatever follows in the expression works on elements, not on the collected list. Bad syntax is
 * reported as an error, whereas data that does not fit the path gives null.
 */
#include "sdk/endpoints/jmespath.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <vector>

namespace sdk::endpoints {

namespace {

using nlohmann::json;

struct Step {
  enum class Kind { Field, Index, Wildcard, Filter };
  Kind kind = Kind::Field;
  std::string name;     // Field; Filter: the compared field
  long index = 0;       // Index
  json literal;         // Filter: the value compared with
  bool negate = false;  // Filter: != instead of ==
};

Step MakeStep(Step::Kind kind, std::string name = "", long index = 0) {
  Step step;
  step.kind = kind;
  step.name = std::move(name);
  step.index = index;
  return step;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

errors::Result<std::vector<Step>> Parse(std::string_view e) {
  std::vector<Step> steps;
  std::size_t i = 0;
  // Captures i by reference, so the reported position is where scanning stood when the error was
  // found.
  auto fail = [&](std::string_view what) {
    return std::unexpected(
        errors::Error::New(fmt::format("SyntaxError: {} at position {} in \"{}\"", what, i, e)));
  };
  auto skipBlanks = [&] {
    while (i < e.size() && e[i] == ' ') ++i;
  };
  auto identifier = [&]() -> std::string {
    std::size_t start = i;
    while (i < e.size() && IsIdent(e[i])) ++i;
    return std::string(e.substr(start, i - start));
  };
  // True until a leading name or a bracket has been read: a bare name may only open the
  // expression, and later names need a dot. An empty expression gives no steps and so selects the
  // whole input.
  bool expectField = true;
  while (i < e.size()) {
    char c = e[i];
    if (c == '.') {
      ++i;
      if (i >= e.size() || !IsIdentStart(e[i])) return fail("expected an identifier after '.'");
      steps.push_back(MakeStep(Step::Kind::Field, identifier()));
      continue;
    }
    if (IsIdentStart(c) && expectField) {
      steps.push_back(MakeStep(Step::Kind::Field, identifier()));
      expectField = false;
      continue;
    }
    if (c != '[') return fail("unexpected character");
    ++i;
    expectField = false;
    if (i < e.size() && e[i] == '*') {
      ++i;
      if (i >= e.size() || e[i] != ']') return fail("expected ']'");
      ++i;
      steps.push_back(MakeStep(Step::Kind::Wildcard));
      continue;
    }
    if (i < e.size() && e[i] == '?') {
      ++i;
      skipBlanks();
      if (i >= e.size() || !IsIdentStart(e[i])) return fail("expected a field in the filter");
      Step step = MakeStep(Step::Kind::Filter, identifier());
      skipBlanks();
      // At the end of the text substr returns an empty view instead of throwing, so a cut-off
      // filter ends in the error branch.
      if (e.substr(i, 2) == "==") {
        step.negate = false;
      } else if (e.substr(i, 2) == "!=") {
        step.negate = true;
      } else {
        return fail("expected '==' or '!='");
      }
      i += 2;
      skipBlanks();
      if (i >= e.size() || e[i] != '\'') return fail("expected a quoted literal");
      // The literal runs to the next quote and there is no escape, so it cannot contain a quote
      // itself.
      std::size_t close = e.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("unterminated literal");
      step.literal = std::string(e.substr(i + 1, close - i - 1));
      i = close + 1;
      skipBlanks();
      if (i >= e.size() || e[i] != ']') return fail("expected ']'");
      ++i;
      steps.push_back(std::move(step));
      continue;
    }
    std::size_t start = i;
    if (i < e.size() && e[i] == '-') ++i;
    while (i < e.size() && std::isdigit(static_cast<unsigned char>(e[i]))) ++i;
    long index = 0;
    // With no digits, as in [x] or [-], or with a number too large for long, from_chars reports an
    // error, so these all fail here.
    if (std::from_chars(e.data() + start, e.data() + i, index).ec != std::errc() || i >= e.size() ||
        e[i] != ']') {
      return fail("expected an index");
    }
    ++i;
    steps.push_back(MakeStep(Step::Kind::Index, "", index));
  }
  return steps;
}

json Evaluate(const std::vector<Step>& steps, std::size_t from, const json& value) {
  json current = value;
  for (std::size_t k = from; k < steps.size(); ++k) {
    const Step& step = steps[k];
    switch (step.kind) {
      case Step::Kind::Field: {
        if (!current.is_object()) return nullptr;
        auto it = current.find(step.name);
        // The found member lives inside current, so the conditional first makes a copy of it and
        // only then is current replaced.
        current = it == current.end() ? json(nullptr) : *it;
        break;
      }
      case Step::Kind::Index: {
        if (!current.is_array()) return nullptr;
        long n = static_cast<long>(current.size());
        // Negative indexes count from the end: with two elements, -1 becomes 1, while -3 becomes
        // -1 and gives null below.
        long at = step.index < 0 ? n + step.index : step.index;
        if (at < 0 || at >= n) return nullptr;
        current = json(current[static_cast<std::size_t>(at)]);
        break;
      }
      case Step::Kind::Wildcard:
      case Step::Kind::Filter: {
        if (!current.is_array()) return nullptr;
        json out = json::array();
        for (const json& element : current) {
          if (step.kind == Step::Kind::Filter) {
            // A missing field, or an element that is no object, compares as null. That never
            // equals the text literal, so == drops the element and != keeps it.
            json field = element.is_object() && element.contains(step.name) ? element[step.name]
                                                                            : json(nullptr);
            if ((field == step.literal) == step.negate) continue;
          }
          // Null results are left out, so the output may be shorter than the list of matches. When
          // no steps remain, the element itself is the result.
          json projected = Evaluate(steps, k + 1, element);
          if (!projected.is_null()) out.push_back(std::move(projected));
        }
        return out;
      }
    }
  }
  return current;
}

}  // namespace

// Success does not mean that something was found: the result may be null or an empty list, and
// callers must check its shape.
errors::Result<json> Search(std::string_view expression, const json& data) {
  auto steps = Parse(expression);
  if (!steps) return std::unexpected(steps.error());
  return Evaluate(*steps, 0, data);
}

}  // namespace sdk::endpoints
