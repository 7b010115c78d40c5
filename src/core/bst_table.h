// Sorted arrays searched by bisection: bst_table_direct holds values,
// bst_table holds pointers and orders the pointed objects.
#pragma once

#include <utility>

#include "core/quick_sorter.h"

// A pointer whose order is that of the object it points to.
template <class T> struct bst_comparable {
    T* ptr;
    bst_comparable() : ptr(nullptr) {}
    bst_comparable(T* p) : ptr(p) {}
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    int compare(const bst_comparable& o, const QuickSorter* s) const {
        return ptr->compare(*o.ptr, const_cast<QuickSorter*>(s));
    }
    template <class U = T> auto hash() const -> decltype(static_cast<U*>(nullptr)->hash()) {
        return ptr->hash();
    }
};

// How an element compares with a search key (negative: the element is less).
// By default the key is an element and the element's compare decides; a
// table of pointers is searched with the pointed type as key.
template <class E, class Q> inline int bst_key_compare(const E& e, const Q& key) {
    return e.compare(key, nullptr);
}
template <class T> inline int bst_key_compare(const bst_comparable<T>& e, const T& key) {
    return e.ptr->compare(key, nullptr);
}

// A sorted array of T values, ascending by the element comparison.
template <class T> class bst_table_direct {
public:
    typedef T item_type;

    bst_table_direct() : items(nullptr), count(0), capacity(0) {}
    bst_table_direct(const bst_table_direct& o) : items(nullptr), count(0), capacity(0) { copyFrom(o); }
    bst_table_direct& operator=(const bst_table_direct& o) {
        if (this != &o) {
            freeTable();
            copyFrom(o);
        }
        return *this;
    }
    ~bst_table_direct() { delete[] items; }

    T* getItems() const { return items; }
    unsigned long getCount() const { return count; }
    unsigned long getCapacity() const { return capacity; }
    T& operator[](unsigned long i) const { return items[i]; }

    // First position whose element is not less than the key.
    template <class Q> unsigned long lowerBound(const Q& key) const {
        unsigned long lo = 0, hi = count;
        while (lo < hi) {
            unsigned long mid = lo + ((hi - lo) >> 1);
            if (bst_key_compare(items[mid], key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Bisection: the position of an element equal to the key, or -1.
    template <class Q> long findPos(const Q& key) const {
        unsigned long p = lowerBound(key);
        if (p < count && bst_key_compare(items[p], key) == 0) return static_cast<long>(p);
        return -1;
    }

    template <class Q> T* find(const Q& key) const {
        long p = findPos(key);
        return p < 0 ? nullptr : items + p;
    }

    // Inserts at the lower bound, before existing equal elements; returns the
    // position.
    unsigned long add(const T& e) {
        unsigned long p = lowerBound(e);
        insertAt(e, p);
        return p;
    }

    // Inserts at a position (clamped to the count); the array doubles when full.
    void insertAt(const T& e, unsigned long position) {
        if (position > count) position = count;
        if (count == capacity) grow();
        for (unsigned long k = count; k > position; --k)
            items[k] = std::move(items[k - 1]);
        items[position] = e;
        ++count;
    }

    // Appends without keeping the order; returns the slot.
    T* appendUnsorted(const T& e) {
        if (count == capacity) grow();
        items[count] = e;
        return items + count++;
    }

    // Removes the element at a position; later elements move down.
    void removeAt(unsigned long position) {
        if (position >= count) return;
        for (unsigned long k = position + 1; k < count; ++k)
            items[k - 1] = std::move(items[k]);
        --count;
        items[count] = T();
    }

    void sort() { QuickSorter::doQuickSort(static_cast<const QuickSorter*>(nullptr), items, count); }

    // Empties the table and frees its array.
    void freeTable() {
        delete[] items;
        items = nullptr;
        count = capacity = 0;
    }

private:
    void grow() {
        unsigned long cap = capacity ? capacity * 2 : 2;
        T* n = new T[cap];
        for (unsigned long k = 0; k < count; ++k)
            n[k] = std::move(items[k]);
        delete[] items;
        items = n;
        capacity = cap;
    }
    void copyFrom(const bst_table_direct& o) {
        if (!o.capacity) return;
        items = new T[o.capacity];
        for (unsigned long k = 0; k < o.count; ++k)
            items[k] = o.items[k];
        count = o.count;
        capacity = o.capacity;
    }

    T* items;
    unsigned long count;
    unsigned long capacity;
};

// A sorted array of pointers to T, ordered by the pointed objects.
template <class T> class bst_table : public bst_table_direct<bst_comparable<T>> {};
