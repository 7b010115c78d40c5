/*
 * Runs wrapping surfaces around recording inner ones and checks both sides of the wrapper: the ray
 * or photon power that reaches the inner surface, and the colour, alpha or flags that come back.
 * Some tests call getcol or putcol directly on a hit made by hitFrom; others trace through the
 * planes of a TestScene, so that the continuation of a ray is exercised too. Recorders accumulate
 * across calls, so a test that reuses one clears its list, compares sizes or looks at the last
 * entry. Random choices are checked by counting over thousands of calls, with tolerances of
 * roughly four standard deviations.
 */
#include "surfaces/surface_filter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "shapes/p_ver.h"
#include "surfaces/surface_diffuse.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// Records the weight and flags of the ray it is asked with, and answers a fixed colour.
class WeightProbe : public Recorder {
public:
    using Recorder::Recorder;
    // Notes the ray as it is during the call. The filters put weight and flags back afterwards, so
    // the caller's ray can no longer show what the inner surface was given.
    void getcol(Ray const& r, rgb& c) const override {
        weights.push_back(r.weight);
        flagsSeen.push_back(r.flags);
        Recorder::getcol(r, c);
    }
    mutable std::vector<float> weights;
    mutable std::vector<uint32_t> flagsSeen;
};

// A hit on the plane z = 0 seen from above.
Ray hitFrom(TestScene& scene, float weight, uint32_t flags = 0x30000) {
    // No intersection runs here: the hit fields are filled in by hand to match an origin at z = 1
    // looking down, hence distance 1 and a hit at the origin. All three normals start equal, so a
    // test can tell which one a wrapper changed. The ray works on the scene's root state, so the
    // scene has to outlive it.
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), weight, flags);
    r.dist = 1.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = r.Ns = vec(0, 0, 1);
    return r;
}

TEST(SurfaceFilters, WrappersForwardWhatTheyDoNotChange) {
    class Inner : public Recorder {
    public:
        float radiositySize() const override { return 0.5f; }
        float scatteringMfp() const override { return 2.0f; }
        int setFlags(int bits, char mode) override { return word = applyFlags(word, bits, mode); }
        LemSurfaceInfo* isLight() override { return &lem; }
        void storeExtras(ShapeObject const*, extra_buf_flags& e) const override { e.v = 9; }
        int word = 0;
        LemSurfaceInfo lem{nullptr, 1};
    } inner;
    inner.colour = rgb(0.25f, 0.5f, 1);
    inner.uses = 0x2c00;
    SurfaceNodeDisableSwitch w(&inner);
    EXPECT_EQ(w.radiositySize(), 0.5f);
    EXPECT_EQ(w.scatteringMfp(), 2.0f);
    EXPECT_EQ(w.setFlags(0x200, 1), 0x200);
    EXPECT_EQ(w.usesMap(nullptr), 0x2c00);
    EXPECT_EQ(w.isLight(), &inner.lem);
    extra_buf_flags e{0};
    w.storeExtras(nullptr, e);
    EXPECT_EQ(e.v, 9);
    EXPECT_EQ(w.pathFlags(), 11);
    EXPECT_FALSE(w.isBlack());
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &w);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), inner.colour, 0.0f));
    SurfaceCausticsCauseDisable cc(&inner);
    // Of 0x2c00 only 0x2000 is left: this wrapper masks out 0xc00, where the disable switch above
    // passed the whole word on.
    EXPECT_EQ(cc.usesMap(nullptr), 0x2000);
}

