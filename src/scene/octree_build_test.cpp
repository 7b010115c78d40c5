// The octree's records and its construction: the empty tree, build flags and settings, the tree's
// structural rules, split planes, the static list, worker builders, progress and interruption.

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

#include "render/preview.h"
#include "render/render_view.h"
#include "render/test_support/render_instance.h"
#include "scene/test_support/octree_scene.h"

namespace {

using namespace octree_test;

// The user as the octree build meets it through a view's preview: a key check that may ask to stop
// and the progress shown.
class Progress : public Preview {
public:
    explicit Progress(bool stop = false) : Preview(view(), nullptr, "octree"), stops(stop) {}
    bool checkKeys() override {
        ++asked;
        return !stops;
    }
    bool donePercent(float d, uint32_t) override {
        shown.push_back(d);
        return true;
    }
    bool stops;
    int asked = 0;
    std::vector<float> shown;

private:
    // One render instance and view serve every progress double; they live until the program ends.
    static RenderView& view() {
        static RenderInstance* run = new RenderInstance;
        static RenderView* v = new RenderView(run->scene(), nullptr, "octree");
        return *v;
    }
};

// ------------------------------------------------------------------------------ data model

TEST(OctreeModel, NewTreeIsEmptyAndReadsItsOwnersSettings) {
    OctreeBuildSettings st;
    Octree t(st);
    EXPECT_EQ(t.core.root, nullptr);
    EXPECT_EQ(t.core.staticList, nullptr);
    EXPECT_EQ(t.counts.tree, uint64_t(-1));
    Cube b = t.boundingBox();
    EXPECT_GT(b.lower.x, b.upper.x);
    EXPECT_GT(b.lower.y, b.upper.y);
    EXPECT_GT(b.lower.z, b.upper.z);
    EXPECT_EQ(t.settings, &st);
    EXPECT_FALSE(t.initialised());
}

TEST(OctreeModel, ShapeCopiesAreDroppedFromTheFlagsInForceOfIncrementalTrees) {
    OctScene s;
    s.tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    s.settings.flags = OctreeBuildSettings::flagIncremental | OctreeBuildSettings::flagShapeCopies;
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.tree.flags, OctreeBuildSettings::flagIncremental);
    EXPECT_EQ(s.tree.core.root->list()[0], s.shapes[0]); // no copy
}

// With shape copies every list points at a copy in the octree's own memory, one copy per
// shape however many lists hold it; rays hit the copies and report the shape's own object.
TEST(OctreeModel, ShapeCopiesReplaceTheListedShapes) {
    for (int threads : {1, 8}) {
        OctScene s;
        prand g(3);
        for (int i = 0; i < 3000; i++)
            s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.2f);
        s.settings.flags = OctreeBuildSettings::flagShapeCopies;
        ASSERT_EQ(s.build(threads), 1);
        std::vector<OctElement const*> all;
        collect(s.tree.core.root, all);
        std::map<Shape const*, ShapeObject*> copies;
        size_t entries = 0;
        for (OctElement const* e : all)
            for (Shape* x : listOf(e)) {
                entries++;
                EXPECT_FALSE(contains(s.shapes, x));
                copies[x] = x->object;
            }
        EXPECT_GT(entries, copies.size()); // shapes are listed more than once
        EXPECT_EQ(copies.size(), s.shapes.size());
        std::map<ShapeObject*, int> perObject;
        for (auto const& c : copies)
            perObject[c.second]++;
        EXPECT_EQ(perObject.size(), s.shapes.size());
        // A copy has its source's corners.
        ShapeTriangle const* t = static_cast<ShapeTriangle const*>(copies.begin()->first);
        ShapeTriangle const* source = static_cast<ShapeTriangle const*>(t->object->shape);
        EXPECT_EQ(std::memcmp(t->c, source->c, sizeof(t->c)), 0);
        vec mid = (source->c[0] + source->c[1] + source->c[2]) * (1.0f / 3.0f);
        OctTravers r = s.trace(mid + vec(0, 0, -3), vec(0, 0, 1));
        ASSERT_NE(r.hitShape, nullptr);
        EXPECT_FALSE(contains(s.shapes, r.hitShape));
        EXPECT_EQ(r.obj, r.hitShape->object);
        EXPECT_EQ(s.bruteForce(mid + vec(0, 0, -3), vec(0, 0, 1)).dist, r.dist);
    }
}

