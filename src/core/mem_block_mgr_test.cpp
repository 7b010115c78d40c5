#include "core/mem_block_mgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

uintptr_t addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

int blockCount(const MemBlockMgr& m) {
    int n = 0;
    for (MemBlock* b = m.firstBlock(); b; b = b->next)
        ++n;
    return n;
}

// Records every move it is told about.
struct Recorder : MemRelocListener {
    mutable std::vector<std::pair<char*, char*>> pre, post;
    void preReloc(char* o, char* n) const override { pre.push_back({o, n}); }
    void postReloc(char* o, char* n) const override { post.push_back({o, n}); }
};

TEST(MemBlockMgr, BlockSize) {
    MemBlockMgr m;
    EXPECT_EQ(m.getBlockSize(), 65488u);
    m.changeBlockSize(1001);
    EXPECT_EQ(m.getBlockSize(), 1008u - 48u);
    m.changeBlockSize(100);
    EXPECT_EQ(m.getBlockSize(), 56u);
    m.changeBlockSize(10);
    EXPECT_EQ(m.getBlockSize(), 40u); // the unit plus 32
}

TEST(MemBlockMgr, AlignedChunksRecordTheirOwners) {
    MemBlockMgr m;
    MemBlockPointer none = nullptr;
    EXPECT_EQ(m.allocAligned(0, 8, &none), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(m.allocAligned(8, 300, nullptr), nullptr); // the offset must fit in a byte
    std::vector<MemBlockPointer> owners(40);
    const int aligns[] = {8, 16, 32, 64, 128, 1, 4};
    unsigned long used = 0;
    for (int i = 0; i < 40; ++i) {
        int a = aligns[i % 7];
        unsigned long size = 1 + i * 5;
        char* d = m.allocAligned(size, a, &owners[i]);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(owners[i], d);
        EXPECT_EQ(addr(d) % (a < 8 ? 8 : a), 0u);
        std::memset(d, i, size);
        used += (size + 7) / 8 * 8;
    }
    for (int i = 0; i < 40; ++i)
        for (unsigned long k = 0; k < 1 + i * 5ul; ++k)
            ASSERT_EQ(owners[i][k], static_cast<char>(i));
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.usedBytes, used);
    EXPECT_EQ(q.deadBytes, 0u);
    EXPECT_NE(m.allocAligned(16, 8, nullptr), nullptr); // no owner is fine
}

TEST(MemBlockMgr, ReleasingTheLastLiveChunkFreesItsBlock) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256); // two 60-byte chunks (32 + 64 bytes each) per block
    char* a = m.allocAligned(60, 8, nullptr);
    char* b = m.allocAligned(60, 8, nullptr);
    char* c = m.allocAligned(60, 8, nullptr);
    EXPECT_EQ(blockCount(m), 2);
    m.release(a);
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.deadBytes, 64u);
    EXPECT_EQ(q.usedBytes, 192u);
    MemBlockMgr::Stats s;
    m.stats(s);
    EXPECT_EQ(s.blockCount, 2u);
    EXPECT_EQ(s.blockBytes, 2u * (256 + 48));
    EXPECT_EQ(s.liveChunks, 2u);
    EXPECT_EQ(s.liveBytes, 128u);
    EXPECT_EQ(s.deadChunks, 1u);
    EXPECT_EQ(s.deadBytes, 64u);
    EXPECT_EQ(s.freeBytes, 64u + 160u);
    EXPECT_EQ(s.currentFree, 160u);

    m.release(b); // the first block's last live chunk
    m.stats(q);
    EXPECT_EQ(q.deadBytes, 0u);
    EXPECT_EQ(q.usedBytes, 64u);
    EXPECT_EQ(blockCount(m), 1);
    m.release(nullptr);
    m.release(c);
    EXPECT_EQ(blockCount(m), 0);
    EXPECT_EQ(m.currentBlock(), nullptr);
    EXPECT_NE(m.allocAligned(60, 8, nullptr), nullptr);
}

