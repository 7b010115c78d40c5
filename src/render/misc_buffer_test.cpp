// The deferred-write queues: image splats and photons of one queue all reach their targets
// however often the queue fills, the weight rules of the splats hold, and what a reset drops is
// never written.
#include <gtest/gtest.h>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "gi/photon_map.h"
#include "render/misc_buffer.h"
#include "shapes/rgb_multi.h"

namespace {

struct Targets {
    Targets() {
        image.allocBuffersFromFlags(1);
        image.alloc(4, 3);
        image.clear();
        weights.alloc(4, 3);
        weights.set(0.0f);
        sample.h = image.counters;
        sample.clear();
        photons.startCollecting();
    }
    rgb colour(int x, int y) const {
        rgb c;
        image.getcol(x, y, &c);
        return c;
    }

    BitmapMultiChannel image;
    BitmapFloatGray weights;
    RgbMulti sample;
    PhotonMap photons;
};

// A queue of 4 entries on two threads, fed eleven entries each of splats and photons in turn: it
// is emptied while it fills and at the flush, and each entry lands once. With the box filter a
// whole-pixel splat stays in its pixel with weight 1.
TEST(MiscBuffer, SplatsAndPhotonsOfOneQueueAllArrive) {
    Targets t;
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(2, 2, 250));
    EXPECT_EQ(buffer.capacity(), 4);
    t.sample.c[mbc_rgb] = rgb(0.25f, 0.5f, 1.0f);
    Photon p;
    for (int i = 0; i < 11; i++) {
        int thread = i % 2;
        buffer.addFiltered(thread, 1, 2, t.sample, &t.image, &t.weights);
        p.set(vec(float(i), 0, 0), rgb(1, 1, 1), nullptr);
        buffer.addPhoton(thread, &t.photons, p);
    }
    buffer.flushAll();
    EXPECT_FLOAT_EQ(t.colour(1, 2).r, 11 * 0.25f);
    EXPECT_FLOAT_EQ(t.colour(1, 2).b, 11 * 1.0f);
    EXPECT_FLOAT_EQ(t.weights.at(1, 2).v, 11.0f);
    EXPECT_FLOAT_EQ(t.colour(0, 0).g, 0.0f);
    ASSERT_EQ(t.photons.photonCount, 11u);
    float sum = 0;
    for (int i = 0; i < 11; i++)
        sum += t.photons.firstPack->slots[i].position.x;
    EXPECT_EQ(sum, 55.0f) << "each photon once";
}

// A splat at a sub-pixel position adds its weight beside its colour, except on the image's left
// or top edge line (a coordinate of 0), where no weight is added.
TEST(MiscBuffer, PositionedSplatsOnTheEdgeLineAddNoWeight) {
    struct Case {
        float x, y;
        int px, py;
        float weight;
    } cases[] = {{2.5f, 1.5f, 2, 1, 0.5f}, {0.0f, 1.5f, 0, 1, 0.0f}, {2.5f, 0.0f, 2, 0, 0.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        Targets t;
        MiscBuffer buffer;
        ASSERT_TRUE(buffer.init(1, 3, 1000));
        t.sample.c[mbc_rgb] = rgb(0.5f, 0.5f, 0.5f);
        buffer.addFiltered(0, vec2d(c.x, c.y), t.sample, 0.5f, &t.image, &t.weights);
        buffer.flush(0);
        if (c.weight > 0.0f) {
            EXPECT_FLOAT_EQ(t.colour(c.px, c.py).r, 0.5f);
        }
        float weightSum = 0.0f;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
                weightSum += t.weights.at(x, y).v;
        EXPECT_FLOAT_EQ(weightSum, c.weight);
    }
}

// Releasing the queues writes what they hold first; the buffer queues again after a new init.
TEST(MiscBuffer, ReleaseWritesWhatWasQueuedAndInitQueuesAgain) {
    Targets t;
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(2, 4, 0));
    t.sample.c[mbc_rgb] = rgb(1, 1, 1);
    Photon p;
    p.set(vec(1, 2, 3), rgb(1, 1, 1), nullptr);
    buffer.addFiltered(1, 0, 0, t.sample, &t.image, &t.weights);
    buffer.addPhoton(0, &t.photons, p);
    buffer.addPhoton(1, &t.photons, p);
    buffer.release();
    EXPECT_FLOAT_EQ(t.colour(0, 0).r, 1.0f);
    EXPECT_EQ(t.photons.photonCount, 2u);
    buffer.release(); // nothing left to write or free
    buffer.flushAll();
    ASSERT_TRUE(buffer.init(2, 4, 0));
    buffer.addPhoton(1, &t.photons, p);
    buffer.flushAll();
    EXPECT_EQ(t.photons.photonCount, 3u);
}