TEST(OctreeModel, ChangedSettingsTakeEffectAtTheNextBuild) {
    OctScene s;
    soup(s, 300, 7);
    ASSERT_EQ(s.build(), 1);
    EXPECT_TRUE(s.tree.core.root->isNode());
    s.tree.octExit(nullptr);
    s.settings.recurse_max = 0; // the octree holds a pointer to this record
    ASSERT_EQ(s.build(), 1);
    OctElement const* r = s.tree.core.root;
    EXPECT_EQ(r->kind, OctElement::kindLeaf);
    EXPECT_EQ(listOf(r).size(), 300u);
    EXPECT_EQ(r->level, 1);
    EXPECT_EQ(r->parent->parent, nullptr); // the sentinel
    EXPECT_EQ(r->parent->children()[0], nullptr);
}

// ------------------------------------------------------------------------------ construction

// The structural rules every built tree keeps.
void checkTree(OctScene& s) {
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    for (OctElement const* e : all) {
        std::vector<Shape*> l = listOf(e);
        for (size_t i = 1; i < l.size(); i++)
            EXPECT_LE(l[i - 1]->id(), l[i]->id()) << "lists are sorted by kind";
        if (e->parent->listOffset) {
            EXPECT_NE(e->listOffset, 0) << "lists form an unbroken run down to the leaf";
        }
        if (!e->isNode()) {
            EXPECT_NE(e->listOffset, 0) << "a leaf always has a list";
            continue;
        }
        int slots = OctElement::slotsOf(e->kind);
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int i = 0; i < slots; i++) {
            OctElement const* c = e->children()[i];
            bool selectable = (i & ~e->kind) == 0;
            ASSERT_EQ(c != nullptr, selectable) << "slot " << i << " of split mask " << int(e->kind);
            if (!c) continue;
            EXPECT_EQ(c->parent, e);
            EXPECT_EQ(c->childIndex, i);
            EXPECT_EQ(c->level, e->level + 1);
            for (int a = 0; a < 3; a++) {
                EXPECT_GE(c->cube.lower[a], e->cube.lower[a]);
                EXPECT_LE(c->cube.upper[a], e->cube.upper[a]);
                lo[a] = std::min(lo[a], c->cube.lower[a]);
                hi[a] = std::max(hi[a], c->cube.upper[a]);
            }
        }
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(lo[a], e->cube.lower[a]) << "children cover their parent";
            EXPECT_EQ(hi[a], e->cube.upper[a]);
        }
    }
    // Every shape that reaches into a leaf is listed there or above it. (A shape that only
    // touches a face, as at a plane moved to the edge of a cluster, is listed on the other side.)
    for (OctElement const* e : all) {
        if (e->isNode()) continue;
        std::vector<Shape*> above = listedAbove(e);
        CubeTime inner = e->cube;
        for (int a = 0; a < 3; a++) {
            float m = (inner.upper[a] - inner.lower[a]) * 1e-4f;
            inner.lower[a] += m;
            inner.upper[a] -= m;
        }
        for (Shape* shape : s.shapes) {
            InstanceShapeBBoxInfo bb{0};
            if (shape->octCollide(bb, inner)) {
                EXPECT_TRUE(contains(above, shape));
            }
        }
    }
}

TEST(OctreeBuild, ShapesReachEveryLeafTheyTouch) {
    OctScene s;
    soup(s, 400, 11);
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.tree.counts.tree, 400u);
    EXPECT_TRUE(s.tree.core.root->isNode());
    checkTree(s);
}

