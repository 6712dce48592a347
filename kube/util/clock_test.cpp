/*
 * Checks that sleeping 2 s and then 500 ms on a fake clock advances both its time and its sleep
 * total by 2500 ms.
 */
#include "kube/util/clock.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

TEST(FakeClockTest, SleepingMovesTimeAndIsRecorded) {
  FakeClock clock;
  auto start = clock.Now();
  clock.Sleep(std::chrono::seconds(2));
  clock.Sleep(std::chrono::milliseconds(500));
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(clock.Slept(), std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace kube
