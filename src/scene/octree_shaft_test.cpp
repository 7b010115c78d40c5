// The shapes gathered for a shadow shaft answer every ray of the shaft as the walk does: the same
// colour to the bit and the same pass, over scenes with blockers inside the shaft, just outside
// it, across its faces, tinted or refusing ones, unbounded ones, and a shading point level with
// the emitter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/test_support/colour_bits.h"
#include "scene/test_support/octree_scene.h"
#include "shading/blend.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_rectangle.h"
#include "shapes/surface_offset.h"

namespace {

using namespace octree_test;

class HalfBlend : public Blend {
public:
    bool smodifycol(OctTraversBlend& b, float) const override {
        *b.filter = rgb(b.filter->r * 0.5f, b.filter->g * 0.25f, b.filter->b);
        return true;
    }
};

// The emitter: the square x, z in [0.3, 0.7] at y = 2, facing down.
vec const lightCorners[4] = {vec(0.3f, 2.0f, 0.3f), vec(0.7f, 2.0f, 0.3f), vec(0.7f, 2.0f, 0.7f),
                             vec(0.3f, 2.0f, 0.7f)};

struct ShaftScene : OctScene {
    b_total opaque;
    HalfBlend half;
    // The floor under the shading points: two triangles at y = 0 over [-1, 2]^2.
    ShaftScene() {
        addBlended<ShapeTriangle>(&opaque)->init(vec(-1, 0, -1), vec(2, 0, -1), vec(2, 0, 2));
        addBlended<ShapeTriangle>(&opaque)->init(vec(-1, 0, -1), vec(2, 0, 2), vec(-1, 0, 2));
    }
    ShapeTriangle* triangle(vec a, vec b, vec c, Blend* blend) {
        ShapeTriangle* t = addBlended<ShapeTriangle>(blend);
        t->init(a, b, c);
        return t;
    }
};

// Rays from the apex (pushed off the floor as a shading point is) to points of the emitter pushed
// off it, as the rectangle light aims them: the shaft's answer against the walk's.
struct Outcome {
    int gathered = 0; // the shaft's count
    int blocked = 0, lit = 0;
};

Outcome compareWithWalk(ShaftScene& s, vec apex, int rays, uint32_t seed) {
    Outcome out;
    vec const origin = apex + vec(0, 1, 0) * surfaceOffset(apex);
    ShadowShaft shaft;
    shaft.apex = origin;
    for (int i = 0; i < 4; i++)
        shaft.corners[i] = lightCorners[i];
    s.tree.gatherShaft(shaft);
    out.gathered = shaft.count;
    prand g(seed);
    Shape* blocker[2] = {nullptr, nullptr};
    for (int i = 0; i < rays; i++) {
        // Corners and edges too: every fourth ray aims at a corner of the emitter.
        float u = g.randf(), v = g.randf();
        if (i % 4 == 0) u = float(i / 4 % 2), v = float(i / 8 % 2);
        vec S = lightCorners[0] + (lightCorners[1] - lightCorners[0]) * u +
                (lightCorners[3] - lightCorners[0]) * v;
        vec target = S + vec(0, -1, 0) * surfaceOffset(S);
        vec d = target - origin;
        float len = d.length();
        OctTravers walk = s.ray(origin, d / len);
        walk.dist = len;
        walk.flags = 0x12000;
        OctTravers viaShaft = walk;
        rgb const light(0.75f, 0.5f, 2.0f);
        rgb want = light, got = light;
        bool const pass = s.tree.blendingInPlace(walk, &want, &blocker[0]);
        EXPECT_EQ(s.tree.shaftBlendingInPlace(viaShaft, &got, &blocker[1], shaft), pass) << "ray " << i;
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << "ray " << i;
        (pass && want.r == light.r ? out.lit : out.blocked)++;
    }
    return out;
}

TEST(OctreeShaft, ShaftAnswersEveryRayAsTheWalk) {
    struct Case {
        char const* name;
        void (*build)(ShaftScene&);
        vec apex;
        bool gathered;    // the shaft holds its shapes (else its rays walk)
        bool someBlocked; // some rays of the shaft are blocked or filtered
        bool someLit;     // some pass untouched
    };
    Case const cases[] = {
        {"nothing but the floor", [](ShaftScene&) {}, vec(0.5f, 0, 0.5f), true, false, true},
        {"blocker inside",
         [](ShaftScene& s) {
             s.triangle(vec(0.4f, 1, 0.4f), vec(0.6f, 1, 0.4f), vec(0.5f, 1, 0.6f), &s.opaque);
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        // The face of the shaft from the apex (0.5, 0, 0.5) through x = 0.3 at y = 2 lies at
        // x = 0.5 - 0.1 y; the triangle stands a hair outside it.
        {"just outside a face",
         [](ShaftScene& s) {
             s.triangle(vec(0.399f, 1, 0.3f), vec(0.2f, 1, 0.3f), vec(0.2f, 1, 0.7f), &s.opaque);
             s.triangle(vec(0.399f, 1, 0.3f), vec(0.399f, 1, 0.7f), vec(0.2f, 1, 0.7f), &s.opaque);
         },
         vec(0.5f, 0, 0.5f), true, false, true},
        {"across a face",
         [](ShaftScene& s) {
             s.triangle(vec(0.41f, 1, 0.2f), vec(0.2f, 1, 0.2f), vec(0.2f, 1, 0.8f), &s.opaque);
             s.triangle(vec(0.41f, 1, 0.2f), vec(0.41f, 1, 0.8f), vec(0.2f, 1, 0.8f), &s.opaque);
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        {"tinted before opaque",
         [](ShaftScene& s) {
             s.triangle(vec(0.3f, 0.8f, 0.3f), vec(0.7f, 0.8f, 0.3f), vec(0.5f, 0.8f, 0.7f), &s.half);
             s.triangle(vec(0.45f, 1.2f, 0.45f), vec(0.55f, 1.2f, 0.45f), vec(0.5f, 1.2f, 0.55f), &s.opaque);
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        {"refusing blocker",
         [](ShaftScene& s) {
             s.addBlended<RefusingTriangle>(&s.opaque)->init(vec(0.3f, 1, 0.3f), vec(0.7f, 1, 0.3f),
                                                             vec(0.5f, 1, 0.7f));
         },
         vec(0.5f, 0, 0.5f), true, false, true},
        {"sphere across a face",
         [](ShaftScene& s) { s.addBlended<ShapeSphere>(&s.opaque, vec(0.35f, 1.0f, 0.5f), 0.1f); },
         vec(0.5f, 0, 0.5f), true, true, true},
        {"sphere beside the shaft",
         [](ShaftScene& s) { s.addBlended<ShapeSphere>(&s.opaque, vec(0.2f, 1.0f, 0.5f), 0.1f); },
         vec(0.5f, 0, 0.5f), true, false, true},
        // Rectangles: tiles in the floor's plane around the shading point, one across the shaft.
        {"rectangles",
         [](ShaftScene& s) {
             for (int i = 0; i < 4; i++)
                 s.addBlended<ShapeRectangle>(&s.opaque)->init(vec(0.2f * i, 0, 0.2f), vec(0.2f, 0, 0),
                                                               vec(0, 0, 0.6f), 0);
             s.addBlended<ShapeRectangle>(&s.opaque)->init(vec(0.45f, 1, 0.2f), vec(0.3f, 0, 0),
                                                           vec(0, 0, 0.6f), 0);
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        // The plane z = 0.6 crosses the rays toward the far part of the emitter.
        {"unbounded tinted plane", [](ShaftScene& s) { s.addBlended<StaticPlane>(&s.half, 0.6f); },
         vec(0.5f, 0, 0.5f), true, true, true},
        // A point on a surface level with the emitter and touching it: the shaft is flat.
        {"apex level with the emitter",
         [](ShaftScene& s) {
             s.triangle(vec(0.7f, 2, 0.3f), vec(1.2f, 2, 0.3f), vec(1.2f, 2, 0.7f), &s.opaque);
             s.triangle(vec(0.75f, 1.99f, 0.45f), vec(0.75f, 2.01f, 0.55f), vec(0.75f, 2.01f, 0.45f),
                        &s.opaque);
         },
         vec(1.0f, 2.0f, 0.5f), true, true, true},
        // A shading point far off to the side: a long, slanted shaft over many cells.
        {"slanted shaft",
         [](ShaftScene& s) {
             prand g(5);
             vec const from(1.8f, 0, 1.8f), to(0.5f, 2, 0.5f);
             for (int i = 0; i < 3; i++) {
                 vec p = from + (to - from) * (0.1f + 0.8f * g.randf()) +
                         vec(g.randf() - 0.5f, 0, g.randf() - 0.5f) * 0.3f;
                 s.smallTri(g, p, 0.15f)->object->blend = &s.opaque;
             }
             for (int i = 0; i < 300; i++)
                 s.smallTri(g, vec(g.randf() * 3 - 1, g.randf() * 2, g.randf() * 3 - 1), 0.05f)
                     ->object->blend = &s.opaque;
         },
         vec(1.8f, 0, 1.8f), true, true, true},
        // A shaft in one corner of a large scene: many splits leave it on one side.
        {"corner of a large scene",
         [](ShaftScene& s) {
             prand g(13);
             for (int i = 0; i < 2000; i++)
                 s.smallTri(g, vec(g.randf() * 12 - 2, g.randf() * 3, g.randf() * 12 - 2), 0.1f)
                     ->object->blend = &s.opaque;
             for (int i = 0; i < 6; i++)
                 s.smallTri(g, vec(0.4f + 0.2f * g.randf(), 0.5f + 1.2f * g.randf(), 0.4f + 0.2f * g.randf()),
                            0.15f)
                     ->object->blend = &s.opaque;
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        // A few small blockers close together high in the shaft, among many shapes around it:
        // the cells that hold them are split again below cells that lie wholly inside the shaft.
        {"blockers in cells wholly inside",
         [](ShaftScene& s) {
             s.settings.min_leaf_weight = 0.5f;
             prand g(21);
             for (int i = 0; i < 5; i++) {
                 vec p(0.46f + 0.04f * g.randf(), 1.9f + 0.04f * g.randf(), 0.46f + 0.04f * g.randf());
                 s.triangle(p, p + vec(0.04f, 0, 0), p + vec(0, 0.005f, 0.04f), &s.opaque);
             }
             for (int i = 0; i < 6000; i++) {
                 vec p(g.randf() * 2 - 0.5f, 1.5f + g.randf() * 0.6f, g.randf() * 2 - 0.5f);
                 if (std::fabs(p.x - 0.5f) < 0.25f && std::fabs(p.z - 0.5f) < 0.25f) continue;
                 s.smallTri(g, p, 0.02f)->object->blend = &s.opaque;
             }
         },
         vec(0.5f, 0, 0.5f), true, true, true},
        // More shapes than a shaft keeps: its rays walk.
        {"too many shapes",
         [](ShaftScene& s) {
             prand g(9);
             for (int i = 0; i < 400; i++) {
                 vec p(0.4f + 0.2f * g.randf(), 0.2f + 1.6f * g.randf(), 0.4f + 0.2f * g.randf());
                 s.smallTri(g, p, 0.02f)->object->blend = &s.opaque;
             }
         },
         vec(0.5f, 0, 0.5f), false, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ShaftScene s;
        c.build(s);
        ASSERT_EQ(s.build(), 1);
        Outcome o = compareWithWalk(s, c.apex, 400, 17);
        EXPECT_EQ(o.gathered >= 0, c.gathered) << o.gathered;
        EXPECT_EQ(o.blocked > 0, c.someBlocked) << o.blocked;
        EXPECT_EQ(o.lit > 0, c.someLit) << o.lit;
    }
}

// The floor under the shading point, the shapes beside the shaft and behind the emitter are left
// out: nothing is gathered for a clear shaft, and its rays pass without a walk.
TEST(OctreeShaft, ShapesClearOfTheShaftAreLeftOut) {
    ShaftScene s;
    prand g(3);
    for (int i = 0; i < 200; i++) {
        // Beside the shaft (x beyond 1) and above the emitter.
        vec p(1.1f + g.randf(), g.randf() * 3, g.randf());
        s.smallTri(g, p, 0.05f)->object->blend = &s.opaque;
        s.smallTri(g, vec(g.randf(), 2.1f + g.randf(), g.randf()), 0.05f)->object->blend = &s.opaque;
    }
    ASSERT_EQ(s.build(), 1);
    Outcome o = compareWithWalk(s, vec(0.5f, 0, 0.5f), 100, 4);
    EXPECT_EQ(o.gathered, 0);
    EXPECT_EQ(o.lit, 100);
}

} // namespace