TEST(SurfaceFilters, ColourFilterLowersTheWeightOfFullQualityRays) {
    WeightProbe inner(rgb(0.8f, 0.4f, 1.0f));
    SurfaceColorFilter f(&inner, rgb(0.5f, 0.5f, 0.5f));
    TestScene scene;
    Ray r = hitFrom(scene, 1.0f, 0x30000 | RAYF_DIFFERENTIALS);
    // getcol takes a const ray, yet the filter changes its weight and flags for the inner call;
    // the copy shows that both are put back.
    Ray before = r;
    rgb c;
    f.getcol(r, c);
    ASSERT_EQ(inner.weights.size(), 1u);
    // Weight 1 times the filter's 0.5. The colour is multiplied channel by channel: 0.8 to 0.4,
    // 0.4 to 0.2 and 1 to 0.5.
    EXPECT_EQ(inner.weights[0], 0.5f);
    EXPECT_TRUE(near(c, rgb(0.4f, 0.2f, 0.5f), 1e-7f));
    EXPECT_EQ(r.weight, before.weight);
    EXPECT_EQ(r.flags, before.flags);
    // A filter dark enough to push the weight under the threshold sends an approximate ray.
    SurfaceColorFilter dark(&inner, rgb(0.0005f, 0.0005f, 0.0005f));
    dark.getcol(r, c);
    // The product 0.0005 is not handed on as it is: the inner call gets exactly 0 and loses the
    // differentials bit, while r keeps its own flags.
    EXPECT_EQ(inner.weights.back(), 0.0f);
    EXPECT_EQ(inner.flagsSeen.back() & RAYF_DIFFERENTIALS, 0u);
    EXPECT_EQ(r.flags, before.flags);
}

TEST(SurfaceFilters, ApproximateRaysTakeRussianRoulette) {
    Recorder inner(rgb(0.8f, 0.4f, 1.0f));
    SurfaceColorFilter f(&inner, rgb(0.5f, 0.5f, 0.5f));
    TestScene scene;
    Ray r = hitFrom(scene, 0.0f);
    int black = 0, kept = 0;
    const int n = 4000;
    for (int i = 0; i < n; i++) {
        rgb c;
        f.getcol(r, c);
        if (c.r == 0 && c.g == 0 && c.b == 0)
            ++black;
        else if (near(c, inner.colour, 1e-6f))
            ++kept; // c / p = 1: the inner colour unchanged
    }
    // Rules out a third outcome, such as the plain product (0.4, 0.2, 0.5).
    EXPECT_EQ(black + kept, n);
    EXPECT_NEAR(kept / double(n), 0.5, 0.03);
    // An inner surface that reads the global map is never played for.
    Recorder mapped(rgb(1, 1, 1));
    mapped.uses = 0x14;
    SurfaceColorFilter g(&mapped, rgb(0.5f, 0.5f, 0.5f));
    // Under roulette each result would be 0 or 1. Fifty exact 0.5 results in a row show that the
    // filter multiplies here, although the ray's weight is still 0.
    for (int i = 0; i < 50; i++) {
        rgb c;
        g.getcol(r, c);
        EXPECT_TRUE(near(c, rgb(0.5f, 0.5f, 0.5f), 0.0f));
    }
}

TEST(SurfaceFilters, TextureFilterBlackAndAlpha) {
    WeightProbe inner(rgb(1, 1, 1));
    ConstTexture black(rgba(0, 0, 0, 1)), tint(rgba(0.5f, 0.25f, 0, 1));
    SurfaceTextureFilter none(&inner, &black, 1);
    TestScene scene;
    Ray r = hitFrom(scene, 1.0f);
    rgb c(1, 1, 1);
    none.getcol(r, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
    EXPECT_TRUE(inner.weights.empty()); // the inner surface is never asked
    RgbMulti m = colourSample();
    none.getcol(r, m);
    EXPECT_EQ(m.alpha, 1.0f); // g = 0: alpha times 1
    // With a colour the alpha is scaled by 1 - (max + mean) / 2.
    s_filter_p lw(&inner, &tint, 1);
    lw.getcol(r, m);
    // Maximum 0.5 and mean 0.25 give (0.5 + 0.25) / 2 = 0.375, which leaves 0.625 of an inner
    // alpha of 1.
    EXPECT_NEAR(m.alpha, 1.0f - 0.375f, 1e-6f);
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0.5f, 0.25f, 0), 0.0f));
}

