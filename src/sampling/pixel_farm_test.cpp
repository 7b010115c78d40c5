#include "sampling/pixel_farm.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sampling/pixel_server_mode.h"

namespace {

// Numbers 0..count-1 as 4-byte elements; remembers whether it was ever called while the farm's
// mutex was free (a pthread mutex held by the caller refuses the caller's own try-lock).
class CountingSource : public Farmable {
public:
    explicit CountingSource(int n) : count(n) {}
    bool f_has_elements() override { return next < count; }
    int f_element_size() override { return 4; }
    void f_drop_next_element(char* destination, int thread) override {
        if (checkLock && farm->mutex.trylock()) {
            calledUnlocked = true;
            farm->mutex.unlock();
        }
        lastThread = thread;
        *reinterpret_cast<int32_t*>(destination) = next++;
    }
    void f_reset_elements() override { next = 0; }

    int count;
    int next = 0;
    int lastThread = -1;
    bool checkLock = false;
    bool calledUnlocked = false;
    PixelFarm* farm = nullptr;
};

int value(char* e) {
    return *reinterpret_cast<int32_t*>(e);
}

TEST(PixelFarm, SizesFromBits) {
    CountingSource src(10);
    PixelFarm farm;
    const struct {
        int bits, batch, half, step;
    } cases[] = {{0, 1, 0, 1}, {1, 2, 1, 1}, {3, 8, 4, 1}, {4, 16, 8, 2}, {6, 64, 32, 8}};
    for (auto const& c : cases) {
        ASSERT_TRUE(farm.init(&src, 2, c.bits));
        EXPECT_EQ(farm.batchSize(), c.batch);
        EXPECT_EQ(farm.halfMark(), c.half);
        EXPECT_EQ(farm.refillStep(), c.step);
    }
    EXPECT_FALSE(farm.init(&src, 2, -1));
    EXPECT_FALSE(farm.init(&src, 2, 31));
}

TEST(PixelFarm, ResetPrefillsByThreadIndex) {
    CountingSource src(5);
    PixelFarm farm;
    ASSERT_TRUE(farm.init(&src, 6, 2)); // batch 4
    farm.reset();
    // Thread i asks for i mod 4 elements: 0, 1, 2 (the source then holds 2 more), 3 -> 2, 0, 1 -> 0.
    const int held[] = {0, 1, 2, 2, 0, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(farm.record(i).held, held[i]) << i;
    EXPECT_EQ(value(farm.get(1)), 0);
    EXPECT_EQ(value(farm.get(2)), 1);
    EXPECT_EQ(value(farm.get(3)), 3);
    // Exhausted source and empty ring: null at once, and again.
    EXPECT_EQ(farm.get(0), nullptr);
    EXPECT_EQ(farm.get(5), nullptr);
    EXPECT_EQ(value(farm.get(2)), 2);
    EXPECT_EQ(value(farm.get(3)), 4);
    EXPECT_EQ(farm.get(3), nullptr);
}

TEST(PixelFarm, RingWrapsAndKeepsOrder) {
    CountingSource src(100);
    PixelFarm farm;
    for (int bits : {0, 1, 2, 3, 5}) {
        ASSERT_TRUE(farm.init(&src, 1, bits));
        farm.reset();
        for (int i = 0; i < 100; i++) {
            char* e = farm.get(0);
            ASSERT_NE(e, nullptr) << bits << " " << i;
            EXPECT_EQ(value(e), i) << bits;
            EXPECT_EQ(src.lastThread, 0);
        }
        EXPECT_EQ(farm.get(0), nullptr);
        int batch = farm.batchSize();
        EXPECT_EQ(farm.record(0).read, 100 % batch) << bits;
        EXPECT_EQ(farm.record(0).write, 100 % batch) << bits;
    }
}

TEST(PixelFarm, SourceIsOnlyCalledUnderTheMutex) {
    CountingSource src(1000);
    PixelFarm farm;
    src.farm = &farm;
    ASSERT_TRUE(farm.init(&src, 3, 4));
    farm.reset();
    src.checkLock = true;
    int taken = 0;
    for (int t = 0; farm.get(t % 3); t++)
        taken++;
    EXPECT_FALSE(src.calledUnlocked);
    // The last get found an empty ring and an exhausted source; the other rings may still hold
    // elements. All 1000 left the source and none was lost.
    EXPECT_FALSE(src.f_has_elements());
    int held = farm.record(0).held + farm.record(1).held + farm.record(2).held;
    EXPECT_EQ(taken + held, 1000);
}

TEST(PixelFarm, BatchesAreToppedUpBelowHalf) {
    // With batch 16 (half 8, step 2) one thread takes elements one by one; its ring is refilled
    // when it is below half and its fill is even, so it never runs dry while the source has more.
    CountingSource src(64);
    PixelFarm farm;
    ASSERT_TRUE(farm.init(&src, 1, 4));
    farm.reset();
    ASSERT_NE(farm.get(0), nullptr); // first refill: 16 fetched, 15 left
    int minHeld = 16;
    for (int i = 1; i < 40; i++) {
        ASSERT_NE(farm.get(0), nullptr);
        if (farm.record(0).held < minHeld) minHeld = farm.record(0).held;
    }
    EXPECT_GE(minHeld, 6);
}

TEST(PixelFarm, PhotonPointersComeBackAsTheyWent) {
    struct PointerSource : Farmable {
        Photon* items[3];
        int next = 0;
        bool f_has_elements() override { return next < 3; }
        int f_element_size() override { return sizeof(Photon*); }
        void f_drop_next_element(char* d, int) override { *reinterpret_cast<Photon**>(d) = items[next++]; }
        void f_reset_elements() override { next = 0; }
    } src;
    int a, b, c;
    src.items[0] = reinterpret_cast<Photon*>(&a);
    src.items[1] = reinterpret_cast<Photon*>(&b);
    src.items[2] = reinterpret_cast<Photon*>(&c);
    PixelFarm farm;
    ASSERT_TRUE(farm.init(&src, 1, 1));
    farm.reset();
    EXPECT_EQ(farm.getphoton(0), src.items[0]);
    EXPECT_EQ(farm.getphoton(0), src.items[1]);
    EXPECT_EQ(farm.getphoton(0), src.items[2]);
    EXPECT_EQ(farm.getphoton(0), nullptr);
}

// Render threads take pixels through take(farm, thread, pixel) until the farm runs dry; every
// pixel of the frame must come out exactly once.
template <class Take>
void expectEveryPixelOnce(Farmable& source, int width, int height, int threads, int bits, Take take) {
    PixelFarm farm;
    ASSERT_TRUE(farm.init(&source, threads, bits));
    farm.reset();
    std::vector<std::vector<PixelServed>> taken(threads);
    std::vector<char> failed(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            PixelServed p;
            bool good = true;
            while (take(farm, t, p, good))
                taken[t].push_back(p);
            failed[t] = !good;
        });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; t++)
        EXPECT_FALSE(failed[t]) << "thread " << t << " got an element that does not belong to its pixel";
    std::vector<int> seen(static_cast<size_t>(width) * height, 0);
    size_t total = 0;
    for (auto const& list : taken)
        for (PixelServed p : list) {
            ASSERT_TRUE(p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) << p.x << "," << p.y;
            seen[static_cast<size_t>(p.y) * width + p.x]++;
            total++;
        }
    EXPECT_EQ(total, seen.size());
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], 1) << "pixel " << i % width << "," << i / width << " of " << width << "x" << height
                              << " threads " << threads << " bits " << bits;
}

