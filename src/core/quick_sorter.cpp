// Sorting: the comparison defaults of _comparable and the non-recursive quicksort.
#include "core/quick_sorter.h"

// Overriding less_then alone is not enough: whenever it returns false this default asks equal_to,
// whose own default calls compare again, without end.
int _comparable::compare(const _comparable& other, const QuickSorter* sorter) const {
    if (less_then(other, sorter)) return -1;
    return equal_to(other, sorter) ? 0 : 1;
}

bool _comparable::less_then(const _comparable& other, const QuickSorter* sorter) const {
    return compare(other, sorter) < 0;
}

bool _comparable::equal_to(const _comparable& other, const QuickSorter* sorter) const {
    return compare(other, sorter) == 0;
}

void sortTable(void* items, unsigned long n, int (*fn)(const void*, const void*)) {
    if (n < 2 || !items || !fn) return;
    // The array is handled as void* slots, so fn receives the address of a slot and has to
    // dereference twice to reach the object.
    QuickSorterWithCmpFn sorter(fn);
    QuickSorter::doQuickSort(&sorter, static_cast<void**>(items), n);
}

namespace {
// Orders _comparable pointers by less_then, handing the user-data sorter to
// every comparison.
struct UserDataSorter : QuickSorterWithUserData {
    explicit UserDataSorter(void* user) : QuickSorterWithUserData(user) {}
    // Hides the template less of QuickSorter. The sort calls S::less, and S is deduced from the
    // type of &sorter, so this version is bound at compile time.
    static bool less(const UserDataSorter* s, _comparable* const& a, _comparable* const& b) {
        return a->less_then(*b, s);
    }
};
} // namespace

void sortTable(_comparable_ptr* items, unsigned long n, void* userData) {
    if (n < 2 || !items) return;
    UserDataSorter sorter(userData);
    QuickSorter::doQuickSort(&sorter, items, n);
}