// Entries dropped by a reset are not written by a later flush; entries for a thread without a
// queue are ignored.
TEST(MiscBuffer, ResetDropsWhatWasQueued) {
    Targets t;
    MiscBuffer buffer;
    ASSERT_TRUE(buffer.init(1, 4, 250));
    t.sample.c[mbc_rgb] = rgb(1, 1, 1);
    Photon p;
    p.set(vec(1, 2, 3), rgb(1, 1, 1), nullptr);
    buffer.addFiltered(0, 0, 0, t.sample, &t.image, &t.weights);
    buffer.addPhoton(0, &t.photons, p);
    buffer.addPhoton(1, &t.photons, p);
    buffer.reset();
    EXPECT_EQ(buffer.pending(0), 0);
    buffer.flushAll();
    EXPECT_FLOAT_EQ(t.colour(0, 0).r, 0.0f);
    EXPECT_FLOAT_EQ(t.weights.at(0, 0).v, 0.0f);
    EXPECT_EQ(t.photons.photonCount, 0u);
}

} // namespace

namespace {

// Pixel (1, 1) takes 1 from its own samples and 2^-24 from each of two neighbours, queued by two
// threads and emptied in either order. Added as they arrive, the sum would be 1 or 1 + 2^-23
// depending on that order; held back and sorted, it is the same both ways, and the weights too.
TEST(MiscBuffer, NeighbourSharesLandInTheSameOrderWhateverTheThreadsDo) {
    float const tiny = 1.0f / 16777216.0f;
    rgb sums[2];
    float weights[2];
    for (int order = 0; order < 2; order++) {
        Targets t;
        MiscBuffer buffer;
        ASSERT_TRUE(buffer.init(2, 4, 250));
        RgbMulti own = t.sample, near = t.sample;
        own.c[mbc_rgb] = rgb(1.0f, 1.0f, 1.0f);
        near.c[mbc_rgb] = rgb(tiny, tiny, tiny);
        buffer.addPixelShare(0, 1, 1, 0, 1, near, tiny, &t.image, &t.weights);
        buffer.addPixelShare(1, 1, 1, 1, 1, own, 1.0f, &t.image, &t.weights);
        buffer.addPixelShare(1, 1, 1, 2, 1, near, tiny, &t.image, &t.weights);
        buffer.flush(order);
        buffer.flush(1 - order);
        // Only the own share is in before the end of the stage.
        EXPECT_EQ(t.colour(1, 1).r, 1.0f);
        buffer.applyNeighbourShares();
        sums[order] = t.colour(1, 1);
        weights[order] = t.weights.at(1, 1).v;
    }
    EXPECT_EQ(sums[0].r, sums[1].r);
    EXPECT_EQ(sums[0].b, sums[1].b);
    EXPECT_EQ(weights[0], weights[1]);
    EXPECT_EQ(sums[0].r, 1.0f) << "the own share first, then the neighbours' in pixel order";
}

} // namespace

#include <set>
#include <thread>
#include <vector>

#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"

namespace {

// Eight threads queue whole-pixel splats, new photons and hits accumulated into photons, and
// empty their queues by hand whenever a queue holds exactly `level` entries (0: never; the queue
// then empties itself while it fills), and all at the end. Whatever the queue size and the level,
// every write lands exactly once: each thread's pixel holds its own splat count, each photon is
// in the map once, and each accumulated hit counted once.
TEST(MiscBuffer, EveryWriteArrivesOnceWhateverTheFillLevelOfTheFlushes) {
    constexpr int threads = 8, perThread = 600;
    for (int bits : {1, 2, 3, 5}) {
        int capacity = 1 << bits;
        for (int level = 0; level <= capacity; level++) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", flushed at " << level);
            BitmapMultiChannel image;
            image.allocBuffersFromFlags(1);
            image.alloc(threads, 1);
            image.clear();
            BitmapFloatGray weights(threads, 1);
            weights.set(0.0f);
            PhotonMap photons;
            photons.startCollecting();
            Photon hit[threads];
            for (Photon& p : hit) {
                p.set(vec(0, 0, 0), rgb(0, 0, 0), nullptr);
                p.link.count = 0;
            }
            MiscBuffer buffer;
            ASSERT_TRUE(buffer.init(threads, bits, 0));
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; t++)
                workers.emplace_back([&, t] {
                    RgbMulti sample;
                    sample.h = image.counters;
                    sample.clear();
                    sample.c[mbc_rgb] = rgb(1.0f, 2.0f, 0.0f);
                    for (int i = 0; i < perThread; i++) {
                        switch (i % 3) {
                        case 0:
                            buffer.addFiltered(t, t, 0, sample, &image, &weights);
                            break;
                        case 1: {
                            Photon p;
                            p.set(vec(float(t), float(i), 0.0f), rgb(1, 1, 1), nullptr);
                            buffer.addPhoton(t, &photons, p);
                            break;
                        }
                        default:
                            buffer.putPhotonAccumulate(t, &photons, &hit[t], rgb(0.5f, 0.0f, 0.0f));
                        }
                        if (level > 0 && buffer.pending(t) == level) buffer.flush(t);
                    }
                });
            for (std::thread& w : workers)
                w.join();
            buffer.flushAll();

