#include "surfaces/surface_mirror.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shapes/p_ver.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

constexpr float deg = 3.14159265f / 180.0f;

// A specular plane z = 0 (normal +z) with recording planes above (z = 10) and below (z = -10):
// the recorders see the continuation ray's origin and direction.
struct SpecularFixture {
    explicit SpecularFixture(Surface* s) {
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), s);
        scene.plane(vec(0, 0, 10), vec(0, 0, -1), &above);
        scene.plane(vec(0, 0, -10), vec(0, 0, 1), &below);
    }
    Ray const& only(Recorder const& r) {
        EXPECT_EQ(r.rays.size(), 1u);
        return r.rays.back();
    }
    TestScene scene;
    Recorder above{rgb(1, 1, 1)}, below{rgb(1, 1, 1)};
};

vec dirAt(float thetaDeg, float zSign) {
    return vec(std::sin(thetaDeg * deg), 0, zSign * std::cos(thetaDeg * deg));
}

TEST(Glass, RefractsBySnellsLawFromEitherSide) {
    struct Case {
        float n, theta; // incidence angle from the normal
        bool fromOutside;
    } cases[] = {{1.5f, 0, true},   {1.5f, 30, true}, {1.5f, 80, true}, {1.5f, 20, false},
                 {1.33f, 45, true}, {1.0f, 60, true}, {1.0f, 60, false}};
    for (Case const& c : cases) {
        SurfaceGlass glass(0x8000, nullptr, c.n);
        SpecularFixture f(&glass);
        float zs = c.fromOutside ? -1.0f : 1.0f;
        vec start = vec(4, 0, 0) - dirAt(c.theta, zs) * 5.0f;
        f.scene.trace(start, dirAt(c.theta, zs));
        // sin(t) = sin(i) n1 / n2.
        float st = c.fromOutside ? std::sin(c.theta * deg) / c.n : std::sin(c.theta * deg) * c.n;
        vec expected(st, 0, zs * std::sqrt(1 - st * st));
        Recorder const& far = c.fromOutside ? f.below : f.above;
        Ray const& t = f.only(far);
        EXPECT_NEAR(t.direction.x, expected.x, 2e-6f) << c.n << " " << c.theta;
        EXPECT_NEAR(t.direction.z, expected.z, 2e-6f) << c.n << " " << c.theta;
        // The origin is moved off the hit along the normal to the far side by 2^-14 of 4.
        EXPECT_NEAR(t.origin.z, zs * 4.0f / 16384.0f, 1e-9f);
        EXPECT_EQ(t.minDist, 0.0f);
    }
}

TEST(Glass, HeadOnFromOutsideContinuesAlongTheInwardNormal) {
    SurfaceGlass glass(0x8000, nullptr, 1.5f);
    SpecularFixture f(&glass);
    f.scene.trace(vec(4, 0, 5), vec(0, 0, -1));
    Ray const& t = f.only(f.below);
    EXPECT_EQ(t.direction, vec(0, 0, -1));
    EXPECT_EQ(t.origin, vec(4, 0, -4.0f / 16384.0f));
}

TEST(Glass, BeyondTheCriticalAngleReflectsFully) {
    // From inside glass of index 1.5 the critical angle is asin(1/1.5) = 41.8 degrees.
    for (float theta : {42.0f, 50.0f, 60.0f, 85.0f}) {
        SurfaceGlass glass(0x8000, nullptr, 1.5f);
        SpecularFixture f(&glass);
        vec d = dirAt(theta, 1);
        f.scene.trace(vec(4, 0, 0) - d * 5.0f, d);
        EXPECT_TRUE(f.above.rays.empty()) << theta; // nothing leaves the body
        Ray const& t = f.only(f.below);
        EXPECT_NEAR(t.direction.x, std::sin(theta * deg), 2e-6f);
        EXPECT_NEAR(t.direction.z, -std::cos(theta * deg), 2e-6f);
        EXPECT_NEAR(t.origin.z, -4.0f / 16384.0f, 1e-9f); // moved back inside
    }
    // Just below the critical angle the ray still leaves.
    SurfaceGlass glass(0x8000, nullptr, 1.5f);
    SpecularFixture f(&glass);
    vec d = dirAt(41.0f, 1);
    f.scene.trace(vec(4, 0, 0) - d * 5.0f, d);
    EXPECT_EQ(f.above.rays.size(), 1u);
    EXPECT_TRUE(f.below.rays.empty());
}

