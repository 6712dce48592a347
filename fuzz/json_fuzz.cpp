// Fuzzes the JSON codec that reads manifests and server replies: any input must either fail
// cleanly or parse into a value whose compact and indented forms read back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/codec/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kube::codec::ParseJSONStream(text);
  auto doc = kube::codec::ParseJSON(text);
  if (!doc) return 0;
  for (const auto& printed : {kube::codec::MarshalJSON(*doc), kube::codec::PrintJSON(*doc)}) {
    auto again = kube::codec::ParseJSON(printed);
    // Floats print in Go's shortest form, which reads back as the same double.
    if (!again || *again != *doc) std::abort();
  }
  return 0;
}
