// Fuzzes the Go template parser and executor over a fixed object (or over JSON given after the
// first NUL byte of the input), in each missing-key mode.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/gotemplate/template.h"

namespace {
const nlohmann::json& DefaultData() {
  static const nlohmann::json data = nlohmann::json::parse(R"({
    "kind": "List", "metadata": {"name": "x", "labels": {"a": "b"}, "n": null},
    "items": [{"name": "a", "n": 1, "f": 1.5, "t": true, "s": "aGVsbG8=", "l": [1, "x", null]},
              {"name": "b", "n": 2, "m": {"k": "v"}}]})");
  return data;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view text = input.substr(0, nul);
  nlohmann::json doc = DefaultData();
  if (nul != std::string_view::npos) {
    doc = nlohmann::json::parse(input.substr(nul + 1), nullptr, false);
    if (doc.is_discarded()) return 0;
  }
  auto tmpl = kube::gotemplate::Template::Parse("output", text);
  if (!tmpl) return 0;
  for (auto mode : {kube::gotemplate::MissingKey::Default, kube::gotemplate::MissingKey::Zero,
                    kube::gotemplate::MissingKey::Error}) {
    tmpl->SetMissingKey(mode);
    std::string out;
    (void)tmpl->Execute(out, doc);
  }
  return 0;
}