TEST(Glass, IndexTextureAndChannels) {
    ConstTexture index(rgba(1.5f, 0, 0, 1));
    SurfaceGlass glass(0x8000, &index, 9.0f); // the texture wins over the stored index
    SpecularFixture f(&glass);
    f.below.multiAlpha = 0.25f;
    f.below.colour = rgb(0.5f, 0.5f, 0.5f);
    Ray r = f.scene.ray(vec(4, 0, 0) - dirAt(30, -1) * 5.0f, dirAt(30, -1));
    RgbMulti m = colourSample();
    m.addChannel(mbc_refraction);
    r.tracecol(m);
    EXPECT_NEAR(f.only(f.below).direction.x, std::sin(30 * deg) / 1.5f, 2e-6f);
    EXPECT_TRUE(near(m.c[mbc_refraction], rgb(0.5f, 0.5f, 0.5f), 0.0f));
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0.5f, 0.5f, 0.5f), 0.0f));
    EXPECT_EQ(m.alpha, 0.25f); // what was seen through keeps its alpha
    EXPECT_EQ(glass.usesMap(nullptr), 0x400);
    EXPECT_EQ(glass.pathFlags(), 3);
}

TEST(Mirror, ReflectsAndEnergyNeverGrows) {
    // A mirror floor under a white emitting sky: every reflected ray sees exactly the sky,
    // never more.
    SurfaceMirror mirror;
    ConstTexture white(rgba(1, 1, 1, 1));
    SurfaceColored sky(&white);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &mirror);
    scene.sphere(vec(0, 0, 0), 100.0f, &sky);
    for (float theta = 0; theta < 89.5f; theta += 7.5f) {
        rgb c = scene.trace(vec(3, 1, 0) - dirAt(theta, -1) * 5.0f, dirAt(theta, -1));
        EXPECT_TRUE(near(c, rgb(1, 1, 1), 0.0f)) << theta;
    }
    // Two facing mirrors: the bounces end at the recursion limit with the background colour.
    TestScene hall;
    SurfaceMirror m2;
    hall.plane(vec(0, 0, 0), vec(0, 0, 1), &mirror);
    hall.plane(vec(0, 0, 1), vec(0, 0, -1), &m2);
    hall.root.rs.maxRayColor = rgba(0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_TRUE(near(hall.trace(vec(0, 0, 0.5f), dirAt(10, -1)), rgb(0.5f, 0.5f, 0.5f), 0.0f));
    EXPECT_EQ(hall.root.recurse, 0);

    // The reflected direction and the origin, 2^-14 of the largest coordinate above the hit.
    SpecularFixture f(&mirror);
    f.scene.trace(vec(1000, 0, 0) - dirAt(30, -1) * 5.0f, dirAt(30, -1));
    Ray const& t = f.only(f.above);
    EXPECT_NEAR(t.direction.x, 0.5f, 1e-6f);
    EXPECT_NEAR(t.direction.z, std::cos(30 * deg), 1e-6f);
    EXPECT_NEAR(t.origin.z, 0.061035156f, 1e-6f);
    SpecularFixture g(&mirror);
    g.scene.trace(vec(0, 0, 5), vec(0, 0, -1));
    EXPECT_EQ(g.only(g.above).origin, vec(0, 0, 0)); // no offset at the coordinate origin
}

TEST(Mirror, BumpedNormalCannotSendTheRayThroughTheSurface) {
    SurfaceMirror mirror;
    TestScene scene;
    Recorder sky;
    scene.sphere(vec(0, 0, 0), 50.0f, &sky);
    vec D = normalized(vec(1, 0, -0.1f));
    Ray r = scene.ray(vec(-10, 0, 1), D);
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = vec(0, 0, 1);
    r.Ns = normalized(vec(0.3f, 0, 1)); // tilted along the ray: the mirror direction dives
    r.dist = 10.05f;
    rgb c;
    mirror.getcol(r, c);
    vec m = D - r.Ns * (2 * dot(r.Ns, D));
    ASSERT_LT(m.z, 0.05f);
    vec expected = normalized(vec(m.x, m.y, 0.05f)); // pushed to exactly 0.05 along Ng
    ASSERT_EQ(sky.rays.size(), 1u);
    vec got = sky.rays[0].direction;
    EXPECT_NEAR(got.x, expected.x, 1e-6f);
    EXPECT_NEAR(got.z, expected.z, 1e-6f);
}