TEST(OctreeBuild, LightCellsBecomeLeaves) {
    OctScene s;
    soup(s, 15, 3); // total weight 15 is below the minimum leaf weight 16
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.tree.core.root->kind, OctElement::kindLeaf);
    EXPECT_EQ(listOf(s.tree.core.root).size(), 15u);
}

TEST(OctreeBuild, SplitPlaneMovesToTheEdgeOfAOneSidedCluster) {
    // Two hundred triangles reaching from x = 0.19 to x = 0.2 and one far away at x near 10:
    // the root splits x at its centre, and the cells below it, whose shapes all lie in their
    // lower x half, take their x plane from the shapes' largest x, 0.2, instead of their centre
    // near 2.5.
    OctScene s;
    prand g(5);
    for (int i = 0; i < 200; i++) {
        float y = g.randf(), z = g.randf();
        s.tri(vec(0.19f, y, z), vec(0.2f, y + 0.02f, z), vec(0.19f, y, z + 0.02f));
    }
    s.tri(vec(9.9f, 0.5f, 0.5f), vec(10.0f, 0.5f, 0.5f), vec(9.9f, 0.51f, 0.5f));
    ASSERT_EQ(s.build(), 1);
    checkTree(s);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    int found = 0;
    for (OctElement const* e : all)
        if (e->isNode() && (e->kind & 1) && e->children()[0]->cube.upper.x == 0.2f) {
            found++;
            OctElement const* upper = e->children()[1]; // the empty side
            EXPECT_EQ(upper->kind, OctElement::kindLeaf);
            EXPECT_TRUE(listOf(upper).empty());
        }
    EXPECT_GT(found, 0);
}

TEST(OctreeBuild, UnboundedShapesGoToTheStaticListOnly) {
    OctScene s;
    soup(s, 200, 9);
    StaticPlane* plane = s.add<StaticPlane>(-5.0f);
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.tree.counts.statics, 1u);
    EXPECT_EQ(s.tree.counts.tree, 200u);
    ASSERT_NE(s.tree.core.staticList, nullptr);
    EXPECT_EQ(s.tree.core.staticList[0], plane);
    EXPECT_EQ(s.tree.core.staticList[1], nullptr);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    for (OctElement const* e : all)
        EXPECT_FALSE(contains(listOf(e), plane));
    // The box of the tree ignores the plane.
    EXPECT_GT(s.tree.core.cube.lower.z, -0.1f);
}

TEST(OctreeBuild, FilterRefusedShapesAreOnlyCounted) {
    OctScene s;
    soup(s, 30, 4);
    s.add<StaticPlane>(-5.0f); // filter flags 0x1 only: refused by a filter that wants 0x2
    ASSERT_EQ(s.build(1, nullptr, nullptr, OctreeShapeFilter{SHAPE_FILTER_TRIANGLE, 0}), 1);
    EXPECT_EQ(s.tree.counts.tree, 30u);
    EXPECT_EQ(s.tree.counts.statics, 0u);
    EXPECT_EQ(s.tree.counts.refused, 1u);
    EXPECT_EQ(s.tree.core.staticList[0], nullptr);
}

// A flat scene gets a box of some depth: 2^-14 of the centre's largest coordinate either side.
TEST(OctreeBuild, FlatScenesGetAThinBoxAndAreHit) {
    OctScene s;
    prand g(6);
    ShapeTriangle* first = nullptr;
    for (int i = 0; i < 200; i++) {
        float x = g.randf(), y = g.randf();
        ShapeTriangle* t = s.tri(vec(x, y, 5), vec(x + 0.05f, y, 5), vec(x, y + 0.05f, 5));
        if (!first) first = t;
    }
    ASSERT_EQ(s.build(), 1);
    float P = 5.0f / 16384.0f;
    EXPECT_FLOAT_EQ(s.tree.core.cube.lower.z, 5.0f - P);
    EXPECT_FLOAT_EQ(s.tree.core.cube.upper.z, 5.0f + P);
    EXPECT_EQ(s.tree.core.cube.t0, 0.0f);
    EXPECT_EQ(s.tree.core.cube.t1, 1.0f);
    checkTree(s);
    vec inside = (first->c[0] + first->c[1] + first->c[2]) * (1.0f / 3.0f);
    OctTravers r = s.trace(vec(inside.x, inside.y, 7), vec(0, 0, -1));
    ASSERT_NE(r.hitShape, nullptr);
    EXPECT_FLOAT_EQ(r.dist, 2.0f);
}

