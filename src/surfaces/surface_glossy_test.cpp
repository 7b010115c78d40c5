#include "surfaces/surface_glossy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "surfaces/surface_mirror.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

constexpr float pi = 3.14159265f;
constexpr float deg = pi / 180.0f;

vec incoming(float thetaDeg) {
    return vec(std::sin(thetaDeg * deg), 0, -std::cos(thetaDeg * deg));
}

// A hit at the origin on the plane z = 0 (normal +z), arriving at thetaDeg from the normal.
Ray hitAtOrigin(TestScene& scene, float thetaDeg, float weight = 1.0f) {
    vec d = incoming(thetaDeg);
    Ray r = scene.ray(vec(0, 0, 0) - d * 2.0f, d, weight);
    r.dist = 2.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

// What a highlight surface answers to one unit point light at unit distance in direction L: the
// receiver response itself.
float responseTo(Surface const& s, float thetaDeg, vec const& L) {
    TestScene scene;
    PointLight light(L, rgb(1, 1, 1));
    scene.light(&light);
    Ray r = hitAtOrigin(scene, thetaDeg);
    rgb c;
    s.getcol(r, c);
    return c.g;
}

// The response integrated over every direction of the light, and the response-weighted mean of
// x = 1 - cos to the axis. The midpoint rule runs in t with x = 2 t^2, dense near the axis where
// narrow lobes live, and in the azimuth about the axis.
struct LobeIntegral {
    double total = 0.0, spread = 0.0;
};
LobeIntegral integrate(Surface const& s, float thetaDeg, vec const& axis) {
    TestScene scene;
    PointLight light(vec(0, 0, 1), rgb(1, 1, 1));
    scene.light(&light);
    Ray r = hitAtOrigin(scene, thetaDeg);
    vec u = std::fabs(axis.x) < 0.9f ? vec(1, 0, 0) : vec(0, 1, 0);
    vec e1 = normalized(cross(axis, u));
    vec e2 = cross(axis, e1);
    const int nt = 1000, np = 96;
    LobeIntegral out;
    for (int i = 0; i < nt; i++) {
        double t = (i + 0.5) / nt;
        double x = 2.0 * t * t;
        double dx = 4.0 * t / nt;
        float c = static_cast<float>(1.0 - x);
        float sn = std::sqrt(std::max(0.0f, 1.0f - c * c));
        for (int j = 0; j < np; j++) {
            float phi = (static_cast<float>(j) + 0.5f) * 2.0f * pi / np;
            light.position = axis * c + (e1 * std::cos(phi) + e2 * std::sin(phi)) * sn;
            rgb col;
            s.getcol(r, col);
            double cell = dx * (2.0 * pi / np);
            out.total += col.g * cell;
            out.spread += col.g * cell * x;
        }
    }
    out.spread /= out.total;
    return out;
}

// A white diffuse receiver takes in pi over all directions of the light (the integral of the
// cosine): no glossy lobe may give back more. The Phong highlight at normal incidence integrates
// to 2 pi / (e + 2), and its spread grows as the exponent falls.
TEST(GlossyLobes, PhongHighlightKeepsEnergyAndWidensAsTheExponentFalls) {
    double previousSpread = 0.0;
    for (float e : {256.0f, 64.0f, 16.0f, 4.0f, 1.0f}) {
        SurfaceSpecular s(e);
        LobeIntegral head = integrate(s, 0.0f, vec(0, 0, 1));
        EXPECT_NEAR(head.total, 2.0 * pi / (e + 2.0), 0.01 * 2.0 * pi / (e + 2.0)) << e;
        // Mean of 1 - cos under cos^(e + 1): 1 / (e + 3).
        EXPECT_NEAR(head.spread, 1.0 / (e + 3.0), 0.02 / (e + 3.0) + 1e-4) << e;
        EXPECT_GT(head.spread, previousSpread) << e;
        previousSpread = head.spread;
        for (float theta : {30.0f, 60.0f, 85.0f}) {
            LobeIntegral oblique = integrate(s, theta, vec(std::sin(theta * deg), 0, std::cos(theta * deg)));
            EXPECT_LE(oblique.total, pi) << e << " " << theta;
        }
    }
}

// The cosine lobe integrates to pi while all of it lies above the surface, and its weighted mean
// of 1 - cos is w (1 - 2 / pi); wider for larger blur amounts, and only lost energy when tilted.
TEST(GlossyLobes, CosineLobeKeepsEnergyAndWidensWithTheBlurAmount) {
    double previousSpread = 0.0;
    for (float amount : {0.1f, 0.3f, 1.0f, 3.0f}) {
        float w = SurfaceBlurringFilter::transform(amount);
        s_dreflect s(0x8000, nullptr, w);
        LobeIntegral head = integrate(s, 0.0f, vec(0, 0, 1));
        EXPECT_NEAR(head.total, pi, 0.01 * pi) << amount;
        EXPECT_NEAR(head.spread, w * (1.0 - 2.0 / pi), 0.02 * w) << amount;
        EXPECT_GT(head.spread, previousSpread);
        previousSpread = head.spread;
        vec mirror = vec(std::sin(70 * deg), 0, std::cos(70 * deg));
        EXPECT_LE(integrate(s, 70.0f, mirror).total, pi * 1.001) << amount;
    }
}

TEST(GlossyLobes, BlurAmountToWidth) {
    EXPECT_EQ(SurfaceBlurringFilter::transform(0.0f), 0.0f);
    EXPECT_NEAR(SurfaceBlurringFilter::transform(1.0f), 0.30006f, 1e-5f);
    EXPECT_LT(SurfaceBlurringFilter::transform(1e6f), 1.0f);
    EXPECT_GT(SurfaceBlurringFilter::transform(1e6f), 0.999f);
}

TEST(Highlights, ResponsesAtKnownDirections) {
    // A light in the mirror direction with Ns.L = 0.5 gets 0.5 for any exponent; behind, nothing.
    vec mirror60(std::sin(60 * deg), 0, std::cos(60 * deg));
    for (float e : {1.0f, 10.0f, 1000.0f}) {
        EXPECT_NEAR(responseTo(SurfaceSpecular(e), 60.0f, mirror60), 0.5f, 1e-6f) << e;
        EXPECT_EQ(responseTo(SurfaceSpecular(e), 60.0f, vec(0, 0, -1)), 0.0f);
    }
    // Textured half-vector highlight: 4 for a black glossiness, 4096 for white. With the light
    // at L and the eye at -D, Ns.h/|h| = cos 10 degrees for this pair.
    vec L(std::sin(20 * deg), 0, std::cos(20 * deg));
    float c = std::cos(10 * deg);
    ConstTexture black(rgba(0, 0, 0, 1)), white(rgba(1, 1, 1, 1));
    EXPECT_NEAR(responseTo(SurfaceTexturedSpecularLw(&black), 0.0f, L), std::pow(c, 4.0f), 1e-5f);
    EXPECT_NEAR(responseTo(SurfaceTexturedSpecularLw(&white), 0.0f, L), std::pow(c, 4096.0f), 1e-9f);
    // Zero width and indirect-only rays see no highlight.
    EXPECT_EQ(responseTo(s_dreflect(0x8000, nullptr, 0.0f), 60.0f, mirror60), 0.0f);
    TestScene scene;
    PointLight light(mirror60, rgb(1, 1, 1));
    scene.light(&light);
    Ray r = hitAtOrigin(scene, 60.0f);
    r.flags |= RAYF_INDIRECT_ONLY;
    rgb got;
    SurfaceSpecular(1.0f).getcol(r, got);
    EXPECT_EQ(got.r, 0.0f);
    EXPECT_EQ(light.calls, 0);
}

// A sphere around the origin that records every continuation: a white world.
struct WhiteWorld {
    WhiteWorld() { scene.sphere(vec(0, 0, 0), 100.0f, &sky); }
    TestScene scene;
    Recorder sky{rgb(1, 1, 1)};
};

AdaptiveVarianceInfo counts(int minimum, int maximum) {
    AdaptiveVarianceInfo a;
    a.set(minimum, maximum, 0.0f);
    return a;
}

// Traced glossy reflection of a white world: never more than white, all of it while the lobe
// stays above the surface, and its directions spread about the mirror direction by
// w (1 - 2 / pi) on average.
TEST(GlossyReflection, TracedLobeKeepsEnergyAndSpreadsByItsWidth) {
    double previousSpread = 0.0;
    for (float amount : {0.2f, 0.6f, 2.0f}) {
        float w = SurfaceBlurringFilter::transform(amount);
        s_astatreflect s(0x8000, nullptr, w, counts(400, 400));
        WhiteWorld world;
        Ray r = hitAtOrigin(world.scene, 0.0f);
        rgb c;
        s.getcol(r, c);
        EXPECT_NEAR(c.g, 1.0f, 1e-5f) << amount;
        ASSERT_EQ(world.sky.rays.size(), 400u);
        double spread = 0.0;
        for (Ray const& t : world.sky.rays)
            spread += 1.0 - t.direction.z;
        spread /= world.sky.rays.size();
        EXPECT_NEAR(spread, w * (1.0 - 2.0 / pi), 0.03 * w) << amount;
        EXPECT_GT(spread, previousSpread);
        previousSpread = spread;
        // At a grazing angle part of the lobe falls below the surface and is lost.
        WhiteWorld grazing;
        Ray g = hitAtOrigin(grazing.scene, 85.0f);
        s.getcol(g, c);
        EXPECT_LT(c.g, 1.0f) << amount;
        EXPECT_GT(c.g, 0.0f) << amount;
        for (Ray const& t : grazing.sky.rays)
            EXPECT_GT(t.direction.z, 0.0f);
    }
}

TEST(GlossyReflection, SampleCounts) {
    struct Case {
        float width;
        int minimum, maximum;
        float weight;
        uint32_t flags;
        size_t traced;
    } cases[] = {
        {0.0f, 100, 100, 1.0f, 0, 1},                // width 0: one mirror ray
        {0.3f, 1, 1, 1.0f, 0, 1},                    // counts of 1
        {0.3f, 16, 16, 1.0f, 0, 16},                 // full weight: the minimum
        {0.3f, 16, 16, 0.25f, 0, 8},                 // weight 1/4: 16 x sqrt(1/4)
        {0.3f, 16, 16, 1.0f, RAYF_INDIRECT_ONLY, 1}, // indirect only: one sample
    };
    for (Case const& c : cases) {
        s_astatreflect s(0x8000, nullptr, c.width, counts(c.minimum, c.maximum));
        WhiteWorld world;
        Ray r = hitAtOrigin(world.scene, 30.0f, c.weight);
        r.flags |= c.flags;
        rgb got;
        s.getcol(r, got);
        EXPECT_EQ(world.sky.rays.size(), c.traced) << c.width << " " << c.minimum << " " << c.weight;
        EXPECT_NEAR(got.g, 1.0f, 1e-5f);
        if (c.width == 0.0f) {
            vec m(std::sin(30 * deg), 0, std::cos(30 * deg));
            EXPECT_NEAR(world.sky.rays[0].direction.x, m.x, 1e-6f);
            EXPECT_NEAR(world.sky.rays[0].direction.z, m.z, 1e-6f);
        }
    }
}

// With the direct-light flag the lights' highlight through the lobe is added to the traced
// samples, and while each sample is traced a sample-weight record names it with the count-weighted
// density of its direction (n samples of the lobe's K / 4: K x n / 4), for the emitters and the
// background it meets; the record is gone afterwards.
TEST(GlossyReflection, DirectFlagAddsTheLightsThroughTheLobe) {
    float w = SurfaceBlurringFilter::transform(1.0f);
    // A light 10 degrees off the mirror direction, 2 units away.
    vec L(std::sin(40 * deg), 0, std::cos(40 * deg));
    for (int flags : {0x8000, 0x8000 | s_astatreflect::FLAG_DIRECT}) {
        struct LinkSeer : Recorder {
            void getcol(Ray const& r, rgb& c) const override {
                RayLinkSampleWeightBase const* link = sampledBy(r);
                links.push_back(link ? link->sampleDensity : -1.0f);
                directions.push_back(r.direction);
                c = rgb(0, 0, 0);
            }
            mutable std::vector<float> links;
            mutable std::vector<vec> directions;
        } sky;
        TestScene scene;
        scene.sphere(vec(0, 0, 0), 100.0f, &sky);
        PointLight light(L * 2.0f, rgb(4, 4, 4));
        scene.light(&light);
        s_astatreflect s(flags, nullptr, w, counts(16, 16));
        Ray r = hitAtOrigin(scene, 30.0f);
        rgb c;
        s.getcol(r, c);
        if (flags & s_astatreflect::FLAG_DIRECT) {
            // The lobe at x = 1 - cos 10 degrees: cos(x pi / 2w) / w x pi / 4, times I / r^2.
            float x = 1.0f - std::cos(10 * deg);
            float expected = std::cos(x * pi / (2 * w)) / w * pi / 4 * 4.0f / 4.0f;
            EXPECT_NEAR(c.g, expected, 1e-4f);
        } else {
            EXPECT_EQ(c.g, 0.0f);
        }
        // With the flag every traced sample saw the record, holding a density of the lobe;
        // without it none: an emitter they hit keeps its whole emission.
        ASSERT_EQ(sky.links.size(), 16u);
        vec mirror(std::sin(30 * deg), 0, std::cos(30 * deg));
        for (size_t i = 0; i < sky.links.size(); i++) {
            float x = 1.0f - dot(mirror, sky.directions[i]);
            float K = x <= w ? std::cos(x * pi / (2 * w)) / w : 0.0f;
            if (flags & s_astatreflect::FLAG_DIRECT)
                EXPECT_NEAR(sky.links[i], K * 16 / 4, 1e-3f * K * 4);
            else
                EXPECT_EQ(sky.links[i], -1.0f);
        }
        EXPECT_EQ(scene.root.sampleWeights, nullptr);
    }
}

TEST(GlossyReflection, PhotonsBelowTheSurfaceAreDroppedUnlessKept) {
    const int photons = 2000;
    for (int flags : {0x8000, 0x8000 | s_astatreflect::FLAG_KEEP_LOW_PHOTONS}) {
        s_astatreflect s(flags, nullptr, SurfaceBlurringFilter::transform(5.0f), counts(1, 1));
        WhiteWorld world;
        for (int i = 0; i < photons; i++) {
            Ray r = hitAtOrigin(world.scene, 80.0f);
            r.flags = 0x30080;
            s.putcol(r, rgb(1, 1, 1));
        }
        int below = 0;
        for (Ray const& t : world.sky.rays) {
            EXPECT_TRUE(t.flags & RAYF_SPECULAR_PATH);
            if (t.direction.z <= 0.0f) below++;
        }
        if (flags & s_astatreflect::FLAG_KEEP_LOW_PHOTONS) {
            EXPECT_EQ(static_cast<int>(world.sky.powers.size()), photons);
            EXPECT_GT(below, 0);
        } else {
            EXPECT_LT(static_cast<int>(world.sky.powers.size()), photons);
            EXPECT_GT(static_cast<int>(world.sky.powers.size()), photons / 4);
            EXPECT_EQ(below, 0);
        }
    }
}

// The blurring filter jitters the ray it hands to the wrapped surface and puts back every field
// it changed.
TEST(BlurringFilter, JittersTheIncomingRayAndRestoresIt) {
    // Width 0 around a mirror: the mirror's own answer from one sample.
    {
        SurfaceMirror mirror;
        SurfaceBlurringFilter blur(&mirror, counts(50, 50), nullptr, 0.0f, false);
        WhiteWorld world;
        world.sky.colour = rgb(0.2f, 0.4f, 0.6f);
        Ray r = hitAtOrigin(world.scene, 40.0f);
        rgb c;
        blur.getcol(r, c);
        EXPECT_TRUE(near(c, rgb(0.2f, 0.4f, 0.6f), 0.0f));
        ASSERT_EQ(world.sky.rays.size(), 1u);
        EXPECT_NEAR(world.sky.rays[0].direction.x, std::sin(40 * deg), 1e-6f);
    }
    // A wider lobe: many samples, each reflected about a jittered incoming direction, spread
    // around the mirror direction; the mean is the mean of the samples.
    float w = SurfaceBlurringFilter::transform(1.0f);
    Recorder inner(rgb(1, 1, 1));
    SurfaceBlurringFilter blur(&inner, counts(64, 64), nullptr, w, false);
    WhiteWorld world;
    Ray r = hitAtOrigin(world.scene, 40.0f);
    Ray before = r;
    rgb c;
    blur.getcol(r, c);
    ASSERT_EQ(inner.rays.size(), 64u);
    double spread = 0.0;
    for (Ray const& t : inner.rays) {
        spread += 1.0 - dot(t.direction, before.direction);
        // Every jittered ray still arrives from the front.
        EXPECT_LE(dot(t.direction, r.Ng), -0.05f + 1e-6f);
        // Each sample went at the lowered weight.
        EXPECT_LT(t.weight, before.weight);
    }
    EXPECT_NEAR(spread / 64.0, w * (1.0 - 2.0 / pi), 0.05 * w);
    EXPECT_TRUE(near(c, rgb(1, 1, 1), 1e-5f));
    EXPECT_EQ(r.direction, before.direction);
    EXPECT_EQ(r.weight, before.weight);
    EXPECT_EQ(r.flags, before.flags);
    EXPECT_EQ(r.leaf, before.leaf);

    // The multi-channel form fills the record from the same samples.
    RgbMulti m = colourSample();
    blur.getcol(r, m);
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(1, 1, 1), 1e-5f));
    EXPECT_EQ(r.direction, before.direction);

    // A photon goes to the wrapped surface along one jittered direction, and the ray comes back.
    blur.putcol(r, rgb(1, 1, 1));
    ASSERT_EQ(inner.powers.size(), 1u);
    EXPECT_GT(1.0f - dot(inner.rays.back().direction, before.direction), 0.0f);
    EXPECT_EQ(r.direction, before.direction);
}

} // namespace
