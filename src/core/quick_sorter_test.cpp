/*
 * Runs the quicksort, its heap sort fallback, both sortTable overloads and the mutual defaults of
 * _comparable against known outcomes. The whole-array checks build an input with pattern, sort a
 * copy with std::sort and require the same result; the checks on pointers and wrapped values
 * compare neighbours instead. Small local types supply an order in different ways: a compare
 * method, a static less on the sorter, a C function over slots, or virtual overrides. The tests
 * share only stateless helpers and the null sorter, so they can run in any order.
 */
#include "core/quick_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The type matters, not just the null: doQuickSort deduces S from this pointer, which a bare
// nullptr would not allow.
const QuickSorter* const kNone = nullptr;

std::vector<int> pattern(const std::string& kind, int n) {
    std::vector<int> v(n);
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < n; ++i) {
        if (kind == "sorted")
            v[i] = i;
        else if (kind == "reverse")
            v[i] = n - i;
        else if (kind == "equal")
            v[i] = 7;
        else if (kind == "organ")
            v[i] = i < n / 2 ? i : n - i;
        else if (kind == "sawtooth")
            v[i] = i % 17;
        else if (kind == "fewvalues")
            v[i] = static_cast<int>(rng() % 3);
        else
            v[i] = static_cast<int>(rng() % 100000) - 50000;
    }
    return v;
}

TEST(QuickSorter, SortsEveryShapeOfInput) {
    const char* kinds[] = {"sorted", "reverse", "equal", "organ", "sawtooth", "fewvalues", "random"};
    // 7 is the last size handled by insertion alone (r - l = 6); 8 is the first that is
    // partitioned.
    const int sizes[] = {2, 3, 7, 8, 9, 50, 10000};
    for (const char* kind : kinds) {
        for (int n : sizes) {
            std::vector<int> v = pattern(kind, n), want = v;
            std::sort(want.begin(), want.end());
            QuickSorter::doQuickSort(kNone, v.data(), v.size());
            EXPECT_EQ(v, want) << kind << " n=" << n;
        }
    }
}

TEST(QuickSorter, ZeroAndOneItemsAreLeftAlone) {
    int one = 5;
    QuickSorter::doQuickSort(kNone, &one, 1);
    QuickSorter::doQuickSort(kNone, static_cast<int*>(nullptr), 0);
    EXPECT_EQ(one, 5);
}

// An item whose order is its key; the tag shows where it came from.
struct Tagged {
    int key, tag;
    int compare(const Tagged& o, const QuickSorter*) const { return key - o.key; }
};

TEST(QuickSorter, InsertionPassOfUpToSevenItemsKeepsEqualItemsInOrder) {
    // Stability holds only while the whole array fits the insertion pass; from 8 items on,
    // partition swaps may reorder equal keys. For n = 5 the keys are 1 0 1 0 1, and the sorted
    // tags must read 1 3 0 2 4.
    for (int n = 2; n <= 7; ++n) {
        std::vector<Tagged> v;
        for (int i = 0; i < n; ++i)
            v.push_back({(n - i) % 2, i}); // alternating keys
        QuickSorter::doQuickSort(kNone, v.data(), v.size());
        for (int i = 1; i < n; ++i) {
            ASSERT_LE(v[i - 1].key, v[i].key);
            if (v[i - 1].key == v[i].key) {
                EXPECT_LT(v[i - 1].tag, v[i].tag) << "n=" << n;
            }
        }
    }
}

// A sorter with its own order; counts its comparisons.
struct CountingSorter : QuickSorter {
    // Mutable because the sort passes its sorter as a pointer to const.
    mutable long comparisons = 0;
    static bool less(const CountingSorter* s, const int& a, const int& b) {
        ++s->comparisons;
        return a < b;
    }
};

TEST(QuickSorter, ExhaustedStackFallsBackToHeapSortOfTheWholeRange) {
    // Balanced partitions are the deepest for the stack (the smaller part is
    // worked on first); with only 8 entries a random order overflows it.
    std::vector<int> v = pattern("random", 10000), want = v;
    std::sort(want.begin(), want.end());
    CountingSorter sorter;
    // The entry count is checked before a pair is stored, so with 8 entries the fourth waiting
    // range triggers the fallback. The heap sort then starts over on all n items, whatever the
    // partitions had done so far.
    EXPECT_TRUE(QuickSorter::quickSortWithStack<8>(&sorter, v.data(), v.size()));
    EXPECT_EQ(v, want);
    // Shows that the sorter's own less was called; had the natural order of int been used instead,
    // the counter would still be 0.
    EXPECT_GT(sorter.comparisons, 10000);

    // The default 64 entries hold the larger halves of any array that fits in memory.
    v = pattern("random", 100000);
    want = v;
    std::sort(want.begin(), want.end());
    EXPECT_FALSE(QuickSorter::quickSortWithStack<64>(kNone, v.data(), v.size()));
    EXPECT_EQ(v, want);
}

