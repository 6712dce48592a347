/*
 * Sorts through two callbacks that compare and swap positions, so the elements themselves are
 * never seen here. GoSort sets a budget for bad splits and starts Pdqsort, which loops over a
 * shrinking range: short ranges go to InsertionSort, an exhausted budget leads to HeapSort, and
 * otherwise a sampled pivot splits the range. The outcome of each split steers the next round,
 * which may shuffle a few elements or try to finish a nearly sorted range cheaply. Since ties end
 * up wherever the swaps leave them, changing the order or number of swaps can change the result.
 */
#include "kube/printers/gosort.h"

#include <bit>
#include <cstdint>

namespace kube::printers {

namespace {

enum class Hint { kUnknown, kIncreasing, kDecreasing };

// Holds references to the caller's callbacks, so it must not outlive the GoSort call that creates
// it.
struct Sorter {
  const std::function<bool(int, int)>& less;
  const std::function<void(int, int)>& swap;

  void InsertionSort(int a, int b) {
    for (int i = a + 1; i < b; ++i) {
      for (int j = i; j > a && less(j, j - 1); --j) swap(j, j - 1);
    }
  }

  // Root and child are heap indices counted from first, so the children of 0 are 1 and 2; first is
  // added only when calling less or swap.
  void SiftDown(int lo, int hi, int first) {
    int root = lo;
    while (true) {
      int child = 2 * root + 1;
      if (child >= hi) return;
      if (child + 1 < hi && less(first + child, first + child + 1)) ++child;
      if (!less(first + root, first + child)) return;
      swap(first + root, first + child);
      root = child;
    }
  }

  void HeapSort(int a, int b) {
    int first = a, lo = 0, hi = b - a;
    for (int i = (hi - 1) / 2; i >= 0; --i) SiftDown(i, hi, first);
    for (int i = hi - 1; i >= 0; --i) {
      swap(first, first + i);
      SiftDown(lo, i, first);
    }
  }

  // Parks the pivot at a, gathers smaller elements on the left, then puts the pivot between the
  // sides and returns its position. The flag is true if no pair had to be exchanged. The i <= j
  // guards keep both scans inside the range even when less calls a key less than itself.
  std::pair<int, bool> Partition(int a, int b, int pivot) {
    swap(a, pivot);
    int i = a + 1, j = b - 1;
    while (i <= j && less(i, a)) ++i;
    while (i <= j && !less(j, a)) --j;
    if (i > j) {
      swap(j, a);
      return {j, true};
    }
    swap(i, j);
    ++i;
    --j;
    while (true) {
      while (i <= j && less(i, a)) ++i;
      while (i <= j && !less(j, a)) --j;
      if (i > j) break;
      swap(i, j);
      ++i;
      --j;
    }
    swap(j, a);
    return {j, false};
  }

  // Expects a range with nothing below the pivot, so "not greater" means equal. Returns the first
  // position after the equal run.
  int PartitionEqual(int a, int b, int pivot) {
    swap(a, pivot);
    int i = a + 1, j = b - 1;
    while (true) {
      while (i <= j && !less(a, i)) ++i;
      while (i <= j && less(a, j)) --j;
      if (i > j) break;
      swap(i, j);
      ++i;
      --j;
    }
    return i;
  }

  // Repairs at most five out-of-order pairs and returns true only if the range is then seen to be
  // sorted. A range under 50 elements gives up at its first such pair, before swapping anything.
  bool PartialInsertionSort(int a, int b) {
    constexpr int kMaxSteps = 5, kShortestShifting = 50;
    int i = a + 1;
    for (int step = 0; step < kMaxSteps; ++step) {
      while (i < b && !less(i, i - 1)) ++i;
      if (i == b) return true;
      if (b - a < kShortestShifting) return false;
      swap(i, i - 1);
      if (i - a >= 2) {
        // Go shifts down to position 1, not to a+1; kept as it is.
        for (int j = i - 1; j >= 1; --j) {
          if (!less(j, j - 1)) break;
          swap(j, j - 1);
        }
      }
      if (b - i >= 2) {
        for (int j = i + 1; j < b; ++j) {
          if (!less(j, j - 1)) break;
          swap(j, j - 1);
        }
      }
    }
    return false;
  }

