/*
 * Pins Duration's parsing and printing to Go's text forms with three tables, each walked by its
 * own loop. Two tables feed Parse, one with accepted text and one with the exact error messages,
 * and the third turns nanosecond counts into text. Parsing and printing are both taken to the
 * limits of int64_t.
 */
#include "kube/util/duration.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(DurationTest, ParsesGoSyntax) {
  // A leading sign covers the whole text: "-2m3.5s" is -(120 + 3.5) seconds. The last row is
  // exactly INT64_MAX nanoseconds.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0", 0},
      {"5s", 5 * Duration::kSecond},
      {"1h30m", 90 * Duration::kMinute},
      {"1500ms", 1500 * Duration::kMillisecond},
      {"1.5s", 1500 * Duration::kMillisecond},
      {".5m", 30 * Duration::kSecond},
      {"-2m3.5s", -(123 * Duration::kSecond + 500 * Duration::kMillisecond)},
      {"+10us", 10 * Duration::kMicrosecond},
      {"3\xc2\xb5s", 3 * Duration::kMicrosecond},
      {"7ns", 7},
      {"2562047h47m16.854775807s", INT64_MAX},
  };
  for (const auto& [text, ns] : cases) {
    auto d = Duration::Parse(text);
    ASSERT_TRUE(d) << text << ": " << d.error().Message();
    EXPECT_EQ(d->Nanoseconds(), ns) << text;
  }
}

TEST(DurationTest, ParseErrorsMatchGo) {
  // 3000000h would be 1.08e19 nanoseconds, above the int64_t limit of about 9.22e18, so it must
  // fail rather than wrap.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "time: invalid duration \"\""},
      {"x", "time: invalid duration \"x\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"1.s.", "time: invalid duration \"1.s.\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const auto& [text, message] : cases) {
    auto d = Duration::Parse(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().Message(), message);
  }
}

TEST(DurationTest, PrintsLikeGo) {
  // INT64_MIN has no positive int64_t counterpart, so its text ends in 8 where INT64_MAX ends in
  // 7.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xc2\xb5s"},
      {2200 * Duration::kMicrosecond, "2.2ms"},
      {5 * Duration::kSecond, "5s"},
      {90 * Duration::kSecond, "1m30s"},
      {2 * Duration::kHour, "2h0m0s"},
      {-(61 * Duration::kSecond + 500 * Duration::kMillisecond), "-1m1.5s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(Duration(ns).String(), text) << ns;
  EXPECT_EQ(Duration(std::chrono::seconds(5)), Duration(5 * Duration::kSecond));
}

}  // namespace
}  // namespace kube
