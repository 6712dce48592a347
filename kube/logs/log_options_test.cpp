/*
 * Checks the time parser against tables of input and expected result. Good inputs are parsed and
 * formatted again, so the comparison is made on UTC text; bad ones must give the exact message,
 * including the unread remainder that it quotes.
 */
#include "kube/logs/log_options.h"

#include <gtest/gtest.h>

namespace kube::logs {
namespace {

TEST(RFC3339, ReadsUTCOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::string utc;
  };
  // Half past eleven at night at -04:30 crosses into the next day in UTC, and the .999 fraction is
  // dropped, not rounded up.
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T05:04:05+02:00", "2024-01-02T03:04:05Z"},
      {"2024-01-01T23:30:00-04:30", "2024-01-02T04:00:00Z"},
      {"2024-02-29T00:00:00.999Z", "2024-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    EXPECT_EQ(FormatRFC3339(*t), c.utc) << c.text;
  }
}

TEST(RFC3339, ErrorsReadAsGosTimeParse) {
  const std::string as = " as \"2006-01-02T15:04:05Z07:00\": cannot parse ";
  struct Case {
    std::string text;
    std::string err;
  };
  // The 2023-02-29 case fails only through the leap year rule; "2024-01-02" ends where "T" is due,
  // so the remainder is empty.
  const std::vector<Case> cases = {
      {"bad", "parsing time \"bad\"" + as + "\"bad\" as \"2006\""},
      {"2024-01-02", "parsing time \"2024-01-02\"" + as + "\"\" as \"T\""},
      {"2024-01-02 03:04:05Z",
       "parsing time \"2024-01-02 03:04:05Z\"" + as + "\" 03:04:05Z\" as \"T\""},
      {"2024-01-02T03:04:05", "parsing time \"2024-01-02T03:04:05\"" + as + "\"\" as \"Z07:00\""},
      {"2024-13-02T03:04:05Z", "parsing time \"2024-13-02T03:04:05Z\": month out of range"},
      {"2023-02-29T03:04:05Z", "parsing time \"2023-02-29T03:04:05Z\": day out of range"},
      {"2024-01-02T03:04:05Zjunk",
       "parsing time \"2024-01-02T03:04:05Zjunk\": extra text: \"junk\""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace kube::logs
