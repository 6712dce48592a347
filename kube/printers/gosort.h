#pragma once
// Go's sort.Sort (pattern-defeating quicksort), step for step. --sort-by must put objects with
// equal keys, and objects without the key, in the same order kubectl does, and that order is
// whatever this algorithm leaves them in; any other sort, stable or not, differs once there
// are more than twelve objects.
#include <functional>

namespace kube::printers {

// Sorts positions [0, n) given Less(i, j) and Swap(i, j) over positions, as sort.Sort does.
void GoSort(int n, const std::function<bool(int, int)>& less,
            const std::function<void(int, int)>& swap);

}  // namespace kube::printers