TEST(Mirror, DifferentialsAreReflectedOrDroppedWhenTheyGrow) {
    SurfaceMirror mirror;
    SpecularFixture f(&mirror);
    for (float dP : {1.0f, 70000.0f}) {
        Ray r = f.scene.ray(vec(0, 0, 5), dirAt(30, -1), 1.0f, 0x30000 | RAYF_DIFFERENTIALS);
        r.rd = ray_diff{vec(0.1f, 0, -0.2f), vec(dP, 0, 0), vec(0, 0.3f, 0.1f), vec(0, 1, 0)};
        r.dNdx = r.dNdy = vec(0, 0, 0);
        rgb c;
        r.tracecol(c);
        Ray const& t = f.above.rays.back();
        if (dP > 65536.0f) {
            EXPECT_EQ(t.flags & RAYF_DIFFERENTIALS, 0u);
        } else {
            EXPECT_EQ(t.flags & RAYF_DIFFERENTIALS, RAYF_DIFFERENTIALS);
            // A flat mirror mirrors the direction derivatives: their z flips.
            EXPECT_EQ(t.rd.dDdx, vec(0.1f, 0, 0.2f));
            EXPECT_EQ(t.rd.dDdy, vec(0, 0.3f, -0.1f));
        }
    }
}

TEST(Specular, PhotonsKeepTheirPowerAndAreMarked) {
    SurfaceMirror mirror;
    SurfaceGlass glass(0x8000, nullptr, 1.5f);
    ConstTexture tint(rgba(0.5f, 1, 0.25f, 1));
    SurfaceTexturedMirror filtered(&tint);
    struct Case {
        Surface* s;
        bool reflects;
        rgb factor;
    } cases[] = {
        {&mirror, true, rgb(1, 1, 1)}, {&glass, false, rgb(1, 1, 1)}, {&filtered, true, rgb(0.5f, 1, 0.25f)}};
    for (Case const& c : cases) {
        SpecularFixture f(c.s);
        Ray p = f.scene.ray(vec(1, 0, 5), dirAt(20, -1), 1.0f, 0x30000 | RAYF_PHOTON | 0x200000 | 0x40);
        p.ctracecol(rgb(2, 4, 8));
        Recorder const& r = c.reflects ? f.above : f.below;
        ASSERT_EQ(r.powers.size(), 1u);
        EXPECT_TRUE(near(r.powers[0], rgb(2 * c.factor.r, 4 * c.factor.g, 8 * c.factor.b), 0.0f));
        uint32_t fl = r.rays[0].flags;
        EXPECT_EQ(fl & RAYF_SPECULAR_PATH, RAYF_SPECULAR_PATH);
        EXPECT_EQ(fl & 0x200000u, 0u);
        // Light a mirror or glass sends on has not been diffusely reflected yet: a global photon
        // keeps its not-yet-bounced mark, so that the indirect map does not take it as bounced.
        EXPECT_EQ(fl & 0x40u, 0x40u);
        EXPECT_EQ(fl & RAYF_PHOTON, RAYF_PHOTON);
    }
}

TEST(Specular, ShadingContinuationFlags) {
    SurfaceMirror mirror;
    SpecularFixture f(&mirror);
    // 0x400000 (final gather) becomes 0x40000; 0x40, 0x800, 0x2000 and 0x200000 go.
    f.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30000 | 0x400000 | 0x40 | 0x800 | 0x2000 | 0x200000);
    EXPECT_EQ(f.only(f.above).flags, 0x30000u | 0x400000u | 0x40000u);
}

TEST(TexturedMirror, FiltersTheReflectionAndLowersItsWeight) {
    ConstTexture tint(rgba(0.5f, 0.25f, 0, 1));
    SurfaceTexturedMirror m(&tint);
    SpecularFixture f(&m);
    f.above.colour = rgb(1, 1, 1);
    rgb c = f.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 0.8f);
    EXPECT_TRUE(near(c, rgb(0.5f, 0.25f, 0), 0.0f));
    // (max + mean) / 2 = (0.5 + 0.25) / 2.
    EXPECT_NEAR(f.only(f.above).weight, 0.8f * 0.375f, 1e-7f);
    RgbMulti multi = colourSample();
    multi.addChannel(mbc_reflection);
    Ray r = f.scene.ray(vec(0, 0, 5), vec(0, 0, -1));
    r.tracecol(multi);
    EXPECT_TRUE(near(multi.c[mbc_reflection], rgb(0.5f, 0.25f, 0), 0.0f));
    EXPECT_EQ(m.usesMap(nullptr), 0x800);
}