TEST(QuickSorter, HeapSortSortsOnItsOwn) {
    for (const char* kind : {"random", "fewvalues", "reverse", "sorted"}) {
        // Even sizes leave the last parent with a single child, the case where siftDown must not
        // look at a right sibling.
        for (int n : {2, 3, 4, 5, 1001}) {
            std::vector<int> v = pattern(kind, n), want = v;
            std::sort(want.begin(), want.end());
            QuickSorter::doHeapSort(kNone, v.data(), v.size());
            EXPECT_EQ(v, want) << kind << " n=" << n;
        }
    }
}

TEST(QuickSorter, WrappedUnsignedValuesSortAscending) {
    std::vector<ComparableTypeTemplate<unsigned long>> v;
    // ~0UL and 1UL << 63 have the top bit set and would come first if compared as signed. The ten
    // values are distinct, so the check below can be strict.
    for (unsigned long x : {~0UL, 3UL, 0UL, 1UL << 63, 42UL, 7UL, 9UL, 1UL, 100UL, 5UL})
        v.push_back(x);
    QuickSorter::doQuickSort(kNone, v.data(), v.size());
    for (size_t i = 1; i < v.size(); ++i)
        EXPECT_LT(v[i - 1].value, v[i].value);
}

int compareSlots(const void* a, const void* b) {
    // Each argument is the address of an int* slot, hence the two dereferences.
    int x = **static_cast<int*const*>(a), y = **static_cast<int*const*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(SortTable, SortsPointerSlotsWithACFunction) {
    std::vector<int> values = pattern("random", 300);
    std::vector<int*> ptrs;
    // The loop variable must be a reference: the stored addresses have to point into values, which
    // must not be resized while ptrs is in use.
    for (int& x : values)
        ptrs.push_back(&x);
    sortTable(ptrs.data(), ptrs.size(), compareSlots);
    for (size_t i = 1; i < ptrs.size(); ++i)
        EXPECT_LE(*ptrs[i - 1], *ptrs[i]);
    int* single = &values[0];
    sortTable(&single, 1, compareSlots); // left alone
    EXPECT_EQ(single, &values[0]);
}

// Overrides less_then and equal_to, and orders by distance to a point handed
// in as user data.
struct Near : _comparable {
    int pos = 0;
    static int distance(int pos, const QuickSorter* s) {
        // Valid only when the sorter really is a QuickSorterWithUserData whose pointer leads to an
        // int. sortTable with user data provides one; a null sorter would not do.
        int centre = *static_cast<const int*>(static_cast<const QuickSorterWithUserData*>(s)->userData);
        return std::abs(pos - centre);
    }
    bool less_then(const _comparable& o, const QuickSorter* s) const override {
        return distance(pos, s) < distance(static_cast<const Near&>(o).pos, s);
    }
    bool equal_to(const _comparable& o, const QuickSorter* s) const override {
        return distance(pos, s) == distance(static_cast<const Near&>(o).pos, s);
    }
};

TEST(SortTable, ComparablesSortByLessThenWithTheUserData) {
    std::vector<Near> items(40);
    std::vector<_comparable_ptr> ptrs;
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 have no common factor, so the positions are 0 to 39, each once. Distances to
        // the centre still tie, as for 19 and 21, so neighbours are checked with LE.
        items[i].pos = (i * 7) % 40;
        ptrs.push_back(&items[i]);
    }
    int centre = 20;
    sortTable(ptrs.data(), ptrs.size(), &centre);
    for (size_t i = 1; i < ptrs.size(); ++i) {
        int a = std::abs(static_cast<Near*>(ptrs[i - 1])->pos - centre);
        int b = std::abs(static_cast<Near*>(ptrs[i])->pos - centre);
        EXPECT_LE(a, b);
    }
    // Only position 20 has distance 0, so the first place is certain despite the ties elsewhere.
    EXPECT_EQ(static_cast<Near*>(ptrs[0])->pos, 20);
    // The default compare is built from less_then and equal_to.
    QuickSorterWithUserData sorter(&centre);
    // Distances 20 and 13: less_then is false and equal_to is false, which leaves 1.
    EXPECT_EQ(items[0].compare(items[1], &sorter), 1); // |0-20| > |7-20|
    EXPECT_EQ(items[1].compare(items[0], &sorter), -1);
}

// Overrides compare only: less_then and equal_to follow it.
struct ByValue : _comparable {
    int v;
    explicit ByValue(int x) : v(x) {}
    int compare(const _comparable& o, const QuickSorter*) const override {
        return v - static_cast<const ByValue&>(o).v;
    }
};

TEST(Comparable, DefaultsFollowCompare) {
    ByValue a(1), b(2), c(1);
    // less_then falls through to compare, 1 - 2 = -1, which is below 0. ByValue ignores the
    // sorter, so null is fine here.
    EXPECT_TRUE(a.less_then(b, nullptr));
    EXPECT_FALSE(b.less_then(a, nullptr));
    EXPECT_TRUE(a.equal_to(c, nullptr));
    EXPECT_FALSE(a.equal_to(b, nullptr));
}

} // namespace