TEST(OctreeBuild, EmptySceneHasAnEmptyBoxAndHitsNothing) {
    OctScene s;
    ASSERT_EQ(s.build(), 1);
    EXPECT_GT(s.tree.core.cube.lower.x, s.tree.core.cube.upper.x);
    OctTravers r = s.trace(vec(0, 0, -1), vec(0, 0, 1), 50.0f);
    EXPECT_EQ(r.hitShape, nullptr);
    EXPECT_EQ(r.dist, 50.0f);
}

// Builders of a whole tree place their elements in blocks of their own; a builder that is done
// leaves its block to the next. A left block without room for a piece is passed over for a new
// one, and every block comes back to the heap counted.
TEST(OctreeBuild, BuildersOwnBlocksPassOnAndComeBack) {
    OctScene s;
    s.tree.flags = 0x5; // elements in the block heap
    s.tree.threadCount = 2;
    s.tree.ownBlocks = true;
    Octree::Builder first(&s.tree, 0, 4, true), second(&s.tree, 1, 4, false);
    size_t piece = 1000;
    void* p = nullptr;
    ASSERT_TRUE(first.allocElements(&piece, &p, 1));
    ASSERT_NE(first.ownBlock, nullptr);
    // Fill the first builder's block to less than a piece of room.
    while (first.ownBlock->capacity - first.ownBlock->used > 2 * piece)
        ASSERT_TRUE(first.allocElements(&piece, &p, 1));
    MemBlock* left = first.ownBlock;
    s.tree.leaveOwnBlock(first);
    EXPECT_EQ(first.ownBlock, nullptr);
    size_t big = 3000, pieces[2] = {big, 16};
    void* out[2] = {};
    ASSERT_TRUE(second.allocElements(pieces, out, 2));
    ASSERT_NE(out[0], nullptr);
    ASSERT_NE(out[1], nullptr);
    EXPECT_NE(second.ownBlock, left); // the left block had no room for it
    EXPECT_TRUE(s.tree.ownBlocksLeft.empty());
    s.tree.ownBlocks = false;
    s.tree.returnOwnBlocks();
    // These builders are not the tree's: the second hands its block back itself.
    s.tree.blockHeap.givePrivate(second.ownBlock, second.ownPlaced);
    second.ownBlock = nullptr;
    MemBlockMgr::QuickStats q;
    MemBlockMgr::Stats st;
    s.tree.blockHeap.stats(q);
    s.tree.blockHeap.stats(st);
    EXPECT_EQ(q.usedBytes, st.liveBytes + st.deadBytes);
    EXPECT_GT(st.liveChunks, 3u);
}

// Scenes for the comparison of builds on one and on many threads.
struct SceneMaker {
    char const* name;
    void (*make)(OctScene&);
    uint64_t chunksFrom; // cells of this many records on are worked on in chunks
};

// A sphere shell of small triangles with a soup inside, as the benchmark's cast scene.
void shellAndSoup(OctScene& s) {
    int const rings = 40, segments = 80;
    auto at = [](int i, int j) {
        float th = 3.14159265f * float(i) / rings, ph = 6.2831853f * float(j) / segments;
        return vec(0.5f + 0.5f * std::sin(th) * std::cos(ph), 0.5f + 0.5f * std::sin(th) * std::sin(ph),
                   0.5f + 0.5f * std::cos(th));
    };
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            s.tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            s.tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    soup(s, 6000, 5);
}

