#include "lights/area_lights.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shapes/p_ver.h"
#include "core/test_support/colour_bits.h"
#include "lights/light_test_support.h"
#include "lights/point_lights.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Form factor from a point to a parallel rectangle a x b whose corner lies straight above the
// point at height c.
double cornerFormFactor(double a, double b, double c) {
    double X = a / c, Y = b / c;
    double sx = std::sqrt(1 + X * X), sy = std::sqrt(1 + Y * Y);
    return (X / sx * std::atan(Y / sx) + Y / sy * std::atan(X / sy)) / (2 * kPi);
}

RectangleLightSettings quality(int minLevel, int maxLevel, float tolerance, int border) {
    return RectangleLightSettings{minLevel, maxLevel, tolerance, border};
}

// A rectangle w x h centred at c, emitting down along -z.
axis facingDown() {
    return axis(vec(1, 0, 0), vec(0, -1, 0), vec(0, 0, -1));
}

TEST(RectangleLight, OnAxisIrradianceIsTheFormFactorTimesTheExitance) {
    struct Case {
        float w, h, d;
        int maxLevel;
        float tolerance;
    } cases[] = {{1, 1, 1, 4, 0.01f},
                 {2, 1, 0.5f, 4, 0.01f},
                 {1, 1, 5, 4, 0.01f},
                 {3, 3, 1, 6, 0.001f},
                 {1, 2, 2, 0, 0.01f}};
    for (Case const& k : cases) {
        sst_cache cache;
        LightRectangle l{};
        ASSERT_NE(l.init(&cache, vec(0, 0, k.d), facingDown(), k.w, k.h, rgb(2, 2, 2),
                         quality(0, k.maxLevel, k.tolerance, 3), 0),
                  nullptr);
        ASSERT_TRUE(cache.alloc(1));
        Receiver r;
        double expect = 2.0 * 4.0 * cornerFormFactor(k.w / 2, k.h / 2, k.d);
        double got = meanIrradiance(l, r, 400);
        EXPECT_NEAR(got, expect, 0.02 * expect)
            << k.w << " x " << k.h << " at " << k.d << " level " << k.maxLevel;
    }
}

TEST(RectangleLight, NothingArrivesBehindItOrBelowTheReceiversHorizon) {
    sst_cache cache;
    LightRectangle l{};
    l.init(&cache, vec(0, 0, 1), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 4, 0.01f, 3), 0);
    ASSERT_TRUE(cache.alloc(1));
    LightRDFDiffuseBase lambert;
    struct Case {
        vec at, n;
        bool lit;
    } cases[] = {
        {vec(0, 0, 2), vec(0, 0, -1), false},  // behind the one-sided emitter
        {vec(0, 0, -3), vec(0, 0, -1), false}, // the whole rectangle below the tangent plane
        {vec(0, 0, -3), vec(0, 0, 1), true},
    };
    for (Case const& k : cases) {
        Receiver r(k.at, k.n);
        r.ray.flags |= RAYF_SHADOW_TESTS;
        rgb c;
        l.irradiance(r.ray, lambert, c);
        EXPECT_EQ(c.g > 0.0f, k.lit) << k.at.z;
        if (!k.lit) {
            EXPECT_EQ(r.octree.blends, 0) << "no shadow ray for a point that cannot see the light";
        }
    }
    // Two-sided, the back sees it too.
    LightRectangle ds{};
    ds.init(&cache, vec(0, 0, 1), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 4, 0.01f, 3), 1);
    EXPECT_TRUE(ds.flags & LIGHTF_TWO_SIDED);
    Receiver back(vec(0, 0, 2), vec(0, 0, -1));
    rgb c;
    ds.irradiance(back.ray, lambert, c);
    EXPECT_GT(c.g, 0.0f);
}

