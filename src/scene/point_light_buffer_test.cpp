// A point light's buffer answers every shadow ray toward the light as the walk does: the same pass,
// the same colour and distance to the bit, over scenes with blockers inside a cell, just beside a
// cell's edge and across it, spheres, flat shapes in the light's own plane, tinted and refusing
// blockers before opaque ones, unbounded shapes, shading points on a rolling mesh, leaves not yet
// expanded and cells that overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/test_support/colour_bits.h"
#include "scene/point_light_buffer.h"
#include "scene/test_support/octree_scene.h"
#include "shading/blend.h"
#include "shapes/fast_normalize.h"
#include "shapes/shape_plane_sphere.h"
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

// The light hangs at (0.5, 2, 0.5) over a floor at y = 0.
vec const light(0.5f, 2.0f, 0.5f);

struct PointScene : OctScene {
    b_total opaque;
    HalfBlend half;
    ShapeTriangle* triangle(vec a, vec b, vec c, Blend* blend) {
        ShapeTriangle* t = addBlended<ShapeTriangle>(blend);
        t->init(a, b, c);
        return t;
    }
    void floor() {
        triangle(vec(-2, 0, -2), vec(3, 0, -2), vec(3, 0, 3), &opaque);
        triangle(vec(-2, 0, -2), vec(3, 0, 3), vec(-2, 0, 3), &opaque);
    }
};

// A shading point and the normal its shadow ray is pushed off along.
struct Receiver {
    vec at, normal;
};

struct Outcome {
    int listed = 0; // answered from a cell's list (else walked)
    int blocked = 0, lit = 0;
};

// The shadow ray a light aims from the receiver at its point: pushed off the surface, aimed with
// the light's own rounding.
OctTravers aim(PointScene& s, Receiver const& r) {
    vec const origin = r.at + r.normal * surfaceOffset(r.at);
    vec d = light - origin;
    float l2 = d.length2();
    float inv = fastInvSqrt(l2);
    OctTravers walk = s.ray(origin, d * inv);
    walk.dist = l2 * inv;
    walk.flags = 0x12000;
    return walk;
}

Outcome compareWithWalk(PointScene& s, PointLightBuffer const& b, Receiver const* receivers, int n) {
    Outcome out;
    Shape* blocker[2] = {nullptr, nullptr};
    for (int i = 0; i < n; i++) {
        OctTravers walk = aim(s, receivers[i]);
        OctTravers viaBuffer = walk;
        Shape* list[PointLightBuffer::capacity];
        if (b.listFor(viaBuffer, light, list) >= 0) out.listed++;
        rgb const colour(0.75f, 0.5f, 2.0f);
        rgb want = colour, got = colour;
        bool const pass = s.tree.blendingInPlace(walk, &want, &blocker[0]);
        EXPECT_EQ(s.tree.pointBlendingInPlace(viaBuffer, &got, &blocker[1], b, light), pass) << "ray " << i;
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << "ray " << i;
        uint32_t dw, dg;
        std::memcpy(&dw, &walk.dist, 4);
        std::memcpy(&dg, &viaBuffer.dist, 4);
        EXPECT_EQ(dg, dw) << "ray " << i;
        (pass && want.r == colour.r ? out.lit : out.blocked)++;
    }
    return out;
}

// Receivers on the floor over [-1.5, 2.5]^2, the odd ones near the light's foot.
std::vector<Receiver> floorReceivers(int n, uint32_t seed) {
    prand g(seed);
    std::vector<Receiver> v;
    for (int i = 0; i < n; i++) {
        float span = i % 2 ? 4.0f : 0.6f;
        float base = i % 2 ? -1.5f : 0.2f;
        v.push_back(Receiver{vec(base + span * g.randf(), 0, base + span * g.randf()), vec(0, 1, 0)});
    }
    return v;
}

using BufferPtr = std::unique_ptr<PointLightBuffer, void (*)(PointLightBuffer*)>;

BufferPtr buildBuffer(PointScene& s) {
    return BufferPtr(PointLightBuffer::build(s.tree, light), &PointLightBuffer::release);
}

// A cell boundary of the downward face, off the middle.
int const edgeCell = PointLightBuffer::side / 2 + 3;

// The x of the boundary between two cells of the downward face at height y (the ratio x / w of
// the boundary, w the depth below the light).
float cellEdgeX(int k, float y) {
    float r = -1.0f + 2.0f * float(k) / float(PointLightBuffer::side);
    return light.x + r * (light.y - y);
}

