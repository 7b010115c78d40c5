#include "shapes/shape_csg.h"

#include "shapes/p_ver.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/test_support/shape_rays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float M = FLT_MAX;

// Two spheres of radius 2 at x = 0 (A) and x = 2 (B): along the x axis A spans [-2, 2], B [0, 4],
// so A and B is [0, 2] and A minus B is [-2, 0).
struct TwoSpheres {
    ShapeSphere a{vec(0, 0, 0), 2.0f};
    ShapeSphere b{vec(2, 0, 0), 2.0f};
    ShapeCsgAnd both;
    ShapeCsgSub aOnly;
    TwoSpheres() {
        both.init(&a, &b, 1);
        aOnly.init(&a, &b, 1);
    }
};

// Where a line at height y crosses a sphere of radius 2 around x = cx.
float side(float y) {
    return std::sqrt(4.0f - y * y);
}

TEST(CsgShapes, IntersectionHitsWhereTheRayEntersOrLeavesBothSpheres) {
    TwoSpheres s;
    vec const px(1, 0, 0), mx(-1, 0, 0);
    float const h = 1.5f, w = side(h); // at y = 1.5: A spans [-w, w], B [2 - w, 2 + w]
    RayCase const cases[] = {
        {"from outside both: the farther entry, B's", vec(-10, 0, 0), px, M, 0, 10, mx},
        {"from the other side: A's entry at x = 2", vec(10, 0, 0), mx, M, 0, 8, px},
        {"off axis: B's entry at 2 - w", vec(-10, h, 0), px, M, 0, 12 - w, vec(-w / 2, h / 2, 0)},
        {"inside both: the nearer exit, A's", vec(1, 0, 0), px, M, 0, 1, px},
        {"inside both, backwards: B's exit at x = 0", vec(1, 0, 0), mx, M, 0, 1, mx},
        {"inside A only: entering B enters the overlap", vec(-1, 0, 0), px, M, 0, 1, mx},
        {"inside B only: entering A enters the overlap", vec(3, 0, 0), mx, M, 0, 1, px},
        {"after the entry (start distance past it): the exit", vec(-10, 0, 0), px, M, 10.5f, 12, px},
        {"spheres crossed one after the other never overlap", vec(-10, 1.9f, 0), px, M, 0, M, vec()},
        {"inside A, leaving it before B begins", vec(-1, 1.9f, 0), px, M, 0, M, vec()},
        {"the overlap lies beyond the current hit", vec(-10, 0, 0), px, 9.5f, 0, M, vec()},
        {"a ray whose start distance is its limit", vec(-10, 0, 0), px, 5, 5, M, vec()},
        {"pointing away", vec(-10, 0, 0), mx, M, 0, M, vec()},
    };
    expectRays(s.both, cases, 1e-4f, "and2");
}

TEST(CsgShapes, DifferenceHitsTheFirstSphereOutsideTheSecondAndTheSecondInsideTheFirst) {
    TwoSpheres s;
    vec const px(1, 0, 0), mx(-1, 0, 0);
    float const h = 1.5f, w = side(h);
    RayCase const cases[] = {
        {"from outside: A's entry", vec(-10, 0, 0), px, M, 0, 8, mx},
        {"off axis: A's entry at -w", vec(-10, h, 0), px, M, 0, 10 - w, vec(-w / 2, h / 2, 0)},
        {"from B's side: B's exit at x = 0, facing out of A minus B", vec(10, 0, 0), mx, M, 0, 10, px},
        {"inside A minus B: B's entry, turned round", vec(-1, 0, 0), px, M, 0, 1, px},
        {"inside both: leaving B enters A minus B", vec(1, 0, 0), mx, M, 0, 1, px},
        {"inside both, toward B's far side: nothing left of A", vec(1, 0, 0), px, M, 0, M, vec()},
        {"inside B only", vec(3, 0, 0), px, M, 0, M, vec()},
        {"past A's entry: B's entry at x = 0", vec(-10, 0, 0), px, M, 9, 10, px},
        {"A where B is missed: A alone", vec(-10, 1.9f, 0), px, M, 0, 10 - side(1.9f),
         vec(-side(1.9f) / 2, 0.95f, 0)},
        {"the hit lies beyond the current hit", vec(-10, 0, 0), px, 7.5f, 0, M, vec()},
        {"missing A", vec(-10, 3, 0), px, M, 0, M, vec()},
    };
    expectRays(s.aOnly, cases, 1e-4f, "sub2");
}

// A large sphere minus a small one that pokes out of it: a ray that enters the small sphere first
// sees the small sphere's inner wall where it leaves it inside the large one.
TEST(CsgShapes, DifferenceShowsTheInnerWallOfAPokingSphere) {
    ShapeSphere big(vec(0, 0, 0), 3.0f), small(vec(3, 0, 0), 1.0f);
    ShapeCsgSub cut;
    cut.init(&big, &small, 1);
    RayCase const cases[] = {
        {"through the small sphere", vec(10, 0, 0), vec(-1, 0, 0), M, 0, 8, vec(1, 0, 0)},
        {"past the small sphere", vec(10, 2.5f, 0), vec(-1, 0, 0), M, 0, 10 - std::sqrt(9.0f - 6.25f),
         vec(std::sqrt(9.0f - 6.25f) / 3, 2.5f / 3, 0)},
    };
    expectRays(cut, cases, 1e-4f, "sub2");
}

