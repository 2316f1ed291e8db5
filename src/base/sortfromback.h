// Sorting a list that is nearly in order already, stably.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace delayline {

// Sorts `items` by `less`, keeping equals in their order. Items that come
// nearly in order (each behind only a few that should follow it) take an
// insertion sort from the back, which moves each only past those few and
// needs no memory; once that has moved 16 times as many items as there are,
// a merge sort takes over for the rest.
template <typename T, typename Less>
void sortFromBack(std::span<T> items, Less less)
{
    const size_t budget = 16 * items.size() + 1024; // items moved, at most
    size_t moved = 0;
    for (size_t i = 1; i < items.size(); ++i) {
        if (!less(items[i], items[i - 1]))
            continue;
        T late = items[i];
        size_t k = i;
        for (; k > 0 && less(late, items[k - 1]); --k)
            items[k] = items[k - 1];
        items[k] = late;
        moved += i - k;
        if (moved > budget) {
            std::stable_sort(items.begin(), items.end(), less);
            return;
        }
    }
}

} // namespace delayline