            for (int t = 0; t < threads; t++) {
                rgb c;
                image.getcol(t, 0, &c);
                EXPECT_EQ(c.r, perThread / 3.0f) << "thread " << t;
                EXPECT_EQ(c.g, 2.0f * perThread / 3.0f) << "thread " << t;
                EXPECT_EQ(weights.at(t, 0).v, perThread / 3.0f) << "thread " << t;
                EXPECT_EQ(hit[t].link.count, uint64_t(perThread / 3)) << "thread " << t;
                EXPECT_EQ(hit[t].power.r, 0.5f * (perThread / 3)) << "thread " << t;
            }
            EXPECT_EQ(photons.sampleCount, uint64_t(threads * perThread / 3));
            ASSERT_EQ(photons.photonCount, uint64_t(threads * perThread / 3));
            std::set<std::pair<int, int>> seen;
            photons.forEachPhoton([&](Photon* p) { seen.insert({int(p->position.x), int(p->position.y)}); });
            EXPECT_EQ(seen.size(), size_t(threads * perThread / 3)) << "no photon twice, none lost";
        }
    }
}

// The fill levels and the time rule of one queue. Capacity 4: a queue tries to empty when one
// entry is left free (a busy mutex lets it fill up), and waits for the mutex only when full.
// With an interval, a queue whose last emptying is longer ago than the interval on the preview's
// clock tries to empty at its next entry.
TEST(MiscBuffer, QueuesEmptyAtTheirFillLevelsAndAfterTheInterval) {
    RenderInstance run;
    RenderView& view = *run.scene().getDefaultView();
    BitmapMultiChannel image;
    image.allocBuffersFromFlags(1);
    image.alloc(2, 2);
    image.clear();
    RgbMulti sample;
    sample.h = image.counters;
    sample.clear();
    sample.c[mbc_rgb] = rgb(1, 1, 1);
    {
        MiscBuffer buffer(&view.samplerView());
        ASSERT_TRUE(buffer.init(1, 2, 0));
        int expected[] = {1, 2, 3, 1, 2, 3, 1};
        for (int i = 0; i < 7; i++) {
            buffer.addFiltered(0, 1, 1, sample, &image, nullptr);
            EXPECT_EQ(buffer.pending(0), expected[i]) << "entry " << i;
        }
        buffer.lock();
        for (int i = 0; i < 3; i++)
            buffer.addFiltered(0, 1, 1, sample, &image, nullptr);
        EXPECT_EQ(buffer.pending(0), 4) << "a busy mutex is not waited for before the queue is full";
        buffer.unlock();
        buffer.flush(0);
        rgb c;
        image.getcol(1, 1, &c);
        EXPECT_EQ(c.r, 10.0f);
    }
    {
        MiscBuffer buffer(&view.samplerView());
        ASSERT_TRUE(buffer.init(1, 10, 250));
        auto tick = [&](uint32_t ms) {
            run.root.now += ms;
            view.preview.donePercent(0.5f, 0);
        };
        view.preview.donePercent(-1.0f, 0);
        buffer.addFiltered(0, 0, 0, sample, &image, nullptr); // the first entry finds the clock far
        EXPECT_EQ(buffer.pending(0), 1);                      // from the queue's start: it empties
        buffer.addFiltered(0, 0, 0, sample, &image, nullptr);
        tick(250);
        buffer.addFiltered(0, 0, 0, sample, &image, nullptr);
        EXPECT_EQ(buffer.pending(0), 3) << "250 ms is not more than the interval";
        tick(1);
        buffer.addFiltered(0, 0, 0, sample, &image, nullptr);
        EXPECT_EQ(buffer.pending(0), 1);
        rgb c;
        image.getcol(0, 0, &c);
        EXPECT_EQ(c.r, 3.0f) << "the entries before the last one were written";
        buffer.flush(0);
    }
}

} // namespace