TEST(MemBlockMgr, LargeChunkLivesAloneInFront) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256);
    char* a = m.allocAligned(60, 8, nullptr);
    MemBlock* cur = m.currentBlock();
    char* big = m.allocAligned(300, 16, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(addr(big) % 16, 0u);
    EXPECT_EQ(m.currentBlock(), cur);
    EXPECT_EQ(m.firstBlock()->capacity, 300u + 16u + 32u);
    char* b = m.allocAligned(60, 8, nullptr);
    EXPECT_EQ(b, a + 64 + 32);         // still in the current block
    EXPECT_EQ(m.getNextBlock(big), a); // the large block is followed by the standard one
}

TEST(MemBlockMgr, NextChunkAcrossBlocks) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256);
    char* d[5];
    for (char*& p : d)
        p = m.allocAligned(60, 8, nullptr);
    EXPECT_EQ(m.getNextBlock(d[0]), d[1]);
    EXPECT_EQ(m.getNextBlock(d[1]), d[2]);
    EXPECT_EQ(m.getNextBlock(d[3]), d[4]);
    EXPECT_EQ(m.getNextBlock(d[4]), nullptr);
    EXPECT_EQ(m.getNextBlock(nullptr), nullptr);
}

TEST(MemBlockMgr, DefragWithoutReleasesMovesNothing) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256);
    std::vector<MemBlockPointer> owners(9);
    std::vector<char*> before;
    for (int i = 0; i < 9; ++i)
        before.push_back(m.allocAligned(40 + (i % 3) * 30, i % 2 ? 64 : 8, &owners[i]));
    m.allocAligned(500, 8, nullptr); // a large block in front as well
    Recorder r;
    EXPECT_EQ(m.defrag(&r), 0u);
    EXPECT_TRUE(r.pre.empty());
    EXPECT_TRUE(r.post.empty());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(owners[i], before[i]);
    EXPECT_EQ(m.defrag(), 0u);
}

// Fills a heap of 256-byte blocks with n chunks, releases some, compacts, and
// checks data, alignment, owners and listener calls; returns the blocks freed.
unsigned long compactScenario(int n, unsigned long (*sizeOf)(int), int (*alignOf)(int),
                              const std::vector<int>& released) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256);
    std::vector<MemBlockPointer> owners(n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(m.allocAligned(sizeOf(i), alignOf(i), &owners[i]), nullptr);
        for (unsigned long k = 0; k < sizeOf(i); ++k)
            owners[i][k] = static_cast<char>(i * 11 + k);
    }
    std::vector<bool> live(n, true);
    unsigned long liveBytes = 0;
    for (int i : released) {
        m.release(owners[i]);
        live[i] = false;
    }
    for (int i = 0; i < n; ++i)
        if (live[i]) liveBytes += (sizeOf(i) + 7) / 8 * 8;
    std::vector<char*> old(owners);
    int blocksBefore = blockCount(m);

    Recorder r;
    unsigned long freed = m.defrag(&r);
    EXPECT_EQ(blockCount(m), blocksBefore - static_cast<int>(freed));
    EXPECT_EQ(r.pre.size(), r.post.size());
    size_t moves = 0;
    for (int i = 0; i < n; ++i) {
        if (!live[i]) continue;
        EXPECT_EQ(addr(owners[i]) % alignOf(i), 0u) << i;
        for (unsigned long k = 0; k < sizeOf(i); ++k)
            EXPECT_EQ(owners[i][k], static_cast<char>(i * 11 + k)) << "chunk " << i;
        if (owners[i] != old[i]) {
            if (moves < r.pre.size()) {
                EXPECT_EQ(r.pre[moves], std::make_pair(old[i], owners[i]));
                EXPECT_EQ(r.post[moves], std::make_pair(old[i], owners[i]));
            }
            ++moves;
        }
    }
    EXPECT_EQ(moves, r.pre.size());
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.deadBytes, 0u);
    EXPECT_EQ(q.usedBytes, liveBytes);

    // The chunks follow each other in their old order and can still be released.
    char* p = nullptr;
    for (int i = 0; i < n; ++i) {
        if (!live[i]) continue;
        EXPECT_EQ(p ? m.getNextBlock(p) : owners[i], owners[i]);
        p = owners[i];
    }
    EXPECT_EQ(m.getNextBlock(p), nullptr);
    for (int i = 0; i < n; ++i)
        if (live[i]) m.release(owners[i]);
    EXPECT_EQ(blockCount(m), 0);
    m.stats(q);
    EXPECT_EQ(q.usedBytes, 0u);
    return freed;
}