TEST(SurfaceFilters, PhotonsThroughAFilter) {
    Recorder inner;
    SurfaceColorFilter f(&inner, rgb(0.2f, 0.2f, 0.8f)); // p = 0.4
    TestScene scene;
    Ray photon = hitFrom(scene, 1.0f, 0x30000 | RAYF_PHOTON);
    // Threshold 0 + weight 1 is above p: the photon survives with power x c / p.
    int n = 20000;
    for (int i = 0; i < n; i++)
        f.putcol(photon, rgb(1, 1, 1));
    double mean = 0;
    // p is the channel mean, (0.2 + 0.2 + 0.8) / 3 = 0.4, so a survivor carries 0.2 / 0.4 = 0.5 in
    // red and 0.8 / 0.4 = 2 in blue. Lost photons leave no entry, which is why the average below
    // divides by n and not by the list size.
    for (rgb const& p : inner.powers) {
        EXPECT_NEAR(p.r, 0.5f, 1e-6f);
        EXPECT_NEAR(p.b, 2.0f, 1e-6f);
        mean += p.b;
    }
    EXPECT_NEAR(inner.powers.size() / double(n), 0.4, 0.015);
    // The expected power handed on is power x c.
    EXPECT_NEAR(mean / n, 0.8, 0.03);
    inner.powers.clear();
    // A photon-map ray of low weight whose threshold lies below p passes deterministically.
    Ray low = hitFrom(scene, 0.1f, 0x30000 | RAYF_PHOTON);
    // Weight 0.1 is below p = 0.4, so there is no gamble: the photon gets through with its power
    // multiplied by the colour and no division by p.
    f.putcol(low, rgb(1, 1, 1));
    ASSERT_EQ(inner.powers.size(), 1u);
    EXPECT_TRUE(near(inner.powers[0], rgb(0.2f, 0.2f, 0.8f), 1e-7f));
}

TEST(SurfaceFilters, BumpMapReplacesTheShadingNormal) {
    Recorder inner;
    TestScene scene;
    // The bump adds 2 times the texture's vector to N: tilt gives (2, 0, 1), while cancel gives
    // (0, 0, 0), which has no direction and makes the surface fall back to N.
    ConstTexture tilt(rgba(1, 1, 1, 1), vec(1, 0, 0), 0.25f),
        cancel(rgba(1, 1, 1, 1), vec(0, 0, -0.5f), 0.25f);
    SurfaceBumpMap bump(&inner, &tilt, 2.0f), flat(&inner, &cancel, 2.0f);
    Ray r = hitFrom(scene, 1.0f);
    rgb c;
    // getRay takes the ray by pointer and leaves the new normal in it; (2, 0, 1) has length
    // sqrt(5).
    bump.getRay(&r, c);
    EXPECT_NEAR(r.Ns.x, 2.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(r.Ns.z, 1.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_EQ(r.bump, 0.25f);
    EXPECT_EQ(inner.rays.back().Ns, r.Ns); // the inner surface shades with it
    // r still holds the tilted Ns and bump 0.25 from the call before. Getting N and 0 back shows
    // that the sum starts from N, not from the old Ns, and that the fallback clears the bump.
    flat.getRay(&r, c);
    EXPECT_EQ(r.Ns, r.N);
    EXPECT_EQ(r.bump, 0.0f);
}

TEST(SurfaceFilters, VisibilitySwitches) {
    Recorder inner(rgb(1, 0, 0)), behind(rgb(0, 0, 1));
    SurfaceVisibilityFlags v(&inner);
    v.setFromNodeBits(1); // hidden from other single-colour lookups only
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &v);
    scene.plane(vec(0, 0, -1), vec(0, 0, 1), &behind);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), rgb(0, 0, 1), 0.0f)); // what lies behind
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1), 1.0f, 0x30000 | RAYF_FINAL_GATHER),
                     rgb(1, 0, 0), 0.0f));
    // The continued lookup counts its nesting in the shared root. An invisible count left above 0
    // would add up over later rays until the limit checked below turned them black.
    EXPECT_EQ(scene.root.recurse, 0);
    EXPECT_EQ(scene.root.invisible, 0);
    // The first hit lies at distance 1, and starting there keeps the continuation from finding the
    // same plane again. The final-gather ray stopped at the inner surface, so back() is still the
    // first trace.
    EXPECT_EQ(behind.rays.back().minDist, 1.0f); // searched on behind the hit

    // At the nesting limit black even with every switch off.
    SurfaceVisibilityFlags off(&inner);
    Ray r = hitFrom(scene, 1.0f);
    scene.root.invisible = 10;
    rgb c(1, 1, 1);
    off.getcol(r, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
    scene.root.invisible = 0;

    // Photons go on behind from just below the hit.
    v.setFromMaterialFlags(0x40000);
    Ray photon = hitFrom(scene, 1.0f, 0x30000 | RAYF_PHOTON | 0x200);
    v.putcol(photon, rgb(1, 2, 3));
    ASSERT_EQ(behind.powers.size(), 1u);
    // The arriving photon carried 0x200 and the one that goes on has it cleared, unlike the
    // multi-channel continuation in the next test, which keeps it.
    EXPECT_EQ(behind.rays.back().flags & 0x200u, 0u);

    // setFlags changes both words.
    struct Flagged : Recorder {
        int setFlags(int bits, char mode) override { return w = applyFlags(w, bits, mode); }
        int w = 0;
    } fl;
    SurfaceVisibilityFlags vf(&fl);
    // The extra 0x8000 shows that the result is the wrapper's own word, since the inner one ends
    // up with 0x200 alone.
    EXPECT_EQ(vf.setFlags(0x200, 1), 0x8200);
    EXPECT_EQ(fl.w, 0x200);
}

