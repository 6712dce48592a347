#include "kube/codec/manifest_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kube::codec {
namespace {

TEST(DecodeManifestText, ReadsAsKubectlsFileReader) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a: b\n", "a: b\n"},
      // Bytes that are not UTF-8 become U+FFFD one by one; valid text is left alone.
      {"k: a\xFF"
       "b \xC3 \xED\xA0\x80 \xC3\xA9\n",
       "k: a\uFFFDb \uFFFD \uFFFD\uFFFD\uFFFD \u00E9\n"},
      // A UTF-8 byte order mark is dropped, only at the start.
      {"\xEF\xBB\xBFk: v\xEF\xBB\xBF", "k: v\xEF\xBB\xBF"},
      // UTF-16 with its byte order mark, either order, surrogate pairs joined; an unpaired
      // surrogate or an odd last byte is U+FFFD.
      {std::string("\xFF\xFEk\0:\0 \0=\xD8\x00\xDE", 12), "k: \U0001F600"},
      {std::string("\xFE\xFF\0k\0:\xD8\x3D\0 \0", 11), "k:\uFFFD \uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeManifestText(c.in), c.out) << c.in;
    // Read in pieces of any size, the stream decodes to the same text: a character, a byte
    // order mark or a surrogate pair cut between two pieces is joined again.
    for (size_t piece : {1, 2, 3, 5, 64}) {
      size_t at = 0;
      ChunkReader raw = [&](char* buffer, size_t size) -> Result<size_t> {
        size_t n = std::min({piece, size, c.in.size() - at});
        c.in.copy(buffer, n, at);
        at += n;
        return n;
      };
      ChunkReader decoded = DecodeManifestChunks(raw);
      std::string out;
      char buffer[4];
      while (size_t n = decoded(buffer, sizeof buffer).value()) out.append(buffer, n);
      EXPECT_EQ(out, c.out) << c.in << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kube::codec
