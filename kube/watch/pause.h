#pragma once
// Waiting between the calls of a chain (a watch, a followed log) on an injectable clock, in
// short slices so that a stop request is noticed within a fraction of a second.
#include <algorithm>
#include <chrono>
#include <stop_token>

#include "kube/util/clock.h"

namespace kube::watch {

// Sleeps `d` on `clock` unless `stop` is requested first; returns false when it was.
inline bool PauseUnlessStopped(Clock& clock, std::chrono::nanoseconds d,
                               const std::stop_token& stop) {
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);
  while (d.count() > 0) {
    if (stop.stop_requested()) return false;
    const auto step = std::min(d, kSlice);
    clock.Sleep(step);
    d -= step;
  }
  return !stop.stop_requested();
}

}  // namespace kube::watch
