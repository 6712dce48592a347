// Fuzzes the label and field selector parsers (-l, --field-selector): any input must fail cleanly
// or parse into a selector whose canonical text parses back to the same selector.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/api/fields.h"
#include "kube/api/labels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto labels = kube::api::ParseLabelSelector(text)) {
    std::string canonical = labels->String();
    auto again = kube::api::ParseLabelSelector(canonical);
    if (!again || again->String() != canonical) std::abort();
    (void)labels->Matches({{"app", "web"}, {"tier", "1"}});
  }
  if (auto fields = kube::api::ParseFieldSelector(text)) {
    std::string canonical = fields->String();
    auto again = kube::api::ParseFieldSelector(canonical);
    if (!again || again->String() != canonical) std::abort();
    (void)fields->Matches({{"metadata.name", "web"}, {"status.phase", "Running"}});
  }
  return 0;
}
