// The shapes gathered for a shadow shaft answer every ray of the shaft as the walk does: the same
// colour to the bit and the same pass, over scenes with blockers inside the shaft, just outside
// it, across its faces, tinted or refusing ones, unbounded ones, and a shading point level with
// the emitter. The same holds for the shafts toward a far emitter gathered from its grid, and
// either way the shapes gathered hold every shape that a ray of the shaft meets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/test_support/colour_bits.h"
#include "scene/far_shaft_grid.h"
#include "scene/octree_builder.h"
#include "scene/shaft_geometry.h"
#include "scene/test_support/octree_scene.h"
#include "shading/blend.h"
#include "shapes/shadow_shaft.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_rectangle.h"
#include "shapes/surface_offset.h"
#include "shapes/ray_root.h"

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

// The emitter the shaft ends on: its corners in order and the side it shines to.
struct Emitter {
    vec corners[4];
    vec normal;
};

Emitter const nearEmitter{{lightCorners[0], lightCorners[1], lightCorners[2], lightCorners[3]},
                          vec(0, -1, 0)};

// A square of side 9.3 a thousand units from `from` in the direction `toward` (as the sky's sun
// stands), facing it.
Emitter farEmitter(vec toward, vec from = vec(0.5f, 0, 0.5f)) {
    vec const u = normalized(toward);
    vec const ax = normalized(cross(u, std::fabs(u.z) < 0.9f ? vec(0, 0, 1) : vec(1, 0, 0)));
    vec const ay = cross(ax, u);
    vec const c = from + u * 1000.0f, hx = ax * 4.65f, hy = ay * 4.65f;
    return Emitter{{c - hx - hy, c + hx - hy, c + hx + hy, c - hx + hy}, -u};
}

enum class Gather { tree, grid };

// Rays from the apex (pushed off its surface along `up` as a shading point is) to points of the
// emitter pushed off it, as the rectangle light aims them: the shaft's answer against the walk's.
struct Outcome {
    int gathered = 0; // the shaft's count
    int blocked = 0, lit = 0;
    bool answered = true; // the grid answered the shaft
};

