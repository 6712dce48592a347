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

// Whatever the pieces, the stream decoder gives what one DecodeBase64 over the whole text gives:
// the same bytes, or the same error with the same offset; and it hands bytes on before the end.
TEST(Base64StreamDecoder, MatchesWholeTextDecoding) {
  std::string clean, broken;
  for (int i = 0; clean.size() < 200 * 1024; ++i) clean += "aGVsbG8gd29ybGQh";
  for (size_t i = 0; i < clean.size(); i += 76) broken += clean.substr(i, 76) + "\r\n";
  const std::string_view tails[] = {"",     "Zm8=", "Zg=\n=",   "Zm9",      "Zm9v!",
                                    "Z===", "Zg=x", "Zg==Zg==", "Zm8=\nZg", "Zm9v Zm9v"};
  for (const std::string* prefix : {&clean, &broken}) {
    for (std::string_view tail : tails) {
      std::string text = *prefix + std::string(tail);
      // A bad byte in the middle of the text, too.
      for (std::string whole : {text, text.substr(0, 100003) + "*" + text.substr(100003)}) {
        auto want = DecodeBase64(whole);
        for (size_t piece : {size_t{1000}, size_t{65536 + 3}, whole.size()}) {
          std::string got;
          size_t before_close = 0;
          Base64StreamDecoder decoder([&](std::string_view bytes) -> Status {
            got.append(bytes);
            return {};
          });
          Status status;
          for (size_t at = 0; status && at < whole.size(); at += piece) {
            status = decoder.Write(std::string_view(whole).substr(at, piece));
          }
          before_close = got.size();
          if (status) status = decoder.Close();
          std::string label = std::string(tail) + " piece " + std::to_string(piece);
          if (want) {
            ASSERT_TRUE(status) << label << ": " << status.error().Message();
            EXPECT_EQ(got, *want) << label;
            if (piece < whole.size()) {
              EXPECT_GT(before_close, 0u) << label;
            }
          } else {
            ASSERT_FALSE(status) << label;
            EXPECT_EQ(status.error().Message(), want.error().Message()) << label;
          }
        }
      }
    }
  }
}

TEST(Base64StreamDecoder, StopsAtTheSinksError) {
  Base64StreamDecoder decoder(
      [](std::string_view) -> Status { return Fail(Error::New("closed")); });
  std::string text(128 * 1024, 'A');
  auto status = decoder.Write(text);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "closed");
}

}  // namespace
}  // namespace kube