TEST(RectangleLight, SettingsBecomeTheGrid) {
    struct Case {
        RectangleLightSettings s;
        int maxLevel, stride, N;
    } cases[] = {
        {{0, 4, 0.01f, 3}, 4, 2, 16},
        {{3, 1, 0.01f, 3}, 3, 4, 8}, // maximum below the minimum: the minimum; border held to the given max
        {{0, 4, 0.01f, -2}, 4, 16, 16}, // border level below 0
        {{0, 40, 0.01f, 40}, LightRectangle::maxLevelBound, 1, 1 << LightRectangle::maxLevelBound},
    };
    for (Case const& k : cases) {
        sst_cache cache;
        LightRectangle l{};
        l.init(&cache, vec(0, 0, 0), facingDown(), 1, 1, rgb(1, 1, 1), k.s, 0);
        EXPECT_EQ(l.maxLevel, k.maxLevel);
        EXPECT_EQ(l.borderStride, k.stride);
        EXPECT_EQ(l.N, k.N);
        ASSERT_NE(l.cacheEntry, nullptr);
        EXPECT_EQ(l.cacheEntry->sst_size(), static_cast<unsigned long>(k.N) * k.N * 16 + 8);
        EXPECT_EQ(l.flags, uint32_t(LIGHTF_SHADOWS | LIGHTF_AREA_SHADOWS));
    }
    // From corners: the emitting normal is the height edge crossed with the width edge.
    sst_cache cache;
    LightRectangle l{};
    l.init_old(&cache, vec(0, 0, 0), vec(2, 0, 0), vec(0, 0, 1), vec(2, 0, 1), rgb(1, 1, 1),
               quality(0, 4, 0.01f, 3), 0);
    EXPECT_FLOAT_EQ(l.width, 2.0f);
    EXPECT_FLOAT_EQ(l.height, 1.0f);
    EXPECT_NEAR(l.axes.r[2].y, 1.0f, 1e-6f);
    EXPECT_NEAR(l.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(l.position.z, 0.5f, 1e-6f);
}

// A thread keeps the grid step and threshold it worked out for a light at a ray weight: every
// evaluation gives, to the bit, what it gives on a thread that kept nothing, over lights of
// different tolerances evaluated in turn (more lights than the thread keeps: some share a place)
// at weights that repeat and change, and at full weight, which keeps nothing.
TEST(RectangleLight, KeptLevelsGiveWhatFreshOnesGive) {
    sst_cache cache;
    int const count = AreaLightMemos::slots + 1;
    std::vector<LightRectangle> lights(count);
    for (int i = 0; i < count; i++)
        lights[i].init(&cache, vec(0.1f * i, 0, 1 + 0.2f * i), facingDown(), 1 + 0.1f * i, 1, rgb(1, 1, 1),
                       quality(i % 2, 6, 0.01f * float(1 << i), 3), 0);
    ASSERT_TRUE(cache.alloc(1));
    LightRDFDiffuseBase lambert;
    Receiver kept(vec(0.2f, 0.1f, 0)), fresh(vec(0.2f, 0.1f, 0));
    float const weights[] = {0.3f, 0.3f, 0.07f, 0.3f, 0.004f, 0.004f, 1.0f, 0.07f, 0.02f, 0.3f};
    for (float w : weights)
        for (int round = 0; round < 2; round++)
            for (LightRectangle const& l : lights) {
                kept.ray.weight = fresh.ray.weight = w;
                fresh.root.areaLightMemos.clear();
                rgb got, want;
                l.irradiance(kept.ray, lambert, got);
                l.irradiance(fresh.ray, lambert, want);
                EXPECT_EQ(bitsOf(got), bitsOf(want)) << "weight " << w << " light " << (&l - lights.data());
            }
}

// An entry of a given size, counting its notifications.
struct CountingEntry : sst_cache_entry {
    explicit CountingEntry(unsigned long n) : bytes(n) {}
    unsigned long sst_size() const override { return bytes; }
    void sst_notify(int) override { notified++; }
    void sst_notify_max(int) override { notifiedMax++; }
    unsigned long bytes;
    int notified = 0, notifiedMax = 0;
};

TEST(ScratchCache, RegionsFitTheLargestEntryAndEntriesLeaveCleanly) {
    sst_cache cache;
    auto* a = new CountingEntry(100);
    auto* b = new CountingEntry(300);
    auto* c = new CountingEntry(300);
    a->init(0, &cache);
    b->init(0, &cache);
    c->init(0, &cache);
    b->init(0, &cache); // registered once only
    ASSERT_TRUE(cache.alloc(3));
    EXPECT_EQ(a->notified, 3);
    EXPECT_EQ(a->notifiedMax, 0);
    EXPECT_EQ(b->notifiedMax, 0) << "the last of the largest prepares the regions";
    EXPECT_EQ(c->notifiedMax, 3);
    EXPECT_GE(a->stride, 300u);
    EXPECT_EQ(a->region(2) - a->region(0), static_cast<long>(2 * a->stride));
    // b leaves from the middle; the list stays whole.
    b->free();
    b->free();
    EXPECT_EQ(cache.slot.head, a);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    EXPECT_EQ(b->base, nullptr);
    delete b;
    cache.free();
    EXPECT_EQ(a->base, nullptr);
    // Caller memory: the entry whose size equals the given one prepares it.
    std::vector<char> memory(2 * 128);
    cache.slot.updateMem(memory.data(), 2, 100);
    EXPECT_EQ(a->notifiedMax, 2);
    EXPECT_EQ(a->region(1), memory.data() + 100);
    cache.free();
    // a and c still registered: the cache deletes them.
}

TEST(RectangleLight, CellsAreEvaluatedOncePerCallAndTheCounterWrapClearsThem) {
    sst_cache cache;
    LightRectangle l{};
    l.init(&cache, vec(0, 0, 1), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 2, 0.0f, 2), 0);
    ASSERT_TRUE(cache.alloc(1));
    Receiver r;
    r.ray.flags |= RAYF_SHADOW_TESTS;
    LightRDFDiffuseBase lambert;
    rgb c;
    // Tolerance 0: every square splits down to single cells, each probed from four borders; the
    // 4 x 4 grid takes 16 shadow rays, not more.
    l.irradiance(r.ray, lambert, c);
    EXPECT_EQ(r.octree.blends, 16);
    auto* counter = reinterpret_cast<uint32_t*>(l.cacheEntry->region(0));
    EXPECT_EQ(*counter, 2u);
    // At the counter's last value the next call wraps: the region is cleared and counting
    // restarts at 1, so stale cells stamped 1 are not taken.
    auto* cells = reinterpret_cast<LightRectangle::Cell*>(l.cacheEntry->region(0) + 8);
    for (int i = 0; i < 16; i++)
        cells[i] = LightRectangle::Cell{-5, -5, -5, 1};
    *counter = 0xffffffffu;
    r.octree.blends = 0;
    l.irradiance(r.ray, lambert, c);
    EXPECT_EQ(*counter, 1u);
    EXPECT_EQ(r.octree.blends, 16);
    EXPECT_GT(c.g, 0.0f);
    // A weight of 0 takes one random sample and leaves the cells alone.
    r.octree.blends = 0;
    r.ray.weight = 0.0f;
    l.irradiance(r.ray, lambert, c);
    EXPECT_EQ(r.octree.blends, 1);
    EXPECT_EQ(*counter, 1u);
}