bool takePixel(PixelFarm& farm, int thread, PixelServed& p, bool&) {
    int x, y;
    if (!farm.getpixel(x, y, thread)) return false;
    p = PixelServed{x, y};
    return true;
}

// Antialiasing work items over the frame's pixel server: each pixel with a first-pass colour that
// names it (colour and direct light active, alpha and distance derived from the position).
class AAItemSource : public Farmable {
public:
    explicit AAItemSource(PixelServer& pixels) : server(pixels) {}
    bool f_has_elements() override { return server.f_has_elements(); }
    int f_element_size() override { return static_cast<int>(sizeof(PixelAAServed)); }
    void f_drop_next_element(char* destination, int thread) override {
        PixelAAServed* item = reinterpret_cast<PixelAAServed*>(destination);
        PixelServed p;
        server.getPixel(&p, thread);
        item->x = p.x;
        item->y = p.y;
        item->colour.h.clear();
        item->colour.addChannel(mbc_rgb);
        item->colour.addChannel(mbc_direct);
        item->colour.h.addFloat(mbf_alpha);
        item->colour.h.addFloat(mbf_distance);
        item->colour.c[mbc_rgb] = rgb(float(p.x), float(p.y), 1.0f);
        item->colour.c[mbc_direct] = rgb(float(p.y), float(p.x), 2.0f);
        item->colour.alpha = float(p.x + p.y);
        item->colour.distance = float(p.x * 1000 + p.y);
    }
    void f_reset_elements() override { server.reset(); }

