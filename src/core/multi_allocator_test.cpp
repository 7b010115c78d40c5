/*
 * Checks an allocator that hands out memory from a linked chain of frames, as bytes in the char
 * form and as constructed elements in the typed forms. The tests allocate, then read the chain
 * itself (firstFrame, next, capacity, used) to see which frame served a request and how large it
 * was made. Counted::alive is shared between tests that expect exact values of it, so a test using
 * Counted has to bring it back to 0 before it ends.
 */
#include "core/multi_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Integers are compared instead of pointers because C++ gives no dependable order for pointers
// into unrelated blocks.
uintptr_t addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// In the unordered form a new ordinary frame goes to the front of the chain, so following next
// runs from newest to oldest; the reversal puts the sizes in order of growth.
std::vector<unsigned long> capacitiesOldestFirst(const MultiAllocatorSmallBase& m) {
    std::vector<unsigned long> caps;
    for (MAFrameBase* f = m.firstFrame(); f; f = f->next)
        caps.push_back(f->capacity);
    std::reverse(caps.begin(), caps.end());
    return caps;
}

// Capacity counts elements, so it is multiplied by unitSize to get bytes. The end is exclusive: an
// address just past the frame does not belong to it.
bool inFrame(const void* p, const MAFrameBase* f) {
    return addr(p) >= addr(f->base) && addr(p) < addr(f->base) + f->capacity * f->unitSize;
}

TEST(MultiAllocator, FrameSizeExponent) {
    const uint32_t sizes[] = {1, 32, 64, 100, 1000, 1024, 4096, 8192, 0x80000000u};
    // The expected exponents are all odd: 64 is 2^6 but gives 7, while 1000, between 2^9 and 2^10,
    // stays at 9. Two to that exponent can therefore lie above the size asked for (128 for 64) or
    // below it (512 for 1000).
    const int want[] = {1, 5, 7, 7, 9, 11, 13, 13, 31};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(MultiAllocatorSmallBase::exponentOf(sizes[i]), want[i]) << sizes[i];
}

TEST(MultiAllocator, FramesDoubleUpToTheMaximumThenStay) {
    MultiAllocator<char> m(8192, 32, 0);
    // An alignment given as 0 is reported as 8, which is also the surplus in the capacities below.
    EXPECT_EQ(m.getAlignment(), 8);
    EXPECT_EQ(m.firstFrame(), nullptr);
    for (int i = 0; i < 6000; ++i)
        ASSERT_NE(m.allocAligned(8, 8), nullptr);
    std::vector<unsigned long> caps = capacitiesOldestFirst(m);
    // Each capacity is a power of two plus 8: 32 + 8 = 40, 64 + 8 = 72, up to 8192 + 8 = 8200.
    // These twelve frames hold 41024 bytes together, less than the 48000 requested above, so the
    // chain must be at least this long.
    std::vector<unsigned long> want = {40, 72, 136, 264, 520, 1032, 2056, 4104, 8200, 8200, 8200, 8200};
    ASSERT_GE(caps.size(), want.size());
    // Frames after the twelfth are cut off, as their number is not part of the check.
    caps.resize(want.size());
    EXPECT_EQ(caps, want);

    // free starts over at the first size; a first size of 0 starts at the maximum.
    m.free();
    EXPECT_EQ(m.getCount(), 0u);
    m.allocAligned(8, 8);
    EXPECT_EQ(m.firstFrame()->capacity, 40u);
    MultiAllocator<char> big(1024, 0, 16);
    big.allocAligned(1, 16);
    EXPECT_EQ(big.firstFrame()->capacity, 2048u + 16u); // E(1024) = 11
}

TEST(MultiAllocator, AlignedNonOverlappingAllocationsAndTheirCount) {
    MultiAllocator<char> m(65536, 32, 8);
    struct Block {
        unsigned char* p;
        unsigned long n;
    };
    std::vector<Block> blocks;
    const int aligns[] = {8, 16, 64, 8, 32};
    for (int i = 0; i < 500; ++i) {
        // Sizes run from 1 to 90 in scattered order (1, 14, 27, ...), so that blocks seldom end on
        // a boundary and padding is needed.
        unsigned long n = 1 + (i * 13) % 90;
        int a = aligns[i % 5];
        unsigned char* p = static_cast<unsigned char*>(m.allocAligned(n, a));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % a, 0u);
        std::fill(p, p + n, static_cast<unsigned char>(i));
        blocks.push_back({p, n});
    }
    // The contents are read back after the last block was filled; checking inside the loop above
    // would miss a later block overwriting an earlier one.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (unsigned long k = 0; k < blocks[i].n; ++k)
            ASSERT_EQ(blocks[i].p[k], static_cast<unsigned char>(i));
    EXPECT_EQ(m.memUsage(), m.getCount()); // bytes: padding counts as handed out

    MultiAllocator<char> c(8192, 64, 8);
    char* p1 = static_cast<char*>(c.allocAligned(3, 8));
    char* p2 = static_cast<char*>(c.allocAligned(5, 8));
    EXPECT_EQ(addr(p2) % 8, 0u);
    // The gap between the end of p1 and p2 is counted too. With p2 8 bytes after p1 the gap is 5
    // and the count 3 + 5 + 5 = 13.
    EXPECT_EQ(c.getCount(), 3u + 5u + static_cast<unsigned long>(p2 - (p1 + 3)));
}

