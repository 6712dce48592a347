#include "kube/util/utf8.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

// Broken text decodes one U+FFFD per byte, as a Go program ranging over a string sees it.
TEST(UTF8, DecodesAsGoDoes) {
  struct Case {
    std::string_view in;
    uint32_t value;
    size_t size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"", 0xFFFD, 0},
      {"\xff", 0xFFFD, 1},
      {"\x80", 0xFFFD, 1},              // a stray continuation byte
      {"\xe2\x82", 0xFFFD, 1},          // truncated
      {"\xc0\xaf", 0xFFFD, 1},          // overlong '/'
      {"\xed\xa0\x80", 0xFFFD, 1},      // a surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
  EXPECT_EQ(RuneCount("a\xc3\xa9"), 2u);
  // Each byte of a stray or truncated sequence counts as one rune, as in Go.
  EXPECT_EQ(RuneCount("a\x80\x80\xc3\xa9\xe2\x82"), 6u);
}

TEST(UTF8, SanitizesAndEncodes) {
  EXPECT_EQ(SanitizeUTF8("ok \xc3\xa9 \xff\xc0\xaf"),
            "ok \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  std::string out;
  for (uint32_t r : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0xD800u, 0x110000u}) AppendUTF8(out, r);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace kube
