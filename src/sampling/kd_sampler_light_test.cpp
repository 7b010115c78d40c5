#include "sampling/kd_sampler_light.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "shapes/p_ver.h"
#include "lights/light.h"
#include "sampling/test_support/chi_square.h"

namespace {

using Dist = KdSpaceDistribution<2>;

// A light whose emission over its unit square of pick parameters is a given function; it counts
// how often it is measured.
class FunctionLight : public Light {
public:
    std::function<float(float, float)> f;
    mutable std::atomic<int> picks{0};
    float pathPick(p_ver* v, float const* u) const override {
        picks++;
        v->ray.origin = vec(u[0], u[1], 0.0f);
        v->el = const_cast<FunctionLight*>(this);
        return 1.0f;
    }
    void pathBrdf(p_ver* v) const override {
        float b = f(v->ray.origin.x, v->ray.origin.y);
        v->brdf = rgb(b, b, b);
    }
};

PresampleLightInfo presampleInfo(float powerMax, float dynamicMax, int grid) {
    PresampleLightInfo i;
    i.defaults();
    i.powerMax = powerMax;
    i.dynamicMax = dynamicMax;
    i.minGridSize = grid;
    return i;
}

struct Presampled {
    MultiAllocator<char> nodes{1 << 16, 1 << 12, 8};
    ez_group_implementation group;
    KdSamplerLightWithRoot sampler;
    Dist dist;
    Presampled(FunctionLight& light, int capacity, PresampleLightInfo const& info, float scale, float aspect)
        : sampler(&group, capacity) {
        sampler.initLight(&light, info, scale, aspect, &nodes, 0);
    }
};

// Draws from a light presampled over an image follow the image's brightness: a chi-square test
// over its pixels; black pixels are never drawn. Built on four threads.
TEST(KdSamplerLight, DrawsFollowTheImage) {
    const int W = 8, H = 8;
    std::vector<float> img(W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            img[x + y * W] = (x == 2 || y == 5)
                                 ? 0.0f
                                 : 0.5f + float((x * 7 + y * 3) % 5) + (x == 6 && y == 1 ? 20.0f : 0.0f);
    FunctionLight light;
    light.f = [&](float u, float v) {
        int x = static_cast<int>(u * W), y = static_cast<int>(v * H);
        return img[(x < W ? x : W - 1) + (y < H ? y : H - 1) * W];
    };
    // Grids of 8 x 8 over dyadic boxes put every measurement inside one pixel, so the leaves'
    // means are exact.
    Presampled p(light, 4, presampleInfo(0.3f, 0.03f, 8), 100.0f, 1.0f);
    ASSERT_TRUE(p.sampler.initBuilders());
    EXPECT_TRUE(p.sampler.mainBuilder()->presampleTest(18));
    ASSERT_TRUE(p.sampler.buildPresampler(&p.dist, 1));
    double sum = 0.0;
    for (float b : img)
        sum += b;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    const int N = 100000;
    std::vector<int> counts(W * H, 0);
    for (int i = 0; i < N; i++) {
        float q[2];
        float u = U(gen);
        if (!(u < 1.0f)) u = 0.99999994f;
        float density = p.dist.sample(u, U(gen), q);
        // The pixel of the drawn rectangle's centre (a point drawn on an edge belongs to both).
        Dist::Rectangle const& r = p.dist.rectangles[p.dist.find(u)];
        ASSERT_TRUE(q[0] >= r.x0 && q[0] <= r.x0 + r.dx && q[1] >= r.y0 && q[1] <= r.y0 + r.dy);
        int x = static_cast<int>((r.x0 + 0.5f * r.dx) * W), y = static_cast<int>((r.y0 + 0.5f * r.dy) * H);
        ASSERT_GT(img[x + y * W], 0.0f) << x << "," << y;
        ASSERT_NEAR(density, img[x + y * W] * W * H / sum, 2e-3 * density);
        counts[x + y * W]++;
    }
    expectCountsFollowBrightness(counts, img);
}

TEST(KdSamplerLight, Decisions) {
    // Switched off: no measurement at all.
    for (auto info : {presampleInfo(0.0f, 0.03f, 7), presampleInfo(0.3f, 0.0f, 7)}) {
        FunctionLight light;
        light.f = [](float u, float) { return u; };
        Presampled p(light, 1, info, 100.0f, 1.0f);
        ASSERT_TRUE(p.sampler.initBuilders());
        EXPECT_FALSE(p.sampler.mainBuilder()->presampleTest(18));
        EXPECT_EQ(light.picks.load(), 0);
    }
    // Aspect 2 with n = 18: the first grid is 6 x 3 (a dim light keeps it).
    {
        FunctionLight light;
        light.f = [](float u, float) { return u; };
        Presampled p(light, 1, presampleInfo(0.3f, 0.03f, 1), 0.001f, 2.0f);
        ASSERT_TRUE(p.sampler.initBuilders());
        p.sampler.mainBuilder()->presampleTest(18);
        EXPECT_EQ(p.sampler.counts[0], 6u);
        EXPECT_EQ(p.sampler.counts[1], 3u);
        EXPECT_EQ(p.sampler.mainBuilder()->sampleCount(), 18u);
    }
    // A bright light is measured on a finer grid: mean x scale / powerMax cells.
    {
        FunctionLight light;
        light.f = [](float, float) { return 3.0f; };
        Presampled p(light, 1, presampleInfo(0.3f, 0.03f, 7), 20.0f, 1.0f);
        ASSERT_TRUE(p.sampler.initBuilders());
        EXPECT_FALSE(p.sampler.mainBuilder()->presampleTest(18)) << "a uniform light does not pay off";
        EXPECT_EQ(p.sampler.counts[0], 14u);
        EXPECT_EQ(p.sampler.counts[1], 14u);
        // Forced, the square is still split once, and every leaf has the same density.
        ASSERT_TRUE(p.sampler.buildPresampler(&p.dist, 1));
        EXPECT_EQ(p.dist.count, 2u);
        EXPECT_EQ(p.dist.root->axis, 1);
        for (float x : {0.1f, 0.9f}) {
            float q[2] = {x, x};
            EXPECT_FLOAT_EQ(p.dist.density(q), 1.0f);
        }
    }
    // A black light gives no distribution.
    {
        FunctionLight light;
        light.f = [](float, float) { return 0.0f; };
        Presampled p(light, 2, presampleInfo(0.3f, 0.03f, 7), 10.0f, 1.0f);
        EXPECT_FALSE(p.sampler.buildPresampler(&p.dist, 1));
        EXPECT_TRUE(p.dist.empty());
    }
}

// Half black: those leaves have no weight; in triangle mode no leaf lies outside u + v <= 1 and
// the weights use the area inside; capacity 1 builds on the calling thread alone.
TEST(KdSamplerLight, HalfBlackAndTriangle) {
    for (int capacity : {1, 3}) {
        for (char triangle : {0, 1}) {
            FunctionLight light;
            light.f = [](float u, float v) { return u < 0.5f ? 0.0f : 1.0f + v; };
            Presampled p(light, capacity, presampleInfo(0.3f, 0.03f, 7), 100.0f, 1.0f);
            p.sampler.triangleMode = triangle;
            ASSERT_TRUE(p.sampler.buildPresampler(&p.dist, 1));
            std::mt19937 gen(5);
            std::uniform_real_distribution<float> U(0.0f, 0.999f);
            for (int i = 0; i < 2000; i++) {
                float q[2];
                float u = U(gen), v = U(gen);
                p.dist.sample(u, v, q);
                ASSERT_GE(q[0], 0.5f);
            }
            // Leaf weights are the mean times the area (inside the triangle in triangle mode): the
            // leaves' probabilities follow the emission integrated over that area.
            double total = 0.0;
            for (uint64_t i = 0; i < p.dist.count; i++) {
                Dist::Rectangle const& r = p.dist.rectangles[i];
                if (triangle) {
                    EXPECT_LE(r.x0 + r.dx + r.y0, 1.0f + 1e-6f);
                    EXPECT_LE(r.x0 + r.y0 + r.dy, 1.0f + 1e-6f);
                    total += KdSpaceTriangleModeFinisher::probabilityVolume(r) / 2.0;
                } else {
                    total += r.dx * r.dy;
                }
            }
            EXPECT_NEAR(total, triangle ? 0.125 : 0.5, 1e-4) << "the lit part's area";
        }
    }
}

} // namespace