TEST(MemBlockMgr, DefragCompactsAndUpdatesOwners) {
    // Two 60-byte chunks per block: 12 chunks in 6 blocks; releasing one of
    // each pair leaves 6 live chunks in 6 blocks, which fit in 3.
    unsigned long freed = compactScenario(
        12, [](int) { return 60ul; }, [](int) { return 8; }, {0, 2, 4, 6, 9, 10});
    EXPECT_EQ(freed, 3u);
}

TEST(MemBlockMgr, DefragKeepsEachChunksAlignment) {
    compactScenario(
        16, [](int i) { return 24ul + (i % 4) * 12; },
        [](int i) { return i % 3 == 2 ? 64 : (i % 5 == 1 ? 32 : 8); }, {0, 3, 4, 7, 9, 10, 13});
}

TEST(MemBlockMgr, FreeBlockDropsItsChunksFromTheCounts) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256);
    char* a = m.allocAligned(60, 8, nullptr);
    m.allocAligned(60, 8, nullptr);
    m.allocAligned(60, 8, nullptr);
    m.release(a);
    m.free_block(m.firstBlock());
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.deadBytes, 0u);
    EXPECT_EQ(q.usedBytes, 64u);
    EXPECT_EQ(blockCount(m), 1);
}

// Blocks of 2 MB and more are mapped on their own, on a 2 MB boundary, and unmapped whole when
// they go: chunks fill them to the end, a block that goes leaves its neighbours' memory intact,
// and compaction moves chunks between them.
TEST(MemBlockMgr, LargeBlocksAreMappedOnTheirOwn) {
    unsigned long const huge = 2ul << 20;
    MemBlockMgr m;
    m.changeBlockSize(huge);
    ASSERT_EQ(m.getBlockSize(), huge - 48);
    unsigned long const size = 256 * 1024 - 32; // seven chunks (256 KB with their headers) a block
    std::vector<MemBlockPointer> owners(40);
    for (int i = 0; i < 40; ++i) {
        char* d = m.allocAligned(size, 8, &owners[size_t(i)]);
        ASSERT_NE(d, nullptr);
        std::memset(d, i, size);
    }
    ASSERT_EQ(blockCount(m), 6);
    for (MemBlock* b = m.firstBlock(); b; b = b->next)
        EXPECT_EQ(addr(b) % huge, 0u);
    // A chunk beyond the standard size: a block of its own, of more than one huge page.
    char* big = m.allocAligned(5 * huge, 64, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(addr(m.firstBlock()) % huge, 0u);
    std::memset(big, 0x5a, 5 * huge);
    m.release(big);
    // Every other chunk goes, and all of the second block's: its block is unmapped.
    for (int i = 0; i < 40; ++i)
        if (i % 2 || (i >= 7 && i < 14)) {
            m.release(owners[size_t(i)]);
            owners[size_t(i)] = nullptr;
        }
    EXPECT_EQ(blockCount(m), 5);
    for (int i = 0; i < 40; ++i) {
        if (!owners[size_t(i)]) continue;
        for (unsigned long k = 0; k < size; k += 4096)
            ASSERT_EQ(owners[size_t(i)][k], static_cast<char>(i)) << i;
    }
    EXPECT_EQ(m.defrag(), 2u); // 17 live chunks fit in three blocks
    EXPECT_EQ(blockCount(m), 3);
    for (int i = 0; i < 40; ++i)
        if (owners[size_t(i)]) {
            ASSERT_EQ(owners[size_t(i)][0], static_cast<char>(i)) << i;
            ASSERT_EQ(owners[size_t(i)][size - 1], static_cast<char>(i)) << i;
        }
}

} // namespace

