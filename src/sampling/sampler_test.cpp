#include "shapes/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

AdaptiveVarianceInfo info(int minimum, int maximum, float threshold) {
    AdaptiveVarianceInfo i;
    i.set(minimum, maximum, threshold);
    return i;
}

VisualNoiseHandler noise(float importanceExponent, float noiseExponent) {
    VisualNoiseHandler h;
    h.rcpGamma = importanceExponent;
    h.rcpSubSampleGamma = noiseExponent;
    return h;
}

// A root seeded the same way every time, and an independent generator in the same state to
// predict its draws.
struct Roots {
    RayRoot root;
    prand_ctx twin;
    Roots() {
        root.init(3, 41);
        twin = root;
    }
};

TEST(AdaptiveVarianceInfo, ImportanceScaling) {
    AdaptiveVarianceInfo def;
    def.defaults();
    EXPECT_EQ(def.minSamples, 100);
    EXPECT_EQ(def.maxSamples, 100);
    EXPECT_EQ(def.varianceThreshold, 0.0f);

    // 16 * 0.3 = 4.8 and 64 * 0.3 = 19.2: the offset (a draw in the samplers) decides the count.
    struct Case {
        AdaptiveVarianceInfo src;
        float importance, offset;
        int min, max;
        float threshold, returned;
    } cases[] = {
        {info(16, 64, 0.01f), 0.3f, 0.0f, 4, 19, 0.01f / 0.3f, 4.8f},
        {info(16, 64, 0.01f), 0.3f, 0.5f, 5, 19, 0.01f / 0.3f, 4.8f},
        {info(16, 64, 0.01f), 0.3f, 0.9f, 5, 20, 0.01f / 0.3f, 4.8f},
        {info(16, 64, 0.01f), 0.25f, 0.0f, 4, 16, 0.04f, 4.0f},
        {info(16, 64, 0.01f), 0.25f, 0.99f, 4, 16, 0.04f, 4.0f},
        {info(16, 64, 0.01f), 3.0f, 0.5f, 16, 64, 0.01f, 16.0f}, // above 1 counts as 1
        {info(16, 8, 0.01f), 1.0f, 0.0f, 16, 16, 0.01f, 16.0f},  // max below min: max = min
        {info(10, 40, 0.0f), 0.01f, 0.0f, 1, 1, 0.0f, 0.1f},     // counts never below 1
        {info(100, 100, 0.0f), 1.0f, 0.0f, 100, 100, 0.0f, 100.0f},
    };
    for (auto const& c : cases) {
        AdaptiveVarianceInfo out;
        float r = out.importanceScale(c.src, c.importance, c.offset);
        SCOPED_TRACE(testing::Message() << c.importance << " " << c.offset);
        EXPECT_EQ(out.minSamples, c.min);
        EXPECT_EQ(out.maxSamples, c.max);
        EXPECT_NEAR(out.varianceThreshold, c.threshold, 1e-6f);
        EXPECT_NEAR(r, c.returned, 1e-5f);
    }
    AdaptiveVarianceInfo out;
    out.importanceScale(info(16, 64, 0.01f), 0.3f, 0.0f);
    EXPECT_NEAR(out.varianceThreshold, 0.033333f, 1e-6f);
}

int loopLength(SamplerVarianceTester& t, rgb (*sample)(int)) {
    int n = 0;
    while (t.condition())
        t.step(sample(n++));
    return n;
}

TEST(SamplerVarianceTester, LoopLengthAndVariance) {
    VisualNoiseHandler h;
    h.defaults();
    SamplerVarianceTester t;

    // Defaults: exactly 100 samples whatever they are.
    AdaptiveVarianceInfo def;
    def.defaults();
    t.init(def, h, 1.0f, 0.0f);
    EXPECT_EQ(loopLength(t, [](int i) { return rgb(float(i % 7), 0.0f, float(i % 3)); }), 100);

    // Identical samples: variance 0, the loop stops at the minimum.
    t.init(info(4, 50, 0.001f), h, 1.0f, 0.0f);
    EXPECT_EQ(loopLength(t, [](int) { return rgb(0.3f, 0.3f, 0.3f); }), 4);
    EXPECT_EQ(t.currentVariance(), 0.0f);

    // Alternating 0 and 1 grey: after n samples m1 = m2 = about 1/2, variance about 0.25 / (n - 1),
    // so a threshold of 0.01 is passed once n - 1 > 25.
    t.init(info(2, 1000, 0.01f), h, 1.0f, 0.0f);
    int n = loopLength(t, [](int i) {
        float g = float(i & 1);
        return rgb(g, g, g);
    });
    EXPECT_EQ(n, 26);
    EXPECT_NEAR(t.currentVariance(), 0.25f / 25.0f, 1e-6f);
    rgb mean;
    t.result(&mean);
    EXPECT_NEAR(mean.g, 0.5f, 1e-6f);

    // Never beyond the maximum.
    t.init(info(2, 9, 0.0f), h, 1.0f, 0.0f);
    EXPECT_EQ(loopLength(t, [](int i) { return rgb(float(i), 0.0f, 0.0f); }), 9);
}