// Tight clusters in a few corners: cells whose shapes lie on one side of an axis, whose split
// planes move to the clusters' edges.
void clusters(OctScene& s) {
    prand g(17);
    vec const corners[3] = {vec(0.05f, 0.05f, 0.05f), vec(0.9f, 0.1f, 0.85f), vec(0.1f, 0.92f, 0.4f)};
    for (int i = 0; i < 9000; i++) {
        vec c = corners[i % 3];
        s.smallTri(g, c + vec(g.randf(), g.randf(), g.randf()) * 0.08f, 0.01f);
    }
}

// Large triangles across the scene that stay at the upper nodes, a soup, and an unbounded shape
// for the static list.
void bigAndSmall(OctScene& s) {
    soup(s, 12000, 23);
    prand g(29);
    for (int i = 0; i < 40; i++)
        s.tri(vec(g.randf(), g.randf(), g.randf()), vec(g.randf(), g.randf(), g.randf()),
              vec(g.randf(), g.randf(), g.randf()));
    s.add<StaticPlane>(-5.0f);
}

// Everything in one plane: one axis is never split.
void flat(OctScene& s) {
    prand g(31);
    for (int i = 0; i < 10000; i++) {
        vec p(g.randf(), g.randf(), 0.5f);
        s.tri(p, p + vec(0.01f * g.randf(), 0.004f, 0.0f), p + vec(0.003f, 0.01f * g.randf(), 0.0f));
    }
}

void bigSoup(OctScene& s) {
    soup(s, 70000, 21);
}

// The tree of a build on many threads is the one-thread build's element for element (kind,
// level, cell, the list in order; not for a ray cache, which the rays build), and the same rays hit
// the same shapes at the same distances.
void sameTrees(OctScene& one, OctScene& many, char const* name, bool elements = true) {
    std::vector<OctElement const*> a, b;
    if (elements) {
        collect(one.tree.core.root, a);
        collect(many.tree.core.root, b);
    }
    ASSERT_EQ(a.size(), b.size()) << name;
    // Shapes are matched by their index in the scene.
    std::map<Shape const*, size_t> indexA, indexB;
    for (size_t i = 0; i < one.shapes.size(); i++) {
        indexA[one.shapes[i]] = i;
        indexB[many.shapes[i]] = i;
    }
    for (size_t i = 0; i < a.size(); i++) {
        ASSERT_EQ(a[i]->kind, b[i]->kind) << name;
        ASSERT_EQ(a[i]->level, b[i]->level) << name;
        ASSERT_EQ(std::memcmp(&a[i]->cube, &b[i]->cube, sizeof(CubeTime)), 0) << name;
        std::vector<Shape*> la = listOf(a[i]), lb = listOf(b[i]);
        ASSERT_EQ(la.size(), lb.size()) << name;
        for (size_t k = 0; k < la.size(); k++)
            ASSERT_EQ(indexA[la[k]], indexB[lb[k]]) << name;
    }
    // Random rays, and rays from around the scene towards some of its shapes.
    std::vector<std::pair<vec, vec>> rays = someRays(41, 400);
    prand g(43);
    for (size_t i = 0; i < one.shapes.size(); i += 97) {
        vec o(g.randf() * 3 - 1, g.randf() * 3 - 1, 2.0f);
        rays.push_back({o, one.shapes[i]->getPos(0.0f) - o});
    }
    int hits = 0;
    for (auto const& rd : rays) {
        OctTravers x = one.trace(rd.first, rd.second), y = many.trace(rd.first, rd.second);
        ASSERT_EQ(x.hitShape != nullptr, y.hitShape != nullptr) << name;
        if (!x.hitShape) continue;
        hits++;
        EXPECT_EQ(indexA[x.hitShape], indexB[y.hitShape]) << name;
        EXPECT_EQ(x.dist, y.dist) << name;
    }
    EXPECT_GT(hits, 50) << name;
}

