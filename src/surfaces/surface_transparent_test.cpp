#include "surfaces/surface_transparent.h"

#include <gtest/gtest.h>

#include <cmath>

#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

constexpr float deg = 3.14159265f / 180.0f;

// A slab between z = 0 (normal +z) and z = -thickness (normal -z), both faces of one surface,
// over a white recording plane 10 below it; a recording plane at z = 20 faces down.
struct Slab {
    Slab(Surface* s, float thickness) {
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), s);
        scene.plane(vec(0, 0, -thickness), vec(0, 0, -1), s);
        scene.plane(vec(0, 0, -thickness - 10), vec(0, 0, 1), &below);
        scene.plane(vec(0, 0, 20), vec(0, 0, -1), &above);
    }
    TestScene scene;
    Recorder below{rgb(1, 1, 1)}, above{rgb(1, 1, 1)};
};

rgb expOver(float t, rgb const& distance) {
    return rgb(std::exp(-t / distance.r), std::exp(-t / distance.g), std::exp(-t / distance.b));
}

// Light through an absorbing body falls off as exp(-sigma d) over the path inside: measured
// through two slabs, for glass (the path bent by refraction) and for the invisible boundary.
TEST(AbsorbingVolumes, TransmittanceFallsOffExponentiallyWithThePathInside) {
    const rgb distance(1.0f, 2.0f, 4.0f); // sigma = 1, 0.5, 0.25
    const float n = 1.5f;
    for (float theta : {0.0f, 40.0f}) {
        rgb seen[2];
        float thickness[2] = {0.5f, 2.0f};
        for (int k = 0; k < 2; k++) {
            SurfaceGlassVolumeColor glass(0x8000, n, distance);
            Slab slab(&glass, thickness[k]);
            vec d(std::sin(theta * deg), 0, -std::cos(theta * deg));
            // Hit off the origin, so that the continuation's start moves off the surface.
            seen[k] = slab.scene.trace(vec(4, 0, 0) - d * 5.0f, d);
            // Inside, the ray runs at the refracted angle: sin t = sin i / n.
            float st = std::sin(theta * deg) / n;
            float path = thickness[k] / std::sqrt(1 - st * st);
            EXPECT_TRUE(near(seen[k], expOver(path, distance), 5e-4f)) << theta << " " << thickness[k];
            // It leaves parallel to the way it came.
            ASSERT_EQ(slab.below.rays.size(), 1u);
            EXPECT_NEAR(slab.below.rays[0].direction.x, d.x, 1e-5f);
        }
        // The ratio of the two depends only on the difference of the paths.
        float st = std::sin(theta * deg) / n;
        float extra = (thickness[1] - thickness[0]) / std::sqrt(1 - st * st);
        rgb ratio(seen[1].r / seen[0].r, seen[1].g / seen[0].g, seen[1].b / seen[0].b);
        EXPECT_TRUE(near(ratio, expOver(extra, distance), 5e-4f)) << theta;
    }

    // The invisible boundary: straight through, no bending. A ray of weight 0 takes the whole
    // transmittance whenever its mean is above the roulette threshold (0.5).
    const rgb thin(4.0f, 8.0f, 16.0f);
    for (float t : {0.5f, 1.5f}) {
        SurfaceTransparentVolumeColor volume(thin);
        Slab slab(&volume, t);
        rgb got = slab.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 0.0f);
        EXPECT_TRUE(near(got, expOver(t, thin), 1e-6f)) << t;
        ASSERT_EQ(slab.below.rays.size(), 1u);
        EXPECT_EQ(slab.below.rays[0].direction, vec(0, 0, -1));
        EXPECT_EQ(slab.below.rays[0].origin, vec(0, 0, 5)); // the line goes on unchanged
    }
}