TEST(MultiAllocator, LargeAllocationGetsADedicatedFrame) {
    MultiAllocator<char> m(8192, 32, 8);
    // First frame A (32 + 8), then B (64 + 8) in front of it: B has a successor.
    void* a = m.allocAligned(8, 8);
    // Needs the allocation above: firstFrame() is null while the allocator is empty.
    while (m.firstFrame()->next == nullptr)
        m.allocAligned(8, 8);
    MAFrameBase* B = m.firstFrame();
    EXPECT_EQ(B->capacity, 72u);
    EXPECT_TRUE(inFrame(a, B->next));
    void* big = m.allocAligned(200, 8); // more than half of 128
    // The dedicated frame is linked directly behind B, which pushes the older frame one place
    // back. Its capacity is the request plus the alignment, 200 + 8.
    MAFrameBase* G = B->next;
    EXPECT_EQ(m.firstFrame(), B);
    EXPECT_EQ(G->capacity, 208u);
    EXPECT_TRUE(inFrame(big, G));
    void* small = m.allocAligned(8, 8);
    EXPECT_TRUE(inFrame(small, B)); // B still takes allocations

    // Without a successor the dedicated frame goes in front and becomes current.
    MultiAllocator<char> n(8192, 32, 8);
    n.allocAligned(8, 8);
    void* big2 = n.allocAligned(100, 8);
    EXPECT_EQ(n.firstFrame()->capacity, 108u);
    EXPECT_TRUE(inFrame(big2, n.firstFrame()));
    void* small2 = n.allocAligned(8, 8);
    // 136 is 128 + 8, so no frame of 64 + 8 comes between the dedicated frame and this one.
    EXPECT_EQ(n.firstFrame()->capacity, 136u); // the next doubling
    EXPECT_TRUE(inFrame(small2, n.firstFrame()));
}

struct Rec {
    int a;
    double b;
    void* c;
};