TEST(SurfaceFilters, VisibilityOfMultiChannelLookups) {
    Recorder inner(rgb(1, 0, 0)), behind(rgb(0, 0, 1));
    SurfaceVisibilityFlags v(&inner);
    // Bit 2 governs lookups into RgbMulti, where bit 1 in the test before governed those into a
    // single rgb.
    v.setFromNodeBits(2);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &v);
    scene.plane(vec(0, 0, -2), vec(0, 0, 1), &behind);
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1), 1.0f, 0x30000 | 0x400200 | 0x40);
    RgbMulti m = colourSample();
    r.tracecol(m);
    EXPECT_TRUE(near(m.c[mbc_rgb], rgb(0, 0, 1), 0.0f));
    EXPECT_EQ(behind.rays.back().flags, 0x30000u | 0x400200u);
    EXPECT_FLOAT_EQ(m.distance, 3.0f + 1.0f); // the hit behind, plus this hit's distance
}

TEST(SurfaceFilters, SideAndFinalGatherSwitches) {
    Recorder inner(rgb(1, 1, 1));
    SurfaceSideBlackSwitch front(&inner, 1.0f);
    SurfaceFgSwitch fg(&inner);
    TestScene scene;
    Ray fromAbove = hitFrom(scene, 1.0f);
    Ray fromBelow = fromAbove;
    // Only the direction is turned. With Ng unchanged, D.Ng goes from -1 to 1, and that sign
    // decides between the inner colour and black.
    fromBelow.direction = vec(0, 0, 1);
    rgb c;
    front.getcol(fromAbove, c); // D.Ng < 0
    EXPECT_TRUE(near(c, rgb(1, 1, 1), 0.0f));
    front.getcol(fromBelow, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
    size_t before = inner.powers.size();
    front.putcol(fromBelow, rgb(1, 1, 1));
    EXPECT_EQ(inner.powers.size(), before);
    fg.getcol(fromAbove, c);
    EXPECT_TRUE(near(c, rgb(1, 1, 1), 0.0f));
    Ray gather = hitFrom(scene, 1.0f, 0x30000 | RAYF_FINAL_GATHER);
    fg.getcol(gather, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
}

TEST(SurfaceFilters, TranslucencyFlipShadesTheOtherSideAndRestoresTheRecordExactly) {
    Recorder inner;
    SurfaceTranslucencyFlipSwitch flip(&inner);
    TestScene scene;
    Ray r = hitFrom(scene, 1.0f, 0x30000 | RAYF_SIDE_A);
    // Tilted away from Ng so that the reversal of each normal can be checked by itself.
    r.Ns = normalized(vec(0.1f, 0.2f, 1));
    r.bump = 0.3f; // 1 - (1 - 0.3) is not 0.3 in floats
    Ray before = r;
    rgb c;
    flip.getcol(r, c);
    Ray const& seen = inner.rays.back();
    EXPECT_EQ(seen.direction, vec(0, 0, 1));
    EXPECT_EQ(seen.Ng, vec(0, 0, -1));
    EXPECT_EQ(seen.Ns, -before.Ns);
    EXPECT_EQ(seen.flags & RAYF_SIDES, RAYF_SIDE_B);
    EXPECT_EQ(seen.bump, 1.0f - 0.3f);
    // A byte comparison, so a field that came back with a rounding error would show. The switch
    // therefore has to keep the old values instead of flipping the bump a second time.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    RgbMulti m = colourSample();
    flip.getcol(r, m);
    flip.putcol(r, rgb(1, 1, 1));
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST(SurfaceFilters, PhotonMultiplier) {
    Recorder inner(rgb(0.5f, 0.5f, 0.5f));
    // 2.5 splits into two certain copies and a third with chance 0.5. Each carries 1 / 2.5 = 0.4
    // of the power, so the mean total is 2.5 x 0.4 = 1 and the energy is kept on average.
    SurfacePhotonMultiplier pm(&inner, 2.5f, 1.0f);
    EXPECT_FLOAT_EQ(pm.photonScale, 0.4f);
    EXPECT_EQ(pm.copies, 2);
    EXPECT_FLOAT_EQ(pm.extraCopyChance, 0.5f);
    EXPECT_FLOAT_EQ(pm.weightScale, 2.5f);
    TestScene scene;
    Ray photon = hitFrom(scene, 1.0f, 0x30000 | RAYF_PHOTON);
    const int n = 20000;
    int thirds = 0;
    for (int i = 0; i < n; i++) {
        size_t before = inner.powers.size();
        pm.putcol(photon, rgb(1, 1, 1));
        size_t got = inner.powers.size() - before;
        ASSERT_TRUE(got == 2 || got == 3);
        thirds += got == 3;
    }
    for (rgb const& p : inner.powers)
        EXPECT_FLOAT_EQ(p.g, 0.4f);
    EXPECT_NEAR(thirds / double(n), 0.5, 0.015);
    inner.powers.clear();
    Ray plain = hitFrom(scene, 1.0f);
    pm.putcol(plain, rgb(1, 1, 1));
    ASSERT_EQ(inner.powers.size(), 1u);
    EXPECT_TRUE(near(inner.powers[0], rgb(1, 1, 1), 0.0f));
    // Photon-map lookups: weight x scale capped at 1, colour x k.
    SurfacePhotonMultiplier k2(&inner, 4.0f, 2.0f);
    WeightProbe probe(rgb(0.5f, 0.5f, 0.5f));
    SurfacePhotonMultiplier k3(&probe, 4.0f, 2.0f);
    Ray look = hitFrom(scene, 0.1f, 0x30000 | RAYF_PHOTON);
    rgb c;
    k3.getcol(look, c);
    EXPECT_TRUE(near(c, rgb(1, 1, 1), 0.0f));
    // 0.1 x 4 = 0.4 stays under the cap of 1. The scaled weight exists for the inner call alone;
    // look has its 0.1 back afterwards.
    EXPECT_FLOAT_EQ(probe.weights.back(), 0.4f);
    EXPECT_EQ(look.weight, 0.1f);
}

TEST(SurfaceFilters, GiDesaturate) {
    Recorder inner(rgb(0.9f, 0.3f, 0.0f)); // mean 0.4
    SurfaceGiDesaturate grey(&inner, 1.0f, 1.0f, FLT_MAX);
    TestScene scene;
    Ray r = hitFrom(scene, 1.0f);
    rgb c;
    grey.getcol(r, c);
    EXPECT_TRUE(near(c, rgb(0.4f, 0.4f, 0.4f), 1e-6f));
    Ray single = hitFrom(scene, 1.0f, 0x30000 | RAYF_SINGLE_PATH);
    grey.getcol(single, c);
    EXPECT_TRUE(near(c, inner.colour, 0.0f));
    // Half desaturated, gain 2 capped at 0.5: c x min(2 x 0.4, 0.5) / 0.4.
    SurfaceGiDesaturate capped(&inner, 0.5f, 2.0f, 0.5f);
    // Halfway to the mean gives (0.65, 0.35, 0.2). The gain would lift the mean from 0.4 to 0.8,
    // but the cap of 0.5 wins, so k = 1.25 and the result is about (0.81, 0.44, 0.25).
    capped.getcol(r, c);
    float k = 0.5f / 0.4f;
    EXPECT_TRUE(near(c, rgb(0.65f * k, 0.35f * k, 0.2f * k), 1e-6f));
    SurfaceGiDesaturate off(&inner, 0.5f, 0.0f, 1.0f);
    off.getcol(r, c);
    EXPECT_TRUE(near(c, rgb(0, 0, 0), 0.0f));
}

TEST(SurfaceFilters, ExtraBuffersWriteIdsShadowAndAlpha) {
    // A diffuse inner surface under a light whose direct light is half shadowed (the light
    // answers half of its light when shadows are wanted).
    class HalfShadowLight : public PointLight {
    public:
        using PointLight::PointLight;
        // The answer depends on the shadow bit: 1 without it and 0.5 with it in this scene, so
        // direct light and shadow come out as 0.5 each and add up to the unshadowed light.
        void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
            PointLight::irradiance(ray, rdf, out);
            if (ray.flags & RAYF_SHADOWS) out = rgb(out.r * 0.5f, out.g * 0.5f, out.b * 0.5f);
        }
    } light(vec(0, 0, 1), rgb(1, 1, 1));
    SurfaceDefault diffuse;
    SurfaceExtraBuffersData x;
    x.init(&diffuse, rgb(0.1f, 0.2f, 0.3f), rgb(0.4f, 0.5f, 0.6f), 0);
    x.set_alpha_mode(ALPHA_MEAN_LIGHT);
    EXPECT_EQ(x.options & 1, 1);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &x);
    scene.light(&light);
    Ray r = scene.ray(vec(0, 0, 2), vec(0, 0, -1), 1.0f, 0x30000);
    RgbMulti m = colourSample();
    m.addChannel(mbc_surfaceId);
    m.addChannel(mbc_objectId);
    m.addChannel(mbc_shadow);
    r.tracecol(m);
    EXPECT_TRUE(near(m.c[mbc_surfaceId], rgb(0.1f, 0.2f, 0.3f), 0.0f));
    EXPECT_TRUE(near(m.c[mbc_objectId], rgb(0.4f, 0.5f, 0.6f), 0.0f));
    EXPECT_TRUE(near(m.c[mbc_direct], rgb(0.5f, 0.5f, 0.5f), 1e-6f));
    EXPECT_TRUE(near(m.c[mbc_shadow], rgb(0.5f, 0.5f, 0.5f), 1e-6f));
    EXPECT_NEAR(m.alpha, 1.0f, 1e-6f); // the mean unshadowed light
    EXPECT_EQ(x.usesMap(nullptr), 0);
    x.extra.v = 3;
    EXPECT_EQ(x.usesMap(nullptr), 0x800000);
    extra_buf_flags e{0};
    x.storeExtras(nullptr, e);
    EXPECT_EQ(e.v, 3);
    x.set_alpha_value(0.25f);
    EXPECT_EQ(x.alphaMode, ALPHA_FIXED);
    // m is reused: the fixed alpha replaces the mean light of 1 left by the trace before.
    r.tracecol(m);
    EXPECT_EQ(m.alpha, 0.25f);
}

TEST(SurfaceFilters, ZeroTransparentShowsWhatLiesBehind) {
    SurfaceZeroTransparent clear;
    Recorder behind(rgb(0.2f, 0.4f, 0.6f));
    // An alpha other than 1, so that the value found in the sample can be recognised as the one
    // from behind the pane.
    behind.multiAlpha = 0.5f;
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &clear);
    scene.plane(vec(0, 0, -1), vec(0, 0, 1), &behind);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 1), vec(0, 0, -1)), behind.colour, 0.0f));
    Ray r = scene.ray(vec(0, 0, 1), vec(0, 0, -1));
    RgbMulti m = colourSample();
    m.addChannel(mbc_refraction);
    r.tracecol(m);
    EXPECT_TRUE(near(m.c[mbc_refraction], behind.colour, 0.0f));
    EXPECT_EQ(m.alpha, 0.5f);
    Ray p = scene.ray(vec(0, 0, 1), vec(0, 0, -1), 1.0f, 0x30080);
    p.ctracecol(rgb(1, 1, 1));
    EXPECT_EQ(behind.powers.size(), 1u);
    EXPECT_EQ(clear.usesMap(nullptr), 0x1000);
}