TEST(AbsorbingVolumes, GlassAttenuatesOnlyThePathInside) {
    // Distances of 1 and a path of 1 inside keep exp(-1).
    SurfaceGlassVolumeColor glass(0x8000, 1.5f, rgb(1, 1, 1));
    Slab slab(&glass, 1.0f);
    rgb in = slab.scene.trace(vec(0, 0, 3), vec(0, 0, -1));
    EXPECT_TRUE(near(in, rgb(0.36787944f, 0.36787944f, 0.36787944f), 1e-5f));
    // A ray that starts inside and leaves is not attenuated again on the way out.
    rgb out = slab.scene.trace(vec(0, 0, -0.5f), vec(0, 0, 1));
    EXPECT_TRUE(near(out, rgb(1, 1, 1), 0.0f));
    ASSERT_EQ(slab.above.rays.size(), 1u);
    // Its continuation starts outside the body.
    EXPECT_GE(slab.above.rays[0].origin.z, 0.0f);

    // Light that enters a body with no far face is lost inside, however bright the world beyond.
    SurfaceGlassVolumeColor open(0x8000, 1.5f, rgb(1, 1, 1));
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &open);
    Recorder sky(rgb(1, 1, 1));
    scene.root.background.surface = &sky;
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), rgb(0, 0, 0), 0.0f));
    // Seen from outside at a grazing angle with an index below 1 it reflects, unattenuated.
    SurfaceGlassVolumeColor thin(0x8000, 0.5f, rgb(1, 1, 1));
    TestScene grazing;
    grazing.plane(vec(0, 0, 0), vec(0, 0, 1), &thin);
    grazing.root.background.surface = &sky;
    vec d(std::sin(60 * deg), 0, -std::cos(60 * deg));
    EXPECT_TRUE(near(grazing.trace(vec(0, 0, 0) - d * 3.0f, d), rgb(1, 1, 1), 0.0f));
    EXPECT_NEAR(sky.rays.back().direction.z, std::cos(60 * deg), 1e-6f);
}

TEST(AbsorbingVolumes, PhotonsThroughGlassLoseWhatTheLightLoses) {
    const rgb distance(1.0f, 2.0f, 4.0f);
    SurfaceGlassVolumeColor glass(0x8000, 1.5f, distance);
    Slab slab(&glass, 1.0f);
    Ray p = slab.scene.ray(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30080);
    p.ctracecol(rgb(2, 2, 2));
    ASSERT_EQ(slab.below.powers.size(), 1u);
    rgb T = expOver(1.0f, distance);
    EXPECT_TRUE(near(slab.below.powers[0], rgb(2 * T.r, 2 * T.g, 2 * T.b), 2e-5f));
    // Photons leave glass marked as having passed a specular surface.
    EXPECT_TRUE(slab.below.rays[0].flags & RAYF_SPECULAR_PATH);
}

TEST(AbsorbingVolumes, BoundaryWithoutFarSideLetsLightThroughUnattenuated) {
    SurfaceTransparentVolumeColor volume(rgb(0.1f, 0.1f, 0.1f));
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &volume);
    Recorder sky(rgb(0.3f, 0.6f, 0.9f));
    scene.root.background.surface = &sky;
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 5), vec(0, 0, -1)), rgb(0.3f, 0.6f, 0.9f), 0.0f));
}

// Full-weight rays play Russian roulette against the transmittance: each answer is black or the
// colour scaled up, and the mean is the transmitted colour.
TEST(AbsorbingVolumes, RouletteKeepsTheMean) {
    const rgb distance(1.0f, 1.0f, 1.0f);
    SurfaceTransparentVolumeColor volume(distance);
    Slab slab(&volume, 1.0f);
    const int runs = 20000;
    double sum = 0.0;
    int black = 0;
    for (int i = 0; i < runs; i++) {
        rgb c = slab.scene.trace(vec(0, 0, 5), vec(0, 0, -1), 1.0f);
        if (c.r == 0.0f) black++;
        sum += c.r;
    }
    float T = std::exp(-1.0f);
    EXPECT_NEAR(sum / runs, T, 0.02);
    // The survival chance is the mean transmittance over the threshold 0.5 + weight.
    EXPECT_NEAR(static_cast<double>(runs - black) / runs, T / 1.5, 0.02);

    // Photons survive with the chance of the mean transmittance and carry power / chance.
    double power = 0.0;
    for (int i = 0; i < runs; i++) {
        slab.below.powers.clear();
        Ray p = slab.scene.ray(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30080);
        p.ctracecol(rgb(1, 1, 1));
        for (rgb const& got : slab.below.powers) {
            EXPECT_NEAR(got.r, 1.0f, 1e-6f);
            power += got.r;
        }
    }
    EXPECT_NEAR(power / runs, T, 0.02);
}