// Builds on several threads hand big cells to workers, which gather their records themselves,
// builders that run out of work take the children other builders left open, and the first big
// cells are worked on in chunks on all threads: the tree must come out as one thread builds it.
TEST(OctreeBuild, WorkerThreadsBuildTheSameTreeAsOneThread) {
    SceneMaker const scenes[] = {
        {"shell and soup", shellAndSoup, 2500}, {"clusters", clusters, 2500},
        {"big and small", bigAndSmall, 4000},   {"flat", flat, 3000},
        {"big soup", bigSoup, 65536},
    };
    // Plain leaves in the arena, and cached leaves in the block heap (each element its own
    // piece of it, a node and its leaves taken together).
    for (SceneMaker const& scene : scenes)
        for (uint32_t flags : {0u, 0x5u}) {
            OctScene one, many;
            one.settings.flags = many.settings.flags = flags;
            one.tree.parallelChunksLeast = many.tree.parallelChunksLeast = scene.chunksFrom;
            // The shapes are counted and their records made in chunks on all threads.
            many.tree.scanSharedLeast = 1000;
            scene.make(one);
            scene.make(many);
            ASSERT_EQ(one.build(1), 1);
            ASSERT_EQ(many.build(8), 1);
            sameTrees(one, many, scene.name);
            // On three threads the builders run out of work at other times and take other
            // builders' open children in another order.
            {
                OctScene few;
                few.settings.flags = flags;
                few.tree.parallelChunksLeast = scene.chunksFrom;
                scene.make(few);
                ASSERT_EQ(few.build(3), 1);
                sameTrees(one, few, scene.name);
            }
            if (scene.make != bigSoup) continue;
            std::vector<OctElement const*> b;
            collect(many.tree.core.root, b);
            // The leaf links, refreshed on all threads after the build, are those of a refresh on one.
            if (flags & OctreeBuildSettings::flagCachedLeaves) {
                std::vector<OctElement*> links;
                for (OctElement const* e : b)
                    if (e->kind == OctElement::kindCached)
                        for (int f = 0; f < 6; f++)
                            links.push_back(e->child(f));
                many.tree.refreshLinks(many.tree.core.root->cube, nullptr);
                size_t at = 0;
                for (OctElement const* e : b)
                    if (e->kind == OctElement::kindCached) {
                        for (int f = 0; f < 6; f++)
                            ASSERT_EQ(e->child(f), links[at++]);
                    }
                EXPECT_GT(at, 0u);
            }
            // Every element can be given back on its own, and gives back at least its header.
            if (flags & OctreeBuildSettings::flagIncremental) {
                // The builders placed their elements in blocks of their own: all are back in the
                // heap and counted there, chunk for chunk.
                for (auto* tree : {&one.tree, &many.tree}) {
                    MemBlockMgr::QuickStats q;
                    MemBlockMgr::Stats st;
                    tree->blockHeap.stats(q);
                    tree->blockHeap.stats(st);
                    EXPECT_EQ(q.usedBytes, st.liveBytes + st.deadBytes);
                    EXPECT_GT(st.liveChunks, b.size());
                }
                uint64_t before = many.tree.memoryInUse();
                for (OctElement const* e : b)
                    many.tree.releaseBytes(const_cast<OctElement*>(e));
                many.tree.core.root = nullptr;
                EXPECT_LE(many.tree.memoryInUse() + b.size() * sizeof(OctElement), before);
                // Only the tree's other pieces (the sentinel, lists) are left: every element's block
                // went with its last element, the builders' own blocks among them.
                MemBlockMgr::Stats st;
                many.tree.blockHeap.stats(st);
                EXPECT_LT(st.liveChunks, 8u);
            }
        }
}

// A triangle the builder asks through the shapes' virtual octree answers, as any other shape.
class AskedTriangle : public ShapeTriangle {
public:
    ShapeTriangle const* octPlainTriangle() const override { return nullptr; }
};