// The border walk with one channel at a time, reading the samples an evaluation left in its cells:
// each square's border summed and ranged cell by cell, split while its spread passes the
// threshold. Counts the cells it reads that the evaluation did not take.
struct PlainBorderWalk {
    LightRectangle::Cell const* cells;
    int N, L, stride;
    uint32_t stamp;
    float threshold;
    int depth = 0, untaken = 0;

    rgb square(int x0, int y0, int size) {
        rgb sum(0, 0, 0), lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(0, 0, 0);
        int count = 0, x1 = x0 + size - 1, y1 = y0 + size - 1;
        auto take = [&](int x, int y) {
            LightRectangle::Cell const& c = cells[x + y * N];
            if (c.stamp != stamp) untaken++;
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
            if (c.r < lo.r) lo.r = c.r;
            if (c.g < lo.g) lo.g = c.g;
            if (c.b < lo.b) lo.b = c.b;
            if (c.r > hi.r) hi.r = c.r;
            if (c.g > hi.g) hi.g = c.g;
            if (c.b > hi.b) hi.b = c.b;
        };
        for (int k = 0; k < size; k += stride) {
            take(x0 + k, y0);
            take(x1, y0 + k);
            take(x1 - k, y1);
            take(x0, y1 - k);
            count += 4;
        }
        float spread = hi.r - lo.r;
        if (hi.g - lo.g > spread) spread = hi.g - lo.g;
        if (hi.b - lo.b > spread) spread = hi.b - lo.b;
        if (depth < L && spread > threshold) {
            depth++;
            int h = size / 2;
            rgb q[4] = {square(x0, y0, h), square(x0 + h, y0, h), square(x0, y0 + h, h),
                        square(x0 + h, y0 + h, h)};
            depth--;
            return rgb((q[0].r + q[1].r + q[2].r + q[3].r) * 0.25f,
                       (q[0].g + q[1].g + q[2].g + q[3].g) * 0.25f,
                       (q[0].b + q[1].b + q[2].b + q[3].b) * 0.25f);
        }
        float inv = 1.0f / static_cast<float>(count);
        return rgb(sum.r * inv, sum.g * inv, sum.b * inv);
    }
};

