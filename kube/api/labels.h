#pragma once
// Label selectors: the "-l" grammar shared by the server and the client ("a=b,c!=d,e in (f,g),
// !h, i"), parsed into requirements that can match a label set and print back in canonical form.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace kube::api {

using Labels = std::map<std::string, std::string>;

enum class SelectorOperator {
  kDoesNotExist,  // !key
  kExists,        // key
  kEquals,        // key=value
  kDoubleEquals,  // key==value
  kNotEquals,     // key!=value
  kIn,            // key in (a,b)
  kNotIn,         // key notin (a,b)
  kGreaterThan,   // key>1
  kLessThan,      // key<1
};

struct Requirement {
  std::string key;
  SelectorOperator op = SelectorOperator::kExists;
  std::vector<std::string> values;  // sorted, unique

  bool Matches(const Labels& labels) const;
  std::string String() const;
};

class LabelSelector {
 public:
  LabelSelector() = default;  // selects everything
  explicit LabelSelector(std::vector<Requirement> requirements);

  bool Empty() const { return requirements_.empty(); }
  bool Matches(const Labels& labels) const;
  // Requirements sorted by key, joined with ",".
  std::string String() const;
  const std::vector<Requirement>& Requirements() const { return requirements_; }

 private:
  std::vector<Requirement> requirements_;
};

// Parses and validates a selector; errors read as the server's ("unable to parse requirement:
// found ')', expected: identifier").
Result<LabelSelector> ParseLabelSelector(std::string_view text);

// A selector of key=value equality requirements for a label map (the form "matchLabels" and
// "kubectl scale" status selectors use).
LabelSelector SelectorFromSet(const Labels& labels);

}  // namespace kube::api