    PixelServer& server;
};

bool takeAAItem(PixelFarm& farm, int thread, PixelServed& p, bool& good) {
    PixelAAServed item;
    item.colour.h.clear();
    if (!farm.getpixel(&item, thread)) return false;
    p = PixelServed{item.x, item.y};
    RgbMulti const& c = item.colour;
    bool same = c.h.rgbCount == 2 && c.h.floatCount == 2 && c.c[mbc_rgb].r == float(p.x) &&
                c.c[mbc_rgb].g == float(p.y) && c.c[mbc_rgb].b == 1.0f && c.c[mbc_direct].r == float(p.y) &&
                c.c[mbc_direct].g == float(p.x) && c.c[mbc_direct].b == 2.0f && c.alpha == float(p.x + p.y) &&
                c.distance == float(p.x * 1000 + p.y);
    if (!same) good = false;
    return true;
}

TEST(PixelFarm, EveryPixelHandedOutOnceForAnyThreadCount) {
    const struct { int w, h; } sizes[] = {{1, 1}, {7, 5}, {33, 17}, {641, 3}, {3, 401}};
    for (int threads : {1, 3, 8})
        for (auto s : sizes)
            for (int bits : {0, 1, 3, 6}) {
                PixelServerMeta meta;
                PixelServer* server = meta.createComplex(s.w, s.h, threads, nullptr);
                ASSERT_NE(server, nullptr);
                expectEveryPixelOnce(*server, s.w, s.h, threads, bits, takePixel);
                delete server;
            }
}

TEST(PixelFarm, AntialiasingItemsHandedOutOnceWithTheirColour) {
    const struct { int w, h; } sizes[] = {{1, 1}, {7, 5}, {33, 17}, {101, 3}};
    for (int threads : {1, 3, 8})
        for (auto s : sizes)
            for (int bits : {0, 2, 5}) {
                PixelServerMeta meta;
                PixelServer* server = meta.createComplex(s.w, s.h, threads, nullptr);
                ASSERT_NE(server, nullptr);
                AAItemSource items(*server);
                expectEveryPixelOnce(items, s.w, s.h, threads, bits, takeAAItem);
                delete server;
            }
}

TEST(PixelFarm, FarmReusedForASecondPass) {
    PixelServerScanLine server(13, 11);
    PixelFarm farm;
    ASSERT_TRUE(farm.init(&server, 3, 2));
    for (int pass = 0; pass < 2; pass++) {
        farm.reset();
        int n = 0, x, y;
        for (int t = 0; t < 3; t++)
            while (farm.getpixel(x, y, t))
                n++;
        EXPECT_EQ(n, 13 * 11) << pass;
    }
    ASSERT_TRUE(farm.setBufferBits(0));
    farm.reset();
    int n = 0, x, y;
    while (farm.getpixel(x, y, 2))
        n++;
    EXPECT_EQ(n, 13 * 11);
}

} // namespace

// A thread group that could start only some of its threads: the rings that reset filled for the
// others are drained by the threads that work, so every element is still handed out once, in
// this pass and after the next reset.
TEST(PixelFarm, ElementsOfThreadsThatNeverStartedGoToTheOthers) {
    for (int working : {1, 3}) {
        CountingSource src(200);
        PixelFarm farm;
        ASSERT_TRUE(farm.init(&src, 8, 2)); // batch 4: threads 1..7 hold elements after a reset
        farm.reset();
        farm.keepThreads(working);
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) farm.reset();
            std::vector<int> seen(200, 0);
            for (int t = 0; t < working; t++)
                while (char* e = farm.get(t))
                    seen[value(e)]++;
            for (int i = 0; i < 200; i++)
                EXPECT_EQ(seen[i], 1) << "working " << working << " pass " << pass << " element " << i;
        }
    }
}
