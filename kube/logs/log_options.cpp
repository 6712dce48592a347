/*
 * Turns pod log options into query parameters and converts between RFC 3339 text and clock time.
 * ParseRFC3339 eats its input from the left through one shrinking view: the helpers cut off what
 * they recognise and leave the view alone when they fail, so an error can quote exactly the text
 * that did not fit. FormatRFC3339 goes the other way and supplies the sinceTime value in Query.
 * Nothing here keeps state between calls.
 */
#include "kube/logs/log_options.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>

#include "kube/util/quote.h"

namespace kube::logs {
namespace {

// The layout is used only in messages; the parser below spells out the grammar step by step.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

Error CannotParse(std::string_view value, std::string_view rest, std::string_view element) {
  return Error::New(fmt::format("parsing time {} as {}: cannot parse {} as {}", Quote(value),
                                Quote(kRFC3339Layout), Quote(rest), Quote(element)));
}

Error OutOfRange(std::string_view value, std::string_view what) {
  return Error::New(fmt::format("parsing time {}: {} out of range", Quote(value), what));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes `n` digits from the front of `rest`.
std::optional<int> TakeDigits(std::string_view& rest, size_t n) {
  if (rest.size() < n) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(rest[i])) return std::nullopt;
    v = v * 10 + (rest[i] - '0');
  }
  // The prefix goes only after all n digits are read, so "1x" fails with `rest` still "1x".
  rest.remove_prefix(n);
  return v;
}

bool TakeLiteral(std::string_view& rest, std::string_view lit) {
  // substr stops at the end of the text, so input shorter than `lit` compares unequal rather than
  // being read past its end.
  if (rest.substr(0, lit.size()) != lit) return false;
  rest.remove_prefix(lit.size());
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; ParseRFC3339 checks it before the call.
// February 2024 gives 29, February 2023 gives 28.
int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PodLogOptions::Query() const {
  std::vector<std::pair<std::string, std::string>> q;
  if (!container.empty()) q.emplace_back("container", container);
  if (follow) q.emplace_back("follow", "true");
  if (limit_bytes) q.emplace_back("limitBytes", std::to_string(*limit_bytes));
  if (previous) q.emplace_back("previous", "true");
  if (since_seconds) q.emplace_back("sinceSeconds", std::to_string(*since_seconds));
  if (since_time) q.emplace_back("sinceTime", FormatRFC3339(*since_time));
  // A limit that is set to 0 is still sent: tail_lines holding 0 gives tailLines=0.
  if (tail_lines) q.emplace_back("tailLines", std::to_string(*tail_lines));
  if (timestamps) q.emplace_back("timestamps", "true");
  return q;
}

Result<Clock::TimePoint> ParseRFC3339(std::string_view value) {
  std::string_view rest = value;
  auto year = TakeDigits(rest, 4);
  if (!year) return Fail(CannotParse(value, rest, "2006"));
  if (!TakeLiteral(rest, "-")) return Fail(CannotParse(value, rest, "-"));
  auto month = TakeDigits(rest, 2);
  if (!month) return Fail(CannotParse(value, rest, "01"));
  if (*month < 1 || *month > 12) return Fail(OutOfRange(value, "month"));
  if (!TakeLiteral(rest, "-")) return Fail(CannotParse(value, rest, "-"));
  auto day = TakeDigits(rest, 2);
  if (!day) return Fail(CannotParse(value, rest, "02"));
  if (!TakeLiteral(rest, "T")) return Fail(CannotParse(value, rest, "T"));
  auto hour = TakeDigits(rest, 2);
  if (!hour) return Fail(CannotParse(value, rest, "15"));
  if (*hour > 23) return Fail(OutOfRange(value, "hour"));
  if (!TakeLiteral(rest, ":")) return Fail(CannotParse(value, rest, ":"));
  auto minute = TakeDigits(rest, 2);
  if (!minute) return Fail(CannotParse(value, rest, "04"));
  if (*minute > 59) return Fail(OutOfRange(value, "minute"));
  if (!TakeLiteral(rest, ":")) return Fail(CannotParse(value, rest, ":"));
  auto second = TakeDigits(rest, 2);
  if (!second) return Fail(CannotParse(value, rest, "05"));
  if (*second > 59) return Fail(OutOfRange(value, "second"));
  // A fractional second is accepted although the layout has none; whole seconds are what the
  // server takes.
  int64_t nanos = 0;
  // A dot without a digit after it is left in place and then fails the zone check.
  if (rest.size() >= 2 && rest[0] == '.' && IsDigit(rest[1])) {
    rest.remove_prefix(1);
    // ".5" adds 5 * 100000000 = 500000000 ns. After nine digits the scale reaches 0, so later
    // digits are consumed without effect.
    int64_t scale = 100000000;
    while (!rest.empty() && IsDigit(rest[0])) {
      nanos += (rest[0] - '0') * scale;
      scale /= 10;
      rest.remove_prefix(1);
    }
  }
  int offset_seconds = 0;
  if (TakeLiteral(rest, "Z")) {
  } else if (rest.size() >= 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    // Works on a copy, so that a bad zone is quoted whole, sign included.
    std::string_view zone = rest.substr(1);
    auto zh = TakeDigits(zone, 2);
    zone.remove_prefix(1);
    auto zm = TakeDigits(zone, 2);
    if (!zh || !zm) return Fail(CannotParse(value, rest, "Z07:00"));
    if (*zh > 24 || *zm > 60) return Fail(OutOfRange(value, "time zone offset"));
    // "+02:00" gives 7200 and "-04:30" gives -16200; the sum below subtracts it to reach UTC.
    offset_seconds = (*zh * 3600 + *zm * 60) * (rest[0] == '-' ? -1 : 1);
    rest.remove_prefix(6);
  } else {
    return Fail(CannotParse(value, rest, "Z07:00"));
  }
  if (!rest.empty()) {
    return Fail(
        Error::New(fmt::format("parsing time {}: extra text: {}", Quote(value), Quote(rest))));
  }
  // The day waits until the whole text is read, so trailing text is reported before a day such as
  // 30 February.
  if (*day < 1 || *day > DaysIn(*month, *year)) return Fail(OutOfRange(value, "day"));

  std::chrono::year_month_day ymd{std::chrono::year(*year),
                                  std::chrono::month(static_cast<unsigned>(*month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second) - std::chrono::seconds(offset_seconds);
  return std::chrono::time_point_cast<Clock::TimePoint::duration>(t) +
         std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::nanoseconds(nanos));
}

std::string FormatRFC3339(Clock::TimePoint t) {
  // floor rounds toward the past before 1970 too: half a second before the epoch becomes 23:59:59,
  // not 00:00:00.
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace kube::logs
