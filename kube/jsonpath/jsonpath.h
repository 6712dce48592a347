#pragma once
// kubectl's JSONPath dialect: `-o jsonpath=`, `-o jsonpath-as-json=`, custom columns, --sort-by.
//
// A template is literal text with actions in braces: `{.items[*].metadata.name}`,
// `{range .items[*]}{.metadata.name}{"\n"}{end}`. Inside an action: `.field` (with `\.` escapes),
// `[n]`, `[s:e:step]`, `[*]`, unions `[0,2]` / `['a','b']`, filters `[?(@.x=="v")]` and
// `[?(@.x)]`, recursive descent `..name`, `.*`, quoted literals, numbers and booleans.
// Evaluation and printing follow kubectl: results of one action are separated by single spaces,
// maps and lists print as compact JSON, strings raw, and missing keys print nothing unless
// missing keys are disallowed.
//
// Text without braces is literal text, exactly as with `kubectl -o jsonpath=.metadata.name`
// (which prints ".metadata.name"). The relaxed forms that custom columns and --sort-by accept
// (`.a.b`, `a.b`, `{a.b}`) are turned into a template by RelaxedJSONPathExpression first.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/codec/projection.h"
#include "kube/util/error.h"

namespace kube::jsonpath {

struct Node;

class JSONPath {
 public:
  // Parses a template; `name` only labels it.
  static Result<JSONPath> Parse(std::string_view name, std::string_view text);

  // With missing keys allowed (kubectl's default) a missing field yields no result instead of
  // the error "<name> is not found".
  void AllowMissingKeys(bool allow) { allow_missing_keys_ = allow; }

  // jsonpath-as-json: each action's results are printed as one indented JSON array.
  void EnableJSONOutput(bool enable) { output_json_ = enable; }

  // Evaluates the template and appends the printed results to `out`. Nothing is appended when
  // evaluation fails.
  Status Execute(std::string& out, const nlohmann::json& data) const;

  // The results of each top-level node (text or action) in order, for callers that format the
  // values themselves.
  Result<std::vector<std::vector<nlohmann::json>>> FindResults(const nlohmann::json& data) const;

  // The fields of the data the template can read or print (see kube/codec/projection.h),
  // conservatively: evaluating it on data that holds only these gives the same results and the
  // same errors, apart from errors that show the data itself.
  codec::Projection Fields() const;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::shared_ptr<const Node> root_;
  bool allow_missing_keys_ = true;
  bool output_json_ = false;
};

// Turns the relaxed path forms custom columns and --sort-by accept into a template:
// `a.b`, `.a.b`, `{a.b}` and `{.a.b}` all become `{.a.b}`.
Result<std::string> RelaxedJSONPathExpression(std::string_view path);

}  // namespace kube::jsonpath
