// Fuzzes the JSONPath parser and evaluator. The input is split at the first NUL byte: the part
// before is the template, the part after (if any) the JSON data; without data a fixed object is
// used so that evaluation paths are reached.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/jsonpath/jsonpath.h"

namespace {
const nlohmann::json& DefaultData() {
  static const nlohmann::json data = nlohmann::json::parse(R"({
    "kind": "List", "metadata": {"name": "x", "labels": {"a.b/c": "d"}},
    "items": [{"name": "a", "n": 1, "f": 1.5, "t": true, "z": null, "l": [1, 2, 3]},
              {"name": "b", "n": 2, "s": "str", "m": {"k": "v"}}]})");
  return data;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view tmpl = input.substr(0, nul);
  nlohmann::json doc = DefaultData();
  if (nul != std::string_view::npos) {
    doc = nlohmann::json::parse(input.substr(nul + 1), nullptr, false);
    if (doc.is_discarded()) return 0;
  }
  auto path = kube::jsonpath::JSONPath::Parse("fuzz", tmpl);
  if (!path) return 0;
  for (int mode = 0; mode < 3; ++mode) {
    path->AllowMissingKeys(mode != 1);
    path->EnableJSONOutput(mode == 2);
    std::string out;
    (void)path->Execute(out, doc);
  }
  (void)path->FindResults(doc);
  (void)kube::jsonpath::RelaxedJSONPathExpression(tmpl);
  return 0;
}