// (A minus C) and B with a hole C inside the overlap: each level keeps its own operand choice, so
// the hole's walls come out turned round through both levels.
TEST(CsgShapes, NestedShapesKeepTheirOwnOperandChoice) {
    TwoSpheres s;
    ShapeSphere hole(vec(1, 0, 0), 0.5f);
    ShapeCsgSub holed;
    holed.init(&s.a, &hole, 1);
    ShapeCsgAnd outer;
    outer.init(&holed, &s.b, ShapeCsgOr::csgLevel(&holed) + 1);
    EXPECT_EQ(ShapeCsgOr::csgLevel(&outer), 2);
    vec const px(1, 0, 0), mx(-1, 0, 0);
    RayCase const cases[] = {
        {"B's entry", vec(-10, 0, 0), px, M, 0, 10, mx},
        {"the hole's near wall", vec(-10, 0, 0), px, M, 10.2f, 10.5f, px},
        {"the hole's far wall", vec(-10, 0, 0), px, M, 10.7f, 11.5f, mx},
        {"A's exit", vec(-10, 0, 0), px, M, 11.7f, 12, px},
    };
    expectRays(outer, cases, 1e-4f, "nested");
}

// A miss gives the traversal back as it came: the earlier hit, its shape and its hit data, the
// start distance, the hit object and the flags.
TEST(CsgShapes, AMissLeavesTheTraversalAsItWas) {
    TwoSpheres s;
    ShapeObject obj{}, earlier{};
    s.both.setObject(&obj);
    for (Shape const* shape : {static_cast<Shape const*>(&s.both), static_cast<Shape const*>(&s.aOnly)}) {
        OctTravers r = shapeTestRay(vec(-10, 0, 0), vec(1, 0, 0), 7.0f, 0.5f);
        r.hitShape = &s.b; // some shape hit before, nearer
        r.custom.bytes[0] = 42;
        r.custom.bytes[96] = 7;
        r.obj = &earlier;
        r.flags = RAYF_NEW_RAY | RAYF_DIFFERENTIALS;
        shape->collide(&r);
        EXPECT_EQ(r.dist, 7.0f);
        EXPECT_EQ(r.minDist, 0.5f);
        EXPECT_EQ(r.hitShape, &s.b);
        EXPECT_EQ(r.custom.bytes[0], 42);
        EXPECT_EQ(r.custom.bytes[96], 7);
        EXPECT_EQ(r.obj, &earlier);
        EXPECT_EQ(r.flags, uint32_t(RAYF_NEW_RAY | RAYF_DIFFERENTIALS));
    }
}

// An operand whose normal names no object for some of its hits (as a clip map does where it cuts
// the surface away): those hits are passed over.
class HalfRefusingSphere : public ShapeSphere {
public:
    using ShapeSphere::ShapeSphere;
    void normal(OctTravers* t) const override {
        if (t->hitPoint.y > 0.0f) return;
        ShapeSphere::normal(t);
    }
    int copySelfSize() const override { return int(sizeof(*this)); }
};

TEST(CsgShapes, OperandHitsWithoutAnObjectArePassedOver) {
    ShapeSphere a(vec(0, 0, 0), 2.0f);
    HalfRefusingSphere b(vec(0, 0, 0), 1.0f);
    ShapeCsgSub cut;
    cut.init(&a, &b, 1);
    RayCase const cases[] = {
        // Along -y from above, b's refused entry is passed over: b's next hit is its exit, so the
        // ray counts as inside b until there, where it enters a minus b.
        {"b's refused entry", vec(0, 10, 0), vec(0, -1, 0), M, 0, 11, vec(0, 1, 0)},
        {"from inside b's upper half", vec(0, 0.5f, 0), vec(0, -1, 0), M, 0, 1.5f, vec(0, 1, 0)},
    };
    expectRays(cut, cases, 1e-4f, "refusing operand");
}

