#include "kube/util/base64.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(DecodeBase64, DecodesPaddedTextAndSkipsLineBreaks) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"Zg=\n=", "f"},
      {"AP8=", std::string_view("\x00\xff", 2)},
      {"+/8=", "\xfb\xff"},
      {"aGVsbG8gd29ybGQ=", "hello world"},  // whole quanta first, the padded one after
      {"aGVsbG8g\nd29ybGQ=", "hello world"},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// The offsets are Go's, which users see in kubectl's messages.
TEST(DecodeBase64, ReportsGoOffsets) {
  struct Case {
    std::string_view in;
    size_t at;
  } cases[] = {
      {"Zm9", 0},        // a short final quantum is reported at its start
      {"Zm9vZ", 4},      //
      {"Zm9v!", 4},      // a byte outside the alphabet
      {"Z===", 1},       // padding after one sextet
      {"Zg=", 3},        // "==" cut short
      {"Zg=x", 2},       // "=" followed by something else
      {"Zg==Zg==", 4},   // data after the padding
      {"Zm8=\nZg", 5},   // also after a line break
      {"Zm9v Zm9v", 4},  // spaces are not skipped
      {"-_8=", 0},       // the URL alphabet is another encoding
      // After whole quanta.
      {"aGVsbG8g*29y", 8},
      {"aGVsbG8gd29y=", 12},
      {"aGVsbG8gd2", 8},
  };
  for (const auto& c : cases) {
    auto got = DecodeBase64(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), "illegal base64 data at input byte " + std::to_string(c.at))
        << c.in;
  }
}

}  // namespace
}  // namespace kube
