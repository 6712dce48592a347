#include "kube/util/quote.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(Quote, EscapesLikeStrconvQuote) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\tb\n\"c\"\\"), "\"a\\tb\\n\\\"c\\\"\\\\\"");
  EXPECT_EQ(Quote("\x01\x7f\a\v"), "\"\\x01\\x7f\\a\\v\"");
  EXPECT_EQ(Quote("h\xc3\xa9"), "\"h\xc3\xa9\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\xc2\x85"), "\"\\u0085\"");  // a C1 control is not printable
}

// The literals of Go templates and JSONPath expressions, as strconv.Unquote reads them.
TEST(Unquote, ReadsGoLiterals) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {R"("a\tb")", "a\tb"},
      {R"("\x41\101\u00e9\U0001F600")", "AA\xc3\xa9\xf0\x9f\x98\x80"},
      {R"("\xff")", "\xff"},  // one byte, not a code point
      {R"("\"")", "\""},
      {"`a\\n\r`", "a\\n"},  // raw: no escapes, carriage returns dropped
      {"'x'", "x"},
      {R"('\'')", "'"},
      {"\"\xff\"", "\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
      {R"("\'")", std::nullopt},     // \' only inside '...'
      {"'ab'", std::nullopt},        // one character
      {"\"a\nb\"", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\ud800")", std::nullopt},  // a surrogate
      {R"("\q")", std::nullopt},
      {R"("abc)", std::nullopt},
      {"`a`b`", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.in), c.want) << c.in;
  uint32_t rune = 0;
  ASSERT_TRUE(Unquote(R"('\u00e9')", &rune));
  EXPECT_EQ(rune, 0xE9u);
}

}  // namespace
}  // namespace kube
