#pragma once
// The time source of the toolkit. Retries, back-off, waits and ages read the time and sleep
// through a Clock so that tests can run them against a fake one without waiting.
#include <chrono>
#include <memory>
#include <mutex>

namespace kube {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
};

// The wall clock and a real sleep; shared by everything that is not given another clock.
std::shared_ptr<Clock> RealClock();

// A clock that moves only when told to, or when something sleeps on it. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{}) : now_(start) {}
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Sleep(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    slept_ += d;
  }
  void Step(std::chrono::nanoseconds d) { Sleep(d); }
  // Total time that sleepers asked for, so tests can check back-off without real waits.
  std::chrono::nanoseconds Slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  std::chrono::nanoseconds slept_{0};
};

}  // namespace kube