TEST(PointLightBuffer, EveryRayAnsweredAsTheWalk) {
    struct Case {
        char const* name;
        void (*build)(PointScene&);
        bool someBlocked;  // some rays blocked or filtered
        bool someLit;      // some pass untouched
        bool full = false; // cells full of shapes: the rays walk
    };
    Case const cases[] = {
        {"nothing but the floor", [](PointScene&) {}, false, true},
        {"blocker inside",
         [](PointScene& s) {
             s.triangle(vec(0.3f, 1, 0.3f), vec(0.7f, 1, 0.3f), vec(0.5f, 1, 0.7f), &s.opaque);
         },
         true, true},
        // Edges lying right on the boundary between two cells of the downward face, a hair
        // inside and a hair outside it.
        {"blockers at a cell's edge",
         [](PointScene& s) {
             int const k = edgeCell;
             for (int i = 0; i < 3; i++) {
                 float y = 0.6f + 0.4f * i;
                 float x = cellEdgeX(k, y) + (i - 1) * 1e-5f;
                 s.triangle(vec(x, y, 0.2f), vec(x - 0.3f, y, 0.2f), vec(x - 0.3f, y, 0.8f), &s.opaque);
                 s.triangle(vec(x, y, 0.2f), vec(x, y, 0.8f), vec(x - 0.3f, y, 0.8f), &s.opaque);
             }
         },
         true, true},
        {"blocker across cells",
         [](PointScene& s) {
             s.triangle(vec(0.2f, 1.5f, 0.45f), vec(0.8f, 1.5f, 0.45f), vec(0.5f, 1.5f, 0.55f), &s.opaque);
         },
         true, true},
        {"spheres",
         [](PointScene& s) {
             s.addBlended<ShapeSphere>(&s.opaque, vec(0.3f, 1.0f, 0.5f), 0.15f);
             s.addBlended<ShapeSphere>(&s.opaque, vec(0.5f, 1.8f, 0.8f), 0.1f);
         },
         true, true},
        // A ceiling panel in the light's own plane, the light on its edge; another panel a hair
        // below it beside the light.
        {"flat shapes in the light's plane",
         [](PointScene& s) {
             s.triangle(vec(0.5f, 2, 0.5f), vec(1.5f, 2, 0.5f), vec(1.5f, 2, 1.5f), &s.opaque);
             s.triangle(vec(-0.5f, 1.999f, -0.5f), vec(0.4f, 1.999f, -0.5f), vec(0.4f, 1.999f, 0.4f),
                        &s.opaque);
         },
         true, true},
        {"tinted before opaque",
         [](PointScene& s) {
             s.triangle(vec(0.0f, 0.8f, 0.0f), vec(1.0f, 0.8f, 0.0f), vec(0.5f, 0.8f, 1.0f), &s.half);
             s.triangle(vec(0.45f, 1.2f, 0.45f), vec(0.65f, 1.2f, 0.45f), vec(0.5f, 1.2f, 0.65f), &s.opaque);
         },
         true, true},
        {"refusing blocker",
         [](PointScene& s) {
             s.addBlended<RefusingTriangle>(&s.opaque)->init(vec(0.2f, 1, 0.2f), vec(0.8f, 1, 0.2f),
                                                             vec(0.5f, 1, 0.8f));
         },
         false, true},
        {"unbounded tinted plane", [](PointScene& s) { s.addBlended<StaticPlane>(&s.half, 0.9f); }, true,
         true},
        // Many small blockers everywhere, a good share of them near the light: cells fill up and
        // the longer rays of full cells walk.
        {"crowded",
         [](PointScene& s) {
             prand g(9);
             for (int i = 0; i < 4000; i++) {
                 vec p(g.randf() * 4 - 1.5f, g.randf() * 2.5f, g.randf() * 4 - 1.5f);
                 if (i % 2 == 0) p = light + (p - light) * 0.15f;
                 s.smallTri(g, p, 0.06f)->object->blend = &s.opaque;
             }
         },
         true, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PointScene s;
        s.floor();
        c.build(s);
        ASSERT_EQ(s.build(), 1);
        BufferPtr b = buildBuffer(s);
        ASSERT_TRUE(b);
        std::vector<Receiver> r = floorReceivers(600, 17);
        // And receivers whose rays graze the edges of the blockers at a cell's edge: the one on
        // the cell's edge and the one across the cell, from a hair to a few thousandths off.
        for (int i = 0; i < 3; i++) {
            float const y = 0.6f + 0.4f * i;
            float const scale = light.y / (light.y - y);
            for (float xe :
                 {cellEdgeX(edgeCell, y) + (i - 1) * 1e-5f, cellEdgeX(edgeCell, y) + (i - 1) * 1e-5f - 0.3f})
                for (int k = -60; k <= 60; k++)
                    for (float z : {0.3f, 0.5f, 0.75f}) {
                        float const off = (k < 0 ? -1.0f : 1.0f) * float(k * k) * 1e-6f;
                        float const x = light.x + (xe - light.x) * scale + off;
                        r.push_back(Receiver{vec(x, 0, light.z + (z - light.z) * scale), vec(0, 1, 0)});
                    }
        }
        Outcome o = compareWithWalk(s, *b, r.data(), int(r.size()));
        if (c.full)
            EXPECT_LT(o.listed, int(r.size())) << o.listed;
        else
            EXPECT_GT(o.listed, int(r.size()) / 2) << o.listed;
        EXPECT_EQ(o.blocked > 0, c.someBlocked) << o.blocked;
        EXPECT_EQ(o.lit > 0, c.someLit) << o.lit;
    }
}

// Shading points on a rolling mesh of small triangles, their rays pushed off along each
// triangle's own normal; some of them are shadowed by the mesh's own hills. The tree is left to
// the rays to build (leaves not yet expanded) in one run and built whole in the other.
TEST(PointLightBuffer, ReceiversOnAMesh) {
    for (uint32_t flags : {0u, 7u}) {
        SCOPED_TRACE(flags);
        PointScene s;
        s.settings.flags = flags;
        int const n = 40;
        float const step = 4.0f / n;
        auto height = [](float x, float z) { return 0.35f * std::sin(x * 3.0f) * std::cos(z * 2.5f); };
        std::vector<Receiver> receivers;
        prand g(3);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                float xa = -1.5f + i * step, za = -1.5f + j * step, xb = xa + step, zb = za + step;
                vec a(xa, height(xa, za), za), b(xb, height(xb, za), za), c(xb, height(xb, zb), zb),
                    d(xa, height(xa, zb), zb);
                ShapeTriangle* t1 = s.triangle(a, c, b, &s.opaque);
                ShapeTriangle* t2 = s.triangle(a, d, c, &s.opaque);
                for (ShapeTriangle* t : {t1, t2}) {
                    float u = g.randf(), v = g.randf();
                    if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
                    vec p = t->c[0] + (t->c[1] - t->c[0]) * u + (t->c[2] - t->c[0]) * v;
                    vec nrm = cross(t->c[1] - t->c[0], t->c[2] - t->c[0]);
                    if (nrm.y < 0.0f) nrm = -nrm;
                    receivers.push_back(Receiver{p, nrm * (1.0f / nrm.length())});
                }
            }
        // A tall hill between part of the mesh and the light.
        s.addBlended<ShapeSphere>(&s.opaque, vec(1.2f, 0.8f, 1.2f), 0.5f);
        ASSERT_EQ(s.build(), 1);
        BufferPtr b = buildBuffer(s);
        ASSERT_TRUE(b);
        Outcome o = compareWithWalk(s, *b, receivers.data(), int(receivers.size()));
        EXPECT_GT(o.listed, int(receivers.size()) / 2) << o.listed;
        EXPECT_GT(o.blocked, 0);
        EXPECT_GT(o.lit, 0);
    }
}

// The buffer serves only the point it was made for, and a ray starting behind its origin walks.
TEST(PointLightBuffer, OtherPointsAndRaysWalk) {
    PointScene s;
    s.floor();
    ASSERT_EQ(s.build(), 1);
    BufferPtr b = buildBuffer(s);
    ASSERT_TRUE(b);
    OctTravers r = aim(s, Receiver{vec(0.2f, 0, 0.3f), vec(0, 1, 0)});
    Shape* list[PointLightBuffer::capacity];
    EXPECT_GE(b->listFor(r, light, list), 0);
    EXPECT_EQ(b->listFor(r, light + vec(0, 1e-6f, 0), list), -1);
    OctTravers behind = r;
    behind.minDist = -0.1f;
    EXPECT_EQ(b->listFor(behind, light, list), -1);
    OctTravers still = r;
    still.direction = vec(0, 0, 0);
    EXPECT_EQ(b->listFor(still, light, list), -1);
    // Not finite points make no buffer.
    EXPECT_EQ(PointLightBuffer::build(s.tree, vec(NAN, 0, 0)), nullptr);
}

} // namespace