TEST(CsgShapes, BoxesAndCellTests) {
    ShapeSphere a(vec(0, 0, 0), 2.0f), b(vec(2, 0, 0), 2.0f), far(vec(20, 0, 0), 1.0f);
    ShapeInfinitePlane plane(vec(0, 0, 1), 0.0f);
    ShapeCsgAnd both, unbounded, apart;
    both.init(&a, &b, 1);
    unbounded.init(&plane, &a, 1);
    apart.init(&a, &far, 1);
    ShapeCsgSub cut;
    cut.init(&a, &b, 1);

    BoxAsk ask;
    ASSERT_EQ(ask.ask(both), 1);
    expectNearVec(ask.box.lower, vec(0, -2, -2), 0, "overlap of the boxes");
    expectNearVec(ask.box.upper, vec(2, 2, 2), 0, "overlap of the boxes");
    EXPECT_EQ(ask.ask(unbounded), -1);
    ASSERT_EQ(ask.ask(cut), 1);
    expectNearVec(ask.box.lower, vec(-2, -2, -2), 0, "the first operand's box");
    expectNearVec(ask.box.upper, vec(2, 2, 2), 0, "the first operand's box");

    InstanceShapeBBoxInfo bb{0};
    struct {
        char const* what;
        Shape const* s;
        vec lo, hi;
        bool touches;
    } const cells[] = {
        {"and: both surfaces in the cell", &both, vec(0.9f, 1.5f, -0.2f), vec(1.1f, 1.9f, 0.2f), true},
        {"and: A's surface inside B", &both, vec(1.9f, -0.1f, -0.1f), vec(2.1f, 0.1f, 0.1f), true},
        {"and: A's surface outside B", &both, vec(-2.1f, -0.1f, -0.1f), vec(-1.9f, 0.1f, 0.1f), false},
        {"and: far from both", &both, vec(10, 10, 10), vec(11, 11, 11), false},
        {"sub: A's surface outside B", &cut, vec(-2.1f, -0.1f, -0.1f), vec(-1.9f, 0.1f, 0.1f), true},
        {"sub: B's surface inside A", &cut, vec(-0.1f, -0.1f, -0.1f), vec(0.1f, 0.1f, 0.1f), true},
        {"sub: B's surface outside A", &cut, vec(3.9f, -0.1f, -0.1f), vec(4.1f, 0.1f, 0.1f), false},
        {"sub: far from both", &cut, vec(-9, 5, 5), vec(-8, 6, 6), false},
    };
    for (auto const& c : cells)
        EXPECT_EQ(c.s->octCollide(bb, testCell(c.lo, c.hi)), c.touches) << c.what;
    EXPECT_EQ(ask.ask(apart), 1);
}

TEST(CsgShapes, TheObjectReachesBothOperandsAndRenderThreadsShareTheShape) {
    TwoSpheres s;
    ShapeObject obj{};
    s.aOnly.setObject(&obj);
    EXPECT_EQ(s.a.object, &obj);
    EXPECT_EQ(s.b.object, &obj);
    EXPECT_EQ(s.aOnly.id(), shapeIdCsgSub);
    EXPECT_EQ(s.aOnly.copySelfSize(), int(sizeof(ShapeCsgSub)));
    std::vector<OctTravers> rays;
    for (int i = 0; i < 64; ++i)
        rays.push_back(shapeTestRay(vec(-10, -2 + i / 16.0f, 0.3f), vec(1, 0.01f * i, 0)));
    EXPECT_EQ(threadedMismatches(s.aOnly, rays), 0);
}

// Area picking of a combination picks on the first sphere and keeps a point only where it lies on
// the combined surface: outside B for A minus B (three quarters of A: the cap of A inside B,
// x > 1, has a quarter of its area), inside B for A and B. A point keeps A's chance; a point of
// the surface's share on B (for A minus B the cut, B's wall inside A) has chance 0, since no pick
// lands there.
TEST(CsgShapes, AreaPicksLieOnTheCombinedSurfaceAndTheCutIsNeverPicked) {
    TwoSpheres s;
    ShapeObject obj{};
    s.aOnly.setObject(&obj);
    s.both.setObject(&obj);
    float const chanceA = 1.0f / (16.0f * 3.14159265f);
    struct Case {
        const char* name;
        ShapeCsgOr const* shape;
        bool keepInsideB;
        double keptShare;
    } const cases[] = {{"sub2", &s.aOnly, false, 0.75}, {"and2", &s.both, true, 0.25}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RayRoot root;
        root.initSplit(11);
        int kept = 0, n = 4000;
        for (int i = 0; i < n; ++i) {
            p_ver v = blankVertex();
            v.ray.root = &root;
            float chance = c.shape->pathPick(&v);
            bool insideB = (v.ray.origin - vec(2, 0, 0)).length() < 2.0f;
            if (chance > 0.0f) {
                kept++;
                EXPECT_NEAR(chance, chanceA, 1e-6f);
                EXPECT_EQ(insideB, c.keepInsideB) << v.ray.origin.x;
                // Where it was picked, the chance is the pick's.
                EXPECT_NEAR(c.shape->pathPickChance(&v), chanceA, 1e-6f) << v.ray.origin.x;
            } else {
                EXPECT_NE(insideB, c.keepInsideB) << v.ray.origin.x;
            }
        }
        EXPECT_NEAR(double(kept) / n, c.keptShare, 0.03);
        // The share of the surface on B: for A minus B B's wall inside A, facing into B; for A
        // and B B's wall inside A, facing out of B.
        p_ver b = blankVertex();
        b.ray.root = &root;
        b.ray.origin = vec(0, 0, 0);
        b.ray.Ng = b.ray.N = c.keepInsideB ? vec(-1, 0, 0) : vec(1, 0, 0);
        EXPECT_EQ(c.shape->pathPickChance(&b), 0.0f);
    }
}

} // namespace
