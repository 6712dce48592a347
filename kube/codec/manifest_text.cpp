#include "kube/codec/manifest_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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

// How many bytes at the end of `bytes` may begin a UTF-8 character that the next bytes complete;
// everything before them decodes the same whatever follows.
size_t OpenUTF8Tail(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (b < 0x80) return 0;
    if (b < 0xC0) continue;  // a continuation byte: look further back for its lead
    size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return back < length ? back : 0;
  }
  return 0;
}

// How many bytes at the end of UTF-16 text wait for the next piece: an odd byte, and a high
// surrogate whose low half may follow.
size_t OpenUTF16Tail(std::string_view bytes, bool big_endian) {
  size_t odd = bytes.size() % 2;
  if (bytes.size() - odd < 2) return odd;
  size_t last = bytes.size() - odd - 2;
  auto b0 = static_cast<unsigned char>(bytes[last]),
       b1 = static_cast<unsigned char>(bytes[last + 1]);
  uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  return odd + (unit >= 0xD800 && unit < 0xDC00 ? 2 : 0);
}

class ManifestChunks {
 public:
  explicit ManifestChunks(ChunkReader raw) : raw_(std::move(raw)) {}

  Result<size_t> Read(char* buffer, size_t size) {
    while (pos_ == out_.size() && !ended_) {
      out_.clear();
      pos_ = 0;
      KUBE_TRY_STATUS(Decode());
    }
    size_t n = std::min(size, out_.size() - pos_);
    std::memcpy(buffer, out_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  enum class Encoding { kUndecided, kUTF8, kUTF16BE, kUTF16LE };

  // Reads one piece and decodes what of the held bytes can be decoded.
  Status Decode() {
    char piece[64 * 1024];
    size_t n = KUBE_TRY(raw_(piece, sizeof piece));
    if (n == 0) ended_ = true;
    held_.append(piece, n);
    if (encoding_ == Encoding::kUndecided) {
      if (held_.size() < 3 && !ended_) return {};
      if (held_.starts_with("\xFE\xFF")) {
        encoding_ = Encoding::kUTF16BE;
        held_.erase(0, 2);
      } else if (held_.starts_with("\xFF\xFE")) {
        encoding_ = Encoding::kUTF16LE;
        held_.erase(0, 2);
      } else {
        encoding_ = Encoding::kUTF8;
        if (held_.starts_with("\xEF\xBB\xBF")) held_.erase(0, 3);
      }
    }
    bool utf8 = encoding_ == Encoding::kUTF8, big_endian = encoding_ == Encoding::kUTF16BE;
    size_t open = ended_ ? 0 : utf8 ? OpenUTF8Tail(held_) : OpenUTF16Tail(held_, big_endian);
    std::string_view ready = std::string_view(held_).substr(0, held_.size() - open);
    out_ = utf8 ? SanitizeUTF8(ready) : FromUTF16(ready, big_endian);
    held_.erase(0, ready.size());
    return {};
  }

  ChunkReader raw_;
  Encoding encoding_ = Encoding::kUndecided;
  bool ended_ = false;
  std::string held_;  // read, not yet decoded
  std::string out_;   // decoded, not yet handed out from pos_ on
  size_t pos_ = 0;
};

}  // namespace

ChunkReader DecodeManifestChunks(ChunkReader raw) {
  auto chunks = std::make_shared<ManifestChunks>(std::move(raw));
  return [chunks](char* buffer, size_t size) { return chunks->Read(buffer, size); };
}

std::string DecodeManifestText(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return FromUTF16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return FromUTF16(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return SanitizeUTF8(bytes);
}

}  // namespace kube::codec