TEST(SamplerVarianceTester, ChannelsAreAveragedBeforeTheTest) {
    VisualNoiseHandler h;
    h.defaults();
    SamplerVarianceTester t;
    t.init(info(1, 10, 1.0f), h, 1.0f, 0.0f);
    // One sample: always another (variance FLT_MAX).
    t.step(rgb(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(t.currentVariance(), FLT_MAX);
    EXPECT_TRUE(t.condition());
    // (1, 0, 0) and (0, 1, 0): m1 = 2/3/2 = 1/3, m2 = 1/3, variance = 1/3 - 1/9 = 2/9.
    t.step(rgb(0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(t.currentVariance(), 2.0f / 9.0f, 1e-6f);
    rgb mean;
    t.result(&mean);
    EXPECT_EQ(mean.r, 0.5f);
    EXPECT_EQ(mean.g, 0.5f);
    EXPECT_EQ(mean.b, 0.0f);
}

TEST(SamplerVarianceTester, NoiseWeight) {
    SamplerVarianceTester t;
    // pow(min(1 / min, 1) / 2, exponent).
    t.init(info(4, 4, 0.0f), noise(0.5f, 1.0f), 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(t.getNoiseWeight(), 0.125f);
    t.init(info(1, 4, 0.0f), noise(0.5f, 2.0f), 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(t.getNoiseWeight(), 0.25f);
    t.init(info(8, 8, 0.0f), noise(0.5f, 5.0f / 7.0f), 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(t.getNoiseWeight(), std::exp(5.0f / 7.0f * std::log(1.0f / 16.0f)));
}

TEST(Sampler2dQmc, ConstructionDrawsDitherThenCoordinate) {
    // Dither draw first, then u, then v; importance 0.3 with (16, 64, 0.01).
    for (int seed = 0; seed < 20; seed++) {
        RayRoot root(seed, 7);
        prand_ctx twin = root;
        float d = rand(&twin);
        float u = rand(&twin);
        float v = rand(&twin);
        VisualNoiseHandler h;
        h.defaults();
        Sampler2dQmc s(info(16, 64, 0.01f), h, 0.3f, &root, false);
        EXPECT_EQ(s.minimum(), 4.8f + d >= 5.0f ? 5 : 4);
        EXPECT_EQ(s.maximum(), 19.2f + d >= 20.0f ? 20 : 19);
        EXPECT_EQ(s.u, u);
        EXPECT_EQ(s.v, v);
        // Not quasi: every step draws u then v.
        s.step(rgb(0, 0, 0));
        EXPECT_EQ(s.u, rand(&twin));
        EXPECT_EQ(s.v, rand(&twin));
    }
}

TEST(Sampler2dQmc, RayConstructorScalesByImportance) {
    Roots r;
    RayCore ray{};
    ray.root = &r.root;
    ray.weight = 0.0625f; // 0.0625^0.5 = 0.25: exact counts 4 and 16
    Sampler2dQmc s(info(16, 64, 0.01f), ray, false);
    EXPECT_EQ(s.minimum(), 4);
    EXPECT_EQ(s.maximum(), 16);
    EXPECT_FLOAT_EQ(s.varianceThreshold(), 0.04f);
    EXPECT_EQ(s.rnd, static_cast<prand_ctx*>(&r.root));
    rand(&r.twin);
    EXPECT_EQ(s.u, rand(&r.twin));
}

TEST(Sampler2dQmc, QuasiSequencesAreRadicalInverses) {
    Roots r;
    VisualNoiseHandler h;
    h.defaults();
    Sampler2dQmc s(info(2, 100, 0.0f), h, 1.0f, &r.root, true);
    s.u = 0.0f;
    s.v = 0.0f;
    float const u[] = {0.5f, 0.25f, 0.75f, 0.125f, 0.625f, 0.375f, 0.875f, 0.0625f};
    float const v[] = {1 / 3.0f, 2 / 3.0f, 1 / 9.0f, 4 / 9.0f, 7 / 9.0f, 2 / 9.0f, 5 / 9.0f, 8 / 9.0f};
    for (int i = 0; i < 8; i++) {
        s.step(rgb(0, 0, 0));
        EXPECT_NEAR(s.u, u[i], 1e-6f) << i;
        EXPECT_NEAR(s.v, v[i], 1e-6f) << i;
    }
}

TEST(Sampler2dQmc, QuasiStratification) {
    // From any start, 2^k consecutive base-2 points fill the 2^k strata of [0, 1) once each, and
    // 3^k consecutive base-3 points the 3^k strata.
    for (int seed = 0; seed < 10; seed++) {
        RayRoot root(seed, 99);
        VisualNoiseHandler h;
        h.defaults();
        Sampler2dQmc s(info(2, 1000, 0.0f), h, 1.0f, &root, true);
        std::vector<int> us(16), vs(27);
        for (int i = 0; i < 27; i++) {
            if (i < 16) us[static_cast<int>(s.u * 16.0f)]++;
            vs[static_cast<int>(s.v * 27.0f)]++;
            s.step(rgb(0, 0, 0));
        }
        for (int c : us)
            EXPECT_EQ(c, 1) << seed;
        for (int c : vs)
            EXPECT_EQ(c, 1) << seed;
    }
}

TEST(Sampler2dQmc, QuasiFixedCountStratifiesV) {
    Roots r;
    VisualNoiseHandler h;
    h.defaults();
    rand(&r.twin);
    rand(&r.twin);
    float o = rand(&r.twin);
    Sampler2dQmc s(info(4, 4, 0.0f), h, 1.0f, &r.root, true);
    EXPECT_EQ(s.vOffset, o);
    EXPECT_FLOAT_EQ(s.v, o / 4.0f);
    int n = 0;
    while (s.condition()) {
        s.step(rgb(1, 1, 1));
        n++;
        if (n < 4) {
            EXPECT_FLOAT_EQ(s.v, (n + o) / 4.0f);
        }
    }
    EXPECT_EQ(n, 4);
}

TEST(Sampler2dQmc, CoordinateWithoutCarryIsDrawnAfresh) {
    Roots r;
    VisualNoiseHandler h;
    h.defaults();
    Sampler2dQmc s(info(2, 100, 0.0f), h, 1.0f, &r.root, true);
    for (int i = 0; i < 3; i++)
        rand(&r.twin);
    s.u = 0.999995f; // at or above 0.99999 no digit can carry
    s.v = 0.5f;      // 0.5 + 1/3 with base 3
    s.step(rgb(0, 0, 0));
    EXPECT_EQ(s.u, rand(&r.twin));
    EXPECT_NEAR(s.v, 0.5f + 1.0f / 3.0f, 1e-6f);
    float x = 0.99999f;
    EXPECT_FALSE(qmcRadicalStep(x, 0.5f, 2.0f, 1.5f));
}

TEST(Sampler2dQmc, RandomModeMeanAndSpread) {
    Roots r;
    VisualNoiseHandler h;
    h.defaults();
    Sampler2dQmc s(info(2, 100000, 0.0f), h, 1.0f, &r.root, false);
    const int n = 20000;
    double su = 0, sv = 0, suv = 0;
    for (int i = 0; i < n; i++) {
        su += s.u;
        sv += s.v;
        suv += (s.u - 0.5) * (s.v - 0.5);
        s.step(rgb(0, 0, 0));
    }
    double tol = 4.0 * std::sqrt(1.0 / 12.0 / n); // four standard errors of a uniform mean
    EXPECT_NEAR(su / n, 0.5, tol);
    EXPECT_NEAR(sv / n, 0.5, tol);
    EXPECT_NEAR(suv / n, 0.0, 4.0 * (1.0 / 12.0) / std::sqrt(double(n)));
}

TEST(Sampler1dMc, DrawsDitherThenFreshCoordinates) {
    Roots r;
    RayCore ray{};
    ray.root = &r.root;
    ray.weight = 1.0f;
    float d = rand(&r.twin);
    Sampler1dMc s(info(3, 30, 0.0f), ray);
    EXPECT_EQ(s.minimum(), 3);
    EXPECT_EQ(s.maximum(), 30);
    (void)d;
    EXPECT_EQ(s.u, rand(&r.twin));
    s.step(rgb(1, 1, 1));
    EXPECT_EQ(s.u, rand(&r.twin));
    EXPECT_EQ(s.samples(), 1);
}

TEST(SamplerImportancePartial, RouletteKeepsTheMean) {
    Roots r;
    RayCore ray{};
    ray.root = &r.root;
    ray.weight = 0.25f;
    SamplerImportancePartial p(ray, 0.15f); // threshold 0.4
    EXPECT_FLOAT_EQ(p.threshold, 0.4f);

    // Above the threshold: no draw, full weight.
    EXPECT_EQ(p.getColSample(0.5f), 1.0f);
    rgb out(9, 9, 9);
    EXPECT_TRUE(p.putColSample(2.0f, 0.5f, rgb(1, 2, 3), &out));
    EXPECT_EQ(out.g, 4.0f);
    EXPECT_EQ(r.root.i97, r.twin.i97); // nothing drawn

    // Below it: w = 0.1 / 0.4 when the draw is below w, else 0.
    for (int i = 0; i < 50; i++) {
        float d = rand(&r.twin);
        EXPECT_EQ(p.getColSample(0.1f), d < 0.25f ? 0.25f : 0.0f);
    }

    // putColSample keeps p / t of the samples and scales them by t / p: the mean stays.
    const int n = 40000;
    double sum = 0;
    int kept = 0;
    for (int i = 0; i < n; i++) {
        rgb o(-1, -1, -1);
        if (p.putColSample(2.0f, 0.1f, rgb(1, 1, 1), &o)) {
            kept++;
            EXPECT_FLOAT_EQ(o.r, 8.0f);
            sum += o.r;
        } else {
            EXPECT_EQ(o.r, -1.0f); // untouched when dropped
        }
    }
    double pk = 0.25;
    EXPECT_NEAR(double(kept) / n, pk, 4.0 * std::sqrt(pk * (1 - pk) / n));
    EXPECT_NEAR(sum / n, 2.0, 8.0 * 4.0 * std::sqrt(pk * (1 - pk) / n));
}

} // namespace