TEST(DispersiveGlass, WavelengthSamples) {
    struct Case {
        int samples;
        std::vector<float> lambdas;
    } cases[] = {{1, {0.5f}}, {3, {0.25f, 0.5f, 0.75f}}};
    for (Case const& c : cases) {
        SurfaceGlassDispersive glass(1.5f, 0.2f, c.samples);
        SpecularFixture f(&glass);
        // Each wavelength sees its own colour: the recorder answers by the root's wavelength.
        f.below.colour = rgb(1, 1, 1);
        f.scene.trace(vec(4, 0, 0) - dirAt(30, -1) * 5, dirAt(30, -1));
        ASSERT_EQ(f.below.waves.size(), c.lambdas.size());
        for (size_t i = 0; i < c.lambdas.size(); i++) {
            float l = c.lambdas[i];
            EXPECT_FLOAT_EQ(f.below.waves[i], l);
            // Each wavelength refracts with its own index n = l k + n0.
            EXPECT_NEAR(f.below.rays[i].direction.x, std::sin(30 * deg) / (l * 0.2f + 1.5f), 2e-6f);
        }
        EXPECT_FLOAT_EQ(f.scene.root.waveLength, c.lambdas.back()); // the root keeps the last one
    }
}

// What the glass shows is the spectrum-weighted mean of what each wavelength sees, per channel.
TEST(DispersiveGlass, ChannelsWeighTheWavelengthsBySpectrum) {
    struct ByWavelength : Recorder {
        void getcol(Ray const& r, rgb& c) const override {
            float l = r.root->waveLength;
            c = rgb(l, 1.0f - l, 0.5f);
        }
    } behind;
    SurfaceGlassDispersive glass(1.5f, 0.2f, 3);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &glass);
    scene.plane(vec(0, 0, -10), vec(0, 0, 1), &behind);
    rgb got = scene.trace(vec(0, 0, 5), vec(0, 0, -1));
    rgb sum(0, 0, 0), w(0, 0, 0);
    for (float l : {0.25f, 0.5f, 0.75f}) {
        rgb s;
        s.spectrum(l);
        sum = rgb(sum.r + s.r * l, sum.g + s.g * (1 - l), sum.b + s.b * 0.5f);
        w = rgb(w.r + s.r, w.g + s.g, w.b + s.b);
    }
    EXPECT_TRUE(near(got, rgb(sum.r / w.r, sum.g / w.g, sum.b / w.b), 1e-6f));
    // The red channel leans to the red end of the wavelengths.
    EXPECT_LT(got.r, 0.5f);
}

// White seen through dispersive glass stays white: whatever the sample count, and on average for
// the single random wavelength of approximate rays and photons.
TEST(DispersiveGlass, WhiteInGivesWhiteOut) {
    for (int samples : {1, 2, 3, 7, 64, 1024}) {
        SurfaceGlassDispersive glass(1.5f, 0.2f, samples);
        SpecularFixture f(&glass);
        f.below.colour = rgb(1, 1, 1);
        rgb got = f.scene.trace(vec(0, 0, 5), vec(0, 0, -1));
        EXPECT_TRUE(near(got, rgb(1, 1, 1), 2e-6f)) << samples;
    }
    SurfaceGlassDispersive glass(1.5f, 0.2f, 8);
    SpecularFixture f(&glass);
    f.below.colour = rgb(1, 1, 1);
    const int runs = 40000;
    double shade[3] = {0, 0, 0}, power[3] = {0, 0, 0};
    for (int i = 0; i < runs; i++) {
        f.scene.root.waveLength = -1.0f;
        rgb c = f.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 0.0f);
        shade[0] += c.r, shade[1] += c.g, shade[2] += c.b;
        f.scene.root.waveLength = -1.0f;
        Ray p = f.scene.ray(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30080);
        p.ctracecol(rgb(1, 1, 1));
        rgb const& q = f.below.powers.back();
        power[0] += q.r, power[1] += q.g, power[2] += q.b;
    }
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(shade[k] / runs, 1.0, 0.02) << k;
        EXPECT_NEAR(power[k] / runs, 1.0, 0.02) << k;
    }
}

