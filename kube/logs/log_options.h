#pragma once
// What one log request asks the server for (the pod log options) and the RFC 3339 time texts
// that --since-time takes and the server reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::logs {

struct PodLogOptions {
  std::string container{};
  bool follow = false;
  bool previous = false;
  bool timestamps = false;
  std::optional<int64_t> since_seconds{};
  std::optional<Clock::TimePoint> since_time{};
  std::optional<int64_t> tail_lines{};
  std::optional<int64_t> limit_bytes{};

  // The query of the pods/log request, keys sorted as the server's parameter encoding sorts
  // them; false switches and unset limits are left out.
  std::vector<std::pair<std::string, std::string>> Query() const;
};

// Reads an RFC 3339 time ("2024-01-02T03:04:05Z", "2024-01-02T05:04:05.5+02:00") with the
// error texts kubectl prints for a malformed --since-time.
Result<Clock::TimePoint> ParseRFC3339(std::string_view text);
// "2024-01-02T03:04:05Z": UTC, whole seconds (the server's time format).
std::string FormatRFC3339(Clock::TimePoint t);

}  // namespace kube::logs
