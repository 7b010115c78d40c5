#include "sampling/pixel_orders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "sampling/pixel_farm.h"
#include "sampling/pixel_server_mode.h"
#include "sampling/pixel_server_split.h"
#include "sampling/pixel_server_worm.h"
#include "bitmap/test_support/one_bitmap_entry.h"

namespace {

using Pixels = std::vector<std::pair<int, int>>;

// Every pixel the server yields, asking as the given threads in turn.
Pixels drain(PixelServer& s, int threads = 1) {
    Pixels out;
    for (int n = 0; s.f_has_elements(); n++) {
        PixelServed p;
        s.getPixel(&p, n % threads);
        out.emplace_back(p.x, p.y);
    }
    return out;
}

Pixels firstPixels(PixelServer& s, int n) {
    Pixels out;
    for (int i = 0; i < n; i++) {
        PixelServed p;
        s.getPixel(&p, 0);
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Every pixel of [x0, x0 + w) x [y0, y0 + h) exactly once, and nothing else.
::testing::AssertionResult coversOnce(Pixels const& got, int x0, int y0, int w, int h) {
    std::vector<int> seen(static_cast<size_t>(w) * h, 0);
    for (auto const& p : got) {
        int x = p.first - x0, y = p.second - y0;
        if (x < 0 || y < 0 || x >= w || y >= h)
            return ::testing::AssertionFailure() << "pixel (" << p.first << ", " << p.second << ") outside";
        if (seen[static_cast<size_t>(y) * w + x]++)
            return ::testing::AssertionFailure() << "pixel (" << p.first << ", " << p.second << ") twice";
    }
    if (got.size() != seen.size())
        return ::testing::AssertionFailure() << got.size() << " pixels of " << seen.size();
    return ::testing::AssertionSuccess();
}

struct FloodBitmap {
    OneBitmapEntry* entry;
    explicit FloodBitmap(std::vector<float> const& grey, int w) {
        BitmapFloatRGBA* b = new BitmapFloatRGBA;
        int h = static_cast<int>(grey.size()) / w;
        b->alloc(w, h);
        for (int i = 0; i < w * h; i++)
            b->putcol(i % w, i / w, rgba(grey[i], grey[i], grey[i], 1.0f));
        entry = new OneBitmapEntry(b);
    }
    ~FloodBitmap() { delete entry; }
};

TEST(PixelOrders, EveryOrderYieldsEveryPixelOnce) {
    FloodBitmap flood({0.2f, 0.7f, 0.7f, 0.1f, 0.0f, 1.0f}, 3);
    SharedLinkAuto<Bitmap> link = flood.entry->link();
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 7},  {7, 1},   {5, 3},
                                         {4, 4}, {13, 9}, {32, 17}, {400, 300}};
    for (int kind = 0; kind <= 8; kind++)
        for (auto const& size : sizes)
            for (int flags : {0, 2, 5}) {
                if (flags && kind != PixelServerMode::kindFlood) continue;
                PixelServerMode mode;
                mode.kind = kind;
                mode.f[0] = kind == PixelServerMode::kindRipples ? 0.3f : 1.0f;
                mode.f[1] = 0.8f;
                mode.param = flags;
                if (kind == PixelServerMode::kindFlood) mode.bitmap = link;
                std::unique_ptr<PixelServer> s(mode.create(size.first, size.second, 1, nullptr));
                ASSERT_NE(s, nullptr);
                s->xOffset = 3;
                s->yOffset = 5;
                s->reset();
                EXPECT_TRUE(coversOnce(drain(*s), 3, 5, size.first, size.second))
                    << "kind " << kind << " flags " << flags << " size " << size.first << " x "
                    << size.second;
                // A second pass after a reset covers the frame again.
                s->reset();
                EXPECT_TRUE(coversOnce(drain(*s), 3, 5, size.first, size.second)) << "kind " << kind;
            }
}

TEST(PixelOrders, ScanColumnAndProgressiveSequences) {
    PixelServerScanColumn column(3, 2);
    column.reset();
    EXPECT_EQ(drain(column), (Pixels{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    PixelServed p;
    column.id2Pixel(3, &p);
    EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(1, 1));

    // 3 x 3 starts at block size 1: one pass in scan-line order.
    PixelServerProgressive small(3, 3);
    EXPECT_EQ(small.blockSize, 1);
    EXPECT_EQ(drain(small), (Pixels{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}));

    // 4 x 4: the 2-grid, then the points between on its rows and every point of the rows between.
    PixelServerProgressive four(4, 4);
    EXPECT_EQ(drain(four), (Pixels{{0, 0},
                                   {2, 0},
                                   {0, 2},
                                   {2, 2},
                                   {1, 0},
                                   {3, 0},
                                   {0, 1},
                                   {1, 1},
                                   {2, 1},
                                   {3, 1},
                                   {1, 2},
                                   {3, 2},
                                   {0, 3},
                                   {1, 3},
                                   {2, 3},
                                   {3, 3}}));

    // The farm element carries the block size the sample stands for.
    PixelServerProgressive big(640, 400);
    EXPECT_EQ(big.blockSize, 256);
    EXPECT_EQ(big.f_element_size(), 12);
    EXPECT_EQ(big.is_progressive(), &big);
    PixelServedProgressive e[7];
    for (auto& element : e)
        big.f_drop_next_element(reinterpret_cast<char*>(&element), 0);
    const int expected[7][3] = {{0, 0, 256},     {256, 0, 256},   {512, 0, 256}, {0, 256, 256},
                                {256, 256, 256}, {512, 256, 256}, {128, 0, 128}};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(e[i].x, expected[i][0]) << i;
        EXPECT_EQ(e[i].y, expected[i][1]) << i;
        EXPECT_EQ(e[i].blockSize, expected[i][2]) << i;
    }
}

TEST(PixelOrders, ProgressiveFillGoesToTheLastThreadAtALevel) {
    PixelServerProgressive s(8, 8);
    EXPECT_TRUE(s.thread_needs_fill(4, 0)); // no marks: always
    ASSERT_TRUE(s.alloc_need_fill(3));
    EXPECT_FALSE(s.thread_needs_fill(4, 1));
    EXPECT_FALSE(s.thread_needs_fill(4, 0));
    EXPECT_TRUE(s.thread_needs_fill(4, 2));
    EXPECT_FALSE(s.thread_needs_fill(4, 2)); // already at that level
    EXPECT_FALSE(s.thread_needs_fill(2, 0));
    s.reset(); // marks back to the top
    EXPECT_FALSE(s.thread_needs_fill(4, 0));
}

TEST(PixelOrders, RandomIsReproducibleAndRangeZeroRotates) {
    PixelServerRandom a(9, 7, 1.0f, 0, nullptr), b(9, 7, 1.0f, 0, nullptr);
    Pixels pa = drain(a), pb = drain(b);
    EXPECT_EQ(pa, pb);
    PixelServerScanLine scan(9, 7);
    EXPECT_NE(pa, drain(scan));
    // The ids address the list from the cursor.
    a.reset();
    PixelServed p;
    a.getPixel(&p);
    a.id2Pixel(1, &p);
    EXPECT_EQ(std::make_pair(p.x, p.y), pa[2]);

    // Range 0 swaps every entry with the first: the last pixel, then the others in scan order.
    PixelServerRandom r(2, 2, 0.0f, 0, nullptr);
    EXPECT_EQ(drain(r), (Pixels{{1, 1}, {0, 0}, {1, 0}, {0, 1}}));
}

TEST(PixelOrders, FloodFollowsTheBitmapBrightness) {
    FloodBitmap grey({0.1f, 0.9f, 0.5f, 0.3f}, 4);
    SharedLinkAuto<Bitmap> link = grey.entry->link();
    // Pixel for pixel (bit 1), brightest first (bit 0), no jitter.
    PixelServerRandom bright(4, 1, 0.0f, 3, &link);
    EXPECT_EQ(drain(bright), (Pixels{{1, 0}, {2, 0}, {3, 0}, {0, 0}}));
    EXPECT_TRUE(bright.bitmap.isEmpty()); // held only while the list is built
    // Darkest first; pixels outside the bitmap read as black and come first, in scan order.
    PixelServerRandom dark(5, 2, 0.0f, 2, &link);
    EXPECT_EQ(firstPixels(dark, 6), (Pixels{{4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(firstPixels(dark, 4), (Pixels{{0, 0}, {3, 0}, {2, 0}, {1, 0}}));

    // A black bitmap: only the jitter orders the pixels, the same way every time.
    FloodBitmap black({0, 0, 0, 0, 0, 0}, 3);
    SharedLinkAuto<Bitmap> blackLink = black.entry->link();
    PixelServerRandom j1(6, 4, 1.0f / 256, 0, &blackLink), j2(6, 4, 1.0f / 256, 0, &blackLink);
    Pixels o1 = drain(j1);
    EXPECT_EQ(o1, drain(j2));
    PixelServerScanLine scan(6, 4);
    EXPECT_NE(o1, drain(scan));
}

TEST(PixelOrders, RipplesStartAtTheCentreAndShuffleEachCircle) {
    PixelServerMode mode;
    mode.kind = PixelServerMode::kindRipples;
    mode.f[0] = mode.f[1] = 0.5f;
    std::unique_ptr<PixelServer> s(mode.create(5, 5, 1, nullptr));
    s->reset();
    // Radius 0 stamps the centre and its right and lower neighbours; the fixed shuffle of three
    // points swaps the first and last twice, and the last is taken first.
    EXPECT_EQ(firstPixels(*s, 3), (Pixels{{2, 3}, {3, 2}, {2, 2}}));
    // The next circle never repeats them.
    Pixels rest = drain(*s);
    ASSERT_EQ(rest.size(), 22u);
    for (auto const& p : rest)
        EXPECT_FALSE(p == std::make_pair(2, 2) || p == std::make_pair(3, 2) || p == std::make_pair(2, 3));

    // Circles of more than 1024 new pixels come in several full batches, and none is lost.
    PixelServerRipples wide(900, 700, 450, 350, nullptr);
    wide.reset();
    Pixels all;
    int fullBatches = 0;
    while (wide.f_has_elements()) {
        PixelServed p;
        wide.getPixel(&p);
        if (wide.count == PixelServerRipples::capacity - 1) fullBatches++;
        all.emplace_back(p.x, p.y);
    }
    EXPECT_GT(fullBatches, 10);
    EXPECT_TRUE(coversOnce(all, 0, 0, 900, 700));

    // A centre far outside the frame is placed on its edge: radius 0 there stamps (5, 0) and
    // (5, 1); the shuffle of two swaps them twice.
    mode.f[0] = 40.0f;
    mode.f[1] = -3.0f;
    std::unique_ptr<PixelServer> far(mode.create(6, 4, 1, nullptr));
    far->reset();
    EXPECT_EQ(firstPixels(*far, 2), (Pixels{{5, 1}, {5, 0}}));
}

TEST(PixelOrders, ThreadSplitterRangesAndStealing) {
    PixelServerMode scan;
    PixelServerThreadSplitter s(10, 1, 3, scan, nullptr);
    EXPECT_EQ(s.ranges[0].end, 3u);
    EXPECT_EQ(s.ranges[1].start, 3u);
    EXPECT_EQ(s.ranges[1].end, 6u);
    EXPECT_EQ(s.ranges[2].end, 10u);
    PixelServed p;
    for (int x : {0, 1, 2}) {
        s.getPixel(&p, 0);
        EXPECT_EQ(p.x, x);
    }
    s.getPixel(&p, 1);
    EXPECT_EQ(p.x, 3);
    // Thread 0 is done and takes the upper half of thread 2's [6, 10): [8, 10).
    s.getPixel(&p, 0);
    EXPECT_EQ(p.x, 8);
    s.getPixel(&p, 2);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(s.remaining, 4);
}

TEST(PixelOrders, BucketGrids) {
    PixelServerMode scan;
    struct Case {
        int w, h, threads, a, b, kind, columns, rows;
    } const cases[] = {
        {40, 20, 8, 8, 0, PixelServerMeta::splitAuto, 4, 2},  // landscape
        {20, 40, 8, 8, 0, PixelServerMeta::splitAuto, 2, 4},  // portrait
        {30, 30, 8, 8, 0, PixelServerMeta::splitAuto, 2, 4},  // square
        {30, 30, 4, -7, 0, PixelServerMeta::splitAuto, 1, 7}, // 7 is prime; the sign is dropped
        {3, 2, 4, 10, 10, PixelServerMeta::splitParts, 3, 2}, // clamped to the frame
        {10, 7, 2, 4, 3, PixelServerMeta::splitSize, 3, 3},
        {10, 7, 2, 0, -2, PixelServerMeta::splitSize, 10, 7}, // sizes below 1 count as 1
        {10, 7, 2, 0, 0, PixelServerMeta::splitParts, 1, 1},
    };
    for (auto const& c : cases) {
        PixelServerBuckets s(c.w, c.h, nullptr);
        ASSERT_TRUE(s.init(c.threads, c.a, c.b, scan, scan, c.kind));
        EXPECT_EQ(s.columns, c.columns) << c.w << " x " << c.h << " kind " << c.kind;
        EXPECT_EQ(s.rows, c.rows) << c.w << " x " << c.h << " kind " << c.kind;
    }
    // Cells of 4 x 3 on 10 x 7: the last column is 2 wide, the last row 1 high.
    PixelServerBuckets s(10, 7, nullptr);
    ASSERT_TRUE(s.init(1, 4, 3, scan, scan, PixelServerMeta::splitSize));
    PixelServer* corner = s.cells[2 * 3 + 2];
    EXPECT_EQ(corner->width, 2);
    EXPECT_EQ(corner->height, 1);
    EXPECT_EQ(corner->xOffset, 8);
    EXPECT_EQ(corner->yOffset, 6);
    // Parts on 10 pixels in 3 columns: edges at 0, 3, 6 and 10.
    PixelServerBuckets parts(10, 1, nullptr);
    ASSERT_TRUE(parts.init(1, 3, 1, scan, scan, PixelServerMeta::splitParts));
    EXPECT_EQ(parts.cells[1]->xOffset, 3);
    EXPECT_EQ(parts.cells[2]->xOffset, 6);
    EXPECT_EQ(parts.cells[2]->width, 4);
    // One thread walks the cells in the cell order, each in the pixel order.
    EXPECT_EQ(drain(parts),
              (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}));
}

TEST(PixelOrders, BucketThreadsJoinTheBusiestCell) {
    PixelServerMode scan;
    // Two cells for three threads: thread 2 joins thread 0's cell at the start.
    PixelServerBuckets s(8, 1, nullptr);
    ASSERT_TRUE(s.init(3, 2, 1, scan, scan, PixelServerMeta::splitParts));
    EXPECT_EQ(s.current[0], s.cells[0]);
    EXPECT_EQ(s.current[1], s.cells[1]);
    EXPECT_EQ(s.current[2], s.cells[0]);
    EXPECT_EQ(s.shares[0], 2);
    EXPECT_EQ(s.shares[2], 2);
    EXPECT_TRUE(coversOnce(drain(s, 3), 0, 0, 8, 1));
}

// Render threads taking pixels through one farm, each remembering what it got.
Pixels farmed(PixelServer& server, int threads) {
    PixelFarm farm;
    EXPECT_TRUE(farm.init(&server, threads, 3));
    farm.reset();
    std::vector<Pixels> got(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            int x, y;
            while (farm.getpixel(x, y, t))
                got[static_cast<size_t>(t)].emplace_back(x, y);
        });
    for (auto& w : workers)
        w.join();
    Pixels all;
    for (auto const& g : got)
        all.insert(all.end(), g.begin(), g.end());
    return all;
}

TEST(PixelOrders, SharedOrdersUnderSeveralThreads) {
    for (int split : {PixelServerMeta::splitAuto, PixelServerMeta::splitParts, PixelServerMeta::splitSize,
                      PixelServerMeta::splitBetterAuto, PixelServerMeta::splitNone})
        for (int kind : {1, 2, 3, 4, 5, 6, 7})
            for (int threads : {1, 2, 5, 8}) {
                PixelServerMeta meta;
                meta.splitKind = split;
                meta.pixelOrder.kind = kind;
                meta.pixelOrder.f[0] = meta.pixelOrder.f[1] = 1.0f;
                meta.cellOrder.kind = kind == 7 ? 4 : 2;
                meta.cellOrder.f[0] = 1.0f;
                meta.sizx = 3;
                meta.sizy = 2;
                meta.splitsPerThread = 3;
                // Only ids of the row-major, column-major and shuffled orders are distinct pixels.
                if (split == PixelServerMeta::splitBetterAuto && kind != 1 && kind != 2 && kind != 4)
                    continue;
                std::unique_ptr<PixelServer> s(meta.createComplex(37, 23, threads, nullptr));
                ASSERT_NE(s, nullptr);
                s->reset();
                EXPECT_TRUE(coversOnce(farmed(*s, threads), 0, 0, 37, 23))
                    << "split " << split << " kind " << kind << " threads " << threads;
            }
}

TEST(PixelOrders, FactoriesChooseByThreadsAndSplit) {
    PixelServerMeta meta;
    meta.pixelOrder.kind = PixelServerMode::kindProgressive;
    meta.splitKind = PixelServerMeta::splitParts;
    std::unique_ptr<PixelServer> one(meta.createComplex(8, 8, 1, nullptr));
    EXPECT_NE(one->is_progressive(), nullptr); // one thread: the plain order, whatever the split

    meta.pixelOrder.kind = PixelServerMode::kindWorm;
    meta.splitKind = PixelServerMeta::splitNone;
    std::unique_ptr<PixelServer> worm(meta.createComplex(8, 8, 4, nullptr));
    EXPECT_EQ(static_cast<PixelServerWorm*>(worm.get())->threadCount, 4);
    EXPECT_EQ(static_cast<PixelServerWorm*>(worm.get())->mode, 0);

    meta.pixelOrder.kind = PixelServerMode::kindScanRow;
    meta.splitKind = PixelServerMeta::splitBetterAuto;
    std::unique_ptr<PixelServer> split(meta.createComplex(5, 3, 2, nullptr));
    PixelServed p;
    split->getPixel(&p, 1); // thread 1 starts in the middle of the column-major ids
    EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(2, 1));
}

TEST(PixelOrders, WormSeedsAndRepeatsOnlyOnItsFirstPass) {
    PixelServerWorm a(12, 9, 3, PixelServerWorm::modeWorm, nullptr);
    EXPECT_EQ(a.threads[0].count, 1);
    EXPECT_EQ(a.threads[1].count, 0);
    EXPECT_EQ(a.threads[2].count, 0);
    PixelServerWorm b(12, 9, 3, PixelServerWorm::modeWorm, nullptr);
    Pixels first = drain(a, 3);
    EXPECT_EQ(first, drain(b, 3));
    a.reset();
    EXPECT_NE(first, drain(a, 3)); // the generator goes on

    // One thread grows one patch: every pixel after the first touches one yielded before.
    PixelServerWorm one(10, 10, 1, PixelServerWorm::modeWorm, nullptr);
    Pixels patch = drain(one);
    for (size_t i = 1; i < patch.size(); i++) {
        bool touches = false;
        for (size_t j = 0; j < i && !touches; j++)
            touches =
                std::abs(patch[i].first - patch[j].first) + std::abs(patch[i].second - patch[j].second) == 1;
        EXPECT_TRUE(touches) << i;
    }
}

} // namespace