// Triangles of kind T where the exact cell tests are hardest: corners and edges on a grid of
// eighths (so on split planes and cell faces), degenerate ones, large ones kept at upper nodes,
// and a soup.
template <class T> void hardTriangles(OctScene& s) {
    prand g(53);
    auto grid = [&]() { return float(int(g.randf() * 9.0f)) * 0.125f; };
    for (int i = 0; i < 6000; i++) {
        vec p(grid(), grid(), grid());
        float e = 0.125f * float(1 + int(g.randf() * 3.0f));
        switch (i % 4) {
        case 0:
            s.tri<T>(p, p + vec(e, 0, 0), p + vec(0, e, 0));
            break; // along faces
        case 1:
            s.tri<T>(p, p + vec(e, e, 0), p + vec(0, e, e));
            break; // across cells
        case 2:
            s.tri<T>(p, p, p + vec(e, 0, e));
            break; // two equal corners
        default:
            s.tri<T>(p, p + vec(g.randf(), 0, 0) * e, p + vec(0, g.randf(), g.randf()) * e);
        }
    }
    for (int i = 0; i < 30; i++)
        s.tri<T>(vec(g.randf(), g.randf(), g.randf()), vec(g.randf(), g.randf(), g.randf()),
                 vec(g.randf(), g.randf(), g.randf()));
    for (int i = 0; i < 8000; i++)
        s.smallTri<T>(g, vec(g.randf(), g.randf(), g.randf()), 0.05f);
}

// Plain triangles are sorted without the virtual calls: the tree must be the one the general
// path builds, element for element, on one thread and on eight (chunks and workers).
TEST(OctreeBuild, PlainTrianglesBuildTheTreeTheGeneralPathBuilds) {
    for (int threads : {1, 8})
        for (uint32_t flags : {0u, 0x5u}) {
            OctScene plain, asked;
            plain.settings.flags = asked.settings.flags = flags;
            plain.tree.parallelChunksLeast = asked.tree.parallelChunksLeast = 3000;
            hardTriangles<ShapeTriangle>(plain);
            hardTriangles<AskedTriangle>(asked);
            ASSERT_EQ(plain.build(threads), 1);
            ASSERT_EQ(asked.build(threads), 1);
            sameTrees(plain, asked, threads == 1 ? "one thread" : "eight threads");
        }
}

// A build on several threads counts the shapes, finds the box and makes the first records in
// chunks of the objects on all threads: counts, box, static list and records in the objects' order
// come out as one thread walking them gives them, with objects taken out of the group, unbounded
// shapes among the others and a filter that refuses some.
TEST(OctreeBuild, ShapesAreCountedAndRecordedOnAllThreadsInTheirOrder) {
    auto make = [](OctScene& s) {
        prand g(51);
        for (int i = 0; i < 6000; i++) {
            if (i % 500 == 250)
                s.add<StaticPlane>(-5.0f - float(i));
            else
                s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.02f);
        }
        // Every seventh object's shape is taken out: the walk over the group skips it.
        abstract_iterator it(&s.objects);
        abstract_iterator::Cursor c;
        int k = 0;
        while (ShapeObject* o = it.next(c))
            if (k++ % 7 == 3) o->shape = nullptr;
    };
    // Eager, and as a ray cache (whose root leaf takes the records' shapes on all threads); every
    // shape, and the triangles only.
    OctreeShapeFilter const all{~0u, 0u}, triangles{SHAPE_FILTER_TRIANGLE, 0};
    struct Case {
        uint32_t flags;
        OctreeShapeFilter filter;
    } const cases[] = {{0u, all}, {0u, triangles}, {0x7u, all}, {0x7u, triangles}};
    for (Case const& k : cases) {
        uint32_t const flags = k.flags;
        OctreeShapeFilter const filter = k.filter;
        OctScene one, many;
        one.settings.flags = many.settings.flags = flags;
        make(one);
        make(many);
        many.tree.scanSharedLeast = 100;
        ASSERT_EQ(one.build(1, nullptr, nullptr, filter), 1);
        ASSERT_EQ(many.build(8, nullptr, nullptr, filter), 1);
        std::map<Shape const*, size_t> indexA, indexB;
        for (size_t i = 0; i < one.shapes.size(); i++) {
            indexA[one.shapes[i]] = i;
            indexB[many.shapes[i]] = i;
        }
        EXPECT_EQ(one.tree.counts.tree, many.tree.counts.tree);
        EXPECT_EQ(one.tree.counts.statics, many.tree.counts.statics);
        EXPECT_EQ(one.tree.counts.refused, many.tree.counts.refused);
        EXPECT_EQ(one.tree.counts.statics + one.tree.counts.refused, 10u);
        EXPECT_EQ(std::memcmp(&one.tree.core.cube, &many.tree.core.cube, sizeof(CubeTime)), 0);
        size_t n = 0;
        for (; one.tree.core.staticList[n]; n++) {
            ASSERT_NE(many.tree.core.staticList[n], nullptr);
            EXPECT_EQ(indexA[one.tree.core.staticList[n]], indexB[many.tree.core.staticList[n]]);
        }
        EXPECT_EQ(many.tree.core.staticList[n], nullptr);
        EXPECT_EQ(n, one.tree.counts.statics);
        // The records in their order: the tree's list of its shapes is made from them.
        ASSERT_NE(one.tree.treeShapes, nullptr);
        ASSERT_NE(many.tree.treeShapes, nullptr);
        size_t m = 0;
        for (; one.tree.treeShapes[m]; m++)
            ASSERT_EQ(indexA[one.tree.treeShapes[m]], indexB[many.tree.treeShapes[m]]);
        EXPECT_EQ(many.tree.treeShapes[m], nullptr);
        EXPECT_EQ(m, one.tree.counts.tree);
        sameTrees(one, many, "taken out, unbounded and refused", flags == 0);
    }
}

