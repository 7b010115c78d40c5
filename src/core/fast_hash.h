// Hash tables whose buckets are sorted tables, the key types that index them,
// and the insertion-ordered hash list.
#pragma once

#include <cstdint>

#include "core/bst_table.h"
#include "core/dlister.h"
#include "core/t_string.h"

// A C-string key: hashed with t_string::hashPtr, ordered by s2n_strcmp with a
// null key after every other key (even another null key, so it is never found).
struct HashableCharPtr {
    const char* ptr;
    HashableCharPtr() : ptr(nullptr) {}
    HashableCharPtr(const char* p) : ptr(p) {}
    uint64_t hash() const { return t_string::hashPtr(ptr); }
    int compare(const HashableCharPtr& o, const QuickSorter*) const {
        if (!ptr) return 1;
        if (!o.ptr) return -1;
        return s2n_strcmp(ptr, o.ptr);
    }
};

// A key that points to a t_string: its text's hash, t_string order (a null
// text and a null pointer count as "").
struct HashableStringPtr {
    const t_string* ptr;
    HashableStringPtr() : ptr(nullptr) {}
    HashableStringPtr(const t_string* p) : ptr(p) {}
    const char* text() const { return ptr ? ptr->get() : nullptr; }
    uint64_t hash() const { return t_string::hashPtr(text()); }
    int compare(const HashableStringPtr& o, const QuickSorter*) const {
        const char* a = text();
        const char* b = o.text();
        return s2n_strcmp(a ? a : "", b ? b : "");
    }
};

// A key that points to a StringId: its text's hash, StringId order.
struct HashableStringIdPtr {
    const StringId* ptr;
    HashableStringIdPtr() : ptr(nullptr) {}
    HashableStringIdPtr(const StringId* p) : ptr(p) {}
    const char* text() const { return ptr ? ptr->get() : nullptr; }
    uint64_t hash() const { return t_string::hashPtr(text()); }
    int compare(const HashableStringIdPtr& o, const QuickSorter*) const {
        const char* a = text();
        const char* b = o.text();
        return s2n_strcmp(a ? a : "", b ? b : "");
    }
};

// A key and its value; ordered and hashed by the key.
template <class K, class V> struct HashPair {
    typedef K key_type;
    typedef V value_type;
    K key;
    V value;
    HashPair() : key(), value() {}
    HashPair(const K& k, const V& v) : key(k), value(v) {}
    int compare(const HashPair& o, const QuickSorter* s) const {
        return key.compare(o.key, const_cast<QuickSorter*>(s));
    }
    uint64_t hash() const { return key.hash(); }
};

// Searching pairs, or pointers to pairs, by their key alone.
template <class K, class V> inline int bst_key_compare(const HashPair<K, V>& e, const K& key) {
    return e.key.compare(key, nullptr);
}
template <class K, class V>
inline int bst_key_compare(const bst_comparable<HashPair<K, V>>& e, const K& key) {
    return e.ptr->key.compare(key, nullptr);
}