// Counts constructed minus destroyed objects; the initial value of v shows that an element really
// was constructed.
struct Counted {
    static int alive;
    long v = 7;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(MultiAllocator, TypedFramesConstructAndDestroyTheirElements) {
    {
        MultiAllocator<Rec> m(8192, 32, 0);
        for (int i = 0; i < 100; ++i) {
            Rec* r = m.alloc();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->a, 0); // plain records start zeroed
            EXPECT_EQ(r->c, nullptr);
            r->a = i;
        }
        EXPECT_EQ(m.getCount(), 100u);
        EXPECT_EQ(m.memUsage(), 100 * sizeof(Rec));
    }
    {
        MultiAllocator<Counted> m(8192, 32, 0);
        Counted* c = m.alloc();
        EXPECT_EQ(c->v, 7);
        // One alloc already constructs all 32 + 8 elements of the frame, and they are destroyed
        // with the frame, not one by one.
        EXPECT_EQ(Counted::alive, 40); // a whole frame of elements
        m.free();
        EXPECT_EQ(Counted::alive, 0);
        // Leaves a frame in place at the end of the scope, so the count checked below depends on
        // the allocator's destructor.
        m.alloc();
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(MultiAllocator, TypedElementsStayOnElementBoundaries) {
    struct Twelve {
        int x, y, z;
    };
    // The alignment of 8 does not divide the element size of 12. In a frame whose base is a
    // multiple of 8, the offsets that satisfy both are multiples of 24, which is every second
    // element.
    MultiAllocator<Twelve> m(8192, 32, 8);
    for (int i = 0; i < 200; ++i) {
        Twelve* t = m.alloc();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(addr(t) % 8, 0u);
        MAFrameBase* f = m.firstFrame();
        // The offset has a meaning only within the element's own frame, which need not be the
        // first.
        while (f && !inFrame(t, f))
            f = f->next;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ((addr(t) - addr(f->base)) % sizeof(Twelve), 0u);
        t->x = i;
    }
}

TEST(MultiAllocator, CursorWalksInAllocationOrder) {
    MultiAllocatorBiDir<long> m(64, 4, 0);
    MultiAllocatorBiDir<long>::Pointer p;
    EXPECT_FALSE(m.init_firstl(&p));
    EXPECT_EQ(m.currentl(&p), nullptr);
    // Each value equals its position, so what a cursor returns tells where it stands.
    for (long i = 0; i < 100; ++i)
        *m.alloc() = i;
    ASSERT_TRUE(m.init_firstl(&p));
    std::vector<long> seen;
    for (long* v = m.current(&p); v; v = m.next(&p))
        seen.push_back(*v);
    ASSERT_EQ(seen.size(), 100u);
    for (long i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(p.frame, nullptr);

    // A step past the rest of a frame goes on in the next one; the step is
    // overwritten with the remainder.
    unsigned long firstUsed = m.firstFrame()->used; // 15 of 16 (strictly below capacity)
    EXPECT_EQ(firstUsed, 15u);
    m.init_firstl(&p);
    unsigned long step = 20;
    // The first frame holds positions 0 to 14. A step of 20 from position 0 uses up those 15 and
    // lands at offset 5 of the next frame, on value 20.
    EXPECT_EQ(*m.next(&p, &step), 20);
    EXPECT_EQ(step, 5u);
    step = 3;
    // This step stays inside one frame, so it is left at 3.
    EXPECT_EQ(*m.next(&p, &step), 23);
    EXPECT_EQ(step, 3u);
    step = 1000;
    EXPECT_EQ(m.next(&p, &step), nullptr);
    EXPECT_EQ(p.frame, nullptr);
    // A cursor that has run off the end stays there instead of starting again.
    EXPECT_EQ(m.next(&p), nullptr);
}

TEST(MultiAllocator, CursorOfTheUnorderedFormStartsAtTheNewestFrame) {
    MultiAllocator<long> m(64, 4, 0);
    for (long i = 0; i < 60; ++i)
        *m.alloc() = i;
    MultiAllocator<long>::Pointer p;
    ASSERT_TRUE(m.init_firstl(&p));
    std::vector<long> seen;
    for (long* v = m.current(&p); v; v = m.next(&p))
        seen.push_back(*v);
    ASSERT_EQ(seen.size(), 60u);
    // The newest frame holds the last values written: with 22 of the 60 in it, they are 38 to 59
    // and the walk starts at 38.
    EXPECT_EQ(seen[0], 60 - static_cast<long>(m.firstFrame()->used)); // the newest frame's first element
    std::sort(seen.begin(), seen.end());
    for (long i = 0; i < 60; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(MultiAllocator, ForgetDropsTheFramesWithoutDeletingThem) {
    MultiAllocatorBiDir<Counted> m(8192, 32, 0);
    m.alloc();
    // The pointer has to be taken before forget, which leaves the allocator with no way to reach
    // the frame.
    MAFrameBase* frames = m.firstFrame();
    m.forget();
    EXPECT_EQ(m.firstFrame(), nullptr);
    EXPECT_EQ(m.lastFrame(), nullptr);
    EXPECT_EQ(m.getCount(), 0u);
    EXPECT_EQ(Counted::alive, 40); // still there: the new owner deletes them
    // Deleting through the base type must still run the destructors of all 40 elements.
    delete frames;
    EXPECT_EQ(Counted::alive, 0);
}

// Moved frames keep what was handed out from them, to be freed by the new owner only; the old
// owner starts afresh, and an owner that holds frames takes none.
TEST(MultiAllocator, MovedFramesKeepTheirMemoryForTheNewOwner) {
    MultiAllocator<char> from(65536, 32, 8), to(65536, 32, 8), busy(65536, 32, 8);
    char* kept = static_cast<char*>(from.allocAligned(100, 8));
    ASSERT_NE(kept, nullptr);
    std::fill(kept, kept + 100, 'k');
    const uint64_t used = from.getCount();
    MAFrameBase* frames = from.firstFrame();
    ASSERT_TRUE(from.moveFramesTo(to));
    EXPECT_EQ(from.firstFrame(), nullptr);
    EXPECT_EQ(from.getCount(), 0u);
    EXPECT_EQ(to.firstFrame(), frames);
    EXPECT_EQ(to.getCount(), used);
    char* fresh = static_cast<char*>(from.allocAligned(100, 8));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(inFrame(fresh, frames)) << "new memory comes from a new frame";
    std::fill(fresh, fresh + 100, 'f');
    // Must release just the frame made after the move; the bytes at kept now belong to the other
    // allocator.
    from.free();
    EXPECT_EQ(std::count(kept, kept + 100, 'k'), 100);
    busy.allocAligned(8, 8);
    // A refused move must leave the source's chain as it was.
    EXPECT_FALSE(to.moveFramesTo(busy));
    EXPECT_EQ(to.firstFrame(), frames);
    EXPECT_FALSE(to.moveFramesTo(to));
}

} // namespace
