#pragma once
// Go-style durations: the "1h30m", "1500ms", "5s" syntax that users know from kubectl flags
// (--timeout, --request-timeout, --log-flush-frequency) and the matching printed form, so
// that a value read from the command line prints back exactly as Go programs print it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube {

class Duration {
 public:
  static constexpr int64_t kNanosecond = 1;
  static constexpr int64_t kMicrosecond = 1000 * kNanosecond;
  static constexpr int64_t kMillisecond = 1000 * kMicrosecond;
  static constexpr int64_t kSecond = 1000 * kMillisecond;
  static constexpr int64_t kMinute = 60 * kSecond;
  static constexpr int64_t kHour = 60 * kMinute;

  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  template <typename Rep, typename Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit on purpose
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Milliseconds() const { return ns_ / kMillisecond; }
  constexpr double Seconds() const { return static_cast<double>(ns_) / kSecond; }
  constexpr std::chrono::nanoseconds ToChrono() const { return std::chrono::nanoseconds(ns_); }

  // Go's time.Duration.String(): "0s", "1.5s", "1m30s", "2h0m0s", "300ms", "1µs", "-5s".
  std::string String() const;

  // Go's time.ParseDuration, with its error texts (`time: invalid duration "x"`).
  static Result<Duration> Parse(std::string_view text);

  constexpr auto operator<=>(const Duration&) const = default;
  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }

 private:
  int64_t ns_ = 0;
};

}  // namespace kube
