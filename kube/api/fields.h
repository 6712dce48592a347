#pragma once
// Field selectors ("--field-selector status.phase=Running,metadata.name!=x"): equality terms on
// object fields, parsed with the server's escaping rules and printed back for the query string.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace kube::api {

struct FieldTerm {
  std::string field;
  bool not_equals = false;  // "!=" rather than "=" / "=="
  std::string value;        // unescaped
};

class FieldSelector {
 public:
  FieldSelector() = default;
  explicit FieldSelector(std::vector<FieldTerm> terms) : terms_(std::move(terms)) {}

  bool Empty() const { return terms_.empty(); }
  const std::vector<FieldTerm>& Terms() const { return terms_; }
  // Matches a flat map of field paths to values ("metadata.name" -> "web").
  bool Matches(const std::map<std::string, std::string>& fields) const;
  // "a=b,c!=d" with values escaped ("\\", "\,", "\=").
  std::string String() const;

 private:
  std::vector<FieldTerm> terms_;
};

Result<FieldSelector> ParseFieldSelector(std::string_view text);

// Escapes "\", "," and "=" in a field selector value.
std::string EscapeFieldValue(std::string_view value);

}  // namespace kube::api
