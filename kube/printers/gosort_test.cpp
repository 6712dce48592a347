#include "kube/printers/gosort.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace kube::printers {
namespace {

// Sorts positions by one character each, where '-' is a missing key that compares less than
// everything (itself included), as kubectl's --sort-by comparison does.
std::vector<int> SortKeys(const std::string& keys) {
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  GoSort(
      static_cast<int>(keys.size()),
      [&](int i, int j) {
        char a = keys[order[i]], b = keys[order[j]];
        if (a == '-') return true;
        if (b == '-') return false;
        return a < b;
      },
      [&](int i, int j) { std::swap(order[i], order[j]); });
  return order;
}

TEST(GoSort, SmallInputsUseInsertionSort) {
  EXPECT_EQ(SortKeys("-3-1-"), (std::vector<int>{4, 2, 0, 3, 1}));
}

TEST(GoSort, MatchesKubectlOnALargeInputWithMissingKeys) {
  // 54 config maps sorted by a label most of them lack; the expected order is kubectl's output.
  EXPECT_EQ(
      SortKeys("------0321033210321-----------------------------------"),
      (std::vector<int>{43, 26, 38, 2,  22, 40, 24, 3,  36, 32, 47, 20, 1,  44, 45, 5,  39, 27,
                        33, 25, 37, 23, 31, 48, 35, 52, 19, 4,  30, 46, 42, 34, 53, 29, 41, 49,
                        0,  51, 50, 28, 21, 15, 10, 6,  9,  14, 18, 8,  13, 17, 11, 7,  12, 16}));
}

TEST(GoSort, SortsConsistentKeys) {
  std::string keys;
  for (int i = 0; i < 500; ++i) keys += static_cast<char>('a' + (i * 7919) % 26);
  auto order = SortKeys(keys);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(keys[order[i - 1]], keys[order[i]]);
}

}  // namespace
}  // namespace kube::printers
