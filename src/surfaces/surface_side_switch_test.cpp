#include "surfaces/surface_side_switch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "surfaces/surface_filter.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// A recorder that also records the bump calls made on it.
class BumpRecorder : public Recorder {
public:
    using Recorder::Recorder;
    void countBump(RayCore* r) const override {
        ++bumps;
        r->bump = 0.25f;
    }
    mutable int bumps = 0;
};

template <class S> void fill(S& s, Surface* front, Surface* back) {
    s.initEntries(2);
    s.entries[0].surface = front;
    s.entries[1].surface = back;
    s.preprocessEntry(0, front);
    s.preprocessEntry(1, back);
}

// A hit at the origin of the plane z = 0 (normal +z) with a bump value and side flag set.
Ray hit(TestScene& scene, vec const& d) {
    Ray r = scene.ray(vec(0, 0, 0) - d * 2.0f, d);
    r.dist = 2.0f;
    r.hitPoint = vec(0, 0, 0);
    r.Ng = r.N = vec(0, 0, 1);
    r.Ns = normalized(vec(0.1f, 0, 1));
    r.bump = 0.1f;
    return r;
}

TEST(SideSwitches, TheSideOfTheHitChoosesTheSurface) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        vec direction;
        bool back;
    } cases[] = {
        {vec(0, 0, -1), false},  // from the front
        {vec(0, 0, 1), true},    // from behind
        {vec(1, 0, 0), true},    // exactly edge-on counts as the back
        {vec(nan, 0, 0), false}, // no direction at all: the front
    };
    for (Case const& c : cases) {
        Recorder front(rgb(1, 0, 0)), back(rgb(0, 0, 1));
        SurfaceSideFlipSwitch s;
        fill(s, &front, &back);
        TestScene scene;
        Ray r = hit(scene, vec(0, 0, -1));
        r.direction = c.direction;
        Ray before = r;
        rgb got;
        s.getcol(r, got);
        EXPECT_TRUE(near(got, c.back ? rgb(0, 0, 1) : rgb(1, 0, 0), 0.0f)) << c.direction.x << c.direction.z;
        Recorder const& seen = c.back ? back : front;
        ASSERT_EQ(seen.rays.size(), 1u);
        Ray const& q = seen.rays[0];
        if (c.back) {
            // The back surface sees the hit turned round.
            EXPECT_EQ(q.Ng, -before.Ng);
            EXPECT_EQ(q.N, -before.N);
            EXPECT_EQ(q.Ns, -before.Ns);
            EXPECT_FLOAT_EQ(q.bump, 0.9f);
            EXPECT_EQ(q.flags & RAYF_SIDE_A, (before.flags & RAYF_SIDE_A) ^ RAYF_SIDE_A);
        } else {
            EXPECT_EQ(q.Ns, before.Ns);
        }
        // The caller's record comes back unchanged.
        EXPECT_EQ(r.Ng, before.Ng);
        EXPECT_EQ(r.Ns, before.Ns);
        EXPECT_EQ(r.bump, before.bump);
        EXPECT_EQ(r.flags, before.flags);

        // The plain switch chooses the same way (edge-on it keeps the front) and turns nothing.
        Recorder f2(rgb(1, 0, 0)), b2(rgb(0, 0, 1));
        SurfaceSideSwitch plain;
        fill(plain, &f2, &b2);
        plain.getcol(r, got);
        bool plainBack = dot(r.direction, r.Ng) > 0.0f;
        Recorder const& seen2 = plainBack ? b2 : f2;
        ASSERT_EQ(seen2.rays.size(), 1u);
        EXPECT_EQ(seen2.rays[0].Ng, before.Ng);
    }
}

// Traced hits on the back are prepared through the back surface's bump and shaded turned round;
// photons arriving from behind reach the back surface likewise.
TEST(SideSwitches, FreshHitsOnTheBackArePreparedByTheBackSurface) {
    BumpRecorder front(rgb(1, 0, 0)), back(rgb(0, 0, 1));
    SurfaceSideFlipSwitch s;
    fill(s, &front, &back);
    TestScene scene;
    scene.plane(vec(0, 0, 0), vec(0, 0, 1), &s);
    EXPECT_TRUE(near(scene.trace(vec(0, 0, -3), vec(0, 0, 1)), rgb(0, 0, 1), 0.0f));
    ASSERT_EQ(back.rays.size(), 1u);
    EXPECT_EQ(back.bumps, 1);
    EXPECT_EQ(back.rays[0].Ng, vec(0, 0, -1));
    EXPECT_FLOAT_EQ(back.rays[0].bump, 0.75f);
    EXPECT_LT(dot(back.rays[0].direction, back.rays[0].Ns), 0.0f); // a front hit for the back
    EXPECT_TRUE(near(scene.trace(vec(0, 0, 3), vec(0, 0, -1)), rgb(1, 0, 0), 0.0f));
    EXPECT_EQ(front.bumps, 1);

    Ray p = scene.ray(vec(0, 0, -3), vec(0, 0, 1), 1.0f, 0x30080);
    p.ctracecol(rgb(0.5f, 0.5f, 0.5f));
    ASSERT_EQ(back.powers.size(), 1u);
    EXPECT_EQ(back.rays.back().Ng, vec(0, 0, -1));
    EXPECT_TRUE(front.powers.empty());
}

TEST(SideSwitches, OtherSlotsGoToTheEntries) {
    ConstTexture t(rgba(1, 1, 1, 1));
    struct Diffuse : Recorder {
        Texture const* tex = nullptr;
        Texture const* surfaceDiffuseTexture() const override { return tex; }
    } front, back;
    back.tex = &t;
    front.uses = USES_REFLECTION;
    back.uses = USES_EMISSION;
    SurfaceLightTemplate<SurfaceFlagged> light;
    SurfaceFlagged flagged(0x8000);
    SurfaceSideFlipSwitch s;
    fill(s, &front, &back);
    EXPECT_EQ(s.diffuseEntry, 1);
    EXPECT_EQ(s.surfaceDiffuseTexture(), &t);
    EXPECT_EQ(s.usesMap(nullptr), USES_REFLECTION | USES_EMISSION);
    EXPECT_EQ(s.isLight(), nullptr);

    SurfaceSideFlipSwitch lit;
    fill(lit, &flagged, &light);
    EXPECT_EQ(lit.isLight(), light.isLight());
    EXPECT_EQ(lit.setFlags(0x200, 1), 0);
    EXPECT_EQ(flagged.flags, 0x8200);
    EXPECT_EQ(light.flags, 0x200);
    EXPECT_EQ(lit.nesting(), 2);
}

} // namespace