// A path goes through a clear pane without a vertex only where the pane changes nothing: the
// plain pane and one under a white filter; a grey or coloured filter over it tints what passes,
// which its vertex carries, and a surface that is no pane stops the path.
TEST(SurfaceFilters, APathPassesAClearPaneOnlyWhereItChangesNothing) {
    SurfaceZeroTransparent clear;
    SurfaceColorFilter white(&clear, rgb(1, 1, 1));
    SurfaceColorFilter grey(&clear, rgb(0.5f, 0.5f, 0.5f));
    SurfaceColorFilter amber(&clear, rgb(1, 0.6f, 0.2f));
    SurfaceDefault matte;
    struct Case {
        const char* name;
        Surface const* surface;
        bool passes;
    } const cases[] = {
        {"clear", &clear, true},         {"white filter", &white, true}, {"grey filter", &grey, false},
        {"amber filter", &amber, false}, {"default", &matte, false},
    };
    for (Case const& c : cases) {
        // Zeroed afresh for each case, so the outcome of one surface cannot carry over to the
        // next.
        p_ver v{};
        v.elChance = v.elWeight = 1.0f;
        v.ray.direction = vec(0, 0, -1);
        v.ray.Ng = v.ray.N = vec(0, 0, 1);
        c.surface->pathSurface(&v);
        EXPECT_EQ(v.passesOn(), c.passes) << c.name;
    }
}

