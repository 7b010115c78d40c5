// Triangles copied into leaves for the ray test: four at a time they must give exactly what the
// listed triangles give asked one after another (hit shape and distance to the bit, the first of
// equal distances), and only lists of plain two-sided triangles are packed.

#include "scene/octree_leaf_triangles.h"
#include "scene/test_support/octree_scene.h"

#include <cstring>
#include <vector>

using namespace octree_test;

namespace {

// A leaf made by hand over a list of shapes: header, list, and the copies when they pack.
struct HandLeaf {
    explicit HandLeaf(std::vector<Shape*> const& shapes) {
        size_t n = shapes.size();
        size_t bytes = sizeof(OctElement) + 8 * (n + 1) + oct_leaf_tri::bytesFor(n);
        memory.assign(bytes / 8 + 1, 0);
        e = reinterpret_cast<OctElement*>(memory.data());
        e->kind = OctElement::kindLeaf;
        e->listOffset = uint8_t(sizeof(OctElement));
        Shape** list = reinterpret_cast<Shape**>(reinterpret_cast<char*>(e) + sizeof(OctElement));
        for (size_t i = 0; i < n; i++)
            list[i] = shapes[i];
        list[n] = nullptr;
        e->packed = oct_leaf_tri::pack(list, n, list + n + 1);
    }
    std::vector<uint64_t> memory;
    OctElement* e;
};

OctTravers rayOf(vec o, vec d, float minDist, float dist) {
    OctTravers r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.origin = o;
    r.direction = d;
    r.minDist = minDist;
    r.dist = dist;
    return r;
}

// The list asked one triangle after another, as the walk asks a list it did not pack.
OctTravers oneByOne(std::vector<Shape*> const& list, OctTravers r) {
    for (Shape* s : list)
        static_cast<ShapeTriangle const*>(s)->collide_ds(&r);
    return r;
}

// Rays at the triangles of a scene: through corners and edge points exactly, through random
// points near them, along the axes and in their planes, from inside and outside, with start and
// end distances that cut some hits off.
std::vector<OctTravers> raysAt(std::vector<Shape*> const& shapes, uint32_t seed) {
    prand g(seed);
    std::vector<OctTravers> rays;
    auto origin = [&]() { return vec(g.randf() * 4 - 2, g.randf() * 4 - 2, g.randf() * 4 - 2); };
    for (Shape* s : shapes) {
        ShapeTriangle const* t = static_cast<ShapeTriangle const*>(s);
        vec const targets[] = {t->c[0],
                               t->c[1],
                               (t->c[0] + t->c[1]) * 0.5f,
                               t->c[2] * 0.25f + t->c[1] * 0.75f,
                               (t->c[0] + t->c[1] + t->c[2]) * (1.0f / 3.0f),
                               t->c[0] + vec(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f) * 0.1f};
        for (vec const& p : targets) {
            vec o = origin();
            rays.push_back(rayOf(o, p - o, 0.0f, FLT_MAX));
            rays.push_back(rayOf(o, (p - o) * 3.0f, 0.1f, 0.3f)); // a scaled direction, a window
        }
        vec o = t->c[0] - t->n * 0.5f;
        rays.push_back(rayOf(o, t->n, 0.0f, FLT_MAX));                    // straight at the plane
        rays.push_back(rayOf(t->c[0], t->c[1] - t->c[0], 0.0f, FLT_MAX)); // in the plane, along an edge
        rays.push_back(rayOf(origin(), vec(0, 0, 1), 0.0f, FLT_MAX));
        rays.push_back(rayOf(o, t->n, 0.5f, FLT_MAX)); // starts exactly at the plane hit
    }
    return rays;
}

} // namespace