class CountingTexture : public ConstTexture {
public:
    using ConstTexture::ConstTexture;
    void getcol(rgba* out, vec const& p) const override {
        points.push_back(p);
        *out = value;
    }
    mutable std::vector<vec> points;
};

TEST(AbsorbingVolumes, TextureAbsorptionSamplesTheInsidePath) {
    struct Case {
        float step, grey, thickness;
        int samples;
    } cases[] = {
        {5.0f, 0.5f, 1.0f, 1},         // a step longer than the path takes one jittered sample
        {0.25f, 0.5f, 1.0f, 5},        // int(1 / 0.25) + 1
        {0.0078125f, 0.2f, 2.0f, 257}, // fine steps approach exp(-(1 - c) L / f)
        {0.3f, 1.0f, 1.0f, 4},         // white does not absorb
    };
    const float falloff = 10.0f;
    for (Case const& c : cases) {
        CountingTexture t(rgba(c.grey, c.grey, c.grey, 1.0f));
        SurfaceGlassVolumeTexture glass(0x8000, 1.5f, falloff, &t, c.step);
        Slab slab(&glass, c.thickness);
        rgb got = slab.scene.trace(vec(0, 0, 4), vec(0, 0, -1));
        ASSERT_EQ(static_cast<int>(t.points.size()), c.samples) << c.step;
        float expected = std::pow((c.grey - 1.0f) * c.step / falloff + 1.0f, static_cast<float>(c.samples));
        EXPECT_NEAR(got.g, expected, 1e-5f) << c.step;
        // Every sample lies on the segment inside, one in each step.
        for (size_t i = 0; i < t.points.size(); i++) {
            float z = -t.points[i].z;
            EXPECT_GE(z, 0.0f);
            EXPECT_LE(z, c.thickness + 1e-3f);
            if (c.samples > 1) {
                EXPECT_NEAR(z, (static_cast<float>(i) + 0.5f) * c.thickness / c.samples,
                            0.5f * c.thickness / c.samples + 1e-4f);
            }
        }
        if (c.step < 0.1f) {
            EXPECT_NEAR(got.g, std::exp(-(1.0f - c.grey) * c.thickness / falloff), 2e-3f);
        }
    }
}

TEST(AbsorbingVolumes, TextureAbsorptionOfALongPathIsBoundedInSamples) {
    // A path of 1000 at a step of 0.0001 would take ten million lookups; it takes the limit and
    // still absorbs as the whole path does.
    CountingTexture t(rgba(0.999f, 0.999f, 0.999f, 1.0f));
    SurfaceGlassVolumeTexture glass(0x8000, 1.0f, 1.0f, &t, 0.0001f);
    Slab slab(&glass, 1000.0f);
    slab.below.colour = rgb(1, 1, 1);
    rgb got = slab.scene.trace(vec(0, 0, 4), vec(0, 0, -1));
    EXPECT_EQ(static_cast<int>(t.points.size()), SurfaceGlassVolumeTexture::samplesLimit);
    EXPECT_NEAR(got.r, std::exp(-0.001f * 1000.0f), 2e-3f);

    // A body without a far face absorbs everything.
    CountingTexture white(rgba(1, 1, 1, 1));
    SurfaceGlassVolumeTexture open(0x8000, 1.5f, 1.0f, &white, 0.1f);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &open);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), rgb(0, 0, 0), 0.0f));
    EXPECT_TRUE(white.points.empty());
}