// The evaluation's answer is the plain walk's over the samples it took, to the bit, on a table of
// grids, thresholds, border strides and shading points: a light whose texture colours each sample
// by its point on the rectangle (red along the width, green along the height, blue constant), so
// that each channel's range splits squares of its own, with shadows that pass part of the light.
TEST(RectangleLight, BorderWalkGivesThePlainWalksAnswerChannelByChannel) {
    struct Case {
        RectangleLightSettings s;
        vec at;
    } const cases[] = {
        {{0, 4, 0.0f, 4}, vec(0.6f, 0.3f, 0)},    // every square split, every cell of each border
        {{0, 4, 0.0f, 2}, vec(0.6f, 0.3f, 0)},    // every square split, every fourth border cell
        {{0, 5, 0.02f, 3}, vec(0.2f, 0.9f, 0)},   // some squares split, beside the light
        {{1, 6, 0.005f, 6}, vec(1.5f, -0.4f, 0)}, // far beside it, grazing
        {{0, 3, 1e9f, 3}, vec(0.6f, 0.3f, 0)},    // nothing split: the outer border alone
    };
    HitPointTexture texture;
    LightRDFDiffuseBase lambert;
    for (Case const& k : cases) {
        SCOPED_TRACE(std::to_string(k.s.maxRecursionLevel) + " " + std::to_string(k.s.errorTolerance));
        sst_cache cache;
        LightRectangle l{};
        ASSERT_NE(l.init(&cache, vec(0.6f, 0.3f, 1), facingDown(), 1, 0.8f, rgb(1, 1, 1), k.s, 0), nullptr);
        l.setTexture(&texture);
        ASSERT_TRUE(cache.alloc(1));
        Receiver r(k.at);
        r.ray.flags |= RAYF_SHADOW_TESTS;
        r.octree.filter = rgb(0.75f, 0.5f, 0.25f);
        for (int round = 0; round < 3; round++) {
            rgb c;
            l.irradiance(r.ray, lambert, c);
            PlainBorderWalk plain{reinterpret_cast<LightRectangle::Cell const*>(l.cacheEntry->region(0) + 8),
                                  l.N,
                                  l.maxLevel,
                                  l.borderStride,
                                  *reinterpret_cast<uint32_t const*>(l.cacheEntry->region(0)),
                                  l.tolerance};
            rgb want = plain.square(0, 0, l.N);
            EXPECT_EQ(plain.untaken, 0);
            EXPECT_EQ(bitsOf(c), bitsOf(want)) << round;
            EXPECT_GT(c.r, 0.0f);
            EXPECT_NE(c.r, c.g);
        }
    }
}

// A small repeatable generator for random set-ups.
struct SetUpRandom {
    uint32_t state;
    float unit() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(unit() * static_cast<float>(n)) % n; }
    vec direction() {
        for (;;) {
            vec v(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
            float l2 = v.length2();
            if (l2 > 1e-3f && l2 <= 1.0f) return normalized(v);
        }
    }
};

// Occluders worked out from every shadow ray as it arrives: an opaque ball, and a pane whose
// filter varies across it, so that a ray that differs in any bit of its origin, direction or
// length soon comes back with another colour. Every ray is hashed, in order, with what the
// receiver and the light's colour may read of it; the test leaves the ray as a walk leaves it
// (start distance moved, a flag set, hit point and normals overwritten) and counts rays that
// arrive with what the one before left.
class OccludingOctree : public RootOctree {
public:
    void collide(RayCore&, float) const override {}
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore& ray, rgb* c) const override {
        tests++;
        if (ray.minDist != 0.0f || (ray.flags & 0x1u) || ray.hitShape) stale++;
        for (vec const& v : {ray.origin, ray.direction, ray.hitPoint, ray.N, ray.Ng, ray.Ns})
            mix(v.x), mix(v.y), mix(v.z);
        mix(ray.dist), mix(ray.u), mix(ray.v);
        mix(c->r), mix(c->g), mix(c->b);
        vec const oc = ray.origin - ball;
        float const b = dot(oc, ray.direction), disc = b * b - (dot(oc, oc) - ballRadius * ballRadius);
        if (disc > 0.0f) {
            float const t = -b - std::sqrt(disc);
            if (t > 0.0f && t < ray.dist) *c = rgb(0, 0, 0);
        }
        if (ray.direction.z != 0.0f) {
            float const t = (paneZ - ray.origin.z) / ray.direction.z;
            if (t > 0.0f && t < ray.dist) {
                vec const p = ray.origin + ray.direction * t;
                c->r *= 0.5f + 0.4f * std::sin(37.0f * p.x);
                c->g *= 0.5f + 0.4f * std::cos(29.0f * p.y);
                c->b *= 0.6f + 0.3f * std::sin(23.0f * (p.x + p.y));
            }
        }
        ray.minDist = 0.5f * ray.dist;
        ray.flags |= 0x1u;
        ray.hitPoint = ray.origin;
        ray.N = ray.Ng = ray.Ns = -ray.direction;
    }
    void mix(float f) const {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        hash = (hash ^ b) * 1099511628211ull;
    }
    vec ball{0, 0, 0};
    float ballRadius = 0.0f;
    float paneZ = 0.0f;
    mutable uint64_t hash = 1469598103934665603ull;
    mutable int tests = 0, stale = 0;
};

