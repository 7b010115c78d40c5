// The octree walk: nearest hits, start and end distances, refused hits, the traversal counter,
// deep trees, the shadow walk through blends, and every build flag against a search of every shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_rectangle.h"
#include "shapes/collide_writes.h"
#include "shapes/shape_csg.h"
#include "shapes/shape_polygon.h"
#include "scene/shape_instance.h"
#include "shading/blend.h"
#include "scene/test_support/octree_scene.h"
#include "core/test_support/colour_bits.h"

namespace {

using namespace octree_test;

// ------------------------------------------------------------------------------ leaf steps

// A scene of triangles, spheres and rectangles, from small ones to some that span many leaves,
// for a tree built with the given flags.
void mixedScene(OctScene& s, uint32_t flags) {
    s.settings.flags = flags;
    prand g(77);
    for (int i = 0; i < 1200; i++)
        s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.12f);
    for (int i = 0; i < 40; i++) {
        float radius = i < 8 ? 0.15f + 0.2f * g.randf() : 0.01f + 0.06f * g.randf();
        s.add<ShapeSphere>(vec(g.randf(), g.randf(), g.randf()), radius);
    }
    for (int i = 0; i < 12; i++) {
        vec corner(g.randf(), g.randf(), g.randf());
        // Edges at right angles: the rectangle's test measures the hit along each edge.
        vec dx(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        vec dy = cross(dx, vec(g.randf() - 0.5f, g.randf() - 0.5f, 0.3f));
        dy = dy * (0.5f / dy.length());
        ShapeRectangle* r = i & 1 ? s.add<ShapeRectangleSingleSide>() : s.add<ShapeRectangle>();
        r->init(corner, dx * 0.6f, dy * 0.6f, 0);
    }
}

// The corners of the leaves of an eagerly built tree of the mixed scene: rays through them and
// along their edges meet exits that tie between two or three faces.
std::vector<vec> leafCorners() {
    OctScene s;
    mixedScene(s, 0x5);
    std::vector<vec> corners;
    if (s.build() != 1) return corners;
    std::vector<OctElement const*> all;
    collect(s.tree.rootElement(), all);
    for (OctElement const* e : all) {
        if (e->isNode()) continue;
        Cube const& c = e->cube;
        for (int k = 0; k < 8; k++)
            corners.push_back(vec(k & 1 ? c.upper.x : c.lower.x, k & 2 ? c.upper.y : c.lower.y,
                                  k & 4 ? c.upper.z : c.lower.z));
    }
    return corners;
}

// Random rays, rays along the axes and the diagonals from leaf corners, and rays aimed at leaf
// corners from random points: every build's walk gives each the nearest hit of all shapes asked
// one by one, to the bit, by a shape that hits there.
TEST(OctreeWalk, MixedShapesThroughCellCornersFindTheNearestHit) {
    std::vector<vec> corners = leafCorners();
    ASSERT_GT(corners.size(), 800u);
    prand g(4242);
    std::vector<std::pair<vec, vec>> rays = someRays(17, 600);
    for (size_t i = 0; i < corners.size(); i += 3) {
        vec const& c = corners[i];
        vec d(0, 0, 0);
        switch (i % 5) {
        case 0:
            d[(i / 5) % 3] = (i & 8) ? 1.0f : -1.0f;
            break; // along an edge
        case 1:
            d = vec((i & 8) ? 1.0f : -1.0f, (i & 16) ? 1.0f : -1.0f, 0.0f);
            break; // face diagonal
        case 2:
            d = vec((i & 8) ? 1.0f : -1.0f, (i & 16) ? 1.0f : -1.0f, (i & 32) ? 1.0f : -1.0f);
            break;
        default: { // aimed at the corner from elsewhere
            vec o(g.randf() * 3 - 1, g.randf() * 3 - 1, g.randf() * 3 - 1);
            rays.push_back({o, c - o});
            continue;
        }
        }
        rays.push_back({c, d});
        rays.push_back({c - d * 2.0f, d}); // the same line, from outside the corner's cells
    }
    for (uint32_t flags : {0x0u, 0x1u, 0x5u, 0x7u, 0x11u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        mixedScene(s, flags);
        ASSERT_EQ(s.build(), 1);
        int hits = 0, spheres = 0, rectangles = 0;
        for (auto const& rd : rays) {
            OctTravers want = s.bruteForce(rd.first, rd.second);
            OctTravers got = s.trace(rd.first, rd.second);
            ASSERT_EQ(got.hitShape != nullptr, want.hitShape != nullptr)
                << rd.first.x << " " << rd.first.y << " " << rd.first.z << " d " << rd.second.x << " "
                << rd.second.y << " " << rd.second.z << " want " << want.dist << " id " << want.hitShape->id()
                << " hp " << (rd.first + rd.second * want.dist).x << " "
                << (rd.first + rd.second * want.dist).y << " " << (rd.first + rd.second * want.dist).z;
            if (!want.hitShape) continue;
            hits++;
            ASSERT_EQ(std::memcmp(&got.dist, &want.dist, sizeof(float)), 0) << got.dist << " " << want.dist;
            // Another shape than the first one asked only where it hits at the same distance.
            OctTravers alone = s.ray(rd.first, rd.second);
            alone.dist = FLT_MAX;
            got.hitShape->collideEntry(got.hitShape, &alone);
            EXPECT_EQ(alone.hitShape, got.hitShape);
            EXPECT_EQ(std::memcmp(&alone.dist, &want.dist, sizeof(float)), 0);
            if (got.hitShape->id() == SHAPE_ID_SPHERE) spheres++;
            if (got.hitShape->id() == SHAPE_ID_RECTANGLE || got.hitShape->id() == SHAPE_ID_RECTANGLE_SS)
                rectangles++;
        }
        EXPECT_GT(hits, 500);
        EXPECT_GT(spheres, 100);
        EXPECT_GT(rectangles, 50);
    }
}

// The walk's step out of leaf e along the ray (o, d), checked against octCellExit to the bit; its
// exit.
OctNextLeafInfo checkedStep(OctScene& s, OctElement const* e, vec const& o, vec const& d) {
    OctTravers r = s.ray(o, d);
    r.dist = FLT_MAX;
    r.leaf = const_cast<OctElement*>(e);
    OctNextLeafInfo got{}, want{};
    r.findNextLeaf(got);
    octCellExit(e->cube, o, d, want);
    EXPECT_EQ(got.face, want.face) << o.x << " " << o.y << " " << o.z << " d " << d.x << " " << d.y << " "
                                   << d.z;
    EXPECT_EQ(std::memcmp(&got.dist, &want.dist, sizeof(float)), 0) << got.dist << " " << want.dist;
    return want;
}

// The step out of a leaf is the exit octCellExit gives (the arithmetic the lazy leaves and
// everything that decides where a walk stops use), to the bit, for rays from the leaf's faces
// and corners, along axes, with negative zeros and with tiny and huge components.
TEST(OctreeWalk, LeafStepLeavesWhereTheCellExitSays) {
    for (uint32_t flags : {0x0u, 0x1u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        mixedScene(s, flags);
        ASSERT_EQ(s.build(), 1);
        std::vector<OctElement const*> all;
        collect(s.tree.rootElement(), all);
        float const parts[] = {0.0f,   -0.0f,   1.0f,  -1.0f,  0.5f, -3.0f,
                               1e-30f, -1e-30f, 1e30f, 1e-42f, 0.1f, -0.7f};
        prand g(9);
        int leaves = 0;
        for (OctElement const* e : all) {
            if (e->isNode()) continue;
            leaves++;
            Cube const& c = e->cube;
            for (int k = 0; k < 24; k++) {
                vec o = k < 8 ? vec(k & 1 ? c.upper.x : c.lower.x, k & 2 ? c.upper.y : c.lower.y,
                                    k & 4 ? c.upper.z : c.lower.z)
                              : vec(c.lower.x + (c.upper.x - c.lower.x) * g.randf(),
                                    c.lower.y + (c.upper.y - c.lower.y) * g.randf(),
                                    c.lower.z + (c.upper.z - c.lower.z) * g.randf());
                vec d;
                if (k % 3 == 0)
                    d = vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
                else
                    for (int a = 0; a < 3; a++)
                        d[a] = parts[unsigned(g.randf() * 12.0f) % 12];
                checkedStep(s, e, o, d);
                ASSERT_FALSE(HasFailure());
            }
        }
        EXPECT_GT(leaves, 50);
    }
}

// Exits that tie or nearly tie between faces, directions whose reciprocals are inexact, offsets
// behind the ray or on a face, origins so far away that the distances reach FLT_MAX, and
// components about the smallest and largest the step compares by products: the step leaves by
// the face and at the distance octCellExit gives, to the bit.
// The table holds cases where comparing the products of the offsets by the rounded reciprocals
// would pick another face than the quotients do, and exact ties of the quotients.
TEST(OctreeWalk, LeafStepAtTiesAndNearTiesLeavesWhereTheCellExitSays) {
    OctScene s;
    mixedScene(s, 0x0);
    ASSERT_EQ(s.build(), 1);
    std::vector<OctElement const*> all;
    collect(s.tree.rootElement(), all);
    // The first least distance, by products of the offsets by the reciprocals.
    auto faceByProducts = [](Cube const& c, vec const& o, vec const& d) {
        float best = FLT_MAX;
        int face = -1;
        for (int a = 0; a < 3; a++) {
            if (d[a] == 0.0f) continue;
            bool const up = d[a] >= 0.0f;
            float const t = ((up ? c.upper[a] : c.lower[a]) - o[a]) * (1.0f / d[a]);
            if (t < best) best = t, face = a * 2 + (up ? 1 : 0);
        }
        return face;
    };
    float const edges[] = {
        0x1p-100f, 0x1.fffffep-101f, 0x1p100f, 0x1.000002p100f, 1e-40f, 3e38f, 3.0f, 7.0f, 0.1f, 1.0f, 0.0f,
        -0.0f};
    prand g(515);
    int leaves = 0, misleading = 0, ties = 0, behind = 0, far = 0;
    for (OctElement const* e : all) {
        if (e->isNode()) continue;
        leaves++;
        Cube const& c = e->cube;
        vec const size = c.upper - c.lower;
        for (int k = 0; k < 64; k++) {
            // Inside the cell, on its lower corner, anywhere about it (offsets behind the ray), or
            // so far away that the distances reach FLT_MAX.
            vec o = k % 4 == 0 ? c.lower
                               : c.lower +
                                     vec(size.x * g.randf(), size.y * g.randf(), size.z * g.randf()) *
                                         (k % 4 == 3 ? 3.0f : 1.0f) -
                                     (k % 4 == 3 ? size : vec(0, 0, 0));
            if (k % 8 == 7)
                for (int a = 0; a < 3; a++)
                    o[a] = (g.randf() < 0.5f ? -1.0f : 1.0f) * (g.randf() < 0.5f ? FLT_MAX : 1e30f);
            vec d;
            if (k < 48) {
                // Towards a corner, nudged by a few units in the last place per component; or
                // along the same line from the point mirrored through the corner, which has all
                // three faces a distance of about -1 behind it.
                int const corner = k & 7;
                vec const q(corner & 1 ? c.upper.x : c.lower.x, corner & 2 ? c.upper.y : c.lower.y,
                            corner & 4 ? c.upper.z : c.lower.z);
                d = q - o;
                if (k >= 24) o = q + d;
                for (int a = 0; a < 3; a++) {
                    int nudge = int(g.randf() * 7.0f) - 3;
                    for (; nudge > 0; nudge--)
                        d[a] = std::nextafter(d[a], FLT_MAX);
                    for (; nudge < 0; nudge++)
                        d[a] = std::nextafter(d[a], -FLT_MAX);
                }
            } else {
                for (int a = 0; a < 3; a++)
                    d[a] = edges[unsigned(g.randf() * 12.0f) % 12] * (g.randf() < 0.5f ? -1.0f : 1.0f);
            }
            OctNextLeafInfo const want = checkedStep(s, e, o, d);
            ASSERT_FALSE(HasFailure());
            misleading += faceByProducts(c, o, d) != want.face;
            behind += want.face >= 0 && want.dist < 0.0f;
            far += want.face < 0 && (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f);
            int tied = 0;
            for (int a = 0; a < 3; a++) {
                if (d[a] == 0.0f || a == want.face >> 1) continue;
                float const t = ((d[a] >= 0.0f ? c.upper[a] : c.lower[a]) - o[a]) / d[a];
                tied += t == want.dist;
            }
            ties += tied > 0;
        }
    }
    EXPECT_GT(leaves, 50);
    EXPECT_GT(misleading, 1000);
    EXPECT_GT(ties, 1000);
    EXPECT_GT(behind, 1000);
    EXPECT_GT(far, 100);
}

// The walk written as plainly as it can be: each exit by octCellExit, the element across it found
// through the parents (no face links, nothing worked out a step early), an inner node descended by
// the exit point pushed beyond the face, and the lists from the new leaf up to the first element
// the previous leaf shares, or one without a list, tested shape by shape. One walk goes on from
// the leaf the last one ended in, as a walk resumed behind a crossing does.
struct PlainWalk {
    OctElement const* leaf;

    static OctElement const* across(OctElement const* e, int face) {
        int const axis = face >> 1;
        bool const up = face & 1;
        float const bound = up ? e->cube.upper[axis] : e->cube.lower[axis];
        for (OctElement const* p = e->parent; p; e = p, p = p->parent) {
            float const pb = up ? p->cube.upper[axis] : p->cube.lower[axis];
            if (pb != bound) return p->children()[p->kind & (e->childIndex ^ (1 << axis))];
        }
        return nullptr;
    }
    static bool holds(OctElement const* ancestor, OctElement const* e) {
        for (; e; e = e->parent)
            if (e == ancestor) return true;
        return false;
    }
    void walk(OctTravers& r) {
        OctElement const* e = leaf;
        OctElement const* previous = nullptr;
        for (;;) {
            for (OctElement const* n = e; n && n->listOffset && !holds(n, previous); n = n->parent)
                for (Shape* const* l = n->list(); *l; l++)
                    (*l)->collideEntry(*l, &r);
            OctNextLeafInfo exit;
            octCellExit(e->cube, r.origin, r.direction, exit);
            if (exit.face < 0) break;
            OctElement const* next = across(e, exit.face);
            if (!next || exit.dist >= r.dist) break;
            if (next->isNode()) {
                vec p = r.origin + r.direction * exit.dist;
                p[exit.face >> 1] = (exit.face & 1) ? -FLT_MAX : FLT_MAX;
                next = oct_walk::descend(next, p.x, p.y, p.z, r.root->time);
            }
            previous = e;
            e = next;
        }
        leaf = e;
    }
};

// Rays from inside the tree (random points and leaf corners; random directions, along the axes,
// through edges, towards the far corner of the start leaf nudged by units in the last place, with
// zero, negative-zero and tiny components and components about the least the leaf step compares
// by products), over a segment or to the end:
// the walk meets the crossings the plain walk meets, one after another (each walk resumed behind
// the last crossing, as a shadow walk is), by the same shapes at the same distances to the bit,
// and ends in the same leaf. Only trees whose leaves are all built: the plain walk expands none.
TEST(OctreeWalk, WalkMeetsWhatThePlainWalkMeets) {
    float const parts[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -3.0f, 1e-30f, -1e-30f, 0.1f, -0.7f};
    float const edges[] = {0x1p-100f, 0x1.fffffep-101f, 3.0f, 7.0f, 0.1f, 0.0f};
    // Each build also with shapes kept at inner nodes: a shape larger than a cell stays at the
    // node instead of going down, so that walks test lists of several levels.
    for (uint32_t flags : {0x0u, 0x1u, 0x5u, 0x11u, 0x100u, 0x101u, 0x105u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        mixedScene(s, flags & 0xff);
        if (flags & 0x100)
            for (float& ratio : s.settings.dontSplitRatios)
                ratio = 1.0f;
        ASSERT_EQ(s.build(), 1);
        std::vector<OctElement const*> all;
        collect(s.tree.rootElement(), all);
        // Directions of about 2^-100 in every component, from a leaf corner: a triangle through
        // the start point is hit, by rounding, at 2^90 and more along them. The link from a leaf
        // leads into the neighbour that covers its whole face where the descent takes a point on
        // an edge to the upper side, and where shapes are kept at inner nodes only one of the two
        // leaves may list that triangle: scaled up in those trees.
        float const scale = flags & 0x100 ? 0x1p90f : 1.0f;
        if (flags & 0x100) {
            auto const kept = [](OctElement const* e) { return e->isNode() && e->listOffset; };
            EXPECT_GT(std::count_if(all.begin(), all.end(), kept), 10);
        }
        std::vector<vec> starts;
        prand g(31);
        Cube const box = s.tree.boundingBox();
        for (int i = 0; i < 300; i++)
            starts.push_back(vec(box.lower.x + (box.upper.x - box.lower.x) * g.randf(),
                                 box.lower.y + (box.upper.y - box.lower.y) * g.randf(),
                                 box.lower.z + (box.upper.z - box.lower.z) * g.randf()));
        for (size_t i = 0; i < all.size(); i += 7)
            if (!all[i]->isNode()) starts.push_back(all[i]->cube.lower);
        int crossings = 0, longWalks = 0, segments = 0, cornerEnds = 0;
        for (size_t i = 0; i < starts.size(); i++) {
            vec const o = starts[i];
            for (int k = 0; k < 6; k++) {
                vec d;
                if (k == 0)
                    d = vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
                else if (k == 1)
                    d = vec(0, 0, 0), d[i % 3] = (i & 1) ? 1.0f : -1.0f;
                else if (k == 4) {
                    Cube const& c = oct_walk::descend(s.tree.rootElement(), o.x, o.y, o.z, s.root.time)->cube;
                    d = vec(i & 1 ? c.upper.x : c.lower.x, i & 2 ? c.upper.y : c.lower.y,
                            i & 4 ? c.upper.z : c.lower.z) -
                        o;
                    for (int a = 0; a < 3; a++)
                        for (int nudge = int(g.randf() * 5.0f) - 2; nudge; nudge -= nudge > 0 ? 1 : -1)
                            d[a] = std::nextafter(d[a], nudge > 0 ? FLT_MAX : -FLT_MAX);
                } else if (k == 5) {
                    for (int a = 0; a < 3; a++)
                        d[a] =
                            edges[unsigned(g.randf() * 6.0f) % 6] * (g.randf() < 0.5f ? -1.0f : 1.0f) * scale;
                } else
                    for (int a = 0; a < 3; a++)
                        d[a] = parts[unsigned(g.randf() * 10.0f) % 10];
                float start = (k & 1) ? 0.0f : 0.05f * g.randf();
                vec const from = o + d * start;
                if (!(from.x >= box.lower.x && from.x <= box.upper.x && from.y >= box.lower.y &&
                      from.y <= box.upper.y && from.z >= box.lower.z && from.z <= box.upper.z))
                    start = 0.0f; // the walk from outside the tree enters it first
                float const end = k == 2 ? 0.3f + g.randf() : FLT_MAX;
                segments += end != FLT_MAX;
                OctTravers fast = s.ray(o, d, start);
                OctTravers plain = s.ray(o, d, start);
                fast.dist = plain.dist = end;
                fast.fixEntrance(s.tree.core);
                ASSERT_TRUE(fast.leaf);
                vec const p = o + d * start;
                PlainWalk ref{oct_walk::descend(s.tree.rootElement(), p.x, p.y, p.z, s.root.time)};
                ASSERT_EQ(fast.leaf, ref.leaf);
                OctElement const* first = ref.leaf;
                for (int hit = 0; hit < 8; hit++) {
                    fast.nextCollide8t();
                    ref.walk(plain);
                    ASSERT_EQ(fast.hitShape, plain.hitShape) << "crossing " << hit;
                    ASSERT_EQ(std::memcmp(&fast.dist, &plain.dist, sizeof(float)), 0)
                        << fast.dist << " " << plain.dist;
                    if (fast.leaf != ref.leaf && !plain.hitShape) {
                        // Off the tree through an edge or a corner: a leaf's link leads into the
                        // neighbour that covers its whole face, the descent takes a point on an
                        // edge to the upper side, and either walk ends in a leaf it leaves there.
                        OctNextLeafInfo a{}, b{};
                        octCellExit(fast.leaf->cube, fast.origin, fast.direction, a);
                        octCellExit(ref.leaf->cube, plain.origin, plain.direction, b);
                        ASSERT_EQ(std::memcmp(&a.dist, &b.dist, sizeof(float)), 0) << a.dist << " " << b.dist;
                        cornerEnds++;
                    } else {
                        ASSERT_EQ(fast.leaf, ref.leaf);
                    }
                    if (!plain.hitShape) break;
                    crossings++;
                    for (OctTravers* r : {&fast, &plain}) {
                        r->minDist = r->dist;
                        r->dist = end;
                        r->hitShape = nullptr;
                        r->walkFlags |= OctTravers::walkResumed;
                    }
                }
                longWalks += ref.leaf != first;
            }
        }
        EXPECT_GT(crossings, 2000);
        EXPECT_GT(longWalks, 1000);
        EXPECT_GT(segments, 200);
    }
}

// ------------------------------------------------------------------------------ traversal

TEST(OctreeWalk, NearestHitMatchesEveryShapeAsked) {
    OctScene s;
    prand t(13);
    for (int i = 0; i < 1500; i++)
        s.smallTri(t, vec(t.randf(), t.randf(), t.randf()), 0.15f);
    ASSERT_EQ(s.build(), 1);
    prand g(99);
    // Rays from inside and outside the scene, and along the axes (two direction components 0).
    std::vector<std::pair<vec, vec>> rays;
    for (int i = 0; i < 400; i++) {
        vec o(g.randf() * 3 - 1, g.randf() * 3 - 1, g.randf() * 3 - 1);
        vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        rays.push_back({o, d});
    }
    for (int i = 0; i < 100; i++) {
        vec o(g.randf(), g.randf(), g.randf());
        vec d(0, 0, 0);
        d[i % 3] = (i & 4) ? 1.0f : -1.0f;
        if (i & 8) o[i % 3] = d[i % 3] > 0 ? -2.0f : 3.0f; // start outside the box
        rays.push_back({o, d});
    }
    int hits = 0;
    for (auto const& rd : rays) {
        OctTravers want = s.bruteForce(rd.first, rd.second);
        OctTravers got = s.trace(rd.first, rd.second);
        if (!want.hitShape) {
            EXPECT_EQ(got.hitShape, nullptr);
            continue;
        }
        hits++;
        ASSERT_NE(got.hitShape, nullptr);
        EXPECT_EQ(got.dist, want.dist); // another shape only on a tie
        EXPECT_EQ(got.obj, got.hitShape->object);
        EXPECT_EQ(got.hitPoint.x, got.origin.x + got.direction.x * got.dist);
    }
    EXPECT_GT(hits, 100); // the table means something
}

// A ray that goes on from its hit in a new direction keeps its leaf (the walk starts there, not
// at the root) and finds what a new ray from that point finds: nothing the walk worked out for
// the old direction is used for the new one.
TEST(OctreeWalk, RayGoingOnFromItsHitFindsWhatANewRayFinds) {
    OctScene s;
    s.settings.flags = 0x5; // leaves with links, all built at once
    prand t(31);
    for (int i = 0; i < 1500; i++)
        s.smallTri(t, vec(t.randf(), t.randf(), t.randf()), 0.15f);
    ASSERT_EQ(s.build(), 1);
    prand g(5);
    int goneOn = 0, hitAgain = 0;
    for (int i = 0; i < 400; i++) {
        vec o(g.randf(), g.randf(), g.randf());
        vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        OctTravers r = s.trace(o, d);
        if (!r.hitShape) continue;
        OctElement const* kept = r.leaf;
        ASSERT_NE(kept, nullptr);
        vec p = r.hitPoint;
        vec d2(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        r.origin = p;
        r.direction = d2;
        r.minDist = 0.0f;
        s.tree.collide(r, FLT_MAX);
        goneOn++;
        OctTravers fresh = s.trace(p, d2);
        ASSERT_EQ(r.hitShape, fresh.hitShape) << i;
        if (fresh.hitShape) {
            EXPECT_EQ(r.dist, fresh.dist) << i;
            hitAgain++;
        }
    }
    EXPECT_GT(goneOn, 100);
    EXPECT_GT(hitAgain, 50);
}

// A ray handed a leaf (the leaf of the hit it leaves) starts where the descent from the root
// takes its start point, as a ray handed none does: on a face between two cells that is the
// upper cell, whichever side the leaf it was handed lies on, and a point outside the leaf it was
// handed starts in its own. Else which lists a ray tests first would depend on how it found its
// leaf: on whether the hit was found in a leaf another thread was expanding.
TEST(OctreeWalk, RayHandedALeafStartsWhereARayHandedNoneStarts) {
    OctScene s;
    s.settings.flags = 0x5;
    prand t(37);
    for (int i = 0; i < 1500; i++)
        s.smallTri(t, vec(t.randf(), t.randf(), t.randf()), 0.15f);
    ASSERT_EQ(s.build(), 1);
    auto leafAt = [&](vec p) {
        vec_time q;
        q.x = p.x;
        q.y = p.y;
        q.z = p.z;
        q.t = 0.0f;
        return s.tree.findLeaf(q);
    };
    prand g(8);
    int onFaces = 0, moved = 0;
    for (int i = 0; i < 600; i++) {
        vec p(g.randf(), g.randf(), g.randf());
        OctElement const* own = leafAt(p);
        ASSERT_NE(own, nullptr);
        OctElement const* handed = own;
        int const kind = i % 3;
        if (kind == 1) {
            // On the cell's lower face along an axis, handed the cell below it.
            int const a = i % 9 / 3;
            p[a] = own->cube.lower[a];
            vec below = p;
            below[a] = std::nextafter(p[a], -FLT_MAX);
            if (!(p[a] > 0.0f) || leafAt(below) == own) continue;
            handed = leafAt(below);
            onFaces++;
        } else if (kind == 2) {
            // Handed a leaf some way off (a point pushed off its surface out of the hit's leaf).
            vec q(g.randf(), g.randf(), g.randf());
            handed = leafAt(q);
            if (handed == own) continue;
            moved++;
        }
        vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        OctTravers r = s.ray(p, d);
        r.leaf = const_cast<OctElement*>(handed);
        r.fixEntrance(s.tree.core);
        EXPECT_EQ(r.leaf, leafAt(p)) << i;
        r.leaf = const_cast<OctElement*>(handed);
        s.tree.collide(r, FLT_MAX);
        OctTravers fresh = s.trace(p, d);
        EXPECT_EQ(r.hitShape, fresh.hitShape) << i;
        if (fresh.hitShape) {
            EXPECT_EQ(r.dist, fresh.dist) << i;
        }
    }
    EXPECT_GT(onFaces, 50);
    EXPECT_GT(moved, 100);
}

// Many threads walk one tree at once, each with its own thread root: the answers are those of
// one thread alone.
TEST(OctreeWalk, ThreadsWalkOneTreeAtOnce) {
    OctScene s;
    prand t(14);
    for (int i = 0; i < 3000; i++)
        s.smallTri(t, vec(t.randf(), t.randf(), t.randf()), 0.1f);
    ASSERT_EQ(s.build(4), 1);
    std::vector<std::pair<vec, vec>> rays;
    for (int i = 0; i < 4000; i++)
        rays.push_back({vec(t.randf(), t.randf(), t.randf()),
                        vec(t.randf() - 0.5f, t.randf() - 0.5f, t.randf() - 0.5f)});
    std::vector<float> alone(rays.size());
    for (size_t i = 0; i < rays.size(); i++)
        alone[i] = s.trace(rays[i].first, rays[i].second).dist;
    struct Walk : ez_runable {
        OctScene* s;
        std::vector<std::pair<vec, vec>>* rays;
        std::vector<float> dist;
        RayRoot roots[4];
        void run(int index) override {
            for (size_t i = size_t(index); i < rays->size(); i += 4) {
                OctTravers r = s->ray((*rays)[i].first, (*rays)[i].second);
                r.root = &roots[index];
                s->tree.collide(r, FLT_MAX);
                dist[i] = r.dist;
            }
        }
    } w;
    w.s = &s;
    w.rays = &rays;
    w.dist.assign(rays.size(), 0.0f);
    for (int i = 0; i < 4; i++) {
        w.roots[i].threadNumber = i;
        w.roots[i].sceneOctree = &s.tree;
        w.roots[i].noHit = &s.noHit;
    }
    s.group.start(w, 4);
    for (size_t i = 0; i < rays.size(); i++)
        ASSERT_EQ(w.dist[i], alone[i]) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_GT(s.tree.threadInfo[i].traversals, 0u); // each thread kept its own record
}

TEST(OctreeWalk, RayMissingTheTreeTestsOnlyTheStaticList) {
    OctScene s;
    std::vector<CountingTriangle*> tris;
    prand g(8);
    for (int i = 0; i < 100; i++) {
        vec p(g.randf(), g.randf(), g.randf());
        tris.push_back(s.tri<CountingTriangle>(p, p + vec(0.05f, 0, 0), p + vec(0, 0.05f, 0)));
    }
    StaticPlane* plane = s.add<StaticPlane>(-4.0f);
    ASSERT_EQ(s.build(), 1);
    for (CountingTriangle* t : tris)
        t->collides = 0;
    // Starts beside the box and runs down past it.
    OctTravers r = s.trace(vec(5, 5, 0.5f), vec(0, 0, -1));
    EXPECT_EQ(r.hitShape, plane);
    EXPECT_EQ(r.dist, 4.5f);
    int asked = 0;
    for (CountingTriangle* t : tris)
        asked += t->collides;
    EXPECT_EQ(asked, 0);
}

TEST(OctreeWalk, StartDistanceAndMaximumDistanceBoundTheSearch) {
    OctScene s;
    soup(s, 200, 31);
    ShapeTriangle* nearT = s.tri(vec(-1, -1, 2), vec(3, -1, 2), vec(-1, 3, 2));
    ShapeTriangle* farT = s.tri(vec(-1, -1, 4), vec(3, -1, 4), vec(-1, 3, 4));
    (void)nearT;
    ASSERT_EQ(s.build(), 1);
    // Ray from below; z = 2 is 4 away, z = 4 is 6 away.
    OctTravers r = s.trace(vec(0.5f, 0.5f, -2), vec(0, 0, 1), FLT_MAX, 4.5f);
    EXPECT_EQ(r.hitShape, farT);
    EXPECT_EQ(r.dist, 6.0f);
    r = s.trace(vec(0.5f, 0.5f, 5), vec(0, 0, -1), 0.5f); // the limit ends the walk first
    EXPECT_EQ(r.hitShape, nullptr);
    EXPECT_EQ(r.dist, 0.5f);
}

// Refused hits (a blend or a clip map may refuse): the walk goes on behind the refused shape,
// from the leaf that holds it, and finds the shape behind it whether that lies in the same leaf,
// further on, behind several refusals, behind shapes kept at inner nodes or behind a refusing
// shape of the static list.
TEST(OctreeWalk, RefusedHitsFindTheShapeBehind) {
    struct Case {
        char const* name;
        int refusers;  // stacked refusing triangles from z = 0.2 upwards
        float spacing; // between them and on to the accepting one
        bool refusedBig;
        bool staticFirst; // a refusing plane below them all
    };
    Case const cases[] = {
        {"one, same leaf", 1, 0.0005f, false, false},
        {"one, far apart", 1, 0.6f, false, false},
        {"three in a row", 3, 0.05f, false, false},
        {"big ones at inner nodes", 3, 0.05f, true, false},
        {"static refuser then tree refuser", 1, 0.3f, false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OctScene s;
        prand g(23);
        for (int i = 0; i < 600; i++) { // a soup kept away from the ray at x = y = 0.5
            vec p(g.randf(), g.randf(), g.randf());
            if (std::fabs(p.x - 0.5f) < 0.1f && std::fabs(p.y - 0.5f) < 0.1f) continue;
            s.smallTri(g, p, 0.05f);
        }
        float z = 0.2f;
        for (int i = 0; i < c.refusers; i++, z += c.spacing) {
            float h = c.refusedBig ? 0.45f : 0.004f;
            s.tri<RefusingTriangle>(vec(0.5f - h, 0.5f - h, z), vec(0.5f + 2 * h, 0.5f - h, z),
                                    vec(0.5f - h, 0.5f + 2 * h, z));
        }
        ShapeTriangle* accepted =
            s.tri(vec(0.496f, 0.496f, z), vec(0.508f, 0.496f, z), vec(0.496f, 0.508f, z));
        if (c.staticFirst) s.add<StaticPlane>(0.1f, true);
        ASSERT_EQ(s.build(), 1);
        OctTravers r = s.trace(vec(0.5f, 0.5f, -1.0f), vec(0, 0, 1), 20.0f);
        EXPECT_EQ(r.hitShape, accepted);
        EXPECT_EQ(r.obj, accepted->object);
        EXPECT_FLOAT_EQ(r.dist, z + 1.0f);
        // The start stays at the last refused hit.
        EXPECT_FLOAT_EQ(r.minDist, z - c.spacing + 1.0f);
        EXPECT_TRUE(r.walkFlags & OctTravers::walkResumed);
    }
}

TEST(OctreeWalk, OnlyRefusedHitsLeaveNoHitAndTheEntryDistance) {
    OctScene s;
    soup(s, 100, 12);
    s.tri<RefusingTriangle>(vec(-1, -1, 0.5f), vec(3, -1, 0.5f), vec(-1, 3, 0.5f));
    s.add<StaticPlane>(-0.5f, true);
    ASSERT_EQ(s.build(), 1);
    OctTravers r = s.trace(vec(5, 5, -1), vec(0, 0, 1), 20.0f); // beside the soup
    EXPECT_EQ(r.hitShape, nullptr);
    EXPECT_EQ(r.obj, &s.noHit);
    EXPECT_EQ(r.dist, 20.0f);
}

TEST(OctreeWalk, TraversalCounterWrapsWithoutHarmAndClearsCachesAtZero) {
    OctScene s;
    soup(s, 100, 40);
    CountingTriangle* t =
        s.tri<CountingTriangle>(vec(0.4f, 0.4f, 0.5f), vec(0.6f, 0.4f, 0.5f), vec(0.4f, 0.6f, 0.5f));
    ASSERT_EQ(s.build(), 1);
    // The first walk of a thread clears its caches.
    s.trace(vec(0.45f, 0.45f, -1), vec(0, 0, 1));
    int listed = t->clears;
    EXPECT_EQ(listed, 1);
    s.tree.threadInfo[0].traversals = 0xFFFFFFFFu; // a thread that has traced for a long time
    for (int i = 0; i < 3; i++) {
        OctTravers r = s.trace(vec(0.45f, 0.45f, -1), vec(0, 0, 1));
        ASSERT_NE(r.hitShape, nullptr);
        EXPECT_LE(r.dist, 1.5f);
    }
    EXPECT_EQ(s.tree.threadInfo[0].traversals, 2u);
    EXPECT_EQ(t->clears, 2 * listed); // once more when the count passed through 0
}

// A hand-made tree of the deepest kind a build can make (leaves at level 256): a chain of nodes
// that split x, each at the next whole number; every element has a list, since the root keeps
// a shape. The walk must still find the common ancestors of leaves at levels 255 and 256.
TEST(OctreeWalk, DeepestTreesWalkAcrossLevel256) {
    int const D = 255; // nodes N1..ND; leaves at levels 2..256
    OctreeBuildSettings st;
    Octree tree(st);
    std::vector<std::unique_ptr<uint64_t[]>> mem;
    auto element = [&](float x0, float x1, OctElement* parent, int kind, int index, int listLen) {
        int slots = kind < 16 ? OctElement::slotsOf(kind) : 0;
        size_t bytes = sizeof(OctElement) + 8 * size_t(slots) + 8 * size_t(listLen + 1);
        mem.emplace_back(new uint64_t[bytes / 8]());
        OctElement* e = reinterpret_cast<OctElement*>(mem.back().get());
        e->cube = CubeTime(vec(x0, -10, -10), 0.0f, vec(x1, 10, 10), 1.0f);
        e->parent = parent;
        e->kind = uint8_t(kind);
        e->childIndex = uint8_t(index);
        e->level = uint16_t(parent ? parent->level + 1 : 0);
        e->listOffset = uint8_t(sizeof(OctElement) + 8 * slots);
        return e;
    };
    OctElement* sentinel = element(-FLT_MAX, FLT_MAX, nullptr, 0, 0, 0);
    sentinel->listOffset = 0;
    ShapeObject obj{};
    std::vector<std::unique_ptr<ShapeTriangle>> shapes;
    auto tri = [&](float x, float y) {
        shapes.emplace_back(new ShapeTriangle);
        ShapeTriangle* t = shapes.back().get();
        t->init(vec(x, y - 1, -1), vec(x, y + 2, -1), vec(x, y - 1, 2));
        t->setObject(&obj);
        return t;
    };
    OctElement* node = element(0, D + 1, sentinel, 1, 0, 1);
    tree.core.root = node;
    reinterpret_cast<Shape**>(reinterpret_cast<char*>(node) + node->listOffset)[0] =
        tri(3.5f, 6.0f); // off the ray
    ShapeTriangle* target = tri(D + 0.5f, 0.0f);
    for (int i = 1; i <= D; i++) {
        OctElement* lower = element(float(i - 1), float(i), node, 16, 0, 1);
        OctElement* upper = i < D ? element(float(i), float(D + 1), node, 1, 1, 0)
                                  : element(float(i), float(D + 1), node, 16, 1, 1);
        node->children()[0] = lower;
        node->children()[1] = upper;
        node = upper;
    }
    reinterpret_cast<Shape**>(reinterpret_cast<char*>(node) + node->listOffset)[0] = target;
    tree.core.cube = CubeTime(vec(0, -10, -10), 0.0f, vec(D + 1, 10, 10), 1.0f);
    EXPECT_EQ(node->level, 256);

    RayRoot root;
    ShapeObject noHit{};
    root.noHit = &noHit;
    OctTravers r;
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.origin = vec(D - 1.5f, 0.25f, 0.25f); // in the level-255 leaf [D-2, D-1]
    r.direction = vec(1, 0, 0);
    r.root = &root;
    EXPECT_EQ(tree.findLeaf(vec_time(r.origin, 0.0f))->level, 255);
    tree.collide(r, 100.0f);
    EXPECT_EQ(r.hitShape, target);
    EXPECT_EQ(r.dist, 2.0f);
    tree.core.root = nullptr; // the elements are this test's own
}

// ------------------------------------------------------------------------------ shadow walk

// A blend that passes a fixed share of the light and notes what the walk handed it.
struct BlendCall {
    char const* name;
    float s, minDist, dist, hitZ;
    bool blendingFlag;
    ShapeObject* obj;
};
class TintBlend : public Blend {
public:
    TintBlend(char const* n, rgb c, std::vector<BlendCall>& l) : name(n), tint(c), log(l) {}
    bool smodifycol(OctTraversBlend& b, float s) const override {
        RayCore const& r = *b.ray;
        log.push_back({name, s, r.minDist, r.dist, r.hitPoint.z, (r.flags & 0x800000u) != 0, r.obj});
        *b.filter = rgb(b.filter->r * tint.r, b.filter->g * tint.g, b.filter->b * tint.b);
        return true;
    }
    char const* name;
    rgb tint;
    std::vector<BlendCall>& log;
};

// A scene for shadow segments along x = y = 0.5 upwards: a soup that keeps away from that line
// (so the panes lie in different leaves of a real tree), and panes across the line.
struct ShadowScene : OctScene {
    ShadowScene() {
        prand g(31);
        for (int i = 0; i < 600; i++) {
            vec p(g.randf(), g.randf(), g.randf());
            if (std::fabs(p.x - 0.5f) < 0.1f && std::fabs(p.y - 0.5f) < 0.1f) continue;
            smallTri(g, p, 0.05f);
        }
    }
    template <class T = ShapeTriangle> T* pane(float z, Blend* blend) {
        T* t = addBlended<T>(blend);
        t->init(vec(0.49f, 0.49f, z), vec(0.52f, 0.49f, z), vec(0.49f, 0.52f, z));
        return t;
    }
    TintBlend* tint(char const* name, rgb c) {
        std::shared_ptr<TintBlend> b(new TintBlend(name, c, calls));
        owned.push_back(b);
        return b.get();
    }
    // The segment from start to end of the ray from (0.5, 0.5, -1) straight up.
    bool shadow(float start, float end, rgb& filter) {
        OctTravers r = ray(vec(0.5f, 0.5f, -1.0f), vec(0, 0, 1), start);
        r.dist = end;
        OctTraversBlend b{&r, &filter};
        return tree.blending(&b);
    }
    std::vector<BlendCall> calls;
};

TEST(OctreeShadow, TwoTransparentPanesFilterInRayOrder) {
    ShadowScene s;
    // Added far one first, so that ray order is not the order of the group.
    ShapeTriangle* far = s.pane(0.7f, s.tint("far", rgb(0.5f, 0.5f, 0.25f)));
    ShapeTriangle* near = s.pane(0.3f, s.tint("near", rgb(0.5f, 0.8f, 1.0f)));
    ASSERT_EQ(s.build(), 1);

    // Through the plain-ray form, as lights call it.
    RayCore ray = s.ray(vec(0.5f, 0.5f, -1.0f), vec(0, 0, 1));
    ray.dist = 3.0f;
    rgb filter(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(s.tree.blending(ray, &filter));
    EXPECT_FLOAT_EQ(filter.r, 0.25f);
    EXPECT_FLOAT_EQ(filter.g, 0.4f);
    EXPECT_FLOAT_EQ(filter.b, 0.25f);
    EXPECT_EQ(ray.dist, 3.0f); // the segment end stays

    ASSERT_EQ(s.calls.size(), 2u);
    BlendCall const& a = s.calls[0];
    BlendCall const& b = s.calls[1];
    EXPECT_STREQ(a.name, "near");
    EXPECT_EQ(a.obj, near->object);
    EXPECT_EQ(a.s, 0.0f);             // the stretch began at the segment start
    EXPECT_FLOAT_EQ(a.minDist, 1.3f); // the walk goes on behind the crossing
    EXPECT_EQ(a.dist, 3.0f);          // to the segment end
    EXPECT_FLOAT_EQ(a.hitZ, 0.3f);
    EXPECT_TRUE(a.blendingFlag);
    EXPECT_STREQ(b.name, "far");
    EXPECT_EQ(b.obj, far->object);
    EXPECT_FLOAT_EQ(b.s, 1.3f); // this stretch began at the first crossing
    EXPECT_FLOAT_EQ(b.minDist, 1.7f);
    EXPECT_EQ(b.dist, 3.0f);
    EXPECT_FLOAT_EQ(b.hitZ, 0.7f);
}

TEST(OctreeShadow, OpaqueBlendStopsTheWalk) {
    ShadowScene s;
    s.pane(0.3f, s.tint("near", rgb(0.5f, 0.5f, 0.5f)));
    b_total opaque;
    s.pane(0.5f, &opaque);
    s.pane(0.7f, s.tint("behind", rgb(0.5f, 0.5f, 0.5f)));
    ASSERT_EQ(s.build(), 1);
    rgb filter(1.0f, 1.0f, 1.0f);
    EXPECT_FALSE(s.shadow(0.0f, 3.0f, filter));
    EXPECT_EQ(filter.r + filter.g + filter.b, 0.0f);
    ASSERT_EQ(s.calls.size(), 1u); // nothing behind the opaque pane is asked
    EXPECT_STREQ(s.calls[0].name, "near");

    // A segment that ends before the opaque pane is lit through the first one.
    s.calls.clear();
    filter = rgb(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(s.shadow(0.0f, 1.45f, filter));
    EXPECT_FLOAT_EQ(filter.r, 0.5f);
}

// Only what lies strictly within the segment filters: panes at t = 1.2, 1.4, 1.6 and 1.8, each
// passing its own share of red, so that the product names the panes counted.
TEST(OctreeShadow, OnlyCrossingsWithinTheSegmentCount) {
    ShadowScene s;
    s.pane(0.2f, s.tint("a", rgb(0.5f, 1, 1)));
    s.pane(0.4f, s.tint("b", rgb(0.25f, 1, 1)));
    s.pane(0.6f, s.tint("c", rgb(0.125f, 1, 1)));
    s.pane(0.8f, s.tint("d", rgb(0.0625f, 1, 1)));
    ASSERT_EQ(s.build(), 1);
    struct Case {
        float start, end;
        char const* crossed;
        float red;
    };
    Case const cases[] = {
        {0.0f, 3.0f, "abcd", 0.5f * 0.25f * 0.125f * 0.0625f},
        {1.3f, 1.7f, "bc", 0.25f * 0.125f},   // starts inside the tree, between panes
        {1.5f, 9.0f, "cd", 0.125f * 0.0625f}, // runs out of the tree
        {0.0f, 1.1f, "", 1.0f},               // ends before the first
        {1.9f, 9.0f, "", 1.0f},               // starts behind the last
        {-5.0f, 0.5f, "", 1.0f},              // starts before the origin, outside the tree
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.crossed) + " from " + std::to_string(c.start));
        s.calls.clear();
        rgb filter(1.0f, 1.0f, 1.0f);
        EXPECT_TRUE(s.shadow(c.start, c.end, filter));
        std::string names;
        for (BlendCall const& k : s.calls)
            names += k.name;
        EXPECT_EQ(names, c.crossed);
        EXPECT_FLOAT_EQ(filter.r, c.red);
        EXPECT_EQ(filter.g, 1.0f);
    }
}

// A crossing whose shape refuses the hit (a clip map) filters nothing and the walk goes on behind
// it; unbounded shapes on the static list filter too, wherever they lie along the segment.
TEST(OctreeShadow, RefusedCrossingsPassAndStaticShapesFilter) {
    ShadowScene s;
    s.pane<RefusingTriangle>(0.2f, s.tint("refused", rgb(0, 0, 0)));
    s.pane(0.4f, s.tint("pane", rgb(0.5f, 1, 1)));
    s.addBlended<StaticPlane>(s.tint("below", rgb(1, 0.5f, 1)), -0.5f);
    s.addBlended<StaticPlane>(s.tint("above", rgb(1, 1, 0.5f)), 2.0f);
    // The no-hit marker is an object too: a refused crossing must not reach its blend.
    s.noHit.blend = s.tint("no hit", rgb(0, 0, 0));
    ASSERT_EQ(s.build(), 1);
    rgb filter(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(s.shadow(0.0f, 5.0f, filter));
    std::string names;
    for (BlendCall const& k : s.calls)
        names += std::string(k.name) + " ";
    EXPECT_EQ(names, "below pane above ");
    EXPECT_EQ(filter.r, 0.5f);
    EXPECT_EQ(filter.g, 0.5f);
    EXPECT_EQ(filter.b, 0.5f);
}

// ------------------------------------------------------------------------------ remembered blockers

// A shadow segment with a remembered blocker answers what the walk alone answers (colour to the
// bit and the pass), whatever shape is remembered: an opaque pane on the segment (the walk is left
// out), one before its start or behind its end or beside the segment, a pane that passes part of
// the light or one whose crossing its shape refuses (both must go to the walk, however dark), a
// pane that is opaque seen from one side only, and a tinted pane in front of an opaque one (black
// either way). After a walk that an opaque pane stopped, that pane is remembered; a walk that
// passed, however dark (a pane that passes nothing but lets the walk go on), keeps the remembered
// shape.
TEST(OctreeShadow, RememberedBlockerGivesTheWalksAnswer) {
    ShadowScene s;
    b_total opaque;
    b_sstotal fromBelow(-1); // opaque or clear by the side the segment crosses it from
    Shape* tinted = s.pane(0.2f, s.tint("tinted", rgb(0.5f, 0.25f, 1.0f)));
    Shape* dark = s.pane(0.3f, s.tint("dark", rgb(0.0f, 0.0f, 0.0f)));
    Shape* wall = s.pane(0.5f, &opaque);
    Shape* refused = s.pane<RefusingTriangle>(0.6f, &opaque);
    Shape* oneSided = s.pane(0.8f, &fromBelow);
    Shape* aside = s.addBlended<ShapeTriangle>(&opaque);
    static_cast<ShapeTriangle*>(aside)->init(vec(0.1f, 0.1f, 0.5f), vec(0.2f, 0.1f, 0.5f),
                                             vec(0.1f, 0.2f, 0.5f));
    ASSERT_EQ(s.build(), 1);

    // Segments along the line x = y = 0.5 from z = -1, up (d = +z) or down (from z = 2, d = -z).
    struct Segment {
        char const* name;
        bool up;
        float start, end;
    } const segments[] = {
        {"through all", true, 0.0f, 3.0f},
        {"to the wall", true, 0.0f, 1.45f},
        {"behind the wall", true, 1.55f, 3.0f},
        {"tinted only", true, 0.0f, 1.25f},
        {"past the dark one", true, 1.35f, 1.45f},
        {"one-sided only", true, 1.65f, 3.0f},
        {"down through all", false, 0.0f, 3.0f},
        {"down to the refused one", false, 0.0f, 1.45f},
        {"down past the one-sided", false, 0.0f, 1.35f},
    };
    Shape* const remembered[] = {nullptr, tinted, dark, wall, refused, oneSided, aside};
    for (Segment const& g : segments) {
        for (int m = 0; m < int(sizeof remembered / sizeof remembered[0]); m++) {
            Shape* const memo = remembered[m];
            SCOPED_TRACE(std::string(g.name) + ", remembered " + std::to_string(m));
            vec const o = g.up ? vec(0.5f, 0.5f, -1.0f) : vec(0.5f, 0.5f, 2.0f);
            vec const d = g.up ? vec(0, 0, 1) : vec(0, 0, -1);
            RayCore plain = s.ray(o, d, g.start);
            plain.dist = g.end;
            RayCore cached = plain;
            rgb const light(0.75f, 0.5f, 2.0f);
            rgb want = light, got = light;
            bool const pass = s.tree.blending(plain, &want);
            Shape* blocker = memo;
            EXPECT_EQ(s.tree.blending(cached, &got, &blocker), pass);
            EXPECT_EQ(bitsOf(got), bitsOf(want));
            EXPECT_EQ(cached.dist, plain.dist);
            if (!pass && want.r == 0.0f && want.g == 0.0f && want.b == 0.0f) {
                // Stopped with nothing left: the remembered shape stops this segment by itself.
                ASSERT_NE(blocker, nullptr);
                RayCore again = s.ray(o, d, g.start);
                again.dist = g.end;
                rgb c = light;
                Shape* only = blocker;
                EXPECT_FALSE(s.tree.blending(again, &c, &only));
                EXPECT_EQ(only, blocker);
            } else {
                EXPECT_EQ(blocker, memo) << "a walk that passed keeps what it was given";
            }
        }
    }
}

// 900 small triangles over the unit cube, every fifth refusing its hits, every fifth tinted by
// half, the rest opaque; g goes on from where the soup left it.
struct TriangleSoup {
    OctScene s;
    b_total opaque;
    std::vector<BlendCall> calls;
    TintBlend half{"half", rgb(0.5f, 0.5f, 0.5f), calls};
    prand g;
    explicit TriangleSoup(uint32_t seed);
};

TriangleSoup::TriangleSoup(uint32_t seed) : g(seed) {
    for (int i = 0; i < 900; i++) {
        vec p(g.randf(), g.randf(), g.randf());
        int k = i % 5;
        Shape* t = k == 4 ? static_cast<Shape*>(s.addBlended<RefusingTriangle>(&opaque))
                          : static_cast<Shape*>(s.addBlended<ShapeTriangle>(
                                k == 3 ? static_cast<Blend*>(&half) : static_cast<Blend*>(&opaque)));
        auto r = [&]() { return (g.randf() - 0.5f) * 0.12f; };
        static_cast<ShapeTriangle*>(t)->init(p + vec(r(), r(), r()), p + vec(r(), r(), r()),
                                             p + vec(r(), r(), r()));
    }
}

// Shadow segments over a soup of small opaque, tinted and refusing triangles: with the blocker
// remembered from one segment to the next, as a light's shadow rays on one thread are, every
// answer is the walk's to the bit, and most stopped segments are answered by the remembered shape.
TEST(OctreeShadow, RememberedBlockersAlongNeighbouringSegmentsGiveTheWalksAnswers) {
    TriangleSoup soup(77);
    OctScene& s = soup.s;
    prand& g = soup.g;
    ASSERT_EQ(s.build(), 1);
    // Segments from points of a small patch toward the samples of a square "light" above.
    Shape* blocker = nullptr;
    int stopped = 0, walked = 0;
    for (int i = 0; i < 400; i++) {
        vec const o(0.3f + 0.002f * float(i % 20), -0.2f, 0.3f + 0.002f * float(i / 20));
        vec const target(0.4f + 0.2f * g.randf(), 1.3f, 0.4f + 0.2f * g.randf());
        vec const dv = target - o;
        float const len = dv.length();
        RayCore plain = s.ray(o, dv / len);
        plain.dist = len;
        RayCore cached = plain;
        rgb want(1.0f, 0.5f, 0.25f), got = want;
        bool const pass = s.tree.blending(plain, &want);
        Shape* before = blocker;
        // Every walk counts on the thread's record of the tree.
        uint32_t const walksBefore = s.tree.threadInfo[0].traversals;
        bool const answer = s.tree.blending(cached, &got, &blocker);
        bool const walkedNow = s.tree.threadInfo[0].traversals != walksBefore;
        EXPECT_EQ(answer, pass) << i;
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << i;
        if (!pass) {
            stopped++;
            if (walkedNow)
                walked++;
            else
                EXPECT_NE(before, nullptr);
        }
    }
    EXPECT_GT(stopped, 40);
    EXPECT_LT(walked, stopped) << "the remembered blocker answers some stopped segments";
}

// The ray part of a record as bytes: the walk in place must leave the record, padding and all,
// as the copying walk hands the ray back.
std::vector<unsigned char> rayBytes(RayCore const& r) {
    std::vector<unsigned char> b(sizeof(RayCore));
    std::memcpy(b.data(), static_cast<void const*>(&r), sizeof(RayCore));
    return b;
}

// One shadow segment through both roads: the plain ray copied into a walk record and back, and a
// walk record walked in place, each from the same bytes and the same remembered shape.
struct BothRoads {
    bool pass[2];
    rgb filter[2];
    Shape* blocker[2];
    RayCore plain;
    OctTravers place;
};
void walkBothRoads(Octree const& tree, OctTravers const& start, rgb light, Shape* memo, BothRoads& out) {
    std::memcpy(static_cast<void*>(&out.plain), static_cast<void const*>(&start), sizeof(RayCore));
    std::memcpy(static_cast<void*>(&out.place), static_cast<void const*>(&start), sizeof(OctTravers));
    // Walk state a walk in place must not take over from the record's last walk.
    out.place.walkFlags = OctTravers::walkResumed;
    out.place.walkGeneration = 12345;
    out.filter[0] = out.filter[1] = light;
    out.blocker[0] = out.blocker[1] = memo;
    out.pass[0] = tree.blending(out.plain, &out.filter[0], &out.blocker[0]);
    out.pass[1] = tree.blendingInPlace(out.place, &out.filter[1], &out.blocker[1]);
}

// The walk in place gives what the copying walk gives on every segment and remembered shape of
// the table above (among them a remembered shape that the segment crosses but that lets light
// through, whose test writes the hit fields before the walk starts again): the same pass, colour
// to the bit, remembered shape and record.
TEST(OctreeShadow, WalkInPlaceLeavesWhatTheCopyingWalkHandsBack) {
    ShadowScene s;
    b_total opaque;
    b_sstotal fromBelow(-1);
    Shape* tinted = s.pane(0.2f, s.tint("tinted", rgb(0.5f, 0.25f, 1.0f)));
    Shape* wall = s.pane(0.5f, &opaque);
    Shape* refused = s.pane<RefusingTriangle>(0.6f, &opaque);
    Shape* oneSided = s.pane(0.8f, &fromBelow);
    ASSERT_EQ(s.build(), 1);
    struct Segment {
        bool up;
        float start, end;
    } const segments[] = {{true, 0.0f, 3.0f},  {true, 0.0f, 1.45f},  {true, 1.55f, 3.0f}, {true, 0.0f, 1.25f},
                          {false, 0.0f, 3.0f}, {false, 0.0f, 1.35f}, {false, 2.5f, 3.0f}};
    Shape* const remembered[] = {nullptr, tinted, wall, refused, oneSided};
    int crossedFirst = 0;
    for (Segment const& g : segments) {
        for (Shape* memo : remembered) {
            SCOPED_TRACE(std::to_string(g.start) + " to " + std::to_string(g.end) + (g.up ? " up" : " down"));
            OctTravers start = s.ray(g.up ? vec(0.5f, 0.5f, -1.0f) : vec(0.5f, 0.5f, 2.0f),
                                     g.up ? vec(0, 0, 1) : vec(0, 0, -1), g.start);
            start.dist = g.end;
            start.flags = 0x12000;
            BothRoads w;
            walkBothRoads(s.tree, start, rgb(0.75f, 0.5f, 2.0f), memo, w);
            EXPECT_EQ(w.pass[1], w.pass[0]);
            EXPECT_EQ(bitsOf(w.filter[1]), bitsOf(w.filter[0]));
            EXPECT_EQ(w.blocker[1], w.blocker[0]);
            EXPECT_EQ(rayBytes(w.place), rayBytes(w.plain));
            if (memo == tinted && g.up && g.start < 1.2f && g.end > 1.2f) crossedFirst++;
        }
    }
    EXPECT_GT(crossedFirst, 0) << "a remembered shape that passes light was crossed";
}

// Shape kinds whose ray test writes nothing of the record but a hit's distance and shape are
// known as such once setObject has set their entry; a CSG (its test runs its operands' normals), an instance
// (its test writes its frame's hit) and a kind the list does not know are not.
TEST(OctreeShadow, OnlyTestsThatWriteNothingButTheHitAreKnown) {
    MultiByteAllocator arena{1 << 16, 1 << 12, 8};
    ShadowScene s;
    Shape* const sphere = s.add<ShapeSphere>(vec(0.5f, 0.5f, 0.5f), 0.05f);
    Shape* const triangle = s.pane(0.5f, nullptr);
    ShapeRectangle* const rectangle = s.add<ShapeRectangle>();
    rectangle->init(vec(0.45f, 0.45f, 0.5f), vec(0.1f, 0.0f, 0.0f), vec(0.0f, 0.1f, 0.0f), 0);
    vec const outline[] = {vec(0.45f, 0.45f, 0.5f), vec(0.55f, 0.45f, 0.5f), vec(0.55f, 0.55f, 0.5f),
                           vec(0.45f, 0.55f, 0.5f), vec(0.42f, 0.5f, 0.5f)};
    ShPolygon* const polygon = ShPolygon::make(arena, outline, 5, nullptr);
    ASSERT_NE(polygon, nullptr);
    polygon->setObject(nullptr);
    ShapeSphere a(vec(0.5f, 0.5f, 0.5f), 0.05f), b(vec(0.5f, 0.5f, 0.55f), 0.05f);
    ShapeCsgSub csg;
    csg.init(&a, &b, 1);
    csg.setObject(nullptr);
    sh_node instance;
    instance.setObject(nullptr);
    StaticPlane unknown(0.5f);
    unknown.setObject(nullptr);
    struct Kind {
        char const* name;
        Shape const* shape;
        bool hitOnly;
    } const kinds[] = {{"sphere", sphere, true},       {"triangle", triangle, true},
                       {"rectangle", rectangle, true}, {"polygon", polygon, true},
                       {"CSG", &csg, false},           {"instance", &instance, false},
                       {"unlisted", &unknown, false}};
    for (Kind const& k : kinds)
        EXPECT_EQ(collideWritesHitOnly(k.shape), k.hitOnly) << k.name;
}

// The shadow tests run the common kinds' ray tests inline instead of through the stored entry:
// over many random rays near each shape, from both sides and with start and end distances that
// cut into it, the inline test leaves the record byte for byte as the entry does (hit shape,
// distance bits and every other byte), for the four inline kinds and for a kind that still goes
// through its entry.
TEST(OctreeShadow, InlineTestsOfTheCommonKindsMatchTheirEntries) {
    MultiByteAllocator arena{1 << 16, 1 << 12, 8};
    ShadowScene s;
    Shape* const sphere = s.add<ShapeSphere>(vec(0.5f, 0.5f, 0.5f), 0.1f);
    Shape* const triangle = s.add<ShapeTriangle>();
    static_cast<ShapeTriangle*>(triangle)->init(vec(0.4f, 0.4f, 0.5f), vec(0.6f, 0.42f, 0.52f),
                                                vec(0.45f, 0.6f, 0.47f));
    ShapeRectangle* const rectangle = s.add<ShapeRectangle>();
    rectangle->init(vec(0.4f, 0.4f, 0.5f), vec(0.2f, 0.0f, 0.03f), vec(0.0f, 0.2f, -0.02f), 0);
    vec const outline[] = {vec(0.4f, 0.4f, 0.5f), vec(0.6f, 0.4f, 0.5f), vec(0.6f, 0.6f, 0.5f),
                           vec(0.4f, 0.6f, 0.5f), vec(0.35f, 0.5f, 0.5f)};
    ShPolygon* const polygon = ShPolygon::make(arena, outline, 5, nullptr);
    ASSERT_NE(polygon, nullptr);
    polygon->setObject(nullptr);
    Shape* const oneSided = s.add<ShapeTriangleSingleSide>();
    static_cast<ShapeTriangleSingleSide*>(oneSided)->init(vec(0.4f, 0.4f, 0.5f), vec(0.6f, 0.4f, 0.5f),
                                                          vec(0.4f, 0.6f, 0.5f));
    struct Kind {
        char const* name;
        Shape const* shape;
    } const kinds[] = {{"sphere", sphere},
                       {"triangle", triangle},
                       {"rectangle", rectangle},
                       {"polygon", polygon},
                       {"one-sided triangle", oneSided}};
    for (Kind const& k : kinds) {
        prand g(4711);
        int hits = 0;
        for (int i = 0; i < 20000; i++) {
            vec const from(g.randf() * 2.0f - 0.5f, g.randf() * 2.0f - 0.5f, g.randf() < 0.5f ? -0.5f : 1.5f);
            vec const to(0.3f + 0.4f * g.randf(), 0.3f + 0.4f * g.randf(), 0.3f + 0.4f * g.randf());
            vec const d = to - from;
            OctTravers entry =
                s.ray(from, d * (0.5f + g.randf()), g.randf() < 0.3f ? g.randf() * 0.8f : 0.0f);
            entry.dist = g.randf() < 0.3f ? 0.2f + g.randf() : FLT_MAX;
            entry.flags = i % 3 == 0 ? uint32_t(RAYF_FROM_LIGHT) : 0u;
            OctTravers inlined;
            std::memcpy(static_cast<void*>(&inlined), static_cast<void const*>(&entry), sizeof(entry));
            k.shape->collideEntry(k.shape, &entry);
            collideKnownKinds(k.shape, &inlined);
            hits += entry.hitShape != nullptr;
            ASSERT_EQ(std::memcmp(static_cast<void const*>(&inlined), static_cast<void const*>(&entry),
                                  sizeof(entry)),
                      0)
                << k.name << ", ray " << i;
        }
        EXPECT_GT(hits, 1000) << k.name << ": the rays meet the shape";
    }
}

// The walk in place against the copying walk over a table of remembered blockers, one kind at a
// time on the segment's line between a tinted pane and an opaque wall: a sphere, a triangle, a
// rectangle, a polygon and a CSG, each opaque or passing part of the light, and a triangle that
// refuses its hits; segments that stop at it, run past it, end before it (a blocker past the
// light) or start behind it. Kinds whose test writes only the hit keep the record after the test
// has hit, the others before the test: either way the same pass, colour to the bit, remembered
// shape and record. Segments from above stop at a plane whose normal writes only the hit object,
// so what the remembered shape's test left in the other hit fields would show.
TEST(OctreeShadow, WalkInPlaceMatchesTheCopyingWalkForEveryBlockerKind) {
    enum { sphereK, triangleK, rectangleK, polygonK, csgK, refusingK, kindCount };
    char const* const kindNames[] = {"sphere",  "triangle", "rectangle",
                                     "polygon", "CSG",      "refusing triangle"};
    struct Segment {
        bool up;
        float start, end;
    } const segments[] = {{true, 0.0f, 3.0f},  {true, 0.0f, 1.52f}, {true, 0.0f, 1.4f},
                          {true, 1.6f, 3.0f},  {false, 0.0f, 3.0f}, {false, 0.0f, 1.52f},
                          {false, 0.0f, 1.4f}, {false, 0.6f, 3.0f}};
    int crossedAndPassed = 0;
    for (int kind = 0; kind < kindCount; kind++) {
        for (bool tinted : {false, true}) {
            if (kind == refusingK && tinted) continue;
            SCOPED_TRACE(std::string(kindNames[kind]) + (tinted ? ", tinted" : ", opaque"));
            // The polygon's memory and the CSG's operands outlive the scene, which frees its shapes.
            MultiByteAllocator arena{1 << 16, 1 << 12, 8};
            ShapeSphere a(vec(0.5f, 0.5f, 0.45f), 0.08f), b(vec(0.5f, 0.5f, 0.6f), 0.08f);
            ShapeCsgAnd lens;
            ShadowScene s;
            b_total opaque;
            Blend* const blend = tinted ? static_cast<Blend*>(s.tint("blocker", rgb(0.5f, 0.25f, 1.0f)))
                                        : static_cast<Blend*>(&opaque);
            Shape* const pane = s.pane(0.2f, s.tint("pane", rgb(0.5f, 0.5f, 0.5f)));
            Shape* const wall = s.pane(0.8f, &opaque);
            // An opaque plane above them all whose normal writes nothing but the hit object: a
            // walk that stops there leaves the record's other hit fields as it started with them.
            s.addBlended<StaticPlane>(&opaque, 1.5f);
            Shape* blocker = nullptr;
            switch (kind) {
            case sphereK:
                blocker = s.addBlended<ShapeSphere>(blend, vec(0.5f, 0.5f, 0.5f), 0.02f);
                break;
            case triangleK:
                blocker = s.pane(0.5f, blend);
                break;
            case rectangleK: {
                ShapeRectangle* r = s.addBlended<ShapeRectangle>(blend);
                r->init(vec(0.48f, 0.48f, 0.5f), vec(0.04f, 0.0f, 0.0f), vec(0.0f, 0.04f, 0.0f), 0);
                blocker = r;
                break;
            }
            case polygonK: {
                vec const outline[] = {vec(0.48f, 0.48f, 0.5f), vec(0.52f, 0.48f, 0.5f),
                                       vec(0.53f, 0.52f, 0.5f), vec(0.47f, 0.52f, 0.5f)};
                ShPolygon* p = ShPolygon::make(arena, outline, 4, nullptr);
                ASSERT_NE(p, nullptr);
                s.shapes.push_back(p);
                s.objects.addObject(p, nullptr, blend, 0);
                blocker = p;
                break;
            }
            case csgK: {
                // The lens of two spheres: from z = 0.52 to z = 0.53 on the line.
                lens.init(&a, &b, 1);
                s.shapes.push_back(&lens);
                s.objects.addObject(&lens, nullptr, blend, 0);
                blocker = &lens;
                break;
            }
            case refusingK:
                blocker = s.pane<RefusingTriangle>(0.5f, blend);
                break;
            }
            ASSERT_EQ(s.build(), 1);
            for (Segment const& g : segments) {
                for (Shape* memo : {blocker, pane, wall, static_cast<Shape*>(nullptr)}) {
                    SCOPED_TRACE(std::to_string(g.start) + " to " + std::to_string(g.end) +
                                 (g.up ? " up" : " down"));
                    OctTravers start = s.ray(g.up ? vec(0.5f, 0.5f, -1.0f) : vec(0.5f, 0.5f, 2.0f),
                                             g.up ? vec(0, 0, 1) : vec(0, 0, -1), g.start);
                    start.dist = g.end;
                    start.flags = 0x12000;
                    // Leftovers of an earlier probe in the hit fields, which the roads must treat alike.
                    start.u = 0.25f;
                    start.v = 0.5f;
                    start.uvIndex = 7;
                    start.Ng = start.N = start.Ns = vec(0.0f, 1.0f, 0.0f);
                    BothRoads w;
                    walkBothRoads(s.tree, start, rgb(0.75f, 0.5f, 2.0f), memo, w);
                    EXPECT_EQ(w.pass[1], w.pass[0]);
                    EXPECT_EQ(bitsOf(w.filter[1]), bitsOf(w.filter[0]));
                    EXPECT_EQ(w.blocker[1], w.blocker[0]);
                    EXPECT_EQ(rayBytes(w.place), rayBytes(w.plain));
                    if (memo == blocker && (tinted || kind == refusingK) && g.up && g.start < 1.5f &&
                        g.end > 1.52f)
                        crossedAndPassed++;
                }
            }
        }
    }
    EXPECT_GT(crossedAndPassed, 0) << "a remembered shape that the segment crosses and that passes light";
}

// As a light's probes use it: one record from segment to segment over a soup of opaque, tinted and
// refusing triangles, its start put back before each test as the lights do, against a plain ray
// kept the same way; the remembered shape of each road carried along.
TEST(OctreeShadow, RecordKeptFromProbeToProbeWalksAsTheCopiedRay) {
    TriangleSoup soup(91);
    OctScene& s = soup.s;
    prand& g = soup.g;
    ASSERT_EQ(s.build(), 1);
    vec const o(0.45f, -0.2f, 0.5f);
    OctTravers first = s.ray(o, vec(0, 1, 0));
    first.flags = 0x12000;
    RayCore plain;
    std::memcpy(static_cast<void*>(&plain), static_cast<void const*>(&first), sizeof(RayCore));
    OctTravers place = first;
    Shape* blocker[2] = {nullptr, nullptr};
    int stopped = 0, lit = 0;
    for (int i = 0; i < 300; i++) {
        vec const target(0.3f + 0.4f * g.randf(), 1.3f, 0.3f + 0.4f * g.randf());
        vec const dv = target - o;
        float const len = dv.length();
        RayCore* const roads[2] = {&plain, &place};
        for (RayCore* r : roads) {
            // What a walk changes of the ray's start, put back.
            r->leaf = first.leaf;
            r->flags = first.flags;
            r->minDist = first.minDist;
            r->hitShape = nullptr;
            r->direction = dv / len;
            r->dist = len;
            r->hitPoint = target;
        }
        rgb light(1.0f, 0.5f, 0.25f), want = light, got = light;
        bool const pass = s.tree.blending(plain, &want, &blocker[0]);
        EXPECT_EQ(s.tree.blendingInPlace(place, &got, &blocker[1]), pass) << i;
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << i;
        EXPECT_EQ(blocker[1], blocker[0]) << i;
        EXPECT_EQ(rayBytes(place), rayBytes(plain)) << i;
        (pass ? lit : stopped)++;
    }
    EXPECT_GT(stopped, 20);
    EXPECT_GT(lit, 20);
}

// The nearest hit of every ray is the one every shape asked gives, whatever the build flags.
TEST(OctreeFlags, EveryFlagSetFindsTheNearestHit) {
    for (uint32_t flags : {0x1u, 0x2u, 0x3u, 0x4u, 0x5u, 0x7u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        s.settings.flags = flags;
        prand t(13);
        for (int i = 0; i < 1500; i++)
            s.smallTri(t, vec(t.randf(), t.randf(), t.randf()), 0.15f);
        ASSERT_EQ(s.build(), 1);
        int hits = 0;
        hitsAsBruteForce(s, 99, 600, &hits);
        EXPECT_GT(hits, 30);
    }
}

} // namespace