// Whole and partial groups of four, a list of only one, and the longest list packed; duplicated
// triangles make equal distances, where the one listed first must stay the hit.
TEST(OctreeLeafTriangles, PackedTestsGiveTheListsHitsExactly) {
    struct Case {
        int count;
        int copiesOfFirst; // extra copies of the first triangle, listed at the end
    } const cases[] = {{1, 0}, {2, 1}, {3, 0},  {4, 0},  {5, 3},  {7, 1},
                       {8, 0}, {9, 4}, {15, 0}, {60, 2}, {249, 5}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.count);
        OctScene s;
        prand g(uint32_t(c.count) * 7 + 1);
        std::vector<Shape*> list;
        for (int i = 0; i < c.count; i++)
            list.push_back(s.smallTri(g, vec(g.randf() * 0.4f, g.randf() * 0.4f, g.randf() * 0.4f), 0.5f));
        // A large triangle behind the others that many rays reach.
        list.push_back(s.tri(vec(-3, -3, 0.9f), vec(3, -3, 0.9f), vec(0, 3, 0.95f)));
        ShapeTriangle const* first = static_cast<ShapeTriangle const*>(list[0]);
        for (int k = 0; k < c.copiesOfFirst; k++)
            list.push_back(s.tri(first->c[0], first->c[1], first->c[2]));
        HandLeaf leaf(list);
        ASSERT_EQ(leaf.e->packed, list.size());
        int hits = 0, firstOfEqual = 0;
        for (OctTravers const& ray : raysAt(list, 3)) {
            OctTravers want = oneByOne(list, ray);
            OctTravers got = ray;
            oct_leaf_tri::collide(leaf.e, &got);
            ASSERT_EQ(got.hitShape, want.hitShape);
            ASSERT_EQ(std::memcmp(&got.dist, &want.dist, sizeof(float)), 0) << got.dist << " " << want.dist;
            hits += want.hitShape != nullptr;
            firstOfEqual += want.hitShape == list[0] && c.copiesOfFirst > 0;
        }
        EXPECT_GT(hits, c.count * 6); // the table's rays do hit
        if (c.copiesOfFirst) {
            EXPECT_GT(firstOfEqual, 0);
        }
    }
}

// Lists with any other kind (even a triangle of another collide routine), empty lists and lists
// longer than the count byte holds stay unpacked: the walk asks their shapes one by one.
TEST(OctreeLeafTriangles, OnlyListsOfPlainTrianglesArePacked) {
    OctScene s;
    prand g(5);
    auto tris = [&](int n) {
        std::vector<Shape*> v;
        for (int i = 0; i < n; i++)
            v.push_back(s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.1f));
        return v;
    };
    std::vector<Shape*> singleSided = tris(3), counting = tris(5), plain = tris(6), empty;
    singleSided.insert(singleSided.begin() + 1,
                       s.smallTri<ShapeTriangleSingleSide>(g, vec(0.5f, 0.5f, 0.5f), 0.1f));
    counting.push_back(s.smallTri<CountingTriangle>(g, vec(0.5f, 0.5f, 0.5f), 0.1f));
    std::vector<Shape*> tooLong = tris(int(oct_leaf_tri::mostPacked) + 1);
    struct Case {
        char const* name;
        std::vector<Shape*> const* list;
        unsigned packed;
    } const cases[] = {{"single-sided", &singleSided, 0},
                       {"own collide routine", &counting, 0},
                       {"empty", &empty, 0},
                       {"too long", &tooLong, 0},
                       {"plain", &plain, 6}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        HandLeaf leaf(*c.list);
        EXPECT_EQ(leaf.e->packed, c.packed);
    }
    EXPECT_EQ(oct_leaf_tri::bytesFor(0), 0u);
    EXPECT_EQ(oct_leaf_tri::bytesFor(oct_leaf_tri::mostPacked + 1), 0u);
}

// Trees built with shape copies pack the leaves of plain triangles and leave the others, in every
// leaf form; without the copies in force (also when incremental rebuilds turn them off) nothing
// is packed. Every ray still finds what asking every shape finds.
TEST(OctreeLeafTriangles, TreesWithShapeCopiesPackTheirTriangleLeaves) {
    struct Case {
        uint32_t flags;
        bool packs;
    } const cases[] = {{0x10, true}, {0x11, true}, {0x13, true}, {0x0, false}, {0x7, false}, {0x17, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flags);
        OctScene s;
        s.settings.flags = c.flags;
        soup(s, 2500, 61);
        prand g(62);
        for (int i = 0; i < 200; i++) // a few other kinds among them
            s.smallTri<ShapeTriangleSingleSide>(g, vec(g.randf(), g.randf(), g.randf()), 0.06f);
        ASSERT_EQ(s.build(), 1);
        int hits = 0;
        hitsAsBruteForce(s, 63, 3000, &hits);
        EXPECT_GT(hits, 500);
        std::vector<OctElement const*> all;
        collect(s.tree.core.root, all);
        int packedLeaves = 0, mixedLeaves = 0;
        for (OctElement const* e : all) {
            if (e->isNode() || e->kind == OctElement::kindIntermediate) {
                EXPECT_EQ(e->packed, 0);
                continue;
            }
            std::vector<Shape*> l = listOf(e);
            bool plain = !l.empty();
            for (Shape* x : l)
                plain &= x->collideEntry == &shapeCollideEntry<ShapeTriangle>;
            EXPECT_EQ(e->packed, plain && c.packs ? l.size() : 0u);
            packedLeaves += e->packed != 0;
            mixedLeaves += !plain && !l.empty();
        }
        EXPECT_EQ(packedLeaves > 20, c.packs) << packedLeaves;
        EXPECT_GT(mixedLeaves, 5);
    }
}