TEST(DispersiveGlass, HeldWavelengthAndApproximateRaysTraceOnce) {
    SurfaceGlassDispersive glass(1.5f, 0.2f, 5);
    SpecularFixture f(&glass);
    f.below.colour = rgb(0.5f, 0.5f, 0.5f);
    f.scene.root.waveLength = 0.3f;
    rgb got = f.scene.trace(vec(0, 0, 5), vec(0, 0, -1));
    EXPECT_TRUE(near(got, rgb(0.5f, 0.5f, 0.5f), 0.0f)); // untinted
    ASSERT_EQ(f.below.waves.size(), 1u);
    EXPECT_FLOAT_EQ(f.below.waves[0], 0.3f);

    // Without one, a ray of weight 0 takes one wavelength and its tint: the spectrum there over
    // the spectrum's mean across the range (summed here by the midpoint rule).
    double acc[3] = {0, 0, 0};
    const int steps = 100000;
    for (int i = 0; i < steps; i++) {
        rgb v;
        v.spectrum((static_cast<float>(i) + 0.5f) / steps);
        acc[0] += v.r, acc[1] += v.g, acc[2] += v.b;
    }
    const rgb mean(static_cast<float>(acc[0] / steps), static_cast<float>(acc[1] / steps),
                   static_cast<float>(acc[2] / steps));
    f.scene.root.waveLength = -1.0f;
    got = f.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 0.0f);
    ASSERT_EQ(f.below.waves.size(), 2u);
    float l = f.below.waves[1];
    EXPECT_GE(l, 0.0f);
    EXPECT_LT(l, 1.0f);
    rgb s;
    s.spectrum(l);
    EXPECT_TRUE(near(got, rgb(0.5f * s.r / mean.r, 0.5f * s.g / mean.g, 0.5f * s.b / mean.b), 2e-5f));

    // A photon without a wavelength takes one and its tint.
    f.scene.root.waveLength = -1.0f;
    Ray p = f.scene.ray(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30080);
    p.ctracecol(rgb(1, 1, 1));
    float pl = f.scene.root.waveLength;
    ASSERT_GE(pl, 0.0f);
    s.spectrum(pl);
    EXPECT_TRUE(near(f.below.powers.back(), rgb(s.r / mean.r, s.g / mean.g, s.b / mean.b), 4e-5f));
}