// A private block takes chunks its user places alone: the current block stays, the block stays
// while it is out even when every chunk of it is released, and handing it back counts its bytes
// into the heap (and frees it when nothing of it lives).
TEST(MemBlockMgr, PrivateBlocksStayOutUntilHandedBack) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 256); // two 60-byte chunks (32 + 64 bytes each) per block
    char* shared = m.allocAligned(60, 8, nullptr);
    MemBlock* cur = m.currentBlock();
    MemBlock* own = m.takePrivate();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(m.currentBlock(), cur);
    EXPECT_EQ(m.firstBlock(), own);
    uint64_t placed = 0;
    char* owner = nullptr;
    char* a = m.placePrivate(own, 60, 8, &owner, &placed);
    char* b = m.placePrivate(own, 60, 16, nullptr, &placed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(owner, a);
    EXPECT_EQ(addr(b) % 16, 0u);
    EXPECT_EQ(m.placePrivate(own, 60, 8, nullptr, &placed), nullptr); // full
    EXPECT_EQ(m.placePrivate(own, 8, 12, nullptr, &placed), nullptr); // unusable alignment
    EXPECT_EQ(placed, 128u);
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.usedBytes, 64u); // the private chunks count once handed back

    m.release(a);
    m.release(b);
    EXPECT_EQ(blockCount(m), 2); // still out: its user may place more in it
    m.givePrivate(own, placed);
    EXPECT_EQ(blockCount(m), 1);
    m.stats(q);
    EXPECT_EQ(q.usedBytes, 64u);
    EXPECT_EQ(q.deadBytes, 0u);

    // Handed back with a live chunk: it stays, counted, and goes with that chunk.
    own = m.takePrivate();
    placed = 0;
    char* c = m.placePrivate(own, 60, 8, nullptr, &placed);
    m.givePrivate(own, placed);
    m.stats(q);
    EXPECT_EQ(q.usedBytes, 128u);
    EXPECT_EQ(blockCount(m), 2);
    m.release(c);
    EXPECT_EQ(blockCount(m), 1);
    m.release(shared);
    EXPECT_EQ(blockCount(m), 0);
}

// A private block's chunks may be released by other threads (under the heap's lock) while its
// user goes on placing chunks in it without the lock: no count is lost, and the block goes with
// its last chunk once it is handed back.
TEST(MemBlockMgr, PrivateBlockChunksReleasedWhileItsUserPlaces) {
    MemBlockMgr m;
    m.changeBlockSize(48 + 64 * 1024);
    MemBlock* own = m.takePrivate();
    ASSERT_NE(own, nullptr);
    std::mutex lock; // the heap's lock
    std::vector<char*> handed;
    bool done = false;
    uint64_t placed = 0;
    std::thread user([&] {
        for (int i = 0; i < 600; i++) {
            char* c = m.placePrivate(own, 60, 8, nullptr, &placed);
            ASSERT_NE(c, nullptr);
            std::lock_guard<std::mutex> g(lock);
            handed.push_back(c);
        }
        std::lock_guard<std::mutex> g(lock);
        done = true;
    });
    size_t released = 0;
    for (bool last = false; !last;) {
        std::lock_guard<std::mutex> g(lock);
        last = done;
        while (released < handed.size())
            m.release(handed[released++]);
    }
    user.join();
    EXPECT_EQ(released, 600u);
    EXPECT_EQ(blockCount(m), 1); // all released, but still out
    m.givePrivate(own, placed);
    EXPECT_EQ(blockCount(m), 0);
    MemBlockMgr::QuickStats q;
    m.stats(q);
    EXPECT_EQ(q.usedBytes, 0u);
    EXPECT_EQ(q.deadBytes, 0u);
}
