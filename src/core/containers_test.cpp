/*
 * Runs the core containers through small cases whose results can be worked out by hand: linked
 * lists, sorted tables, hashes, the bit array, the byte buffer and the stack of buffers. Each test
 * builds its own containers, mostly over local elements, and compares order, counts and addresses
 * after every few changes. Ownership is checked through static counters in Tracked, Named and
 * Link. Those counters outlive a test, so a test has to leave its counter at zero or reset it
 * before counting.
 */
#include "core/bit_array.h"
#include "core/bst_table.h"
#include "core/dlister.h"
#include "core/fast_hash.h"
#include "core/misc_dynamic_stack.h"
#include "core/resizable_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts live instances, to see who deletes what.
struct Tracked {
    static int alive;
    int id;
    explicit Tracked(int i = 0) : id(i) { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// Follows only the next links from the head, so a broken prev link goes unnoticed here; the list
// tests check prev separately.
template <class L> std::vector<int> ids(L& list) {
    std::vector<int> out;
    for (auto* n = list.head(); n; n = n->next)
        out.push_back(n->item->id);
    return out;
}

TEST(Dlister, LinksUnlinksAndIndexes) {
    Tracked a(1), b(2), c(3), d(4);
    dlister<Tracked> l;
    EXPECT_TRUE(l.isEmpty());
    EXPECT_EQ(l.indexArray(), nullptr);
    auto* nb = l.append(&b);
    l.prepend(&a);
    l.append(&d);
    l.insertAfter(nb, &c);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(l.count(), 4u);
    EXPECT_EQ(l.tail()->item, &d);
    EXPECT_EQ(l.tail()->prev->item, &c);
    EXPECT_EQ(l.at(2), &c);
    EXPECT_EQ(l.at(4), nullptr);

    // Every change drops the index array; the next access rebuilds it.
    EXPECT_EQ(l.unlink(nb), &b);
    // With b gone the list is a, c, d, so index 1 has moved from b to c; a stale index array would
    // still give b.
    EXPECT_EQ(l.at(1), &c);
    EXPECT_TRUE(l.remove(&a));
    EXPECT_FALSE(l.remove(&a));
    EXPECT_EQ(l.at(0), &c);
    // Inserting before the head has to move the head itself, otherwise ids() would start at c and
    // miss a.
    l.insertBefore(l.head(), &a);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(l.head()->prev, nullptr);
    EXPECT_EQ(l.tail()->next, nullptr);
    l.clear();
    EXPECT_TRUE(l.isEmpty());
    EXPECT_EQ(Tracked::alive, 4); // nodes only: the elements stay
}

// Contrasts two ways of deleting the elements: dlisterdel does it when it goes out of scope, while
// a plain dlister does it when totalFree is called.
TEST(Dlister, OwningListDeletesItsElements) {
    {
        dlisterdel<Tracked> l;
        for (int i = 0; i < 3; ++i)
            l.append(new Tracked(i));
        EXPECT_EQ(Tracked::alive, 3);
    }
    EXPECT_EQ(Tracked::alive, 0);
    dlister<Tracked> l;
    l.append(new Tracked(1));
    l.append(new Tracked(2));
    l.totalFree();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_TRUE(l.isEmpty());
}

struct Named {
    std::string name;
    ~Named() { ++destroyed; }
    static int destroyed;
};
int Named::destroyed = 0;

// Here the node contains the element, so freeing a node destroys its Named as well. The list runs
// c, a, b before the deletion.
TEST(Dlistbase, LinksEmbeddedNodesAndFreesThem) {
    typedef dlistel<Named> Node;
    dlistbase<Node> l;
    Node* a = l.append(new Node{{"a"}, nullptr, nullptr});
    Node* b = l.append(new Node{{"b"}, nullptr, nullptr});
    Node* c = l.prepend(new Node{{"c"}, nullptr, nullptr});
    EXPECT_EQ(l.head(), c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(b->prev, a);
    // Counting starts after the nodes are built, so del(a) gives 1 and totalFree adds the two
    // nodes left, c and b.
    Named::destroyed = 0;
    l.del(a);
    EXPECT_EQ(Named::destroyed, 1);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->prev, c);
    l.totalFree();
    EXPECT_EQ(Named::destroyed, 3);
    EXPECT_TRUE(l.isEmpty());
}

struct KeyTag {
    int key = 0, tag = 0;
    // The tag takes no part, which lets the tests tell apart elements with equal keys. The
    // subtraction needs keys whose difference fits an int, as the small ones here do.
    int compare(const KeyTag& o, const QuickSorter*) const { return key - o.key; }
};

TEST(BstTable, InsertsEqualValuesBeforeExistingOnesAndDoubles) {
    bst_table_direct<KeyTag> t;
    EXPECT_EQ(t.getCapacity(), 0u);
    EXPECT_EQ(t.add({5, 0}), 0u);
    EXPECT_EQ(t.getCapacity(), 2u);
    EXPECT_EQ(t.add({1, 1}), 0u);
    EXPECT_EQ(t.add({5, 2}), 1u); // before the first 5
    EXPECT_EQ(t.getCapacity(), 4u);
    EXPECT_EQ(t.add({9, 3}), 3u);
    // The keys are now 1, 5, 5, 9. Bisection tries position 2, then 1, finds neither less than 5,
    // then passes the 1 at position 0 and so ends at 1. The table is full at four, so it doubles
    // to eight before the insertion.
    EXPECT_EQ(t.add({5, 4}), 1u);
    EXPECT_EQ(t.getCapacity(), 8u);
    int wantTags[] = {1, 4, 2, 0, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t[i].tag, wantTags[i]);

    EXPECT_EQ(t.findPos(KeyTag{9, 0}), 4);
    // The lower bound of 4 is position 1, where a 5 stands; the second comparison in findPos turns
    // that into -1.
    EXPECT_EQ(t.findPos(KeyTag{4, 0}), -1);
    EXPECT_EQ(t.find(KeyTag{1, 0})->tag, 1);
    t.removeAt(0);
    EXPECT_EQ(t.getCount(), 4u);
    EXPECT_EQ(t[0].tag, 4);
    // insertAt does not look at the order; the table stays sorted because key 0 belongs in front
    // of the 5s.
    t.insertAt({0, 9}, 0);
    EXPECT_EQ(t[0].tag, 9);

    bst_table_direct<KeyTag> copy(t);
    EXPECT_EQ(copy.getCount(), t.getCount());
    EXPECT_NE(copy.getItems(), t.getItems());
}

// The table keeps addresses and compares through them, so the array v stays as it is. The search
// key is a plain KeyTag, taken by the bst_key_compare overload for pointer elements.
TEST(BstTable, PointerTableOrdersThePointedObjects) {
    KeyTag v[4] = {{3, 0}, {1, 1}, {2, 2}, {0, 3}};
    bst_table<KeyTag> t;
    for (KeyTag& x : v)
        t.add(&x);
    for (unsigned long i = 0; i < 4; ++i)
        EXPECT_EQ(t[i]->key, static_cast<int>(i));
    EXPECT_EQ(t.find(KeyTag{2, 0})->ptr, &v[2]);
}

typedef HashPair<HashableCharPtr, int> CharPair;

TEST(FastHash, DefaultsAndBucketOfAHash) {
    FastHashWithHolder<HashableCharPtr, int> h;
    EXPECT_EQ(h.getBucketCount(), 0u);
    EXPECT_EQ(h.findEntry("x"), nullptr); // nothing allocated by a search
    CharPair p("name", 1);
    h.add(&p);
    EXPECT_EQ(h.getBucketCount(), 1024u);
    EXPECT_EQ(h.getDivisor(), 16u);
    EXPECT_EQ(h.getThreshold(), 0u);
    EXPECT_EQ(h.getFactor(), 2u);
    uint64_t hash = t_string::hashPtr("name");
    // The divisor is applied before the modulus: a hash of 20000 gives 1250, then bucket 226.
    // Hashes that differ only in their low four bits therefore share a bucket.
    EXPECT_EQ(h.bucketOf(hash), (hash / 16) % 1024);
    EXPECT_EQ(h.getBucket(h.bucketOf(hash))->getCount(), 1u);
    EXPECT_EQ(h.findEntry("name"), &p);

    FastHashWithHolder<HashableCharPtr, int> one;
    one.configure(1, 1, 32, 8);
    EXPECT_EQ(one.bucketOf(~0ULL), 0u);
}

TEST(FastHash, NullCharKeysAreNeverFoundAndSortLast) {
    FastHashWithHolder<HashableCharPtr, int> h;
    h.configure(1, 1, 0, 2); // one bucket: a single sorted array
    CharPair n1(nullptr, 1), b("b", 2), n2(nullptr, 3), a("a", 4);
    for (CharPair* p : {&n1, &b, &n2, &a})
        h.add(p);
    EXPECT_EQ(h.findEntry(HashableCharPtr(nullptr)), nullptr);
    EXPECT_EQ(h.findEntry("a"), &a);
    bst_table<CharPair>* bucket = h.getBucket(0);
    // The entries went in as null, b, null, a. With one bucket the whole order can be read from a
    // single array.
    EXPECT_STREQ((*bucket)[0]->key.ptr, "a");
    EXPECT_STREQ((*bucket)[1]->key.ptr, "b");
    EXPECT_EQ((*bucket)[2]->key.ptr, nullptr);
    EXPECT_EQ((*bucket)[3]->key.ptr, nullptr);
    // s2n_strcmp order: bytes of 128 and above come before ASCII.
    CharPair high("\xE9", 5);
    h.add(&high);
    EXPECT_EQ((*bucket)[0].ptr, &high);
}

TEST(FastHash, SubRemovesOrLeavesTheTotal) {
    FastHashWithHolder<HashableCharPtr, int> h;
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.push_back("n" + std::to_string(i));
    std::vector<CharPair> pairs;
    // The names are complete before any c_str() is taken: a growing vector moves its strings, and
    // a pointer to a short text would then dangle. The pairs are likewise complete before their
    // addresses go into the hash.
    for (int i = 0; i < 50; ++i)
        pairs.emplace_back(names[i].c_str(), i);
    for (CharPair& p : pairs)
        h.add(&p);
    EXPECT_EQ(h.getTotal(), 50u);
    EXPECT_FALSE(h.sub(HashableCharPtr("absent")));
    EXPECT_EQ(h.getTotal(), 50u);
    bst_comparable<CharPair> removed = h.sub(HashableCharPtr("n7"));
    EXPECT_EQ(removed.ptr, &pairs[7]);
    EXPECT_EQ(h.getTotal(), 49u);
    EXPECT_EQ(h.findEntry("n7"), nullptr);
    EXPECT_EQ(h.findEntry("n8"), &pairs[8]);
}

TEST(FastHash, ResizeKeepsEveryEntryFindableAndBucketsSorted) {
    FastHashWithHolder<HashableCharPtr, int> h;
    h.configure(4, 1, 0, 2);
    std::vector<std::string> names;
    // 37 and 200 have no common factor, so the 200 names are all different but come in scattered
    // order (k0, k37, k74). A repeated name would break both the address check and the strict
    // ordering below.
    for (int i = 0; i < 200; ++i)
        names.push_back("k" + std::to_string(i * 37 % 200));
    std::vector<CharPair> pairs;
    for (int i = 0; i < 200; ++i)
        pairs.emplace_back(names[i].c_str(), i);
    for (CharPair& p : pairs)
        h.addUnsorted(&p);
    // Searches bisect the buckets, so entries added unsorted cannot be looked up reliably until
    // this has run.
    h.sortBuckets();
    // From 4 buckets the sizes go up to 7 and 64, then down to 1, where all 200 entries have to
    // merge into one sorted array.
    for (unsigned long n : {7UL, 64UL, 1UL}) {
        h.resize(n);
        ASSERT_EQ(h.getBucketCount(), n);
        EXPECT_EQ(h.getTotal(), 200u);
        for (CharPair& p : pairs)
            ASSERT_EQ(h.findEntry(p.key), &p);
        for (unsigned long b = 0; b < n; ++b) {
            bst_table<CharPair>& t = *h.getBucket(b);
            // Starting at 1 lets empty and single-entry buckets pass. strcmp agrees with the
            // table's order here because the names are plain ASCII.
            for (unsigned long i = 1; i < t.getCount(); ++i)
                EXPECT_LT(std::strcmp(t[i - 1]->key.ptr, t[i]->key.ptr), 0);
        }
    }
}

TEST(FastHash, ThresholdShrinksOnSubAndGrowsOnAddUnique) {
    FastHashWithHolder<HashableCharPtr, int> h;
    h.configure(2, 1, 1, 2);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("u" + std::to_string(i));
    std::vector<CharPair> pairs;
    for (int i = 0; i < 20; ++i)
        pairs.emplace_back(names[i].c_str(), i);
    bool inserted = false;
    // Eight adds fit in two buckets: the eighth sees 7 / (2 x 2) = 1, which is not above the
    // threshold of 1.
    for (int i = 0; i < 9; ++i) {
        h.addUnique(&pairs[i], &inserted);
        EXPECT_TRUE(inserted);
    }
    // The ninth add saw 8 / (2 x 2) > 1 and doubled the buckets first.
    EXPECT_EQ(h.getBucketCount(), 4u);
    CharPair same(names[3].c_str(), 99);
    // An equal key is already present, so the slot of the earlier entry comes back, and neither
    // the value 99 nor the total is affected.
    bst_comparable<CharPair>* slot = h.addUnique(&same, &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(slot->ptr, &pairs[3]);
    EXPECT_EQ(h.getTotal(), 9u);
    // Removing down to (total / buckets) x 2 < 1 halves them again.
    for (int i = 0; i < 5; ++i)
        h.sub(HashableCharPtr(names[i].c_str()));
    EXPECT_EQ(h.getBucketCount(), 4u); // 4 / 4 x 2 = 2 is not below 1
    h.sub(HashableCharPtr(names[5].c_str()));
    EXPECT_EQ(h.getBucketCount(), 2u); // 3 / 4 x 2 = 0
    h.sub(HashableCharPtr(names[6].c_str()));
    EXPECT_EQ(h.getBucketCount(), 2u); // 2 / 2 x 2 = 2
    EXPECT_EQ(h.findEntry(names[8].c_str()), &pairs[8]);
}

TEST(FastHash, CopySharesEntriesAndSettings) {
    FastHashWithHolder<HashableCharPtr, int> h, c;
    h.configure(8, 2, 0, 4);
    CharPair a("a", 1), b("b", 2);
    h.add(&a);
    h.add(&b);
    // The copy points at the same pairs, so a and b must outlive both hashes.
    c.copy(h);
    EXPECT_EQ(c.getBucketCount(), 8u);
    EXPECT_EQ(c.getDivisor(), 2u);
    EXPECT_EQ(c.getFactor(), 4u);
    EXPECT_EQ(c.getTotal(), 2u);
    EXPECT_EQ(c.findEntry("b"), &b);
    h.sub(HashableCharPtr("b"));
    EXPECT_EQ(c.findEntry("b"), &b); // the copy has buckets of its own
}

TEST(FastHash, StringAndStringIdKeys) {
    t_string s1("alpha"), s2("beta"), probe("beta"), empty;
    FastHashWithHolder<HashableStringPtr, unsigned long> hs;
    HashPair<HashableStringPtr, unsigned long> p1(&s1, 1), p2(&s2, 2), pe(&empty, 3);
    hs.add(&p1);
    hs.add(&p2);
    hs.add(&pe);
    // probe is a different object from s2 with the same text, so the match has to come from the
    // contents and not the address.
    EXPECT_EQ(hs.findEntry(&probe), &p2);
    t_string emptyText("");
    EXPECT_EQ(hs.findEntry(&emptyText), &pe); // a null text counts as ""

    StringId longName("a-name-longer-than-fourteen"), shortName("short");
    StringId longProbe("a-name-longer-than-fourteen");
    FastHashWithHolder<HashableStringIdPtr, int> hi;
    HashPair<HashableStringIdPtr, int> q1(&longName, 1), q2(&shortName, 2);
    hi.add(&q1);
    hi.add(&q2);
    EXPECT_EQ(hi.findEntry(&longProbe), &q1);
    StringId shortProbe("short");
    EXPECT_EQ(hi.findEntry(&shortProbe), &q2);
}

// A value that counts its uses like a counted link.
struct Link {
    static int uses;
    Link() { ++uses; }
    // Declaring the copy constructor leaves Link without a move constructor, so moving one also
    // copies and counts. Assignment is not counted, as it leaves the number of instances
    // unchanged.
    Link(const Link&) { ++uses; }
    ~Link() { --uses; }
};
int Link::uses = 0;

TEST(HashList, KeepsInsertionOrderAndOwnsThePairs) {
    typedef HashListTemplate<FastHashWithHolder<HashableCharPtr, Link>> List;
    typedef List::pair_type Pair;
    {
        List l;
        {
            Pair a("a", Link()), b("b", Link()), c("c", Link());
            l.add(c);
            l.add(a);
            l.add(b);
            // The Link() temporaries are gone by now, so the three local pairs hold three uses and
            // the list's nodes the other three.
            EXPECT_EQ(Link::uses, 6); // each node took a use of its own
        }
        EXPECT_EQ(Link::uses, 3);
        std::string order;
        for (List::Node* n = l.first(); n; n = n->next)
            order += n->key.ptr;
        EXPECT_EQ(order, "cab");
        EXPECT_STREQ(l.findEntry("a")->key.ptr, "a");

        Pair again("a", Link());
        Pair* newest = l.add(again);
        EXPECT_EQ(l.findEntry("a"), newest); // added again, found first
        EXPECT_EQ(l.last(), static_cast<List::Node*>(newest));

        // The pair passed in is only a key: its own use ends with the statement, and the node
        // holding c releases the other. That takes the count from 5 to 4.
        EXPECT_TRUE(l.sub(Pair("c", Link())));
        EXPECT_FALSE(l.sub(Pair("zz", Link())));
        EXPECT_EQ(Link::uses, 4); // "again" and three nodes
        EXPECT_EQ(l.first()->key.ptr[0], 'a');
        EXPECT_EQ(l.getTotal(), 3u);
        l.free();
        EXPECT_EQ(Link::uses, 1);
        EXPECT_EQ(l.first(), nullptr);
        EXPECT_EQ(l.findEntry("a"), nullptr);
        // Shows that the list is usable after free() and leaves one node for its destructor. The
        // pair "again" was declared after the list, so it is destroyed first.
        l.add(again);
    }
    EXPECT_EQ(Link::uses, 0); // the destructor freed the last node
}

TEST(BitArray, AllocSetOnesAndResize) {
    BitArray b;
    EXPECT_EQ(b.ones(), 0u);
    EXPECT_EQ(b.findFirst(1, 0, 10), -1);
    b.alloc(70);
    EXPECT_EQ(b.getSize(), 70u);
    EXPECT_EQ(b.ones(), 0u);
    b.set();
    // 70 bits take two words: the first gives 64, and the mask on the second lets 6 of its set
    // bits through.
    EXPECT_EQ(b.ones(), 70u); // the bits past the size are not counted
    EXPECT_EQ(b.getWords()[1], ~uint64_t(0));
    b.resize(130); // word 1 copied whole, word 2 new and clear
    // Bits 70 to 127 were set beyond the old size and now count, so two full words make 128; bits
    // 128 and 129 are clear.
    EXPECT_EQ(b.ones(), 128u);
    b.clearBit(3);
    b.resize(10);
    // Only word 0 is left; of its low ten bits, bit 3 is clear.
    EXPECT_EQ(b.ones(), 9u);
    EXPECT_FALSE(b.get(3));
    b.alloc(0);
    EXPECT_EQ(b.getWords(), nullptr);
    b.alloc(64);
    b.putBit(63, true);
    EXPECT_TRUE(b.get(63));
    b.freeMem();
    EXPECT_EQ(b.getSize(), 0u);
}

TEST(BitArray, FindFirst) {
    BitArray b;
    b.alloc(300);
    for (int i = 0; i < 150; ++i)
        b.setBit(i);
    // Words 0 and 1 are all ones and hold no clear bit. In word 2 the lowest clear bit is 22,
    // which gives 128 + 22 = 150.
    EXPECT_EQ(b.findFirst(0, 0, 200), 150);
    EXPECT_EQ(b.findFirst(1, 0, 200), 0);
    EXPECT_EQ(b.findFirst(1, 140, 200), 140);
    EXPECT_EQ(b.findFirst(1, 150, 300), -1);
    EXPECT_EQ(b.findFirst(0, 3, 9), -1);   // one word, all set
    EXPECT_EQ(b.findFirst(0, 10, 10), -1); // empty range
    b.setBit(299);
    EXPECT_EQ(b.findFirst(1, 150, 300), 299);
    // Bit 299 is bit 43 of word 4. An end of 299 masks that bit off, while the end of 300 above
    // lets it in.
    EXPECT_EQ(b.findFirst(1, 150, 299), -1);
    b.setBit(200);
    EXPECT_EQ(b.findFirst(5, 151, 256), 200); // any non-zero value looks for set bits
    // A range ending on a word boundary at the end of the array.
    BitArray c;
    c.alloc(128);
    c.set();
    // The end 128 lies at bit 0 of a word 2 that the array does not have. findFirst must therefore
    // not read the last word when the end falls on a word boundary.
    EXPECT_EQ(c.findFirst(0, 1, 128), -1);
    c.clearBit(127);
    EXPECT_EQ(c.findFirst(0, 1, 128), 127);
    EXPECT_EQ(c.findFirst(0, 64, 128), 127);
}

TEST(ResizableBuffer, GrowsByDoublingFromSixteen) {
    ResizableBuffer b;
    EXPECT_EQ(b.append("", 0), 0); // nothing allocated yet
    char bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = static_cast<char>('A' + i % 26);
    EXPECT_EQ(b.append(bytes, 17), 1);
    EXPECT_EQ(b.getCapacity(), 32u);
    EXPECT_EQ(b.getSize(), 17u);
    // Appending nothing succeeds once a buffer exists, unlike the 0 returned for the same call on
    // an unallocated one.
    EXPECT_EQ(b.append(bytes, 0), 1);
    // 17 + 15 fills the 32 bytes exactly without growing; the single byte after it forces the step
    // to 64.
    EXPECT_EQ(b.append(bytes + 17, 15), 1);
    EXPECT_EQ(b.getCapacity(), 32u);
    EXPECT_EQ(b.append('!'), 1);
    EXPECT_EQ(b.getCapacity(), 64u);
    EXPECT_EQ(b.appendString("xyz"), 1);
    EXPECT_EQ(b.getSize(), 36u);
    EXPECT_EQ(std::memcmp(b.getData(), bytes, 32), 0);
    EXPECT_EQ(std::memcmp(b.getData() + 32, "!xyz", 4), 0);
    b.clear();
    EXPECT_EQ(b.getCapacity(), 64u);
    b.freeBuffer();
    EXPECT_EQ(b.getData(), nullptr);
    EXPECT_EQ(b.getCapacity(), 0u);
    ResizableBuffer c;
    EXPECT_EQ(c.append('x'), 1);
    EXPECT_EQ(c.getCapacity(), 16u);
    char many[100] = {};
    EXPECT_EQ(c.append(many, 100), 1);
    // 1 + 100 bytes need more than 64, so a single append has to double several times, from 16 to
    // 128.
    EXPECT_EQ(c.getCapacity(), 128u);
}

TEST(MiscDynamicStack, InitReplacesTheEntries) {
    MiscDynamicStack s;
    s.init(4);
    ASSERT_EQ(s.getCount(), 4u);
    EXPECT_EQ(s.get(3)->buffer, nullptr);
    EXPECT_EQ(s.get(3)->used, 0u);
    EXPECT_EQ(s.get(4), nullptr);
    // The stack takes over this buffer: the test never deletes it and leaves that to init() or
    // free().
    s.get(0)->buffer = new char[64];
    s.init(2); // frees the old buffer (ASan would see a leak)
    EXPECT_EQ(s.getCount(), 2u);
    s.get(1)->buffer = new char[8];
    s.free();
    EXPECT_EQ(s.getCount(), 0u);
}

} // namespace