#include <cmath>

#include "render/test_support/threads_module.h"

namespace {

// Enough shares over enough rows that the end of the stage adds them on the group's threads:
// every pixel of a 48 x 300 picture takes a share of each of its (up to) eight neighbours'
// samples, queued by four threads in an order that differs between runs, with values whose sums
// depend on the order in which they are added. On a group of 4 threads, on 2, and on the calling
// thread alone, each pixel ends with the sum made in the order of its neighbours (top row first,
// then left to right) after its own share, to the bit, and every share's weight counted once.
TEST(MiscBuffer, ManyNeighbourSharesLandInPixelOrderOnAnyNumberOfThreads) {
    constexpr int width = 48, height = 300, queues = 4;
    // A value of wide-ranging size for the share of (x, y) in the samples of (sx, sy).
    auto value = [](int x, int y, int sx, int sy) {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(sx) * 83492791u ^
                     uint32_t(sy) * 2654435761u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return std::ldexp(1.0f + float(h & 0xffff) / 65536.0f, int(h >> 16) % 40 - 20);
    };
    struct Share {
        int x, y, sx, sy;
    };
    std::vector<Share> shares;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int sy = y - 1; sy <= y + 1; sy++)
                for (int sx = x - 1; sx <= x + 1; sx++)
                    if (sx >= 0 && sy >= 0 && sx < width && sy < height) shares.push_back({x, y, sx, sy});
    ASSERT_GT(shares.size(), size_t(100000));

    // What each pixel must hold: its own share, then its neighbours' in pixel order.
    std::vector<float> expected(width * height), expectedWeight(width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            float c = value(x, y, x, y), w = 1.0f;
            for (int sy = y - 1; sy <= y + 1; sy++)
                for (int sx = x - 1; sx <= x + 1; sx++)
                    if ((sx != x || sy != y) && sx >= 0 && sy >= 0 && sx < width && sy < height) {
                        c += value(x, y, sx, sy);
                        w += 0.125f;
                    }
            expected[y * width + x] = c;
            expectedWeight[y * width + x] = w;
        }

    ThreadsModule module;
    EasyThreadsGroup* group = module.module->createGroup();
    ASSERT_NE(group, nullptr);
    struct Case {
        EasyThreadsGroup* group;
        int threads;
        bool reversed;
    };
    for (Case const& k :
         {Case{group, 4, false}, Case{group, 4, true}, Case{group, 2, false}, Case{nullptr, 1, true}}) {
        SCOPED_TRACE(testing::Message() << k.threads << " threads" << (k.reversed ? ", reversed" : ""));
        BitmapMultiChannel image;
        image.allocBuffersFromFlags(1);
        image.alloc(width, height);
        image.clear();
        BitmapFloatGray weights(width, height);
        weights.set(0.0f);
        MiscBuffer buffer;
        ASSERT_TRUE(buffer.init(queues, 6, 0));
        std::vector<std::thread> workers;
        for (int t = 0; t < queues; t++)
            workers.emplace_back([&, t] {
                RgbMulti share;
                share.h = image.counters;
                share.clear();
                for (size_t i = 0; i < shares.size(); i++) {
                    Share const& s = shares[k.reversed ? shares.size() - 1 - i : i];
                    // Each queue takes the pixels of every fourth column.
                    if (s.x % queues != t) continue;
                    float v = value(s.x, s.y, s.sx, s.sy);
                    share.c[mbc_rgb] = rgb(v, 2.0f * v, 0.0f);
                    bool own = s.x == s.sx && s.y == s.sy;
                    buffer.addPixelShare(t, s.x, s.y, s.sx, s.sy, share, own ? 1.0f : 0.125f, &image,
                                         &weights);
                }
                buffer.flush(t);
            });
        for (std::thread& w : workers)
            w.join();
        buffer.applyNeighbourShares(k.group, k.threads);

        int wrong = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                rgb c;
                image.getcol(x, y, &c);
                bool same = c.r == expected[y * width + x] && c.g == 2.0f * expected[y * width + x] &&
                            weights.at(x, y).v == expectedWeight[y * width + x];
                if (!same && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << c.r << " against "
                                  << expected[y * width + x];
            }
        EXPECT_EQ(wrong, 0);
    }
    module.module->freeObject(group);
}

} // namespace