TEST(Transparency, TextureFilteredTransparency) {
    struct Case {
        rgba texture;
        float weight;
        rgb expected;
        size_t traced;
    } cases[] = {
        {rgba(0, 0, 0, 1), 1.0f, rgb(0, 0, 0), 0},                 // black: nothing traced
        {rgba(1, 1, 1, 1), 0.0f, rgb(0.5f, 0.5f, 0.5f), 1},        // white: factor 1
        {rgba(1.0f, 0.5f, 0.0f, 1), 0.0f, rgb(0.5f, 0.25f, 0), 1}, // mean 0.5 at threshold 0.5
    };
    for (Case const& c : cases) {
        ConstTexture t(c.texture);
        s_stransparent s(&t);
        TestScene scene;
        scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
        Recorder behind(rgb(0.5f, 0.5f, 0.5f));
        scene.plane(vec(0, 0, -3), vec(0, 0, 1), &behind);
        rgb got = scene.trace(vec(0, 0, 5), vec(0, 0, -1), c.weight);
        EXPECT_EQ(behind.rays.size(), c.traced);
        EXPECT_TRUE(near(got, c.expected, 1e-6f));
    }
    // Photons: a white filter passes every photon with its power.
    ConstTexture white(rgba(1, 1, 1, 1));
    s_stransparent s(&white);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    Recorder behind;
    scene.plane(vec(0, 0, -3), vec(0, 0, 1), &behind);
    for (int i = 0; i < 10; i++) {
        Ray p = scene.ray(vec(0, 0, 5), vec(0, 0, -1), 1.0f, 0x30080);
        p.ctracecol(rgb(0.7f, 0.7f, 0.7f));
    }
    ASSERT_EQ(behind.powers.size(), 10u);
    EXPECT_TRUE(near(behind.powers[9], rgb(0.7f, 0.7f, 0.7f), 1e-6f));
}

TEST(Transparency, PhotonPassThroughDeliversFullPowerBehindAndToTheSurface) {
    Recorder wrapped;
    s_photontransparent2 s(&wrapped);
    EXPECT_EQ(s.usesMap(nullptr), USES_TRANSPARENCY);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    Recorder behind;
    scene.plane(vec(0, 0, -3), vec(0, 0, 1), &behind);
    Ray p = scene.ray(vec(1, 2, 5), vec(0, 0, -1), 1.0f, 0x30080);
    p.ctracecol(rgb(0.25f, 0.5f, 1.0f));
    ASSERT_EQ(behind.powers.size(), 1u);
    ASSERT_EQ(wrapped.powers.size(), 1u);
    EXPECT_TRUE(near(behind.powers[0], rgb(0.25f, 0.5f, 1.0f), 0.0f));
    EXPECT_TRUE(near(wrapped.powers[0], rgb(0.25f, 0.5f, 1.0f), 0.0f));
    EXPECT_EQ(behind.rays[0].hitPoint.x, 1.0f);
    EXPECT_EQ(behind.rays[0].hitPoint.y, 2.0f);
    EXPECT_NEAR(behind.rays[0].hitPoint.z, -3.0f, 1e-5f);
    // Shading is the wrapped surface's.
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 5), vec(0, 0, -1)), rgb(1, 1, 1), 0.0f));
    EXPECT_TRUE(behind.rays.size() == 1u);

    // Flags go to the wrapped surface first and are kept in the filter's own word.
    SurfaceFlagged flagged(0x8000);
    s_photontransparent2 f(&flagged, 0x100);
    EXPECT_EQ(f.setFlags(0x200, 1), 0x300);
    EXPECT_EQ(flagged.flags, 0x8200);
    EXPECT_EQ(f.setFlags(0x100, 0), 0x200);
}

} // namespace
