// Sorting: the _comparable interface and the non-recursive quicksort that
// every sorted container uses.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

class QuickSorter;

// Interface of sortable objects. A class overrides either compare or the pair
// less_then / equal_to; each default is written in terms of the other side.
class _comparable {
public:
    virtual int compare(const _comparable& other, const QuickSorter* sorter) const;
    virtual bool less_then(const _comparable& other, const QuickSorter* sorter) const;
    virtual bool equal_to(const _comparable& other, const QuickSorter* sorter) const;
    virtual ~_comparable() {}
};

typedef _comparable* _comparable_ptr;

// A plain value made sortable (the compare of a wrapped number).
template <class T> struct ComparableTypeTemplate {
    T value;
    ComparableTypeTemplate() : value() {}
    ComparableTypeTemplate(T v) : value(v) {}
    int compare(const ComparableTypeTemplate& o, const QuickSorter*) const {
        return value < o.value ? -1 : (o.value < value ? 1 : 0);
    }
};

// Element order used by the sorter when it has no ordering of its own.
// Generic elements: their compare method (less means negative). Some compare
// methods take a non-const sorter; none changes it.
template <class T, class = void> struct qs_order {
    static bool less(const T& a, const T& b, const QuickSorter* s) {
        return a.compare(b, const_cast<QuickSorter*>(s)) < 0;
    }
};
// Numbers: their natural order.
template <class T> struct qs_order<T, typename std::enable_if<std::is_arithmetic<T>::value>::type> {
    static bool less(const T& a, const T& b, const QuickSorter*) { return a < b; }
};
template <class T> struct qs_order<ComparableTypeTemplate<T>, void> {
    static bool less(const ComparableTypeTemplate<T>& a, const ComparableTypeTemplate<T>& b,
                     const QuickSorter*) {
        return a.value < b.value;
    }
};
// Pointers to _comparable objects: the objects' virtual less_then.
template <class T>
struct qs_order<T*, typename std::enable_if<std::is_base_of<_comparable, T>::value>::type> {
    static bool less(T* a, T* b, const QuickSorter* s) { return a->less_then(*b, s); }
};

// Non-recursive quicksort with a fixed stack of 64 index entries and a heap
// sort of the whole range when that stack would overflow. A sorter type S may
// derive from QuickSorter and supply its own
//   static bool less(const S* sorter, const T& a, const T& b);
// containers sort with S = QuickSorter and no sorter object.
class QuickSorter {
public:
    enum { StackEntries = 64 };

    template <class T> static bool less(const QuickSorter* s, const T& a, const T& b) {
        return qs_order<T>::less(a, b, s);
    }

    template <class S, class T> static void doQuickSort(const S* sorter, T* items, unsigned long n) {
        quickSortWithStack<StackEntries>(sorter, items, n);
    }

    template <class S, class T> static void doHeapSort(const S* sorter, T* items, unsigned long n);

    // The quicksort with a stack of the given number of entries; returns true
    // when it fell back to the heap sort. doQuickSort uses 64 entries.
    template <int Entries, class S, class T>
    static bool quickSortWithStack(const S* sorter, T* items, unsigned long n);

    virtual ~QuickSorter() {}

private:
    template <class S, class T>
    static void siftDown(const S* sorter, T* items, unsigned long root, unsigned long n);
};

// Carries one user pointer for comparisons that need context.
class QuickSorterWithUserData : public QuickSorter {
public:
    void* userData;
    explicit QuickSorterWithUserData(void* user = nullptr) : userData(user) {}
};

// Sorts pointer slots with a C comparison function that receives the
// addresses of two slots.
class QuickSorterWithCmpFn : public QuickSorter {
public:
    typedef int (*CmpFn)(const void*, const void*);
    CmpFn fn;
    explicit QuickSorterWithCmpFn(CmpFn f) : fn(f) {}
    static bool less(const QuickSorterWithCmpFn* s, void* const& a, void* const& b) {
        return s->fn(&a, &b) < 0;
    }
};