TEST(SurfaceFilters, LightSurfaceBase) {
    SurfaceLightTemplate<SurfaceFlagged> s;
    EXPECT_EQ(s.pathFlags(), 27);
    EXPECT_EQ(s.isLight(), &s.lem);
    EXPECT_EQ(s.setFlags(0x40000, 1), 0x40000);
}

} // namespace

#include "surfaces/background_from_surface.h"

namespace {

// An escaping ray sees the inner surface at its own direction; the distance it escaped at is the
// sample's; photons stop.
TEST(SurfaceFilters, BackgroundLooksTheSurfaceUpInTheRaysDirection) {
    TestScene scene;
    Recorder inner(rgb(0.25f, 0.5f, 1.0f));
    BackgroundFromSurfaceFilter background(&inner);
    Ray r = scene.ray(vec(1, 2, 3), normalized(vec(0, 0.6f, 0.8f)), 1.0f, 0x30000 | RAYF_DIFFERENTIALS);
    // An enormous distance stands for a ray that hit nothing. The differentials and the bump get
    // non-zero values to show that the background clears them for the inner surface.
    r.dist = 1e30f;
    r.rd.dPdx = vec(1, 1, 1);
    r.bump = 0.5f;
    rgb c(9, 9, 9);
    background.getRay(&r, c);
    EXPECT_EQ(c.g, 0.5f);
    ASSERT_EQ(inner.rays.size(), 1u);
    Ray const& seen = inner.rays[0];
    // 0.6 and 0.8 are the direction's own components: the origin (1, 2, 3) is not added, not even
    // to the hit point.
    for (vec const& v : {seen.hitPoint, seen.Ng, seen.N, seen.Ns}) {
        EXPECT_FLOAT_EQ(v.y, 0.6f);
        EXPECT_FLOAT_EQ(v.z, 0.8f);
    }
    EXPECT_EQ(seen.bump, 0.0f);
    EXPECT_EQ(seen.rd.dPdx.x, 0.0f);

    RgbMulti m;
    m.h = MultiBuffersIndices();
    m.distance = 0.0f;
    Ray again = scene.ray(vec(1, 2, 3), vec(1, 0, 0), 1.0f, 0x30000);
    again.dist = 42.0f;
    background.getRay(&again, m);
    EXPECT_EQ(m.distance, 42.0f);
    EXPECT_EQ(inner.rays.size(), 2u);

    background.putRay(&again, rgb(1, 1, 1));
    EXPECT_TRUE(inner.powers.empty());
}

} // namespace