// The batched border walk gives what each probe taken alone gives, to the bit: the same answer,
// the same shadow rays in the same order, the same cells kept and the same numbers drawn, over
// random set-ups: lights of every size turned every way, one- and two-sided, plain, coloured by a
// texture that reads each ray's point, or emitting like a photometric light; shading points in
// front, beside and behind them; grids up to 128 x 128 with every border stride (long borders
// take several batches), tolerances that split some squares, all or none, weights that lower the
// grid, and lights with no cells (every probe fresh, the walk's repeated corners too).
TEST(RectangleLight, BatchedBordersGiveWhatProbesTakenAloneGive) {
    SetUpRandom g{20261226u};
    HitPointTexture texture;
    float const tolerances[] = {0.0f, 0.001f, 0.02f, 0.2f, 1e9f};
    int compared = 0, probes = 0;
    for (int setup = 0; setup < 400; setup++) {
        SCOPED_TRACE("set-up " + std::to_string(setup));
        int const maxLevel = g.below(8);
        RectangleLightSettings const s{g.below(3), maxLevel, tolerances[g.below(5)], g.below(maxLevel + 1)};
        vec const c(g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(0.5f, 3));
        vec const n = g.direction();
        vec const across = normalized(cross(n, g.direction()));
        axis const a(across, cross(n, across), n);
        float const w = g.uniform(0.05f, 3), h = g.uniform(0.05f, 3);
        char const twoSided = g.below(2);
        bool const withCells = g.below(4) != 0;
        int const colouring = g.below(3);
        struct Side {
            sst_cache cache;
            LightRectangle light{};
            Receiver r;
            OccludingOctree octree;
        } sides[2];
        LightRDFDiffuseBase lambert;
        vec const at(g.uniform(-2, 2), g.uniform(-2, 2), g.uniform(-1, 1));
        vec const facing = g.direction();
        float const ballRadius = g.uniform(0.05f, 0.6f);
        vec const ball = at + (c - at) * g.uniform(0.2f, 0.8f) + g.direction() * g.uniform(0, 0.3f);
        float const paneZ = g.uniform(-1, 3);
        for (Side& side : sides) {
            ASSERT_NE(side.light.init(withCells ? &side.cache : nullptr, c, a, w, h, rgb(1, 0.8f, 0.6f), s,
                                      twoSided),
                      nullptr);
            if (colouring == 1) side.light.setTexture(&texture);
            if (colouring == 2) side.light.flags |= LIGHTF_SPHERICAL;
            if (withCells) {
                ASSERT_TRUE(side.cache.alloc(1));
                // Colours too, so that the regions compare whole (a region clears only stamps).
                std::memset(side.light.cacheEntry->region(0) + 8, 0,
                            size_t(side.light.N) * side.light.N * sizeof(LightRectangle::Cell));
            }
            side.r.root.init(0, 500 + setup);
            side.r.root.octree = &side.octree;
            side.r.ray.hitPoint = at;
            side.r.ray.Ng = side.r.ray.N = side.r.ray.Ns = facing;
            side.r.ray.flags |= RAYF_SHADOW_TESTS;
            side.octree.ball = ball;
            side.octree.ballRadius = ballRadius;
            side.octree.paneZ = paneZ;
        }
        for (int round = 0; round < 3; round++) {
            float const weight = round == 0 ? 1.0f : g.uniform(0.0f, 1.0f);
            rgb batched, alone;
            sides[0].r.ray.weight = sides[1].r.ray.weight = weight;
            sides[0].light.irradiance(sides[0].r.ray, lambert, batched);
            sides[1].light.irradianceProbingEach(sides[1].r.ray, lambert, alone);
            EXPECT_EQ(bitsOf(batched), bitsOf(alone)) << "round " << round << " weight " << weight;
            EXPECT_EQ(sides[0].octree.tests, sides[1].octree.tests);
            EXPECT_EQ(sides[0].octree.hash, sides[1].octree.hash) << "the same shadow rays, in order";
            EXPECT_EQ(sides[0].octree.stale + sides[1].octree.stale, 0);
            float next[2] = {rand(&sides[0].r.root), rand(&sides[1].r.root)};
            EXPECT_EQ(std::memcmp(&next[0], &next[1], 4), 0) << "as many numbers drawn";
            if (withCells) {
                // The counter, then the cells (the header's other four bytes are nobody's).
                char const* kept[2] = {sides[0].light.cacheEntry->region(0),
                                       sides[1].light.cacheEntry->region(0)};
                EXPECT_EQ(std::memcmp(kept[0], kept[1], 4), 0);
                size_t const cells =
                    size_t(sides[0].light.N) * sides[0].light.N * sizeof(LightRectangle::Cell);
                EXPECT_EQ(std::memcmp(kept[0] + 8, kept[1] + 8, cells), 0) << "the same cells kept";
            }
            compared++;
        }
        probes += sides[0].octree.tests;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(compared, 1200);
    // The set-ups reach the shadow tests often: most of their probes face the light.
    EXPECT_GT(probes, 100000);
}

// Like the scene's walk, the shadow test leaves the ray where it stopped (its start distance moved
// to the blocker); it blocks every ray that starts at the shading point.
class WalkLikeOctree : public RootOctree {
public:
    void collide(RayCore&, float) const override {}
    bool visible(RayCore&, float) const override { return false; }
    void blending(RayCore& ray, rgb* c) const override {
        if (ray.minDist != 0.0f || (ray.flags & 0x1u)) stale++;
        ray.minDist = 0.5f * ray.dist;
        ray.flags |= 0x1u;
        *c = rgb(0, 0, 0);
    }
    mutable int stale = 0;
};

TEST(AreaLights, EveryShadowTestStartsAtTheShadingPoint) {
    WalkLikeOctree walk;
    AdaptiveVarianceInfo sampling;
    sampling.set(32, 32, 0.0f);
    LightRectangle rect{};
    rect.init(nullptr, vec(0, 0, 2), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 3, 0.01f, 3), 0);
    LightLine line{};
    line.init(vec(0, 0, 2), vec(1, 0, 0), rgb(1, 1, 1), LineLightSettings{1, 4, 0.01f});
    LightSphere sphere{};
    sphere.init(vec(0, 0, 3), 0.5f, rgb(1, 1, 1), sampling);
    for (Light const* l : {static_cast<Light const*>(&rect), static_cast<Light const*>(&line),
                           static_cast<Light const*>(&sphere)}) {
        Receiver r;
        r.root.octree = &walk;
        r.ray.flags |= RAYF_SHADOW_TESTS;
        EXPECT_EQ(meanIrradiance(*l, r, 5), 0.0) << "an opaque blocker shadows every sample";
        EXPECT_EQ(walk.stale, 0) << "no test starts where the one before stopped";
    }
}