// A hash table whose buckets are sorted tables (bst_table_direct or
// bst_table). Elements and search keys supply hash() and are ordered as the
// table orders them. The bucket array is made on the first change; until then
// the settings may be configured (the defaults are set when the bucket count
// is still 0).
template <class Table> class FastHashBase {
public:
    typedef Table table_type;
    typedef typename Table::item_type item_type;

    enum { DefaultBuckets = 1024, DefaultDivisor = 16, DefaultFactor = 2 };

    FastHashBase() : buckets(nullptr), total(0), bucketCount(0), divisor(0), threshold(0), factor(0) {}
    FastHashBase(const FastHashBase&) = delete;
    FastHashBase& operator=(const FastHashBase&) = delete;
    ~FastHashBase() { delete[] buckets; }

    // Settings for a table without buckets yet: bucket count, divisor of the
    // hash, automatic resize threshold (0: never), growth and shrink factor.
    void configure(unsigned long nBuckets, unsigned long div, unsigned long thresh, unsigned long fact) {
        divisor = div ? div : 1;
        threshold = thresh;
        factor = fact ? fact : 1;
        if (buckets)
            rehash(nBuckets ? nBuckets : 1);
        else
            bucketCount = nBuckets ? nBuckets : 1;
    }

    unsigned long getTotal() const { return total; }
    unsigned long getBucketCount() const { return bucketCount; }
    unsigned long getDivisor() const { return divisor; }
    unsigned long getThreshold() const { return threshold; }
    unsigned long getFactor() const { return factor; }
    // Bucket i, null before the bucket array exists.
    Table* getBucket(unsigned long i) const { return buckets && i < bucketCount ? buckets + i : nullptr; }

    unsigned long bucketOf(uint64_t hash) const {
        if (bucketCount <= 1) return 0;
        return static_cast<unsigned long>((hash / divisor) % bucketCount);
    }

    // Allocates the empty bucket array (with the defaults when unconfigured).
    void init() {
        if (bucketCount == 0) setDefaults();
        delete[] buckets;
        buckets = new Table[bucketCount];
        total = 0;
    }

    // Bisection in the key's bucket: the entry, or null.
    template <class Q> item_type* find(const Q& key) const {
        if (!buckets) return nullptr;
        return buckets[bucketOf(key.hash())].find(key);
    }

    // Sorted insertion before existing equal entries; returns the slot. Never
    // resizes.
    item_type* add(const item_type& e) {
        Table& b = bucketFor(e.hash());
        unsigned long p = b.add(e);
        ++total;
        return b.getItems() + p;
    }

    // Appends at the end of the entry's bucket; returns the slot. The bucket
    // must be sorted (sortBuckets) before the next search.
    item_type* addUnsorted(const item_type& e) {
        item_type* slot = bucketFor(e.hash()).appendUnsorted(e);
        ++total;
        return slot;
    }

    // Sorts every bucket that holds more than one entry.
    void sortBuckets() {
        if (!buckets) return;
        for (unsigned long i = 0; i < bucketCount; ++i)
            if (buckets[i].getCount() > 1) buckets[i].sort();
    }

    // Removes the entry with the key; returns true and stores it in removed
    // when there was one. With a threshold, a removal may shrink the table.
    template <class Q> bool sub(const Q& key, item_type* removed) {
        if (!buckets) return false;
        Table& b = buckets[bucketOf(key.hash())];
        long p = b.findPos(key);
        if (p < 0) return false;
        if (removed) *removed = b[static_cast<unsigned long>(p)];
        b.removeAt(static_cast<unsigned long>(p));
        --total;
        if (threshold != 0 && (total / bucketCount) * factor < threshold && bucketCount / factor != 0)
            resize(bucketCount / factor);
        return true;
    }
    // The removed entry, or a null (default) entry when the key is absent.
    template <class Q> item_type sub(const Q& key) {
        item_type removed = item_type();
        sub(key, &removed);
        return removed;
    }

    // Inserts unless an equal entry is there (growing first when the
    // threshold says so); returns the slot of the new or existing entry.
    item_type* addUnique(const item_type& e, bool* inserted = nullptr) {
        if (!buckets) init();
        if (threshold != 0 && total / (factor * bucketCount) > threshold) resize(factor * bucketCount);
        Table& b = buckets[bucketOf(e.hash())];
        unsigned long p = b.lowerBound(e);
        if (p < b.getCount() && bst_key_compare(b[p], e) == 0) {
            if (inserted) *inserted = false;
            return b.getItems() + p;
        }
        b.insertAt(e, p);
        ++total;
        if (inserted) *inserted = true;
        return b.getItems() + p;
    }

    // Redistributes the entries over n buckets (n >= 1), each bucket sorted.
    void resize(unsigned long n) {
        if (n == 0 || n == bucketCount) return;
        if (!buckets) {
            if (bucketCount == 0) setDefaults();
            bucketCount = n;
            return;
        }
        rehash(n);
    }

    // Becomes a copy of the other table's settings and buckets; the entries
    // are copied as they are (pointer entries then share their objects).
    void copy(const FastHashBase& o) {
        if (this == &o) return;
        delete[] buckets;
        buckets = nullptr;
        total = o.total;
        bucketCount = o.bucketCount;
        divisor = o.divisor;
        threshold = o.threshold;
        factor = o.factor;
        if (o.buckets) {
            buckets = new Table[bucketCount];
            for (unsigned long i = 0; i < bucketCount; ++i)
                buckets[i] = o.buckets[i];
        }
    }

    // Frees the bucket array; the settings stay.
    void free() {
        delete[] buckets;
        buckets = nullptr;
        total = 0;
    }

protected:
    Table& bucketFor(uint64_t hash) {
        if (!buckets) init();
        return buckets[bucketOf(hash)];
    }

private:
    void setDefaults() {
        bucketCount = DefaultBuckets;
        divisor = DefaultDivisor;
        threshold = 0;
        factor = DefaultFactor;
    }
    void rehash(unsigned long n) {
        Table* old = buckets;
        unsigned long oldCount = bucketCount;
        buckets = new Table[n];
        bucketCount = n;
        total = 0;
        for (unsigned long i = 0; i < oldCount; ++i)
            for (unsigned long k = 0; k < old[i].getCount(); ++k)
                addUnsorted(old[i][k]);
        delete[] old;
        sortBuckets();
    }

    Table* buckets;
    unsigned long total;
    unsigned long bucketCount;
    unsigned long divisor;
    unsigned long threshold;
    unsigned long factor;
};

// A hash of pointers to (key, value) pairs that live elsewhere.
template <class K, class V> class FastHashWithHolder : public FastHashBase<bst_table<HashPair<K, V>>> {
public:
    typedef K key_type;
    typedef V value_type;
    typedef HashPair<K, V> pair_type;

    // The pair with that key, or null.
    pair_type* findEntry(const K& key) const {
        bst_comparable<pair_type>* slot = this->find(key);
        return slot ? slot->ptr : nullptr;
    }
};

// A hash list: the pairs live in nodes of an insertion-ordered doubly linked
// list that owns them, and the hash indexes the nodes' pairs.
template <class H> class HashListTemplate : public H {
public:
    typedef typename H::key_type key_type;
    typedef typename H::pair_type pair_type;

    struct Node : pair_type {
        Node* next;
        Node* prev;
        explicit Node(const pair_type& p) : pair_type(p), next(nullptr), prev(nullptr) {}
    };

    HashListTemplate() : head(nullptr), tail(nullptr) {}
    ~HashListTemplate() { free(); }

    Node* first() const { return head; }
    Node* last() const { return tail; }

    // Appends a node holding a copy of the pair and indexes it (a key already
    // present is added again, in front of the older entries).
    pair_type* add(const pair_type& pair) {
        Node* n = new Node(pair);
        n->prev = tail;
        dlist_links::linkTail(head, tail, n);
        H::add(bst_comparable<pair_type>(n));
        return n;
    }

    // Removes the pair with the key of the given one and destroys it; false
    // when there is none.
    bool sub(const pair_type& pair) {
        bst_comparable<pair_type> e;
        if (!H::sub(pair.key, &e) || !e.ptr) return false;
        Node* n = static_cast<Node*>(e.ptr);
        dlist_links::unlink(head, tail, n);
        delete n;
        return true;
    }

    // Destroys every pair and frees the bucket array.
    void free() {
        dlist_links::deleteAll(head, tail);
        H::free();
    }

private:
    Node* head;
    Node* tail;
};
