/*
 * Checks ray recursion, the ray records and the ray differentials against values worked out by
 * hand. The MirrorRoom tests replace the scene with a fake octree and a fake surface: a trace asks
 * the octree for a hit, the hit's surface starts another ray on the same root, and the chain goes
 * on until the root's recursion limit stops it. The fakes count their calls, so a test can compare
 * the work done with the limit. The other tests fill records directly, apart from the last one,
 * which needs a render instance for its scene.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "shapes/ray.h"
#include "shapes/ray_ext_holder.h"
#include "shapes/rgb_multi.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"
#include "surfaces/surface.h"

namespace {

// Every ray hits a mirror at distance 1 straight ahead.
struct MirrorOctree : RootOctree {
    // Reported as the hit object of every collision, so it has to be set before the first trace;
    // SetUp does that.
    ShapeObject* mirror = nullptr;
    int collisions = 0;
    void collide(RayCore& ray, float maxDistance) const override {
        // The interface is const, so the counter is reached through a cast. This is defined
        // behaviour because the fixture's tree is not itself a const object.
        ++const_cast<MirrorOctree*>(this)->collisions;
        // A shorter ray leaves the record untouched, which reads as a miss: tracez has already set
        // obj to null and dist to the maximum.
        if (maxDistance < 1.0f) return;
        ray.dist = 1.0f;
        ray.obj = mirror;
        // Equals the point at distance 1 because the directions used here have unit length.
        ray.hitPoint = ray.origin + ray.direction;
        ray.Ns = ray.N = ray.Ng = vec(0.0f, 0.0f, -1.0f);
    }
    bool visible(RayCore&, float) const override { return true; }
    void blending(RayCore&, rgb*) const override {}
};

// Emits e and reflects half of what its reflected ray sees.
struct Mirror : Surface {
    mutable int calls = 0;
    // Highest recursion depth seen while shading. The depth is raised before the surface is
    // called, so with a limit of 1 the single call sees 1.
    mutable int deepest = 0;
    void getRay(Ray* ray, rgb& colour) const override {
        ++calls;
        if (ray->root->recurse > deepest) deepest = ray->root->recurse;
        Ray reflected;
        reflected.root = ray->root;
        reflected.origin = ray->hitPoint;
        // The direction is kept, not mirrored: the fake octree puts another mirror 1 ahead of any
        // origin, so the chain goes on without real geometry.
        reflected.direction = ray->direction;
        rgb seen;
        reflected.tracecol(seen);
        // Only red gets the emission of 1, so red counts the mirrors passed while blue shows how
        // much of the background is left.
        colour = rgb(1.0f + 0.5f * seen.r, 0.5f * seen.g, 0.5f * seen.b);
    }
    void getRay(Ray* ray, RgbMulti& sample) const override {
        ++calls;
        Ray reflected;
        reflected.root = ray->root;
        reflected.origin = ray->hitPoint;
        reflected.direction = ray->direction;
        reflected.tracecol(sample);
        // Unlike the single-colour version this one does not halve what it sees, so each mirror
        // adds exactly 1 to red and leaves the other values alone.
        sample.c[mbc_rgb].r += 1.0f;
    }
    void putRay(Ray* ray, rgb const& power) const override {
        ++calls;
        // Stored before the power is passed on, so after a chain it holds what the deepest mirror
        // received.
        received = power;
        Ray next = *ray; // passes the power on from the hit
        next.ctracecol(power);
    }
    mutable rgb received{0.0f, 0.0f, 0.0f};
};

struct MirrorRoom : ::testing::Test {
    MirrorOctree tree;
    Mirror mirror;
    ShapeObject mirrorObject{nullptr, 0.0f, &mirror, nullptr, nullptr};
    RayRoot root{0, 1};
    Ray ray;

    void SetUp() override {
        tree.mirror = &mirrorObject;
        root.octree = &tree;
        // Pure blue, which no mirror emits, and an alpha other than 0 or 1, so a value taken from
        // here is easy to recognise in the results.
        root.rs.maxRayColor = rgba(0.0f, 0.0f, 1.0f, 0.25f);
        ray.root = &root;
        ray.origin = vec(0.0f, 0.0f, 0.0f);
        ray.direction = vec(0.0f, 0.0f, 1.0f);
    }
};

TEST_F(MirrorRoom, RecursionLimitEndsAReflectionChainWithTheBackground) {
    // Level k sees e + 0.5 * (level k+1); the level past the limit sees the background B.
    struct Case {
        // With limit 3, red is 1 + 0.5 + 0.25 = 1.75 and the blue background is halved three
        // times, 1 * 0.125. With limit 0 the camera ray itself is past the limit and returns the
        // plain background.
        int limit;
        rgb expected;
    } cases[] = {
        {0, rgb(0.0f, 0.0f, 1.0f)},
        {1, rgb(1.0f, 0.0f, 0.5f)},
        {3, rgb(1.75f, 0.0f, 0.125f)},
        {10, rgb(2.0f * (1.0f - std::pow(0.5f, 10.0f)), 0.0f, std::pow(0.5f, 10.0f))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.limit);
        root.rs.recurseMax = c.limit;
        // The fixture lives through all the cases, so the counters must start again for each one.
        mirror.calls = mirror.deepest = 0;
        tree.collisions = 0;
        // Starts at values no case expects, so a colour that tracecol failed to write would show
        // even where 0 is expected.
        rgb colour(-1.0f, -1.0f, -1.0f);
        ray.tracecol(colour);
        EXPECT_FLOAT_EQ(colour.r, c.expected.r);
        EXPECT_FLOAT_EQ(colour.g, c.expected.g);
        EXPECT_FLOAT_EQ(colour.b, c.expected.b);
        EXPECT_EQ(mirror.calls, c.limit);
        EXPECT_EQ(mirror.deepest, c.limit);
        EXPECT_EQ(tree.collisions, c.limit) << "a ray at the limit costs no traversal";
        EXPECT_EQ(root.recurse, 0) << "every level gives its depth back";
    }
}

TEST_F(MirrorRoom, RayAtTheLimitReportsNoHit) {
    root.rs.recurseMax = 0;
    // A finite distance beforehand shows that the trace overwrites it with the no-hit value even
    // though no traversal takes place.
    ray.dist = 5.0f;
    rgb colour;
    ray.tracecol(colour);
    EXPECT_EQ(ray.dist, FLT_MAX);
}

TEST_F(MirrorRoom, MultiChannelSampleAtTheLimitCarriesTheBackground) {
    RgbMulti s;
    s.h.clear();
    // The channels the sample carries are chosen here. mbc_other is not among them, yet the checks
    // below expect it to receive the background as well.
    s.h.addRgb(mbc_rgb);
    s.h.addRgb(mbc_texture);
    s.h.addFloat(mbf_alpha);
    // Leftover values that must not survive: the texture slot has to be cleared and the other slot
    // overwritten at the limit.
    s.c[mbc_texture] = rgb(7.0f, 7.0f, 7.0f);
    s.c[mbc_other] = rgb(9.0f, 9.0f, 9.0f);
    root.rs.recurseMax = 2;
    ray.tracecol(s);
    EXPECT_EQ(mirror.calls, 2);
    // Two mirrors each add 1 to the red of the background.
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].r, 2.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_rgb].b, 1.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_other].b, 1.0f);
    EXPECT_FLOAT_EQ(s.c[mbc_other].r, 0.0f);
    EXPECT_FLOAT_EQ(s.alpha, 0.25f);
    EXPECT_FLOAT_EQ(s.c[mbc_texture].r, 0.0f) << "the active slots are cleared at the limit";
    EXPECT_EQ(root.recurse, 0);
}

TEST_F(MirrorRoom, PhotonPowerStopsAtTheLimit) {
    root.rs.recurseMax = 4;
    ray.ctracecol(rgb(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(mirror.calls, 4);
    // putRay hands on the whole power, so the fourth mirror still receives the 0.25 the photon
    // started with.
    EXPECT_FLOAT_EQ(mirror.received.g, 0.25f);
    EXPECT_EQ(root.recurse, 0);
}

TEST_F(MirrorRoom, MissedRayIsShadedByTheBackgroundObject) {
    struct Sky : Surface {
        void getRay(Ray*, rgb& colour) const override { colour = rgb(0.1f, 0.2f, 0.3f); }
    } sky;
    struct Empty : MirrorOctree {
        // Writing nothing leaves obj null after the trace, which is how a miss is told from a hit.
        void collide(RayCore&, float) const override {}
    } empty;
    root.octree = &empty;
    root.background.surface = &sky;
    rgb colour;
    ray.tracecol(colour);
    // The null object of the miss has been replaced by the root's noHit, and the colour comes from
    // the surface set on root.background.
    EXPECT_EQ(ray.obj, root.noHit);
    EXPECT_FLOAT_EQ(colour.g, 0.2f);
}

TEST(RayRecords, ApproximatingNegligibleWeights) {
    RayRoot root(0, 1);
    // The default threshold is 0.001: 0.0005 lies below it and is dropped to 0 along with the
    // flag, while 0.002 is kept. A weight that is already 0 fails the test for being above 0, so
    // its flag stays.
    struct Case {
        float weight;
        float after;
        bool flagKept;
    } cases[] = {{0.0005f, 0.0f, false}, {0.002f, 0.002f, true}, {0.0f, 0.0f, true}};
    for (Case const& c : cases) {
        RayCore r{};
        r.root = &root;
        r.weight = c.weight;
        r.flags = RAYF_DIFFERENTIALS;
        // The return value is the weight before the call, even when the ray has just been dropped.
        EXPECT_FLOAT_EQ(r.setPmAproximateCondional(), c.weight);
        EXPECT_FLOAT_EQ(r.weight, c.after);
        EXPECT_EQ((r.flags & RAYF_DIFFERENTIALS) != 0, c.flagKept) << c.weight;
    }
}

TEST(RayRecords, RootDefaultsAndSampleNumberWeights) {
    RayRoot root(3, 7);
    EXPECT_EQ(root.threadNumber, 3);
    EXPECT_FLOAT_EQ(root.waveLength, -1.0f);
    EXPECT_FLOAT_EQ(root.sampleWeight, 1.0f);
    EXPECT_EQ(root.rs.recurseMax, 10);
    EXPECT_FLOAT_EQ(root.rs.weightThreshold, 0.001f);
    EXPECT_FLOAT_EQ(root.ungammizedWeightOfSampleNumber(1.0f), 1.0f);
    // (1/4)^(5/7), about 0.37, so the default reciprocal gamma is 5/7.
    EXPECT_FLOAT_EQ(root.ungammizedWeightOfSampleNumber(4.0f), std::pow(4.0f, -5.0f / 7.0f));
    // A count of 1 or less is held at full weight instead of giving a weight above 1.
    EXPECT_FLOAT_EQ(root.ungammizedWeightOfSampleNumber(0.5f), 1.0f);
    // The generator is seeded with thread + base.
    ThreadInfo same;
    same.init(3, 7);
    // Compares the first draw of each generator, so nothing may draw from the root before this.
    EXPECT_EQ(rand(&root), rand(&same));
}

TEST(RayRecords, SampleWeightRecordsLinkIntoTheRoot) {
    RayRoot root(0, 1);
    RayCore r{};
    r.root = &root;
    r.weight = 0.25f;
    RayLinkSampleWeightBase a, b;
    a.init(r);
    r.weight = 1.0f;
    b.init(r);
    // New records go to the front of the list. They live on the stack and the root merely points
    // at them, so the list must be emptied before they go out of scope.
    EXPECT_EQ(root.sampleWeights, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_FLOAT_EQ(a.weight, 0.5f); // 0.25 ^ 0.5
    EXPECT_FLOAT_EQ(b.weight, 1.0f);
    root.init();
    EXPECT_EQ(root.sampleWeights, nullptr);
}

TEST(RayRecords, NestedInstanceFramesComposeAndRestore) {
    RayCore r{};
    r.flags = 0;
    r.lightInstance = nullptr;
    OsetRenderInfo outer{vec(1.0f, 2.0f, 3.0f), vec(2.0f, 2.0f, 2.0f), axis::identity()};
    // Inner: a quarter turn about z (x -> y), scale 3, moved by (10, 0, 0).
    axis turn(vec(0.0f, 1.0f, 0.0f), vec(-1.0f, 0.0f, 0.0f), vec(0.0f, 0.0f, 1.0f));
    OsetRenderInfo inner{vec(10.0f, 0.0f, 0.0f), vec(3.0f, 3.0f, 3.0f), turn};
    {
        RayCore::ModLightInstanceNode a(r, outer);
        EXPECT_EQ(r.lightInstance, &outer);
        EXPECT_TRUE(r.flags & RAYF_INSTANCE);
        {
            // The node writes the composed frame into inner itself and does not put the old values
            // back, so inner serves for one nesting only.
            RayCore::ModLightInstanceNode b(r, inner);
            EXPECT_EQ(r.lightInstance, &inner);
            // The composed frame maps the inner space straight to the world: the inner
            // placement first, then the outer one. Inner (1, 0, 0): scaled (3, 0, 0), turned
            // (0, 3, 0), moved (10, 3, 0); then outer: (20, 6, 0) + (1, 2, 3) = (21, 8, 3).
            EXPECT_FLOAT_EQ(inner.position.x, 21.0f);
            EXPECT_FLOAT_EQ(inner.position.y, 2.0f);
            EXPECT_FLOAT_EQ(inner.position.z, 3.0f);
            // Scales multiply per axis: 3 * 2 = 6.
            EXPECT_FLOAT_EQ(inner.scale.x, 6.0f);
            vec w = inner.toWorld_point(vec(1.0f, 0.0f, 0.0f));
            EXPECT_FLOAT_EQ(w.x, 21.0f);
            EXPECT_FLOAT_EQ(w.y, 8.0f);
            EXPECT_FLOAT_EQ(w.z, 3.0f);
        }
        EXPECT_EQ(r.lightInstance, &outer);
        // The inner node replaced a frame, so its destructor keeps the flag; only the node that
        // found no outer frame clears it.
        EXPECT_TRUE(r.flags & RAYF_INSTANCE) << "the outer frame is still open";
    }
    EXPECT_EQ(r.lightInstance, nullptr);
    EXPECT_FALSE(r.flags & RAYF_INSTANCE);
}

TEST(RayDifferentials, PerspectiveTransferReflect) {
    ray_diff d;
    // Direction (0, 0, 2), pixel steps along x and y: only the part across d counts, over |d|^3.
    d.dPdx = d.dPdy = vec(5.0f, 5.0f, 5.0f);
    d.initPerspective(vec(1.0f, 0.0f, 1.0f), vec(0.0f, 2.0f, 0.0f), vec(0.0f, 0.0f, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(d.dDdx.x, 0.5f); // (4 * (1,0,1) - 2 * (0,0,2)) / 8
    EXPECT_FLOAT_EQ(d.dDdx.z, 0.0f);
    // The y step is already across the direction, so only the length counts: 4 * 2 / 8 = 1. The
    // position derivatives, set to 5 above, must come back as 0.
    EXPECT_FLOAT_EQ(d.dDdy.y, 1.0f);
    EXPECT_FLOAT_EQ(d.dPdx.x, 0.0f);
    EXPECT_FLOAT_EQ(d.dPdy.z, 0.0f);

    // Over 4 onto the plane z = const facing the ray: dP = t dD, nothing along the normal.
    d.transfer(4.0f, vec(0.0f, 0.0f, -1.0f), vec(0.0f, 0.0f, 1.0f));
    // 0.5 * 4 = 2 in x and 1 * 4 = 4 in y. The plane faces the ray, so the projection onto it
    // removes nothing.
    EXPECT_FLOAT_EQ(d.dPdx.x, 2.0f);
    EXPECT_FLOAT_EQ(d.dPdy.y, 4.0f);
    EXPECT_FLOAT_EQ(d.dPdx.z, 0.0f);

    // A flat mirror (no normal change): the reflected derivative flips its normal part.
    ray_diff r;
    r.dDdx = vec(0.5f, 0.0f, 0.25f);
    r.dDdy = vec(0.0f, 1.0f, 0.0f);
    r.dPdx = vec(1.0f, 0.0f, 0.0f);
    r.reflect(vec(0.0f, 0.0f, -1.0f), vec(0.0f, 0.0f, 1.0f), vec(0.0f, 0.0f, 0.0f), vec(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(r.dDdx.x, 0.5f);
    // d.n is -1 and the derivative's normal part is -0.25, so twice n * -0.25, which is 0.5 in z,
    // is subtracted: 0.25 - 0.5 = -0.25.
    EXPECT_FLOAT_EQ(r.dDdx.z, -0.25f);
    EXPECT_FLOAT_EQ(r.dDdy.y, 1.0f);
    // Reflection changes only the direction derivatives; the hit position stays where it is.
    EXPECT_FLOAT_EQ(r.dPdx.x, 1.0f);

    // Index 1 with a flat surface: eta 1, mu 0 leaves the direction derivatives as they are.
    ray_diff t = r;
    t.refract(vec(0.0f, 0.0f, -1.0f), vec(0.0f, 0.0f, 1.0f), vec(0.0f, 0.0f, 0.0f), vec(0.0f, 0.0f, 0.0f),
              0.0f, 1.0f, 1.0f);
    // The normal's factor is eta * eta * (n.d) / kappa + eta = -1 + 1 = 0, so no normal term is
    // left.
    EXPECT_FLOAT_EQ(t.dDdy.y, 1.0f);
    EXPECT_FLOAT_EQ(t.dDdx.x, 0.5f);
}

TEST(RayRecords, ExtensionStoreStrides) {
    ray_ext_holder h;
    ASSERT_TRUE(h.alloc(4, 10));
    EXPECT_EQ(h.stride(), 481u);
    EXPECT_EQ(h.threadData(3) - h.threadData(0), 3 * 481);
    // Allocating again without a free in between is allowed and replaces the earlier sizes. With a
    // second argument of 0 the stride is still 1, not 0.
    ASSERT_TRUE(h.alloc(2, 0));
    EXPECT_EQ(h.stride(), 1u);
    h.free();
    EXPECT_EQ(h.threads(), 0);
}

TEST(RayRecords, RayWithRootTracesOnItsOwnRoot) {
    RenderInstance run;
    Scene& scene = run.scene();
    RayWithRoot r(scene, 2);
    // The root pointer leads into the ray itself, so a plain memberwise copy would go on using the
    // original's root.
    EXPECT_EQ(r.root, &r.ownRoot);
    EXPECT_EQ(r.flags, RAYF_NEW_RAY | RAYF_OWN_ROOT);
    EXPECT_FLOAT_EQ(r.weight, 1.0f);
    EXPECT_EQ(r.ownRoot.scene, &scene);
    EXPECT_FLOAT_EQ(r.ownRoot.time, 0.5f);
    EXPECT_EQ(r.ownRoot.rs.recurseMax, scene.sett().rays.recurseMax);
    ThreadInfo seeded;
    seeded.init(2, static_cast<int>(scene.randomSeed()));
    // The ray's generator is seeded from its thread number, 2, with the scene's random seed as the
    // base.
    EXPECT_EQ(rand(&r.ownRoot), rand(&seeded));
}

} // namespace