// Posts counted, and their sum.
struct SumHandler : IrradianceCallbackHandler {
    void post(rgb const& c, vec const& d) const override {
        posts++;
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        EXPECT_NEAR(d.length(), 1.0f, 1e-4f);
    }
    mutable int posts = 0;
    mutable rgb sum{0, 0, 0};
};

TEST(RectangleLight, CallbackPostsFourSamplesAtFullWeightAndAtLeastOne) {
    LightRectangle l{};
    l.init(nullptr, vec(0, 0, 1), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 4, 0.01f, 3), 0);
    Receiver r;
    LightRDFDiffuseBase lambert;
    SumHandler h;
    l.irradianceCallback(r.ray, lambert, h);
    EXPECT_EQ(h.posts, 4);
    SumHandler dim;
    r.ray.weight = 0.0f;
    l.irradianceCallback(r.ray, lambert, dim);
    EXPECT_EQ(dim.posts, 1);
    // The samples' sum estimates the irradiance.
    r.ray.weight = 1.0f;
    double sum = 0;
    for (int i = 0; i < 2000; i++) {
        SumHandler one;
        l.irradianceCallback(r.ray, lambert, one);
        sum += one.sum.g;
    }
    double expect = 4.0 * cornerFormFactor(0.5, 0.5, 1.0);
    EXPECT_NEAR(sum / 2000, expect, 0.03 * expect);
}

TEST(RectangleLight, ThreadsShareTheCacheWithoutTouchingEachOthersCells) {
    // Several threads evaluate two lights at once, each in its own region: the result matches
    // the single-threaded one (run under ThreadSanitizer in its own build).
    sst_cache cache;
    LightRectangle a{}, b{};
    a.init(&cache, vec(0, 0, 1), facingDown(), 1, 1, rgb(1, 1, 1), quality(0, 4, 0.001f, 3), 0);
    b.init(&cache, vec(0.5f, 0, 2), facingDown(), 2, 1, rgb(1, 1, 1), quality(0, 5, 0.001f, 3), 0);
    const int threads = 4;
    ASSERT_TRUE(cache.alloc(threads));
    double expect = 4.0 * cornerFormFactor(0.5, 0.5, 1.0);
    std::vector<double> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            Receiver r;
            r.root.init(t, 77);
            LightRDFDiffuseBase lambert;
            double sum = 0;
            for (int i = 0; i < 300; i++) {
                rgb c;
                a.irradiance(r.ray, lambert, c);
                sum += c.g;
                b.irradiance(r.ray, lambert, c);
            }
            got[t] = sum / 300;
        });
    for (auto& t : pool)
        t.join();
    for (int t = 0; t < threads; t++)
        EXPECT_NEAR(got[t], expect, 0.02 * expect) << "thread " << t;
}

