/*
 * Checks the text helpers of format.h against literal strings, so a change of a single character
 * shows up. Timestamps are measured from a fixed instant, which keeps the results independent of
 * the machine's clock.
 */
#include "kube/printers/format.h"

#include <gtest/gtest.h>

namespace kube::printers {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The keys go in as a, n, l, m and are expected sorted, because nlohmann's default object type
// keeps its keys in order.
TEST(FormatGoSyntax, QuotesStringsAndNamesTypes) {
  json v = {{"a", "x\"y"}, {"n", 1}, {"l", json::array({"p", nullptr})}, {"m", json::object()}};
  EXPECT_EQ(
      FormatGoSyntax(v),
      "map[string]interface {}{\"a\":\"x\\\"y\", \"l\":[]interface {}{\"p\", interface {}(nil)}, "
      "\"m\":map[string]interface {}{}, \"n\":1}");
}

// Only the escape byte becomes "^["; the "[31m" after it stays as plain text, hence the doubled
// bracket.
TEST(EscapeTerminal, DefusesEscapeAndCarriageReturn) {
  EXPECT_EQ(EscapeTerminal("a\x1b[31mb\rc"), "a^[[31mb\\rc");
}

TEST(HumanDuration, UsesKubectlBuckets) {
  // The rows sit around the points where the form changes: 119s is still seconds but 2min is
  // minutes, 10min 59s loses its seconds, 8h 5min loses its minutes, and 47h turns into days at
  // 48h.
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {-3s, "<invalid>"},
      {-1500ms, "0s"},
      {0s, "0s"},
      {119s, "119s"},
      {2min, "2m"},
      {5min + 30s, "5m30s"},
      {10min + 59s, "10m"},
      {179min, "179m"},
      {3h, "3h"},
      {3h + 20min, "3h20m"},
      {8h + 5min, "8h"},
      {47h, "47h"},
      {48h, "2d"},
      {24h * 2 + 3h, "2d3h"},
      {24h * 8, "8d"},
      {24h * 729, "729d"},
      {24h * 365 * 3 + 24h * 45, "3y45d"},
      {24h * 365 * 3, "3y"},
      {24h * 365 * 9, "9y"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanDuration(c.d), c.want) << c.d.count();
}

TEST(TranslateTimestampSince, ReadsRFC3339) {
  auto now = *ParseTimestamp("2024-03-01T12:00:00Z");
  EXPECT_EQ(TranslateTimestampSince("2024-03-01T11:55:00Z", now), "5m");
  // 13:55 at +02:00 is 11:55 UTC, so the offset has to be subtracted to get five minutes.
  EXPECT_EQ(TranslateTimestampSince("2024-03-01T13:55:00+02:00", now), "5m");
  EXPECT_EQ(TranslateTimestampSince("2024-03-01T11:59:59.500Z", now), "0s");
  EXPECT_EQ(TranslateTimestampSince(nullptr, now), "<unknown>");
  EXPECT_EQ(TranslateTimestampSince("yesterday", now), "<unknown>");
}

TEST(FormatLabels, SortedOrNone) {
  EXPECT_EQ(FormatLabels({}), "<none>");
  EXPECT_EQ(FormatLabels({{"tier", "web"}, {"app", "x"}}), "app=x,tier=web");
}

TEST(IsListObject, NeedsItems) {
  EXPECT_TRUE(IsListObject(json::parse(R"({"kind":"PodList","items":[]})")));
  EXPECT_TRUE(IsListObject(NewDisplayList({})));
  EXPECT_FALSE(IsListObject(json::parse(R"({"kind":"Pod","metadata":{"name":"x"}})")));
}

TEST(NewDisplayList, HasEmptyResourceVersion) {
  EXPECT_EQ(
      NewDisplayList({json{{"kind", "Pod"}}}).dump(),
      R"({"apiVersion":"v1","items":[{"kind":"Pod"}],"kind":"List","metadata":{"resourceVersion":""}})");
}

}  // namespace
}  // namespace kube::printers
