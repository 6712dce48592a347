// Fuzzes manifest reading and -o yaml printing: any input must either fail cleanly or parse into
// values that print, and what is printed must read back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/codec/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = kube::codec::ParseYAMLDocuments(text);
  if (!docs) return 0;
  for (const auto& doc : *docs) {
    std::string yaml = kube::codec::ToYAML(doc);
    // Only objects and lists are documents kubectl prints; round-trip those. A key "<<" prints
    // plain, as go-yaml does, and reads back as a merge key, so such documents cannot round-trip.
    if (!doc.is_object() && !doc.is_array()) continue;
    if (yaml.find("<<:") != std::string::npos) continue;
    auto again = kube::codec::ParseYAML(yaml);
    if (!again || *again != doc) std::abort();
  }
  return 0;
}