TEST(RectangleLight, PathOperationsEmitItsPowerWithACosineLaw) {
    // The emitted flux as the photon builder weighs it: colour x cos / (pi x pick density x
    // trace density), averaged over emissions, equals the reported power.
    struct Case {
        char twoSided;
        float w, h;
    } cases[] = {{0, 1, 1}, {1, 2, 0.5f}};
    for (Case const& k : cases) {
        LightRectangle l{};
        l.init(nullptr, vec(0, 0, 1), facingDown(), k.w, k.h, rgb(1, 2, 3), quality(0, 4, 0.01f, 3),
               k.twoSided);
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        l.powerInfo(info);
        EXPECT_FLOAT_EQ(info.power, k.w * k.h * 2.0f * (k.twoSided ? 2.0f : 1.0f));
        RayRoot root(0, 5);
        double sum = 0;
        const int n = 20000;
        for (int i = 0; i < n; i++) {
            p_ver v{};
            v.ray.root = &root;
            float P = l.pathPick(&v);
            EXPECT_EQ(v.el, &l);
            EXPECT_NEAR(v.ray.origin.z, 1.0f, 1e-6f);
            float T = l.pathTrace(&v);
            float cosBefore = std::fabs(dot(v.ray.Ng, v.ray.direction));
            l.pathBrdf(&v);
            float cl = dot(v.ray.Ng, v.ray.direction);
            EXPECT_NEAR(cl, cosBefore, 1e-5f)
                << "the response keeps the surface normal, turned to the emitting side";
            sum += v.brdf.g * cl / (kPi * P * T);
        }
        EXPECT_NEAR(sum / n, info.power, 0.01 * info.power);
    }
    LightRectangle zero{};
    zero.init(nullptr, vec(0, 0, 0), facingDown(), 0, 1, rgb(1, 1, 1), quality(0, 4, 0.01f, 3), 0);
    EXPECT_EQ(zero.pathPickChance(nullptr), 0.0f);
}

TEST(ConeAreaLight, HalfAngleOfNinetyDegreesIsTwiceTheOneSidedRectangle) {
    LightConeArea cone{};
    cone.init(nullptr, vec(0, 0, 0), facingDown(), 1, 1, rgb(1, 1, 1), 1.5707964f, quality(0, 4, 0.01f, 3),
              0);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    cone.powerInfo(info);
    EXPECT_NEAR(info.power, 2.0f, 1e-5f);
    EXPECT_NEAR(cone.pathTraceChance(nullptr), 1.0f / (2 * kPi), 1e-5f);
}

TEST(SphereLight, LightsLikeAPointLightOfTheSamePowerFarAwayAndByItsFormFactorNearby) {
    AdaptiveVarianceInfo sampling;
    sampling.set(64, 64, 0.0f);
    struct Case {
        float radius, distance;
    } cases[] = {{0.5f, 50.0f}, {1.0f, 2.0f}, {1.0f, 1.2f}};
    for (Case const& k : cases) {
        LightSphere s{};
        s.init(vec(0, 0, k.distance), k.radius, rgb(1, 1, 1), sampling);
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        s.powerInfo(info);
        Receiver r;
        double got = meanIrradiance(s, r, 200);
        // A Lambertian sphere of exitance M seen straight overhead: M (R / D)^2, which far away
        // is the point light's power / (4 pi D^2).
        double expect = double(k.radius) * k.radius / (double(k.distance) * k.distance);
        EXPECT_NEAR(got, expect, 0.01 * expect) << k.radius << " at " << k.distance;
        if (k.distance > 10.0f) {
            l_fadepoint p{};
            p.init(vec(0, 0, k.distance), rgb(info.power, info.power, info.power));
            double point = meanIrradiance(p, r, 1);
            EXPECT_NEAR(got, point, 0.01 * point);
        }
    }
    LightSphere s{};
    s.init(vec(0, 0, 0), 1.0f, rgb(1, 1, 1), sampling);
    LightRDFDiffuseBase lambert;
    for (vec at : {vec(0, 0, 0.5f), vec(0, 0, -3)}) {
        Receiver r(at, vec(0, 0, -1));
        rgb c;
        s.irradiance(r.ray, lambert, c);
        EXPECT_EQ(c.g, 0.0f) << "inside, or wholly below the horizon";
    }
}