// Sorts an array of pointers with a C comparison function that receives
// pointers to two array slots; fewer than 2 items are left alone.
void sortTable(void* items, unsigned long n, int (*fn)(const void*, const void*));
// Sorts _comparable pointers by their less_then, with a QuickSorterWithUserData
// carrying the user pointer; fewer than 2 items are left alone.
void sortTable(_comparable_ptr* items, unsigned long n, void* userData);

// ---------------------------------------------------------------------------
// Implementation. Indices follow a 1-based range a(1..n); a(k) is items[k - 1].

template <int Entries, class S, class T>
bool QuickSorter::quickSortWithStack(const S* sorter, T* items, unsigned long n) {
    static_assert(Entries >= 4 && (Entries % 2) == 0, "stack holds index pairs");
    if (n < 2) return false;
    auto a = [items](unsigned long k) -> T& { return items[k - 1]; };
    unsigned long stack[Entries];
    int count = 0;
    unsigned long l = 1, r = n;
    for (;;) {
        if (r - l < 7) {
            // Straight insertion: an item stops behind the first one not greater,
            // so equal items keep their order.
            for (unsigned long k = l + 1; k <= r; ++k) {
                if (!S::less(sorter, a(k), a(k - 1))) continue;
                T t(std::move(a(k)));
                unsigned long m = k;
                do {
                    a(m) = std::move(a(m - 1));
                    --m;
                } while (m > l && S::less(sorter, t, a(m - 1)));
                a(m) = std::move(t);
            }
            if (count == 0) return false;
            r = stack[--count];
            l = stack[--count];
            continue;
        }
        // Median of three: afterwards a(l + 1) <= a(l) <= a(r), pivot a(l).
        using std::swap;
        unsigned long mid = (l + r) >> 1;
        swap(a(mid), a(l + 1));
        if (S::less(sorter, a(r), a(l + 1))) swap(a(l + 1), a(r));
        if (S::less(sorter, a(r), a(l))) swap(a(l), a(r));
        if (S::less(sorter, a(l), a(l + 1))) swap(a(l + 1), a(l));
        unsigned long i = l + 1, j = r;
        const T& pivot = a(l); // a(l) stays in place until the partition ends
        for (;;) {
            do
                ++i;
            while (S::less(sorter, a(i), pivot));
            do
                --j;
            while (S::less(sorter, pivot, a(j)));
            if (j < i) break;
            if (i != j) swap(a(i), a(j));
        }
        swap(a(l), a(j));
        count += 2;
        if (count >= Entries) {
            doHeapSort(sorter, items, n);
            return true;
        }
        // The larger part waits on the stack.
        if (r - i >= j - l) {
            stack[count - 2] = i;
            stack[count - 1] = r;
            r = j - 1;
        } else {
            stack[count - 2] = l;
            stack[count - 1] = j - 1;
            l = i;
        }
    }
}

template <class S, class T>
void QuickSorter::siftDown(const S* sorter, T* items, unsigned long root, unsigned long n) {
    auto a = [items](unsigned long k) -> T& { return items[k - 1]; };
    T t(std::move(a(root)));
    unsigned long k = root;
    while (2 * k <= n) {
        unsigned long c = 2 * k;
        if (c < n && S::less(sorter, a(c), a(c + 1))) ++c;
        if (!S::less(sorter, t, a(c))) break;
        a(k) = std::move(a(c));
        k = c;
    }
    a(k) = std::move(t);
}

template <class S, class T> void QuickSorter::doHeapSort(const S* sorter, T* items, unsigned long n) {
    if (n < 2) return;
    for (unsigned long k = n / 2; k >= 1; --k)
        siftDown(sorter, items, k, n);
    using std::swap;
    for (unsigned long m = n; m > 1; --m) {
        swap(items[0], items[m - 1]);
        siftDown(sorter, items, 1, m - 1);
    }
}
