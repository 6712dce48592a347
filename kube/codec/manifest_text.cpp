#include "kube/codec/manifest_text.h"

#include <cstdint>

#include "kube/util/utf8.h"

namespace kube::codec {
namespace {

// UTF-16 to UTF-8; an unpaired surrogate or a lone last byte becomes U+FFFD.
std::string FromUTF16(std::string_view bytes, bool big_endian) {
  auto unit = [&](size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  std::string out;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUTF8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  if (i < bytes.size()) AppendUTF8(out, 0xFFFD);
  return out;
}

}  // namespace

std::string DecodeManifestText(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return FromUTF16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return FromUTF16(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return SanitizeUTF8(bytes);
}

}  // namespace kube::codec