TEST(SpecularPaths, MirrorAndGlassDirections) {
    SurfaceMirror mirror;
    SurfaceGlass glass(0x8000, nullptr, 1.5f);
    p_ver v{}, next{};
    v.next = &next;
    v.ray.origin = vec(0, 0, 0);
    v.ray.Ng = vec(0, 0, 1);
    next.ray.origin = vec(-1, 0, 1);
    float chance = mirror.pathTrace(&v);
    EXPECT_NEAR(v.ray.direction.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(chance, std::sqrt(0.5f), 1e-6f);
    mirror.pathBrdf(&v);
    EXPECT_TRUE(near(v.brdf, rgb(1, 1, 1), 0.0f));
    // Glass: from the neighbour above at 30 degrees, refracted below.
    next.ray.origin = vec(-std::sin(30 * deg), 0, std::cos(30 * deg));
    chance = glass.pathTrace(&v);
    float st = std::sin(30 * deg) / 1.5f;
    EXPECT_NEAR(v.ray.direction.x, st, 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, -std::sqrt(1 - st * st), 1e-6f);
    EXPECT_NEAR(chance, std::sqrt(1 - st * st), 1e-6f);

    // A neighbour on the background lies at infinity: it is met in the direction its position
    // field holds, wherever the vertex stands.
    p_ver sky{};
    sky.atInfinity = true;
    sky.ray.origin = vec(-std::sqrt(0.5f), 0, std::sqrt(0.5f));
    v.next = nullptr;
    v.prev = &sky;
    v.ray.origin = vec(5, 0, -3);
    mirror.pathTrace(&v);
    EXPECT_NEAR(v.ray.direction.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, std::sqrt(0.5f), 1e-6f);
    sky.ray.origin = vec(-std::sin(30 * deg), 0, std::cos(30 * deg));
    glass.pathTrace(&v);
    EXPECT_NEAR(v.ray.direction.x, st, 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, -std::sqrt(1 - st * st), 1e-6f);

    // A clear pane passes the path straight on: from a neighbour that stands somewhere, along the
    // line from it through the vertex; from the background, along the reverse of the background's
    // direction (not from its direction taken as a point).
    SurfaceZeroTransparent pane;
    p_ver lamp{};
    lamp.ray.origin = vec(2, 0, 1);
    v.prev = &lamp;
    v.ray.origin = vec(0, 0, 0);
    EXPECT_NEAR(pane.pathTrace(&v), 1 / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(v.ray.direction.x, -2 / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, -1 / std::sqrt(5.0f), 1e-6f);
    v.prev = &sky;
    v.ray.origin = vec(5, 0, -3);
    EXPECT_NEAR(pane.pathTrace(&v), std::cos(30 * deg), 1e-6f);
    EXPECT_NEAR(v.ray.direction.x, std::sin(30 * deg), 1e-6f);
    EXPECT_NEAR(v.ray.direction.z, -std::cos(30 * deg), 1e-6f);
}

} // namespace

namespace {

// The direction derivatives a refraction carries agree with a finite difference of the refracted
// direction itself, on both sides of the surface and for a curved surface (normal derivatives).
TEST(Glass, RefractedDifferentialsFollowTheDirection) {
    SurfaceGlass glass(0x8000, nullptr, 1.5f);
    RayRoot root(0, 1);
    struct Case {
        vec d, n, dD, dN;
    } cases[] = {
        {normalized(vec(0.3f, 0.1f, -1)), vec(0, 0, 1), vec(0.01f, 0.02f, 0), vec(0, 0, 0)},
        {normalized(vec(0.2f, 0, 1)), vec(0, 0, 1), vec(0.0f, 0.01f, 0.005f), vec(0, 0, 0)},
        {normalized(vec(-0.4f, 0.2f, -1)), normalized(vec(0.1f, 0, 1)), vec(0.01f, 0, 0),
         vec(0.02f, 0.01f, 0)},
    };
    auto refracted = [&](vec const& d, vec const& n) {
        Ray hit{};
        hit.root = &root;
        hit.direction = d;
        hit.hitPoint = vec(0, 0, 0);
        hit.Ng = hit.N = hit.Ns = n;
        Ray out{};
        out.flags = 0;
        glass.prepareRayExt<0>(out, hit);
        return out.direction;
    };
    for (Case const& c : cases) {
        Ray hit{};
        hit.root = &root;
        hit.direction = c.d;
        hit.hitPoint = vec(0, 0, 0);
        hit.Ng = hit.N = hit.Ns = c.n;
        hit.dNdx = c.dN;
        hit.dNdy = vec(0, 0, 0);
        hit.flags = 0x30000 | RAYF_DIFFERENTIALS;
        hit.rd = ray_diff{c.dD, vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)};
        Ray out{};
        out.flags = RAYF_DIFFERENTIALS;
        out.rd = hit.rd;
        glass.prepareRayExt<1>(out, hit);
        const float h = 1e-3f;
        vec plus = refracted(c.d + c.dD * h, c.n + c.dN * h);
        vec minus = refracted(c.d - c.dD * h, c.n - c.dN * h);
        vec fd = (plus - minus) / (2 * h);
        EXPECT_NEAR(out.rd.dDdx.x, fd.x, 2e-3f);
        EXPECT_NEAR(out.rd.dDdx.y, fd.y, 2e-3f);
        EXPECT_NEAR(out.rd.dDdx.z, fd.z, 2e-3f);
    }
    // Index 1 passes the differentials unchanged.
    SurfaceGlass air(0x8000, nullptr, 1.0f);
    Ray hit{};
    hit.root = &root;
    hit.direction = normalized(vec(0.3f, 0, -1));
    hit.Ng = hit.N = hit.Ns = vec(0, 0, 1);
    hit.flags = RAYF_DIFFERENTIALS;
    Ray out{};
    out.flags = RAYF_DIFFERENTIALS;
    out.rd = ray_diff{vec(0.01f, 0.02f, 0.03f), vec(0, 0, 0), vec(0, 0.5f, 0), vec(0, 0, 0)};
    air.prepareRayExt<1>(out, hit);
    EXPECT_NEAR(out.rd.dDdx.x, 0.01f, 1e-7f);
    EXPECT_NEAR(out.rd.dDdx.z, 0.03f, 1e-7f);
    EXPECT_NEAR(out.rd.dDdy.y, 0.5f, 1e-7f);
}

} // namespace