  void BreakPatterns(int a, int b) {
    int length = b - a;
    if (length < 8) return;
    uint64_t random = static_cast<uint64_t>(length);
    auto next = [&random] {
      random ^= random << 13;
      random ^= random >> 17;
      random ^= random << 5;
      return random;
    };
    // The smallest power of two above length, so one subtraction brings the masked value into
    // range: for length 50 it is 64, and a draw of 63 becomes 13. Seeding with the length makes
    // the shuffle repeatable.
    unsigned modulus = 1u << std::bit_width(static_cast<unsigned>(length));
    int idx = a + (length / 4) * 2 - 1;
    for (int i = 0; i < 3; ++i) {
      int other = static_cast<int>(next() & (modulus - 1));
      if (other >= length) other -= length;
      swap(idx + i, a + other);
    }
  }

  std::pair<int, int> Order2(int a, int b, int& swaps) {
    if (less(b, a)) {
      ++swaps;
      return {b, a};
    }
    return {a, b};
  }

  // Sorts three indices, not the elements, and returns the middle one. Each exchange adds to
  // swaps.
  int Median(int a, int b, int c, int& swaps) {
    std::tie(a, b) = Order2(a, b, swaps);
    std::tie(b, c) = Order2(b, c, swaps);
    std::tie(a, b) = Order2(a, b, swaps);
    return b;
  }

  std::pair<int, Hint> ChoosePivot(int a, int b) {
    // Four medians of up to three exchanges each give 12. Ranges under 50 take one median at most,
    // so they never report kDecreasing.
    constexpr int kShortestNinther = 50, kMaxSwaps = 4 * 3;
    int l = b - a;
    int swaps = 0;
    int i = a + l / 4 * 1, j = a + l / 4 * 2, k = a + l / 4 * 3;
    if (l >= 8) {
      if (l >= kShortestNinther) {
        i = Median(i - 1, i, i + 1, swaps);
        j = Median(j - 1, j, j + 1, swaps);
        k = Median(k - 1, k, k + 1, swaps);
      }
      j = Median(i, j, k, swaps);
    }
    if (swaps == 0) return {j, Hint::kIncreasing};
    if (swaps == kMaxSwaps) return {j, Hint::kDecreasing};
    return {j, Hint::kUnknown};
  }

  void ReverseRange(int a, int b) {
    for (int i = a, j = b - 1; i < j; ++i, --j) swap(i, j);
  }

  void Pdqsort(int a, int b, int limit) {
    constexpr int kMaxInsertion = 12;
    bool was_balanced = true, was_partitioned = true;
    while (true) {
      int length = b - a;
      if (length <= kMaxInsertion) {
        InsertionSort(a, b);
        return;
      }
      if (limit == 0) {
        HeapSort(a, b);
        return;
      }
      if (!was_balanced) {
        BreakPatterns(a, b);
        --limit;
      }
      auto [pivot, hint] = ChoosePivot(a, b);
      if (hint == Hint::kDecreasing) {
        ReverseRange(a, b);
        // Reversal moved the pivot to its mirror position: with a = 0 and b = 60, 20 becomes 39.
        pivot = (b - 1) - (pivot - a);
        hint = Hint::kIncreasing;
      }
      if (was_balanced && was_partitioned && hint == Hint::kIncreasing) {
        if (PartialInsertionSort(a, b)) return;
      }
      // An earlier split left a - 1 no greater than anything in this range, so a pivot not above
      // it equals the minimum. Its equals are gathered in front and skipped, which keeps many
      // duplicates cheap.
      if (a > 0 && !less(a - 1, pivot)) {
        a = PartitionEqual(a, b, pivot);
        continue;
      }
      auto [mid, already] = Partition(a, b, pivot);
      was_partitioned = already;
      int left = mid - a, right = b - mid;
      int threshold = length / 8;
      // Recursing into the smaller side and looping on the larger keeps the stack shallow. A split
      // counts as balanced if the smaller side has at least an eighth of the range, such as 10 of
      // 80.
      if (left < right) {
        was_balanced = left >= threshold;
        Pdqsort(a, mid, limit);
        a = mid + 1;
      } else {
        was_balanced = right >= threshold;
        Pdqsort(mid + 1, b, limit);
        b = mid;
      }
    }
  }
};

}  // namespace

void GoSort(int n, const std::function<bool(int, int)>& less,
            const std::function<void(int, int)>& swap) {
  if (n <= 1) return;
  Sorter s{less, swap};
  s.Pdqsort(0, n, std::bit_width(static_cast<unsigned>(n)));
}

}  // namespace kube::printers