Outcome compareWithWalk(ShaftScene& s, vec apex, int rays, uint32_t seed, Emitter const& e = nearEmitter,
                        Gather via = Gather::tree, vec up = vec(0, 1, 0), int thread = -1) {
    Outcome out;
    vec const origin = apex + up * surfaceOffset(apex);
    ShadowShaft shaft;
    shaft.apex = origin;
    shaft.thread = thread;
    for (int i = 0; i < 4; i++)
        shaft.corners[i] = e.corners[i];
    if (via == Gather::grid) {
        FarShaftGrid* grid = FarShaftGrid::build(s.tree, e.corners);
        EXPECT_NE(grid, nullptr);
        if (!grid) return out;
        out.answered = grid->gather(shaft);
        FarShaftGrid::release(grid);
        if (!out.answered) return out;
    } else {
        s.tree.gatherShaft(shaft);
    }
    out.gathered = shaft.count;
    prand g(seed);
    Shape* blocker[2] = {nullptr, nullptr};
    for (int i = 0; i < rays; i++) {
        // Corners and edges too: every fourth ray aims at a corner of the emitter.
        float u = g.randf(), v = g.randf();
        if (i % 4 == 0) u = float(i / 4 % 2), v = float(i / 8 % 2);
        vec S = e.corners[0] + (e.corners[1] - e.corners[0]) * u + (e.corners[3] - e.corners[0]) * v;
        vec target = S + e.normal * surfaceOffset(S);
        vec d = target - origin;
        float len = d.length();
        OctTravers walk = s.ray(origin, d / len);
        walk.dist = len;
        walk.flags = 0x12000;
        OctTravers viaShaft = walk;
        // Every shape that the ray meets alone is among the shaft's.
        if (shaft.gathered())
            for (Shape* shape : s.shapes) {
                OctTravers alone = walk;
                alone.hitShape = nullptr;
                shape->collideEntry(shape, &alone);
                if (!alone.hitShape) continue;
                bool listed = false;
                for (int k = 0; k < shaft.count; k++)
                    listed = listed || shaft.shapes[k] == shape;
                EXPECT_TRUE(listed) << "ray " << i << " meets a shape the shaft left out";
            }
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
        // Ten small blockers up the middle of the shaft, some tinted: more than a handful of
        // shapes is still a short list, and the shaft answers for all of them.
        {"ten blockers",
         [](ShaftScene& s) {
             prand g(31);
             for (int i = 0; i < 10; i++) {
                 vec p(0.44f + 0.12f * g.randf(), 0.3f + 0.15f * float(i), 0.44f + 0.12f * g.randf());
                 s.smallTri(g, p, 0.08f)->object->blend = i % 3 ? static_cast<Blend*>(&s.opaque) : &s.half;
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
        // More than six of the ten lie in the shaft: a list past a handful is kept.
        if (std::strcmp(c.name, "ten blockers") == 0) {
            EXPECT_GT(o.gathered, 6);
        }
        EXPECT_EQ(o.blocked > 0, c.someBlocked) << o.blocked;
        EXPECT_EQ(o.lit > 0, c.someLit) << o.lit;
    }
}

// The sun's direction in the far cases: high and oblique, so that the shafts cross the grid's
// cells askew.
vec const sunward = normalized(vec(0.35f, 1.0f, 0.2f));

// A square blocker across the shaft from (0.5, 0, 0.5) toward the far emitter, `along` units up
// it, in the plane square to the shaft: from `inner` to `inner` + 0.5 units sideways (negative
// inner: it covers the shaft's middle).
void squareAcross(ShaftScene& s, float along, float inner) {
    Emitter const e = farEmitter(sunward);
    vec const ax = normalized(e.corners[1] - e.corners[0]), ay = normalized(e.corners[3] - e.corners[0]);
    vec const o = vec(0.5f, 0, 0.5f) + sunward * along;
    vec const a = o + ax * inner - ay * 0.25f, b = o + ax * (inner + 0.5f) - ay * 0.25f;
    vec const c = o + ax * (inner + 0.5f) + ay * 0.25f, d = o + ax * inner + ay * 0.25f;
    s.triangle(a, b, c, &s.opaque);
    s.triangle(a, c, d, &s.opaque);
}

// Shafts toward a far emitter gathered from its grid answer every ray as the walk does. The shaft
// from (0.5, 0, 0.5) is some 0.0047 wide on either side a unit up it.
TEST(OctreeShaft, FarShaftsFromTheGridAnswerEveryRayAsTheWalk) {
    struct Case {
        char const* name;
        void (*build)(ShaftScene&);
        bool gathered, someBlocked, someLit;
    };
    Case const cases[] = {
        {"nothing but the floor", [](ShaftScene&) {}, true, false, true},
        {"blocker inside", [](ShaftScene& s) { squareAcross(s, 1.0f, -0.25f); }, true, true, false},
        {"just outside a face", [](ShaftScene& s) { squareAcross(s, 1.0f, 0.0065f); }, true, false, true},
        {"across a face", [](ShaftScene& s) { squareAcross(s, 1.0f, 0.002f); }, true, true, true},
        // Forty units up the shaft is some 0.19 wide on either side: the square covers part of it.
        {"far along the shaft", [](ShaftScene& s) { squareAcross(s, 40.0f, 0.1f); }, true, true, true},
        // A flat tile forty units up, whose box is as narrow as it is: only the shaft's spread
        // there (some 0.19 sideways) reaches its edge.
        {"flat tile far up",
         [](ShaftScene& s) {
             vec const o = vec(0.5f, 0, 0.5f) + sunward * 40.0f;
             s.addBlended<ShapeRectangle>(&s.opaque)->init(o + vec(0.12f, 0, -0.5f), vec(0.5f, 0, 0),
                                                           vec(0, 0, 1), 0);
         },
         true, true, true},
        {"sphere across a face far up",
         [](ShaftScene& s) {
             Emitter const e = farEmitter(sunward);
             vec const ax = normalized(e.corners[1] - e.corners[0]);
             s.addBlended<ShapeSphere>(&s.opaque, vec(0.5f, 0, 0.5f) + sunward * 20.0f + ax * 0.15f, 0.1f);
         },
         true, true, true},
        {"tinted before opaque",
         [](ShaftScene& s) {
             vec const o = vec(0.5f, 0, 0.5f) + sunward * 0.8f;
             s.triangle(o + vec(-0.2f, 0, -0.2f), o + vec(0.2f, 0, -0.2f), o + vec(0, 0, 0.3f), &s.half);
             squareAcross(s, 1.5f, 0.001f);
         },
         true, true, false},
        // Tiles in the plane of the floor around the shading point, and one across the shaft.
        {"tiles",
         [](ShaftScene& s) {
             for (int i = 0; i < 4; i++)
                 s.addBlended<ShapeRectangle>(&s.opaque)->init(vec(0.2f * i, 0, 0.2f), vec(0.2f, 0, 0),
                                                               vec(0, 0, 0.6f), 0);
             vec const o = vec(0.5f, 0, 0.5f) + sunward * 2.0f;
             s.addBlended<ShapeRectangle>(&s.opaque)->init(o + vec(-0.003f, 0, -0.3f), vec(0.3f, 0, 0),
                                                           vec(0, 0, 0.6f), 0);
         },
         true, true, true},
        // The plane z = 0.6 crosses the whole shaft half a unit up.
        {"unbounded tinted plane", [](ShaftScene& s) { s.addBlended<StaticPlane>(&s.half, 0.6f); }, true,
         true, false},
        // More shapes than a shaft keeps, all across it: each half of the shaft is covered by turns.
        {"too many shapes",
         [](ShaftScene& s) {
             for (int i = 0; i < 12; i++)
                 squareAcross(s, 0.5f + 0.4f * float(i), -0.002f - 0.499f * float(i % 2));
         },
         false, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ShaftScene s;
        c.build(s);
        ASSERT_EQ(s.build(), 1);
        Outcome o = compareWithWalk(s, vec(0.5f, 0, 0.5f), 400, 17, farEmitter(sunward), Gather::grid);
        EXPECT_TRUE(o.answered);
        EXPECT_EQ(o.gathered >= 0, c.gathered) << o.gathered;
        EXPECT_EQ(o.blocked > 0, c.someBlocked) << o.blocked;
        EXPECT_EQ(o.lit > 0, c.someLit) << o.lit;
    }
}

// Many shading points under a field of small blockers, each shaft in its own cell or the next:
// every ray answers as the walk does, whichever cells the blockers and the points fall in. The
// second scene is a rolling mesh lit by a low sun, whose bumps shade the points behind them.
TEST(OctreeShaft, FarShaftsOverManyCellsAnswerAsTheWalk) {
    {
        SCOPED_TRACE("field of blockers");
        ShaftScene s;
        prand g(31);
        for (int i = 0; i < 3000; i++)
            s.smallTri(g, vec(g.randf() * 3 - 1, 0.05f + g.randf() * 2, g.randf() * 3 - 1), 0.05f)
                ->object->blend = &s.opaque;
        ASSERT_EQ(s.build(), 1);
        Outcome all;
        for (int k = 0; k < 60; k++) {
            vec const apex(g.randf() * 2 - 0.5f, 0, g.randf() * 2 - 0.5f);
            Outcome o = compareWithWalk(s, apex, 60, 100 + k, farEmitter(sunward), Gather::grid);
            EXPECT_TRUE(o.answered) << k;
            all.blocked += o.blocked;
            all.lit += o.lit;
            all.gathered += o.gathered >= 0;
        }
        EXPECT_GT(all.blocked, 0);
        EXPECT_GT(all.lit, 0);
        EXPECT_GT(all.gathered, 0);
    }
    {
        SCOPED_TRACE("rolling mesh under a low sun");
        ShaftScene s;
        auto height = [](float x, float z) { return 0.25f * std::sin(x * 2.0f) * std::cos(z * 1.5f) + 0.3f; };
        float const step = 0.1f;
        for (int i = 0; i < 30; i++)
            for (int j = 0; j < 30; j++) {
                float const xa = -1 + i * step, xb = xa + step, za = -1 + j * step, zb = za + step;
                vec const aa(xa, height(xa, za), za), ba(xb, height(xb, za), za);
                vec const ab(xa, height(xa, zb), zb), bb(xb, height(xb, zb), zb);
                s.triangle(aa, bb, ba, &s.opaque);
                s.triangle(aa, ab, bb, &s.opaque);
            }
        ASSERT_EQ(s.build(), 1);
        vec const low = normalized(vec(1.0f, 0.12f, 0.3f));
        prand g(7);
        Outcome all;
        for (int k = 0; k < 40; k++) {
            // A point of a triangle of the mesh, pushed off along its normal.
            ShapeTriangle const* t =
                static_cast<ShapeTriangle const*>(s.shapes[2 + int(g.randf() * 1799.0f)]);
            float u = g.randf(), v = g.randf();
            if (u + v > 1) u = 1 - u, v = 1 - v;
            vec const p = t->c[0] + (t->c[1] - t->c[0]) * u + (t->c[2] - t->c[0]) * v;
            vec const up = dot(t->n, vec(0, 1, 0)) > 0 ? t->n : -t->n;
            Outcome o = compareWithWalk(s, p, 60, 300 + k, farEmitter(low), Gather::grid, up);
            EXPECT_TRUE(o.answered) << k;
            all.blocked += o.blocked;
            all.lit += o.lit;
        }
        EXPECT_GT(all.blocked, 0);
        EXPECT_GT(all.lit, 0);
    }
}

// A lazy tree (the ray cache): many small shapes beside the shafts, three opaque blockers and
// a tinted one under the emitter. Only the root is there, a leaf not built yet.
void lazyShaftScene(ShaftScene& s) {
    s.settings.flags = OctreeBuildSettings::flagCachedLeaves | OctreeBuildSettings::flagRayCache;
    s.tree.expandAheadLeast = UINT64_MAX; // every leaf is left to the rays and the shafts
    prand g(41);
    for (int i = 0; i < 3000; i++)
        s.smallTri(g, vec(1.0f + g.randf(), 0.05f + 2.4f * g.randf(), g.randf() * 3 - 1), 0.05f)
            ->object->blend = &s.opaque;
    for (int i = 0; i < 3; i++)
        s.smallTri(g, vec(0.35f + 0.3f * g.randf(), 0.6f + 0.3f * float(i), 0.35f + 0.3f * g.randf()), 0.2f)
            ->object->blend = &s.opaque;
    s.triangle(vec(0.2f, 1.7f, 0.2f), vec(0.8f, 1.7f, 0.2f), vec(0.5f, 1.7f, 0.8f), &s.half);
}

// Shafts in a lazy tree: a leaf not built yet that a shaft meets is built a level at a time
// where it holds many shapes, and a small one's shapes are gathered as they stand; either way
// the shaft holds every shape its rays meet and answers every ray as the walk. The later shafts
// meet what the earlier ones (and their rays) built. Without a thread to build on, a shaft that
// meets such a leaf is not gathered, and its rays walk.
TEST(OctreeShaft, ShaftsThroughLazyLeavesAnswerAsTheWalk) {
    for (int thread : {0, -1}) {
        SCOPED_TRACE(thread);
        ShaftScene s;
        lazyShaftScene(s);
        ASSERT_EQ(s.build(), 1);
        ASSERT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
        prand g(43);
        Outcome all;
        int gathered = 0;
        for (int k = 0; k < 12; k++) {
            vec const apex(0.2f + 0.6f * g.randf(), 0, 0.2f + 0.6f * g.randf());
            Outcome o =
                compareWithWalk(s, apex, 100, 200 + k, nearEmitter, Gather::tree, vec(0, 1, 0), thread);
            // The first shaft meets the whole scene's lazy root; the later ones, without a
            // thread, what the rays have built since.
            if (k == 0) {
                EXPECT_EQ(o.gathered >= 0, thread >= 0) << o.gathered;
            }
            gathered += o.gathered >= 0;
            all.blocked += o.blocked;
            all.lit += o.lit;
        }
        if (thread >= 0) {
            EXPECT_EQ(gathered, 12);
        }
        EXPECT_GT(all.blocked, 0);
        EXPECT_GT(all.lit, 0);
    }
}

// Shafts gathered on many threads at once in one lazy tree, each thread building the leaves its
// shafts meet while the others read and build beside it, and their rays walked there too: every
// ray answers as it does in the same scene built whole.
TEST(OctreeShaft, ThreadsGatherShaftsInOneLazyTree) {
    int const threads = 8, perThread = 12, raysPerShaft = 40;
    ShaftScene s, eager;
    lazyShaftScene(s);
    lazyShaftScene(eager);
    eager.settings.flags = 0;
    ASSERT_EQ(s.build(threads), 1);
    ASSERT_EQ(eager.build(), 1);
    ASSERT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
    struct Ray {
        vec origin, direction;
        float dist;
    };
    // The shafts' apexes and their rays, made beforehand so that every thread only reads them.
    std::vector<vec> apexes;
    std::vector<Ray> rays;
    prand g(47);
    for (int k = 0; k < threads * perThread; k++) {
        vec const p(0.2f + 0.6f * g.randf(), 0, 0.2f + 0.6f * g.randf());
        vec const origin = p + vec(0, 1, 0) * surfaceOffset(p);
        apexes.push_back(origin);
        for (int i = 0; i < raysPerShaft; i++) {
            vec const S = lightCorners[0] + (lightCorners[1] - lightCorners[0]) * g.randf() +
                          (lightCorners[3] - lightCorners[0]) * g.randf();
            vec const d = S + vec(0, -1, 0) * surfaceOffset(S) - origin;
            float const len = d.length();
            rays.push_back(Ray{origin, d / len, len});
        }
    }
    struct Result {
        bool pass;
        rgb colour;
        int gathered;
    };
    struct Work : ez_runable {
        ShaftScene* s;
        std::vector<vec> const* apexes;
        std::vector<Ray> const* rays;
        std::vector<Result> results;
        RayRoot roots[8];
        int threads, raysPerShaft;
        void run(int index) override {
            Shape* blocker = nullptr;
            for (size_t k = size_t(index); k < apexes->size(); k += size_t(threads)) {
                ShadowShaft shaft;
                shaft.apex = (*apexes)[k];
                for (int c = 0; c < 4; c++)
                    shaft.corners[c] = lightCorners[c];
                shaft.thread = index;
                s->tree.gatherShaft(shaft);
                for (int i = 0; i < raysPerShaft; i++) {
                    size_t const j = k * size_t(raysPerShaft) + size_t(i);
                    Ray const& r = (*rays)[j];
                    OctTravers walk = s->ray(r.origin, r.direction);
                    walk.root = &roots[index];
                    walk.dist = r.dist;
                    walk.flags = 0x12000;
                    rgb c(0.75f, 0.5f, 2.0f);
                    // Every other ray walks: the walks build leaves beside the shafts' gathers.
                    bool const pass = i % 2 ? s->tree.blendingInPlace(walk, &c, &blocker)
                                            : s->tree.shaftBlendingInPlace(walk, &c, &blocker, shaft);
                    results[j] = Result{pass, c, shaft.count};
                }
            }
        }
    } w;
    w.s = &s;
    w.apexes = &apexes;
    w.rays = &rays;
    w.results.resize(rays.size());
    w.threads = threads;
    w.raysPerShaft = raysPerShaft;
    for (int i = 0; i < threads; i++) {
        w.roots[i].threadNumber = i;
        w.roots[i].sceneOctree = &s.tree;
        w.roots[i].noHit = &s.noHit;
    }
    s.group.start(w, threads);
    int gathered = 0, blocked = 0, lit = 0;
    Shape* blocker = nullptr;
    for (size_t j = 0; j < rays.size(); j++) {
        OctTravers walk = eager.ray(rays[j].origin, rays[j].direction);
        walk.dist = rays[j].dist;
        walk.flags = 0x12000;
        rgb c(0.75f, 0.5f, 2.0f);
        bool const pass = eager.tree.blendingInPlace(walk, &c, &blocker);
        EXPECT_EQ(w.results[j].pass, pass) << j;
        EXPECT_EQ(bitsOf(w.results[j].colour), bitsOf(c)) << j;
        gathered += w.results[j].gathered >= 0;
        (pass && c.r == 0.75f ? lit : blocked)++;
    }
    EXPECT_EQ(gathered, int(rays.size()));
    EXPECT_GT(blocked, 0);
    EXPECT_GT(lit, 0);
}

// A grid is made only for an emitter far from every shape: the near square two units up has none.
TEST(OctreeShaft, NoGridForANearEmitter) {
    ShaftScene s;
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(FarShaftGrid::build(s.tree, nearEmitter.corners), nullptr);
    FarShaftGrid* far = FarShaftGrid::build(s.tree, farEmitter(sunward).corners);
    EXPECT_NE(far, nullptr);
    FarShaftGrid::release(far);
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

// The tree's gather as first written, each element tested against the pyramid's faces alone as
// it comes off the stack: what the tree's own gather must match shape for shape, in order.
void gatherEachElement(Octree const& tree, ShadowShaft& shaft) {
    using namespace shaft_geometry;
    shaft.count = -1;
    ShaftGeometry g;
    if (!setUp(shaft, g)) return;
    shaft.count = 0;
    if (tree.core.staticList && !gatherList(tree.core.staticList, g, shaft)) {
        shaft.count = -1;
        return;
    }
    OctElement const* root = tree.rootElement();
    if (!root) return;
    enum { stackRoom = 1024 };
    OctElement const* stack[stackRoom];
    int top = 0;
    if (g.beyondBox(root->cube)) return;
    stack[top++] = root;
    while (top) {
        OctElement const* e = stack[--top];
        if (g.outsideFace(e->cube)) continue;
        if (e->kind == OctElement::kindIntermediate) {
            OctIntermediateLeaf* lazy = reinterpret_cast<OctIntermediateLeaf*>(const_cast<OctElement*>(e));
            if (lazy->count <= 64) {
                for (uint64_t i = 0; i < lazy->count; i++)
                    if (!gatherShape(lazy->shapes()[i], g, shaft)) {
                        shaft.count = -1;
                        return;
                    }
                continue;
            }
            OctElement const* built = shaft.thread < 0 ? nullptr : lazy->expandForShaft(shaft.thread);
            if (!built || built->kind == OctElement::kindIntermediate) {
                shaft.count = -1;
                return;
            }
            stack[top++] = built;
            continue;
        }
        if (e->hasList() && !gatherList(e->list(), g, shaft)) {
            shaft.count = -1;
            return;
        }
        if (!e->isNode()) continue;
        int const n = OctElement::slotsOf(e->kind);
        if (top + n > stackRoom) {
            shaft.count = -1;
            return;
        }
        // The children on the shaft's side of each split (the box told by the split point).
        unsigned keep = ~0u;
        OctElement const* first = e->child(0);
        if (first) {
            Cube const& split = first->cube;
            auto side = [&](unsigned bit, unsigned slots, float at, float lower, float upper) {
                if (!(e->kind & bit)) return;
                if (at < lower) keep &= slots;
                if (at > upper) keep &= ~slots;
            };
            side(1, 0xaaaau, split.upper.x, g.box.lower.x, g.box.upper.x);
            side(2, 0xccccu, split.upper.y, g.box.lower.y, g.box.upper.y);
            side(4, 0xf0f0u, split.upper.z, g.box.lower.z, g.box.upper.z);
        }
        for (int i = 0; i < n; i++)
            if (keep >> i & 1u)
                if (OctElement const* child = e->child(i))
                    if (first || !g.beyondBox(child->cube)) stack[top++] = child;
    }
}

// Shapes of every kind the gather tests on their own (triangles, balls, rectangles), of many
// sizes, over [-1, 2]^3, in a tree built eagerly or lazily; the same seed makes the same scene.
void mixedScene(ShaftScene& s, uint32_t seed, bool lazy) {
    if (lazy) {
        s.settings.flags = OctreeBuildSettings::flagCachedLeaves | OctreeBuildSettings::flagRayCache;
        s.tree.expandAheadLeast = UINT64_MAX;
    }
    prand g(seed);
    auto at = [&] { return vec(g.randf() * 3 - 1, g.randf() * 3 - 1, g.randf() * 3 - 1); };
    int const count = 200 + int(g.randf() * 1500);
    for (int i = 0; i < count; i++) {
        float const size = std::ldexp(0.4f, -int(g.randf() * 6.0f));
        switch (i % 8) {
        case 5:
            s.addBlended<ShapeSphere>(&s.opaque, at(), size * 0.5f);
            break;
        case 6: {
            vec const c = at(), u = normalized(at() - c), w = normalized(cross(u, at() - c));
            s.addBlended<ShapeRectangle>(&s.opaque)->init(c, u * size, w * size, 0);
            break;
        }
        default:
            s.smallTri(g, at(), size)->object->blend = &s.opaque;
            break;
        }
    }
}

// The tree's gather keeps the shapes that testing each element alone as it comes off the stack
// keeps, in the same order (the rays filter the light through them in that order), over random
// scenes, eager and lazy, and random shafts: near and far emitters of many sizes and slants,
// apexes inside, beside and outside the scene. A lazy tree grows as it is gathered: the two
// gathers each have a scene of their own, made alike.
TEST(OctreeShaft, GatherKeepsTheShapesOfEachElementTestedAlone) {
    int gathered = 0, full = 0, some = 0;
    for (uint32_t scene = 0; scene < 24; scene++) {
        bool const lazy = scene % 3 == 2;
        ShaftScene a, b;
        mixedScene(a, 100 + scene, lazy);
        mixedScene(b, 100 + scene, lazy);
        ASSERT_EQ(a.build(), 1);
        ASSERT_EQ(b.build(), 1);
        auto index = [](ShaftScene& s, Shape* shape) {
            for (size_t i = 0; i < s.shapes.size(); i++)
                if (s.shapes[i] == shape) return int(i);
            return -1;
        };
        prand g(7 + scene);
        for (int trial = 0; trial < 300; trial++) {
            auto point = [&](float reach) {
                return vec(0.5f + (g.randf() - 0.5f) * reach, 0.5f + (g.randf() - 0.5f) * reach,
                           0.5f + (g.randf() - 0.5f) * reach);
            };
            bool const far = trial % 4 == 0;
            vec const centre = point(far ? 60.0f : 4.0f), apex = point(trial % 5 == 0 ? 8.0f : 3.0f);
            float const side = std::ldexp(far ? 8.0f : 1.0f, -int(g.randf() * 8.0f));
            vec const u = normalized(point(2.0f) - centre) * side * (0.2f + g.randf());
            vec const w = normalized(cross(u, point(2.0f) - centre)) * side * (0.2f + g.randf());
            vec const corners[4] = {centre - u - w, centre + u - w, centre + u + w, centre - u + w};
            ShadowShaft want, got;
            want.apex = got.apex = apex;
            want.thread = got.thread = 0;
            for (int i = 0; i < 4; i++)
                want.corners[i] = got.corners[i] = corners[i];
            gatherEachElement(a.tree, want);
            b.tree.gatherShaft(got);
            ASSERT_EQ(got.count, want.count) << "scene " << scene << " trial " << trial;
            for (int i = 0; i < want.count; i++)
                ASSERT_EQ(index(b, got.shapes[i]), index(a, want.shapes[i]))
                    << "scene " << scene << " trial " << trial << " shape " << i;
            gathered += want.count >= 0;
            full += want.count < 0;
            some += want.count > 1;
        }
    }
    // The shafts reach every case: busy ones and ones that overflow.
    EXPECT_GT(gathered, 1000);
    EXPECT_GT(some, 300);
    EXPECT_GT(full, 50);
}

// The pyramid's faces and box, set up a face a lane and a coordinate a lane, are to the bit those
// that the faces made one by one with addPlane and the box taken point by point give, over
// pyramids of every size and slant, flat ones (the apex in the emitter's plane), ones with
// corners that coincide and ones whose apex lies on a corner; so are the triangles, balls and
// boxes that the faces leave out. A point that is not finite leaves the shaft ungathered.
TEST(OctreeShaft, PyramidFacesAreThoseMadeOneByOne) {
    using namespace shaft_geometry;
    prand g(41);
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    for (int trial = 0; trial < 4000; trial++) {
        float const scale = std::ldexp(1.0f, int(g.randf() * 24.0f) - 12);
        auto point = [&] { return vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f) * scale; };
        vec corners[4] = {point(), point(), point(), point()};
        vec apex = point();
        switch (trial % 5) {
        case 1:
            apex = (corners[0] + corners[2]) * 0.5f;
            break; // in the emitter's plane
        case 2:
            corners[2] = corners[1];
            break; // two corners coincide
        case 3:
            apex = corners[3];
            break; // the apex on a corner
        default:
            break;
        }
        float const margin = (trial % 3) * scale * 0x1p-11f + FLT_MIN;
        ShaftGeometry got;
        ASSERT_TRUE(setUp(apex, corners, margin, got));
        ShaftGeometry want;
        want.margin = margin;
        want.apexSize = std::fabs(apex.x) + std::fabs(apex.y) + std::fabs(apex.z);
        want.points[0] = apex;
        for (int i = 0; i < 4; i++)
            want.points[1 + i] = corners[i];
        vec pts[5] = {apex, corners[0], corners[1], corners[2], corners[3]};
        vec lower = apex, upper = apex;
        for (vec const& p : pts) {
            lower = vec(p.x < lower.x ? p.x : lower.x, p.y < lower.y ? p.y : lower.y,
                        p.z < lower.z ? p.z : lower.z);
            upper = vec(p.x > upper.x ? p.x : upper.x, p.y > upper.y ? p.y : upper.y,
                        p.z > upper.z ? p.z : upper.z);
        }
        vec const centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
        vec const inside = (apex + centre) * 0.5f;
        for (int i = 0; i < 4; i++)
            want.addPlane(apex, corners[i], corners[(i + 1) % 4], inside);
        want.addPlane(corners[0], corners[1], corners[2], apex);
        want.layOut();
        ASSERT_EQ(got.planeCount, want.planeCount) << "trial " << trial;
        for (int i = 0; i < want.planeCount; i++) {
            EXPECT_EQ(bits(got.planes[i].n.x), bits(want.planes[i].n.x))
                << "trial " << trial << " face " << i;
            EXPECT_EQ(bits(got.planes[i].n.y), bits(want.planes[i].n.y))
                << "trial " << trial << " face " << i;
            EXPECT_EQ(bits(got.planes[i].n.z), bits(want.planes[i].n.z))
                << "trial " << trial << " face " << i;
            EXPECT_EQ(bits(got.planes[i].d), bits(want.planes[i].d)) << "trial " << trial << " face " << i;
        }
        // Triangles and balls about the pyramid: left out by its faces four at a time as by the
        // faces one by one.
        for (int k = 0; k < 8; k++) {
            vec const at = apex + (centre - apex) * g.randf();
            float const size = scale * (0.05f + g.randf() * 0.5f);
            auto near = [&] {
                return at + vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f) * size * 4.0f;
            };
            ShapeTriangle t;
            t.init(near(), near(), near());
            bool beyondOne = false;
            for (int i = 0; i < want.planeCount && !beyondOne; i++) {
                ShaftPlane const& p = want.planes[i];
                beyondOne = dot(p.n, t.c[0]) - p.d > margin && dot(p.n, t.c[1]) - p.d > margin &&
                            dot(p.n, t.c[2]) - p.d > margin;
            }
            EXPECT_EQ(got.clearOfTriangle(t), want.clearOfPlane(t.n, t.offset) || beyondOne)
                << "trial " << trial;
            ShapeSphere ball(near(), size * g.randf());
            bool ballBeyond = false;
            for (int i = 0; i < want.planeCount; i++)
                ballBeyond = ballBeyond || dot(want.planes[i].n, ball.c) - want.planes[i].d > margin + ball.r;
            EXPECT_EQ(got.clearOfSphere(ball), ballBeyond) << "trial " << trial;
        }
        // Boxes about the pyramid: outside a face (their corner least far along its normal
        // beyond it by more than the margin) as the faces one by one tell.
        for (int k = 0; k < 16; k++) {
            vec const at = apex + (centre - apex) * g.randf() +
                           vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f) * scale;
            vec const half = vec(g.randf(), g.randf(), g.randf()) * scale * 0.3f;
            Cube const b(at - half, at + half);
            bool outside = false;
            for (int i = 0; i < want.planeCount; i++) {
                vec const& n = want.planes[i].n;
                float const least = std::fmin(n.x * b.lower.x, n.x * b.upper.x) +
                                    std::fmin(n.y * b.lower.y, n.y * b.upper.y) +
                                    std::fmin(n.z * b.lower.z, n.z * b.upper.z);
                outside = outside || least > want.planes[i].d + margin;
            }
            EXPECT_EQ(got.outsideFace(b), outside) << "trial " << trial;
        }
        vec const widen(margin, margin, margin);
        vec const wl = lower - widen, wu = upper + widen;
        EXPECT_EQ(bits(got.box.lower.x), bits(wl.x));
        EXPECT_EQ(bits(got.box.lower.y), bits(wl.y));
        EXPECT_EQ(bits(got.box.lower.z), bits(wl.z));
        EXPECT_EQ(bits(got.box.upper.x), bits(wu.x));
        EXPECT_EQ(bits(got.box.upper.y), bits(wu.y));
        EXPECT_EQ(bits(got.box.upper.z), bits(wu.z));
    }
    // Any one coordinate of the five points not finite: no geometry.
    for (int k = 0; k < 15; k++)
        for (float bad : {HUGE_VALF, -HUGE_VALF, std::nanf("")}) {
            vec pts[5] = {vec(0.5f, 0, 0.5f), lightCorners[0], lightCorners[1], lightCorners[2],
                          lightCorners[3]};
            (&pts[0].x)[k] = bad;
            ShaftGeometry geometry;
            EXPECT_FALSE(setUp(pts[0], pts + 1, 0.001f, geometry)) << "coordinate " << k;
        }
}

} // namespace
