/*
 * Checks the per-thread shelves of freed blocks by reading kept() around new and delete. Item is
 * 72 bytes, so its operators use the same BlockRecycler instantiation as Recycler, and the counts
 * show where its blocks went. The main thread's shelf outlives a single test, so its counts are
 * compared with one read beforehand.
 */
#include "core/block_recycler.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// A size no other class of the program recycles: these tests own its shelf.
using Recycler = BlockRecycler<72>;

struct Item {
    VORN_RECYCLED_BLOCKS(Item)
    double value = 0;
    char tag[64] = {};
};
// Item's operators pick the shelf by sizeof(Item); with another size they would bypass the one
// Recycler counts.
static_assert(sizeof(Item) == 72, "the tests below use the shelf of that size");
struct Bigger : Item {
    double more = 0;
};

TEST(BlockRecycler, BlocksLiveAtOnceAreDistinctAndComeBackFromTheShelf) {
    if (!Recycler::enabled) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
    const unsigned before = Recycler::kept();
    std::vector<Item*> live;
    std::set<Item*> seen;
    for (int i = 0; i < 40; ++i) {
        live.push_back(new Item);
        live.back()->value = i;
        EXPECT_TRUE(seen.insert(live.back()).second) << "a block handed out twice";
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(live[i]->value, i);
    for (Item* item : live)
        delete item;
    // This sum needs an empty shelf at the start: each block taken from the shelf on the way would
    // lower it by one.
    EXPECT_EQ(Recycler::kept(), before + 40);
    // Taken again: the same blocks, each once, each a new object.
    std::set<Item*> again;
    for (int i = 0; i < 40; ++i) {
        Item* item = new Item;
        EXPECT_EQ(item->value, 0);
        EXPECT_EQ(seen.count(item), 1u);
        EXPECT_TRUE(again.insert(item).second) << "a block handed out twice";
    }
    EXPECT_EQ(Recycler::kept(), before);
    for (Item* item : again)
        delete item;
}

TEST(BlockRecycler, ADerivedClassOfAnotherSizeUsesTheHeap) {
    const unsigned before = Recycler::kept();
    Item* bigger = new Bigger;
    // Item's destructor is not virtual, so the cast is what makes delete pass 80 bytes, the size
    // new asked for, and both calls skip the shelf.
    delete static_cast<Bigger*>(bigger);
    EXPECT_EQ(Recycler::kept(), before);
    void* odd = Recycler::take(80);
    Recycler::give(odd, 80);
    EXPECT_EQ(Recycler::kept(), before);
}

TEST(BlockRecycler, AShelfIsBoundedAndBelongsToItsThread) {
    if (!Recycler::enabled) GTEST_SKIP() << "nothing is kept under AddressSanitizer";
    const unsigned before = Recycler::kept();
    unsigned keptThere = 0, keptAtStart = 1;
    std::thread worker([&] {
        keptAtStart = Recycler::kept();
        std::vector<Item*> items;
        // All 276 items live at once; on release 256 fill the shelf and the last 20 go to the
        // heap.
        for (unsigned i = 0; i < Recycler::maxBlocks + 20; ++i)
            items.push_back(new Item);
        for (Item* item : items)
            delete item;
        keptThere = Recycler::kept();
    });
    worker.join();
    EXPECT_EQ(keptAtStart, 0u);
    EXPECT_EQ(keptThere, Recycler::maxBlocks);
    EXPECT_EQ(Recycler::kept(), before);
    // A block made here and freed on another thread goes onto that thread's shelf.
    Item* item = new Item;
    const unsigned afterTaking = Recycler::kept();
    std::thread other([&] {
        delete item;
        keptThere = Recycler::kept();
    });
    other.join();
    EXPECT_EQ(keptThere, 1u);
    EXPECT_EQ(Recycler::kept(), afterTaking);
}

} // namespace