TEST(OctreeBuild, InterruptionTearsTheTreeDown) {
    OctScene s;
    soup(s, 3000, 2);
    Progress stop(true);
    EXPECT_EQ(s.build(4, &stop), 0);
    EXPECT_GT(stop.asked, 0);
    EXPECT_FALSE(s.tree.initialised());
    EXPECT_EQ(s.tree.core.root, nullptr);
}

TEST(OctreeBuild, ProgressStartsAndGrowsToTheEnd) {
    OctScene s;
    soup(s, 3000, 2);
    s.settings.min_leaf_weight = 2.0f; // a deeper tree
    Progress p;
    ASSERT_EQ(s.build(1, &p), 1);
    ASSERT_GE(p.shown.size(), 2u);
    EXPECT_EQ(p.shown[0], -1.0f);
    for (size_t i = 2; i < p.shown.size(); i++)
        EXPECT_GE(p.shown[i], p.shown[i - 1]);
    EXPECT_LE(p.shown.back(), 1.0f);
}

TEST(OctreeBuild, InitTwiceAndExit) {
    OctScene s;
    soup(s, 50, 1);
    TextCatcher text;
    s.tree.name.assign("node");
    ASSERT_EQ(s.build(1, nullptr, &text), 1);
    EXPECT_EQ(s.build(), 2);
    EXPECT_NE(text.text_.find("DBG octree init 'node'\n"), std::string::npos);
    EXPECT_NE(text.text_.find("DBG create()\n"), std::string::npos);
    EXPECT_EQ(s.tree.octExit(&text), 1);
    EXPECT_NE(text.text_.find("DBG octree exited 'node'\n"), std::string::npos);
    EXPECT_FALSE(s.tree.initialised());
    EXPECT_EQ(s.tree.core.root, nullptr);
    EXPECT_EQ(s.tree.counts.tree, uint64_t(-1));
    EXPECT_EQ(s.tree.core.cube.lower.x, 0.0f);
    EXPECT_EQ(s.tree.core.cube.upper.x, 0.0f);
    EXPECT_EQ(s.tree.octExit(nullptr), 1); // not initialised: nothing to do
    ASSERT_EQ(s.build(), 1);               // and it builds again
    EXPECT_EQ(s.tree.counts.tree, 50u);
}

} // namespace