// Irradiance at the point p facing n from a segment about c along the unit u, of length l, for a
// line of colour col whose intensity per length is col sin / (4 pi l), the whole segment in front
// of the point. With r0 = c - p, s0 = r0.u and the distance h to the line, a point of the segment at
// tau = t + s0 along it lies d^2 = h^2 + tau^2 away; the sine to the line is h / d and the cosine at
// the point (A + B tau) / d, with A = n.(r0 - s0 u) and B = n.u.
double segmentIrradiance(vec c, vec u, double l, vec p, vec n, double col) {
    vec r0 = c - p;
    double s0 = dot(r0, u);
    double h2 = double(dot(r0, r0)) - s0 * s0, h = std::sqrt(h2);
    double A = dot(n, r0 - u * float(s0)), B = dot(n, u);
    // The integrals of 1 / d^4 and tau / d^4 over tau.
    auto even = [&](double t) { return t / (2 * h2 * (h2 + t * t)) + std::atan(t / h) / (2 * h2 * h); };
    auto odd = [&](double t) { return -1 / (2 * (h2 + t * t)); };
    double t0 = s0 - l / 2, t1 = s0 + l / 2;
    return col * h / (4 * kPi * l) * (A * (even(t1) - even(t0)) + B * (odd(t1) - odd(t0)));
}

// However finely the ray's weight lets the segment be cut (a light drawn from a group or an
// instance sees a weight of a few hundredths), the mean is the segment's exact irradiance.
TEST(LineLight, IrradianceMatchesTheSegmentsClosedFormAtEveryCut) {
    vec const turned(0, -0.5f, 0.8660254f); // a lamp's axis turned by 30 degrees towards the wall
    struct Case {
        const char* what;
        vec centre, dir;
        float length, colour, tolerance;
        vec at, facing;
    } const cases[] = {
        {"overhead", vec(0, 0, 1), vec(1, 0, 0), 2, 5, 0.001f, vec(0, 0, 0), vec(0, 0, 1)},
        {"low and long", vec(1, 0, 0.5f), vec(1, 0, 0), 4, 5, 0.001f, vec(0, 0, 0), vec(0, 0, 1)},
        {"off to the side", vec(3, 0, 1), vec(1, 0, 0), 2, 5, 0.001f, vec(0, 0, 0), vec(0, 0, 1)},
        {"back wall, middle", vec(0, 3.5f, -0.5f), turned, 1, 16, 0.01f, vec(0, 2.5f, -2), vec(0, 0, 1)},
        {"back wall, low right", vec(0, 3.5f, -0.5f), turned, 1, 16, 0.01f, vec(1, 2, -2), vec(0, 0, 1)},
        {"side wall", vec(0, 3.5f, -0.5f), turned, 1, 16, 0.01f, vec(2, 3, -1), vec(-1, 0, 0)},
    };
    for (Case const& k : cases) {
        double expect = segmentIrradiance(k.centre, k.dir, k.length, k.at, k.facing, k.colour);
        for (float weight : {1.0f, 0.1f, 0.0227f, 0.003f}) {
            LightLine l{};
            l.init(k.centre, k.dir * (k.length / 2), rgb(k.colour, k.colour, k.colour),
                   LineLightSettings{1, 6, k.tolerance});
            Receiver r(k.at, k.facing);
            r.ray.weight = weight;
            LightRDFDiffuseBase lambert;
            double sum = 0.0, sum2 = 0.0;
            int const n = 2000;
            for (int i = 0; i < n; i++) {
                rgb c;
                l.irradiance(r.ray, lambert, c);
                sum += c.g;
                sum2 += double(c.g) * c.g;
            }
            // A coarser cut may be noisier, never off: the mean lies within four standard errors.
            double got = sum / n, error = std::sqrt((sum2 / n - got * got) / (n - 1)) / expect;
            EXPECT_LT(error, 0.003) << k.what << ", ray weight " << weight;
            EXPECT_NEAR(got / expect, 1.0, 4 * error + 0.0005) << k.what << ", ray weight " << weight;
        }
    }
}

TEST(LineLight, PathOperationsCarryItsPower) {
    for (uint32_t spherical : {0u, uint32_t(LIGHTF_SPHERICAL)}) {
        LightLine l{};
        l.init(vec(0, 0, 0), vec(1, 0, 0), rgb(4, 4, 4), LineLightSettings{1, 6, 0.01f});
        l.flags |= spherical;
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        l.powerInfo(info);
        RayRoot root(0, 9);
        p_ver next{};
        double sum = 0;
        const int n = 40000;
        for (int i = 0; i < n; i++) {
            p_ver v{};
            v.ray.root = &root;
            v.next = &next;
            float P = l.pathPick(&v);
            float T = l.pathTrace(&v);
            next.ray.origin = v.ray.origin + v.ray.direction;
            l.pathBrdf(&v);
            float cl = dot(v.ray.Ng, v.ray.direction);
            if (T > 0.0f) sum += v.brdf.g * cl / (kPi * P * T);
        }
        EXPECT_NEAR(sum / n, info.power, 0.02 * info.power) << "spherical " << spherical;
    }
}

} // namespace
