/*
 * Implements the real clock on the system clock and a thread sleep.
 */
#include "kube/util/clock.h"

#include <thread>

namespace kube {
namespace {

class SystemClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
};

}  // namespace

std::shared_ptr<Clock> RealClock() {
  // Created on the first call, which C++ makes thread-safe; later calls share the same instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace kube
