#include "core/prand.h"
#include "core/thread_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// Marsaglia and Zaman's published check: seeds 1802 and 9373, after 20000 draws
// the next six numbers times 2^24 are these integers.
TEST(Ranmar, PublishedCheckSequence) {
    prand_ctx ctx;
    ctx.initSplit(1802u * 30082u + 9373u);
    for (int n = 0; n < 20000; n++)
        rand(&ctx);
    const double expected[6] = {6533892.0, 14220222.0, 7275067.0, 6172232.0, 8354498.0, 10633180.0};
    for (double e : expected)
        EXPECT_EQ(double(rand(&ctx)) * 4096.0 * 4096.0, e);
}

TEST(Ranmar, DrawsStayInUnitInterval) {
    prand_ctx ctx;
    ctx.initSplit(12345u);
    for (int n = 0; n < 200000; n++) {
        float u = rand(&ctx);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

namespace {

// The draw written with branches, as a reference for the masked form rand uses.
float plainDraw(prand_ctx* ctx) {
    if (ctx->i97 == 0) ctx->seedStream(static_cast<uint32_t>(ctx->j97));
    float uni = ctx->u[ctx->i97] - ctx->u[ctx->j97];
    if (uni < 0.0f) uni += 1.0f;
    ctx->u[ctx->i97] = uni;
    if (--ctx->i97 == 0) ctx->i97 = 97;
    if (--ctx->j97 == 0) ctx->j97 = 97;
    ctx->c -= ctx->cd;
    if (ctx->c < 0.0f) ctx->c += ctx->u[0];
    uni -= ctx->c;
    if (uni < 0.0f) uni += 1.0f;
    return uni;
}

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

// Every render's random numbers come from rand: its masked selection must give the branches' bits
// on every draw, from the four-seed start and from hashed streams (deferred ones included).
TEST(Ranmar, MaskedDrawGivesThePlainDrawsBits) {
    const float edges[] = {0.0f, -0.0f, 1e-45f, -1e-45f, -1e-38f, -0.5f, -1.0f, 0.99999994f, -0.99999994f};
    for (float x : edges)
        for (float add : {1.0f, 16777213.0f / 16777216.0f}) {
            float plain = x < 0.0f ? x + add : x;
            ASSERT_EQ(floatBits(addWhenNegative(x, add)), floatBits(plain)) << x;
        }
    for (uint32_t seed : {1u, 12345u, 953118087u}) {
        prand_ctx a, b;
        a.initSplit(seed);
        b = a;
        for (int n = 0; n < 100000; n++)
            ASSERT_EQ(floatBits(rand(&a)), floatBits(plainDraw(&b))) << seed << " " << n;
    }
    for (uint32_t key = 0; key < 2000; key++) {
        prand_ctx a, b;
        a.deferSeed(key * 2654435761u);
        b = a;
        for (int n = 0; n < 300; n++)
            ASSERT_EQ(floatBits(rand(&a)), floatBits(plainDraw(&b))) << key << " " << n;
    }
}

TEST(Ranmar, SeedSplitWrapsAtRange) {
    prand_ctx a, b;
    a.initSplit(77u);
    b.initSplit(77u + prand_seed_range);
    for (int n = 0; n < 100; n++)
        ASSERT_EQ(rand(&a), rand(&b));
}

TEST(ThreadInfo, SameSeedRepeatsDifferentThreadsDiffer) {
    ThreadInfo t0a, t0b, t1;
    t0a.init(0, 4711);
    t0b.init(0, 4711);
    t1.init(1, 4711);
    EXPECT_EQ(t1.threadNumber, 1);
    int same01 = 0;
    for (int n = 0; n < 1000; n++) {
        float a = rand(&t0a);
        ASSERT_EQ(a, rand(&t0b));
        if (a == rand(&t1)) same01++;
    }
    EXPECT_LT(same01, 10);
}

TEST(ThreadInfo, InitSeedReseedsFromFirstDraw) {
    // The second seeding uses the first draw scaled in single precision.
    prand_ctx first;
    first.initSplit(99u);
    float u = rand(&first);
    prand_ctx expected;
    expected.initSplit(uint32_t(u * float(prand_seed_range)) % prand_seed_range);

    ThreadInfo t;
    t.initSeed(99);
    for (int n = 0; n < 50; n++)
        ASSERT_EQ(rand(&t), rand(&expected));
}

TEST(ThreadInfo, ExtremeSeedsDoNotOverflow) {
    ThreadInfo a, b;
    a.init(5, 0x7FFFFFFF);
    b.initSeed(int(uint32_t(0x7FFFFFFF) + 5u));
    for (int n = 0; n < 20; n++)
        ASSERT_EQ(rand(&a), rand(&b));
}

namespace {

// Pearson's chi-square of counts against an equal share for every bin.
double chiSquare(std::vector<int> const& counts) {
    double total = 0.0;
    for (int c : counts)
        total += c;
    double expected = total / double(counts.size());
    double chi = 0.0;
    for (int c : counts)
        chi += (c - expected) * (c - expected) / expected;
    return chi;
}

// The correlation coefficient of paired samples.
double correlation(std::vector<float> const& a, std::vector<float> const& b) {
    double n = double(a.size()), sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    double cov = sab / n - (sa / n) * (sb / n);
    return cov / std::sqrt((saa / n - (sa / n) * (sa / n)) * (sbb / n - (sb / n) * (sb / n)));
}

// The first draws of every pixel's stream in a block of a picture, seeded as the samplers seed
// them: draws[d][y * side + x] is draw d of pixel (x, y) in pass 0, passDraws the same for pass 1.
struct PixelStreams {
    static constexpr int side = 64;
    static constexpr int depth = 4;
    std::vector<float> draws[depth], passDraws[depth];

    explicit PixelStreams(uint32_t base) {
        for (int d = 0; d < depth; d++) {
            draws[d].resize(side * side);
            passDraws[d].resize(side * side);
        }
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                for (int pass = 0; pass < 2; pass++) {
                    prand_ctx g;
                    g.deferSeed(ThreadInfo::pixelSeed(base + 0x632BE5ABu * uint32_t(pass), x, y, 640));
                    for (int d = 0; d < depth; d++)
                        (pass ? passDraws : draws)[d][y * side + x] = rand(&g);
                }
    }
};

// Bound of a chi-square with df degrees of freedom that a fair sample exceeds about once in
// ten thousand tries (the normal approximation at 3.7 standard deviations).
double chiBound(int df) {
    return df + 3.7 * std::sqrt(2.0 * df);
}

} // namespace

// A pixel's stream draws only a handful of numbers, so what matters is the first draws across
// neighbouring pixels: each uniform over the pixels, and unrelated to the same draw of the pixel
// to the right, the pixel below and the same pixel in the next pass.
TEST(PixelStreams, FirstDrawsAreUniformAndNeighboursUnrelated) {
    for (uint32_t base : {0u, 1u, 0x7FFFFFFFu, 2718281828u}) {
        SCOPED_TRACE(base);
        PixelStreams s(base);
        constexpr int side = PixelStreams::side;
        for (int d = 0; d < PixelStreams::depth; d++) {
            SCOPED_TRACE(d);
            std::vector<int> bins(64, 0);
            for (float u : s.draws[d])
                bins[size_t(u * 64.0f)]++;
            EXPECT_LT(chiSquare(bins), chiBound(63));

            struct Pairing {
                const char* name;
                std::vector<float> a, b;
            } pairings[3] = {{"right", {}, {}}, {"below", {}, {}}, {"next pass", {}, {}}};
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++) {
                    float here = s.draws[d][y * side + x];
                    if (x + 1 < side) {
                        pairings[0].a.push_back(here);
                        pairings[0].b.push_back(s.draws[d][y * side + x + 1]);
                    }
                    if (y + 1 < side) {
                        pairings[1].a.push_back(here);
                        pairings[1].b.push_back(s.draws[d][(y + 1) * side + x]);
                    }
                    pairings[2].a.push_back(here);
                    pairings[2].b.push_back(s.passDraws[d][y * side + x]);
                }
            for (Pairing const& p : pairings) {
                SCOPED_TRACE(p.name);
                // Joint uniformity on an 8 x 8 grid catches dependence a correlation misses.
                std::vector<int> cells(64, 0);
                for (size_t i = 0; i < p.a.size(); i++)
                    cells[size_t(p.a[i] * 8.0f) * 8 + size_t(p.b[i] * 8.0f)]++;
                EXPECT_LT(chiSquare(cells), chiBound(63));
                EXPECT_LT(std::fabs(correlation(p.a, p.b)), 4.0 / std::sqrt(double(p.a.size())));
            }
        }
    }
}

// One stream drawn long: uniform, consecutive draws unrelated, every draw a whole number of
// 2^-24 (the lagged differences stay exact), and the same key repeats it whether the seeding
// was deferred to the first draw or done at once.
TEST(PixelStreams, OneStreamIsUniformRepeatableAndExact) {
    constexpr int n = 200000;
    prand_ctx deferred, now, other;
    deferred.deferSeed(0xC0FFEEu);
    now.seedStream(0xC0FFEEu);
    other.seedStream(0xC0FFEFu);
    std::vector<int> bins(256, 0), pairs(256, 0);
    int sameAsOther = 0;
    float previous = 0.0f;
    for (int i = 0; i < n; i++) {
        float u = rand(&deferred);
        ASSERT_EQ(u, rand(&now)) << i;
        if (u == rand(&other)) sameAsOther++;
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        float scaled = u * 16777216.0f;
        ASSERT_EQ(scaled, std::floor(scaled)) << i;
        bins[size_t(u * 256.0f)]++;
        if (i % 2) pairs[size_t(previous * 16.0f) * 16 + size_t(u * 16.0f)]++;
        previous = u;
    }
    EXPECT_LT(chiSquare(bins), chiBound(255));
    EXPECT_LT(chiSquare(pairs), chiBound(255));
    EXPECT_LT(sameAsOther, 10);
}
