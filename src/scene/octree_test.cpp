#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cfloat>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/text_stream.h"
#include "render/preview.h"
#include "render/ray_root.h"
#include "render/render_view.h"
#include "render/test_support/render_instance.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "shapes/shape_triangle.h"
#include "surfaces/blend.h"

namespace {

// Small repeatable generator for test scenes.
struct prand {
    explicit prand(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    float randf() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) * (1.0f / 16777216.0f);
    }
    uint32_t state;
};

// A triangle whose normal() refuses every hit, as a blend or a clip map may.
class RefusingTriangle : public ShapeTriangle {
public:
    void normal(OctTravers*) const override {}
};

// A triangle that counts the calls of its collide routine and of its cache clearing.
class CountingTriangle : public ShapeTriangle {
public:
    void collide(OctTravers* r) const override {
        ++collides;
        collide_ds(r);
    }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<CountingTriangle>; }
    void clear_cache(int) override { ++clears; }
    mutable std::atomic<int> collides{0};
    std::atomic<int> clears{0};
};

// An unbounded plane z = height (Shape::cubes answers -1: it goes to the static list).
class StaticPlane : public Shape {
public:
    explicit StaticPlane(float h, bool refuse = false) : height(h), refuses(refuse) {}
    void collide(OctTravers* r) const override {
        float t = (height - r->origin.z) / r->direction.z;
        if (t > r->minDist && t < r->dist) {
            r->dist = t;
            r->hitShape = const_cast<StaticPlane*>(this);
        }
    }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<StaticPlane>; }
    void normal(OctTravers* r) const override {
        if (!refuses) r->obj = object;
    }
    int id() const override { return 50; }
    int copySelfSize() const override { return 0; }
    float height;
    bool refuses;
};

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

class TextCatcher : public PGTextStream {
public:
    void concat(const char* text) override { text_ += text; }
    void concatSpecial(PGTextStreamSpecial code) override {
        if (code == pgtsEndLine) text_ += "\n";
    }
    std::string text_;
};

// A scene of shapes in one object group, its octree and a thread root for tracing. The tree is
// built eagerly with plain leaves unless a test chooses other flags.
class OctScene {
public:
    OctScene() : tree(settings) {
        settings.flags = 0;
        root.sceneOctree = &tree, root.noHit = &noHit;
    }

    template <class T, class... A> T* add(A... args) { return addBlended<T>(nullptr, args...); }
    template <class T, class... A> T* addBlended(Blend* blend, A... args) {
        std::shared_ptr<T> s(new T(args...));
        owned.push_back(s);
        shapes.push_back(s.get());
        objects.addObject(s.get(), nullptr, blend, 0);
        return s.get();
    }
    template <class T = ShapeTriangle> T* tri(vec a, vec b, vec c) {
        T* t = add<T>();
        t->init(a, b, c);
        return t;
    }
    // A small triangle around the point, in a plane chosen by the generator.
    template <class T = ShapeTriangle> T* smallTri(prand& g, vec p, float size) {
        auto r = [&]() { return (g.randf() - 0.5f) * size; };
        return tri<T>(p + vec(r(), r(), r()), p + vec(r(), r(), r()), p + vec(r(), r(), r()));
    }
    int build(int threads = 1, Preview* preview = nullptr, PGTextStream* debug = nullptr,
              OctreeShapeFilter filter = OctreeShapeFilter{~0u, 0u}) {
        abstract_iterator it(&objects);
        return tree.octInit(group, threads, it, filter, preview, debug);
    }
    OctTravers ray(vec o, vec d, float start = 0.0f) {
        OctTravers r;
        std::memset(static_cast<void*>(&r), 0, sizeof(r));
        r.origin = o;
        r.direction = d;
        r.minDist = start;
        r.root = &root;
        return r;
    }
    OctTravers trace(vec o, vec d, float maxDist = FLT_MAX, float start = 0.0f) {
        OctTravers r = ray(o, d, start);
        tree.collide(r, maxDist);
        return r;
    }
    // The nearest hit over every shape, each asked once, without the octree.
    OctTravers bruteForce(vec o, vec d) {
        OctTravers r = ray(o, d);
        r.dist = FLT_MAX;
        for (Shape* shape : shapes)
            shape->collideEntry(shape, &r);
        return r;
    }

    std::vector<std::shared_ptr<void>> owned; // deleted as their own kinds
    std::vector<Shape*> shapes;
    ObjectHolder objects;
    OctreeBuildSettings settings;
    Octree tree;
    ez_group_implementation group;
    ShapeObject noHit{};
    RayRoot root;
};

// Every element of the tree, depth first.
void collect(OctElement const* e, std::vector<OctElement const*>& out) {
    out.push_back(e);
    if (!e->isNode()) return;
    for (int i = 0; i < OctElement::slotsOf(e->kind); i++)
        if (e->children()[i]) collect(e->children()[i], out);
}

std::vector<Shape*> listOf(OctElement const* e) {
    std::vector<Shape*> v;
    if (e->listOffset)
        for (Shape* const* l = e->list(); *l; l++)
            v.push_back(*l);
    return v;
}

// Every shape listed in the element or below it (an intermediate leaf's are its shapes).
void shapesBelow(OctElement const* e, std::set<Shape const*>& out) {
    if (e->kind == OctElement::kindIntermediate) {
        OctIntermediateLeaf const* l = reinterpret_cast<OctIntermediateLeaf const*>(e);
        Shape* const* s = const_cast<OctIntermediateLeaf*>(l)->shapes();
        out.insert(s, s + l->count);
        return;
    }
    for (Shape* sh : listOf(e))
        out.insert(sh);
    if (e->isNode())
        for (int i = 0; i < OctElement::slotsOf(e->kind); i++)
            if (OctElement const* c = e->children()[i])
                if (c->parent == e && c->childIndex == i) shapesBelow(c, out);
}

// The element of the tree whose cell is exactly this cube; null when there is none.
OctElement const* cellOf(OctElement const* e, CubeTime const& c) {
    if (std::memcmp(&e->cube, &c, sizeof c) == 0) return e;
    if (!e->isNode()) return nullptr;
    for (int i = 0; i < OctElement::slotsOf(e->kind); i++) {
        OctElement const* k = e->children()[i];
        if (!k || k->parent != e || k->childIndex != i) continue;
        Cube const& b = k->cube;
        if (b.lower.x <= c.lower.x && b.lower.y <= c.lower.y && b.lower.z <= c.lower.z && b.upper.x >= c.upper.x &&
            b.upper.y >= c.upper.y && b.upper.z >= c.upper.z)
            if (OctElement const* f = cellOf(k, c)) return f;
    }
    return nullptr;
}

// Shapes of the element and of every ancestor with a list.
std::vector<Shape*> listedAbove(OctElement const* e) {
    std::vector<Shape*> v;
    for (; e && e->listOffset; e = e->parent) {
        std::vector<Shape*> l = listOf(e);
        v.insert(v.end(), l.begin(), l.end());
    }
    return v;
}

bool contains(std::vector<Shape*> const& v, Shape const* s) {
    for (Shape* x : v)
        if (x == s) return true;
    return false;
}

// A random soup: `count` small triangles in the unit cube.
void soup(OctScene& s, int count, uint32_t seed) {
    prand g(seed);
    for (int i = 0; i < count; i++)
        s.smallTri(g, vec(g.randf(), g.randf(), g.randf()), 0.06f);
}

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

// Worker builders take cells of more than 1024 shapes, and the first cells of a scene this
// large have their cell tests split over all threads: the tree must come out the same.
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

TEST(OctreeBuild, WorkerThreadsBuildTheSameTreeAsOneThread) {
    // Plain leaves in the arena, and cached leaves in the block heap (each element its own
    // piece of it, a node and its leaves taken together).
    for (uint32_t flags : {0u, 0x5u}) {
        OctScene one, many;
        one.settings.flags = many.settings.flags = flags;
        soup(one, 70000, 21);
        soup(many, 70000, 21);
        ASSERT_EQ(one.build(1), 1);
        ASSERT_EQ(many.build(8), 1);
        std::vector<OctElement const*> a, b;
        collect(one.tree.core.root, a);
        collect(many.tree.core.root, b);
        ASSERT_EQ(a.size(), b.size()) << flags;
        // Shapes are matched by their index in the scene.
        std::map<Shape const*, size_t> indexA, indexB;
        for (size_t i = 0; i < one.shapes.size(); i++) {
            indexA[one.shapes[i]] = i;
            indexB[many.shapes[i]] = i;
        }
        for (size_t i = 0; i < a.size(); i++) {
            ASSERT_EQ(a[i]->kind, b[i]->kind);
            ASSERT_EQ(a[i]->level, b[i]->level);
            ASSERT_EQ(std::memcmp(&a[i]->cube, &b[i]->cube, sizeof(CubeTime)), 0);
            std::vector<Shape*> la = listOf(a[i]), lb = listOf(b[i]);
            ASSERT_EQ(la.size(), lb.size());
            for (size_t k = 0; k < la.size(); k++)
                ASSERT_EQ(indexA[la[k]], indexB[lb[k]]);
        }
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
            // The builders placed their elements in blocks of their own: all are back in the heap
            // and counted there, chunk for chunk.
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
            // Only the tree's other pieces (the sentinel, lists) are left: every element's block went
            // with its last element, the builders' own blocks among them.
            MemBlockMgr::Stats st;
            many.tree.blockHeap.stats(st);
            EXPECT_LT(st.liveChunks, 8u);
        }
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
        rays.push_back({vec(t.randf(), t.randf(), t.randf()), vec(t.randf() - 0.5f, t.randf() - 0.5f, t.randf() - 0.5f)});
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
        int refusers;      // stacked refusing triangles from z = 0.2 upwards
        float spacing;     // between them and on to the accepting one
        bool refusedBig;
        bool staticFirst;  // a refusing plane below them all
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
        ShapeTriangle* accepted = s.tri(vec(0.496f, 0.496f, z), vec(0.508f, 0.496f, z), vec(0.496f, 0.508f, z));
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
    CountingTriangle* t = s.tri<CountingTriangle>(vec(0.4f, 0.4f, 0.5f), vec(0.6f, 0.4f, 0.5f), vec(0.4f, 0.6f, 0.5f));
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
    reinterpret_cast<Shape**>(reinterpret_cast<char*>(node) + node->listOffset)[0] = tri(3.5f, 6.0f); // off the ray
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
        {1.3f, 1.7f, "bc", 0.25f * 0.125f},  // starts inside the tree, between panes
        {1.5f, 9.0f, "cd", 0.125f * 0.0625f}, // runs out of the tree
        {0.0f, 1.1f, "", 1.0f},              // ends before the first
        {1.9f, 9.0f, "", 1.0f},              // starts behind the last
        {-5.0f, 0.5f, "", 1.0f},             // starts before the origin, outside the tree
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

// ------------------------------------------------------------------------------ statistics

TEST(OctreeStats, SummaryLine) {
    struct Case {
        char const* name;
        uint32_t flags;
        bool build;
        char const* treeName;
        char const* label;
        char const* expected;
    };
    Case const cases[] = {
        {"plain", 0x9, true, "", nullptr, "--- Octree G=1 L=3 RM=40 F=0x9\n"},
        {"named and labelled", 0x9, true, "node", "stats", "--- Octree stats 'node' G=1 L=3 RM=40 F=0x9\n"},
        // Shape copies are dropped from the flags in force of incremental trees.
        {"ray cache", 0x1E, true, "", nullptr, "--- Raycache G=1 L=3 RM=40 F=0xE\n"},
        {"not built", 0x9, false, "node", nullptr, "--- Octree 'node' is empty\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OctScene s;
        s.settings.flags = c.flags;
        s.tree.name = StringId(c.treeName);
        s.tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
        s.tri(vec(0, 0, 1), vec(1, 0, 1), vec(0, 1, 1));
        s.tri(vec(0, 0, 2), vec(1, 0, 2), vec(0, 1, 2));
        s.add<StaticPlane>(-1.0f);
        if (c.build) {
            ASSERT_EQ(s.build(), 1);
        }
        TextCatcher out;
        s.tree.displayOctreeInfo(out, 0, c.label);
        EXPECT_EQ(out.text_, c.expected);
    }
}

TEST(OctreeStats, BuildWithDebugStreamEndsWithTheSummary) {
    OctScene s;
    s.settings.flags = 7;
    s.settings.recurse_max = 12;
    soup(s, 50, 3);
    TextCatcher out;
    ASSERT_EQ(s.build(1, nullptr, &out), 1);
    std::string const tail = "DBG initializing octree 2\n--- Raycache G=0 L=50 RM=12 F=0x7\n    Statistics:\n";
    size_t at = out.text_.find(tail);
    ASSERT_NE(at, std::string::npos) << out.text_;
    EXPECT_NE(out.text_.find("     Mem        :", at), std::string::npos);
}

// A root that is one leaf of three shapes: every figure follows from the three.
TEST(OctreeStats, DetailOfALeafRoot) {
    OctScene s;
    s.settings.flags = 0x8;
    s.tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    s.tri(vec(0, 0, 1), vec(1, 0, 1), vec(0, 1, 1));
    s.tri(vec(0, 0, 2), vec(1, 0, 2), vec(0, 1, 2));
    ASSERT_EQ(s.build(), 1);
    TextCatcher out;
    s.tree.displayOctreeInfo(out, 1, nullptr);
    EXPECT_EQ(out.text_, "--- Octree G=0 L=3 RM=40 F=0x8\n"
                         "    Statistics:\n"
                         "     Leafs      :1\n"
                         "     Empty leafs:0 (0%)\n"
                         "     Nodes      :0\n"
                         "     Empty nodes:0\n"
                         "     MaxObj     :3\n"
                         "     AvgObj     :3.000\n"
                         "     AvgObj     :3.000 (without empty leafs)\n"
                         "     MinLeafLvl :0\n"
                         "     Depth      :0\n"
                         "     Mem        :<1 KB\n");
}

// The counts of a real tree agree with a count of its elements made here.
TEST(OctreeStats, DetailCountsTheElements) {
    OctScene s;
    soup(s, 600, 21);
    ASSERT_EQ(s.build(), 1);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    unsigned long nodes = 0, emptyLeaves = 0, nodesWithoutList = 0, longest = 0;
    int deepest = 0;
    for (OctElement const* e : all) {
        size_t n = listOf(e).size();
        longest = std::max<unsigned long>(longest, n);
        if (e->isNode()) {
            nodes++;
            deepest = std::max(deepest, e->level - 1);
            if (!e->listOffset) nodesWithoutList++;
        }
        if (n == 0) emptyLeaves++;
    }
    TextCatcher out;
    s.tree.displayOctreeInfo(out, 1, "stats");
    std::string const& t = out.text_;
    EXPECT_NE(t.find("     Leafs      :" + std::to_string(all.size()) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("     Empty leafs:" + std::to_string(emptyLeaves) + " ("), std::string::npos) << t;
    EXPECT_NE(t.find("     Nodes      :" + std::to_string(nodes) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("     Empty nodes:" + std::to_string(nodesWithoutList) + " ("), std::string::npos) << t;
    EXPECT_NE(t.find("     MaxObj     :" + std::to_string(longest) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("     Depth      :" + std::to_string(deepest) + "\n"), std::string::npos) << t;
}


// ------------------------------------------------------------------------------ ray cache, links, rebuilds

// Random rays from inside and around a unit-cube scene towards points in it, some along the axes.
std::vector<std::pair<vec, vec>> someRays(uint32_t seed, int n) {
    prand g(seed);
    std::vector<std::pair<vec, vec>> rays;
    for (int i = 0; i < n; i++) {
        vec o(g.randf() * 3 - 1, g.randf() * 3 - 1, g.randf() * 3 - 1);
        vec d = vec(g.randf(), g.randf(), g.randf()) - o; // towards a point of the scene
        if (i % 10 == 0) d = vec(0, 0, 0), d[i % 3] = (i & 1) ? 1.0f : -1.0f;
        rays.push_back({o, d});
    }
    return rays;
}

// Traces n rays of the seed through the tree and through every shape: the same rays hit, at the
// same distance. *hits counts the rays that hit.
void hitsAsBruteForce(OctScene& s, uint32_t seed, int n, int* hits) {
    *hits = 0;
    for (auto const& rd : someRays(seed, n)) {
        OctTravers want = s.bruteForce(rd.first, rd.second);
        OctTravers got = s.trace(rd.first, rd.second);
        ASSERT_EQ(got.hitShape != nullptr, want.hitShape != nullptr);
        if (!want.hitShape) continue;
        ++*hits;
        EXPECT_EQ(got.dist, want.dist);
    }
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

// Every face link of a cached leaf names the element across that face: it lies against the face,
// spans the leaf's whole face, and is null only on the tree's boundary.
TEST(OctreeLinks, LinksNameTheElementAcrossEachFace) {
    OctScene s;
    s.settings.flags = 0x1;
    soup(s, 800, 5);
    ASSERT_EQ(s.build(), 1);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    Cube const root = s.tree.core.root->cube;
    int links = 0;
    for (OctElement const* e : all) {
        if (e->isNode()) continue;
        ASSERT_EQ(e->kind, OctElement::kindCached);
        for (int f = 0; f < 6; f++) {
            int a = f >> 1;
            bool up = f & 1;
            float face = up ? e->cube.upper[a] : e->cube.lower[a];
            OctElement const* n = e->children()[f];
            if (face == (up ? root.upper[a] : root.lower[a])) {
                EXPECT_EQ(n, nullptr);
                continue;
            }
            ASSERT_NE(n, nullptr);
            links++;
            EXPECT_EQ(up ? n->cube.lower[a] : n->cube.upper[a], face);
            for (int b = 0; b < 3; b++)
                if (b != a) {
                    EXPECT_LE(n->cube.lower[b], e->cube.lower[b]);
                    EXPECT_GE(n->cube.upper[b], e->cube.upper[b]);
                }
        }
    }
    EXPECT_GT(links, 100);
}

// The ray cache starts as one intermediate leaf and grows only where rays go.
TEST(OctreeLazy, RaysExpandTheTreeAlongTheirPaths) {
    OctScene s;
    s.settings.flags = 0x3;
    soup(s, 2000, 8);
    ASSERT_EQ(s.build(), 1);
    EXPECT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
    // One ray along x near a corner of the scene.
    OctTravers r = s.trace(vec(-1, 0.05f, 0.05f), vec(1, 0, 0));
    OctTravers want = s.bruteForce(vec(-1, 0.05f, 0.05f), vec(1, 0, 0));
    EXPECT_EQ(r.dist, want.dist);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    int waiting = 0, built = 0;
    for (OctElement const* e : all)
        (e->kind == OctElement::kindIntermediate ? waiting : built)++;
    EXPECT_TRUE(s.tree.core.root->isNode());
    EXPECT_GT(waiting, 0); // the far side of the scene is not built yet
    EXPECT_NE(s.tree.retiredFirst, nullptr); // the replaced root waits for the other threads
}

// Rays that start inside the scene with their leaf found beforehand (as rays from a surface do)
// expand a lazy leaf around their own origin.
TEST(OctreeLazy, RaysSeededWithTheirLeafExpandAroundTheirOrigin) {
    OctScene s;
    s.settings.flags = 0x7;
    soup(s, 3000, 12);
    ASSERT_EQ(s.build(), 1);
    prand g(4);
    int hits = 0;
    for (int i = 0; i < 300; i++) {
        vec o(g.randf(), g.randf(), g.randf());
        vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        OctTravers r = s.ray(o, d);
        vec_time p;
        p.x = o.x, p.y = o.y, p.z = o.z, p.t = s.root.time;
        r.leaf = s.tree.findLeaf(p);
        ASSERT_NE(r.leaf, nullptr);
        // A walk too short to leave the first leaf ends in the leaf that holds the origin.
        OctTravers first = r;
        s.tree.collide(first, 1e-9f);
        ASSERT_NE(first.leaf, nullptr);
        EXPECT_FALSE(first.leaf->isNode());
        for (int a = 0; a < 3; a++) {
            EXPECT_LE(first.leaf->cube.lower[a], o[a]) << i;
            EXPECT_GE(first.leaf->cube.upper[a], o[a]) << i;
        }
        s.tree.collide(r, FLT_MAX);
        OctTravers want = s.bruteForce(o, d);
        ASSERT_EQ(r.hitShape != nullptr, want.hitShape != nullptr) << i;
        if (!want.hitShape) continue;
        hits++;
        EXPECT_EQ(r.dist, want.dist) << i;
    }
    EXPECT_GT(hits, 50);
}

// The thread a test's runner is on, for shapes that note who asks them.
thread_local int testThread = -1;

// Casts the rays into the scene's tree on that many threads at once (up to 8), ray i on thread
// i % threads; the hit distances, -1 for a miss.
std::vector<float> castOnThreads(OctScene& s, std::vector<std::pair<vec, vec>> const& rays, int threads) {
    struct Walk : ez_runable {
        OctScene* s;
        std::vector<std::pair<vec, vec>> const* rays;
        std::vector<float> dist;
        RayRoot roots[8];
        int threads;
        void run(int index) override {
            testThread = index;
            for (size_t i = size_t(index); i < rays->size(); i += size_t(threads)) {
                OctTravers r = s->ray((*rays)[i].first, (*rays)[i].second);
                r.root = &roots[index];
                s->tree.collide(r, FLT_MAX);
                dist[i] = r.hitShape ? r.dist : -1.0f;
            }
            testThread = -1;
        }
    } w;
    w.s = &s;
    w.rays = &rays;
    w.dist.assign(rays.size(), 0.0f);
    w.threads = threads;
    for (int i = 0; i < threads; i++) {
        w.roots[i].threadNumber = i;
        w.roots[i].sceneOctree = &s.tree;
        w.roots[i].noHit = &s.noHit;
    }
    s.group.start(w, threads);
    return w.dist;
}

// Every distance is the eager tree's, and the ray cache expanded each leaf once: no element of
// the tree is a retired leaf, and no leaf was retired twice.
void expectEagerHitsAndSingleExpansions(OctScene& s, OctScene& eager, std::vector<std::pair<vec, vec>> const& rays,
                                        std::vector<float> const& dist) {
    for (size_t i = 0; i < rays.size(); i++) {
        OctTravers e = eager.trace(rays[i].first, rays[i].second);
        ASSERT_EQ(dist[i], e.hitShape ? e.dist : -1.0f) << i;
    }
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    std::map<OctElement const*, int> retired;
    for (OctIntermediateLeaf* l = s.tree.retiredFirst; l; l = l->next)
        EXPECT_EQ(++retired[&l->head], 1);
    for (OctElement const* e : all)
        EXPECT_EQ(retired.count(e), 0u);
}

// Many threads cast into one ray cache at once: every answer is that of an eager tree, and
// each leaf is expanded once (the retired leaves are the replaced ones, none replaced twice).
// Every cached leaf's six links, to compare the links the expansions left with a full refresh.
std::map<OctElement const*, std::vector<OctElement const*>> linksOf(OctElement const* root) {
    std::vector<OctElement const*> all;
    collect(root, all);
    std::map<OctElement const*, std::vector<OctElement const*>> links;
    for (OctElement const* e : all)
        if (e->kind == OctElement::kindCached) links[e].assign(e->children(), e->children() + 6);
    return links;
}

// The regions an installation locks: those its cube meets, and across a face that lies on a
// region border the region beyond it, where the elements across the face lie. Cubes beyond the
// tree's box take the edge regions.
TEST(OctreeLazy, InstallationsLockTheRegionsAroundTheirCube) {
    CubeTime box{};
    box.lower = vec(0.0f, 0.0f, 0.0f);
    box.upper = vec(16.0f, 32.0f, 64.0f); // regions 1 x 2 x 4 wide
    box.t0 = 0.0f;
    box.t1 = 1.0f;
    struct Case {
        vec lower, upper;
        int lo[3], hi[3];
        char const* what;
    } const cases[] = {
        {vec(1.25f, 2.5f, 5.0f), vec(1.75f, 3.5f, 7.0f), {1, 1, 1}, {1, 1, 1}, "inside one region"},
        {vec(1.0f, 2.0f, 4.0f), vec(2.0f, 4.0f, 8.0f), {0, 0, 0}, {2, 2, 2}, "faces on the borders"},
        {vec(3.5f, 2.5f, 5.0f), vec(6.5f, 3.5f, 7.0f), {3, 1, 1}, {6, 1, 1}, "across regions"},
        {vec(-5.0f, -1.0f, 70.0f), vec(-4.0f, 40.0f, 80.0f), {0, 0, 15}, {0, 15, 15}, "beyond the box"},
        {vec(0.0f, 0.0f, 0.0f), vec(16.0f, 32.0f, 64.0f), {0, 0, 0}, {15, 15, 15}, "the whole box"},
    };
    for (Case const& c : cases) {
        CubeTime cube = box;
        cube.lower = c.lower;
        cube.upper = c.upper;
        int lo[3], hi[3];
        OctInstallLocks::cells(box, cube, lo, hi);
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(lo[a], c.lo[a]) << c.what << " axis " << a;
            EXPECT_EQ(hi[a], c.hi[a]) << c.what << " axis " << a;
        }
    }
    CubeTime nan = box;
    nan.lower.x = std::nanf("");
    int lo[3], hi[3];
    OctInstallLocks::cells(box, nan, lo, hi);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], OctInstallLocks::side - 1);

    // Taken and given back: an installation apart from a held one goes ahead at once.
    OctInstallLocks locks;
    CubeTime a = box, b = box;
    a.lower = vec(1.25f, 2.5f, 5.0f);
    a.upper = vec(1.75f, 3.5f, 7.0f);
    b.lower = vec(10.25f, 20.5f, 45.0f);
    b.upper = vec(10.75f, 21.5f, 47.0f);
    locks.lock(box, a);
    std::thread other([&] {
        locks.lock(box, b);
        locks.unlock(box, b);
    });
    other.join();
    locks.unlock(box, a);
    for (auto const& h : locks.held)
        EXPECT_EQ(h.load(), 0);
}

TEST(OctreeLazy, ThreadsExpandOneTreeAtOnce) {
    int const threads = 8;
    OctScene s, eager;
    s.settings.flags = 0x7;
    prand t(14);
    for (int i = 0; i < 4000; i++) {
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)};
        s.smallTri(g1, p, 0.08f);
        eager.smallTri(g2, p, 0.08f);
    }
    s.tree.expandAheadLeast = UINT64_MAX; // every leaf is left to the rays
    ASSERT_EQ(s.build(threads), 1);
    ASSERT_EQ(eager.build(), 1);
    std::vector<std::pair<vec, vec>> rays = someRays(77, 6000);
    // The expansions place their new leaves in their builders' own blocks: after the first rays,
    // every intermediate leaf of the tree is on the live list all the same, and only those are.
    std::vector<std::pair<vec, vec>> first(rays.begin(), rays.begin() + 40), rest(rays.begin() + 40, rays.end());
    std::vector<float> dist = castOnThreads(s, first, threads);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    std::set<OctElement const*> inTree, listed;
    for (OctElement const* e : all)
        if (e->kind == OctElement::kindIntermediate) inTree.insert(e);
    for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next)
        listed.insert(&l->head);
    EXPECT_GT(inTree.size(), 8u);
    EXPECT_TRUE(inTree == listed);
    EXPECT_GT(s.tree.ownPlacedBytes(), 0u);
    std::vector<float> more = castOnThreads(s, rest, threads);
    dist.insert(dist.end(), more.begin(), more.end());
    expectEagerHitsAndSingleExpansions(s, eager, rays, dist);
    // Installations in different regions ran at once; the links they left are still those of a
    // full refresh.
    auto links = linksOf(s.tree.core.root);
    s.tree.refreshAllLinks();
    EXPECT_TRUE(links == linksOf(s.tree.core.root));
    // Between frames the retired leaves go, and the builders' blocks are back in their heaps,
    // counted chunk for chunk.
    uint64_t inUse = s.tree.memoryInUse();
    s.tree.defrag();
    EXPECT_EQ(s.tree.retiredFirst, nullptr);
    EXPECT_EQ(s.tree.ownPlacedBytes(), 0u);
    EXPECT_LE(s.tree.memoryInUse(), inUse);
    for (MemBlockMgr const* heap : {static_cast<MemBlockMgr const*>(&s.tree.blockHeap),
                                    static_cast<MemBlockMgr const*>(&s.tree.leafHeap)}) {
        MemBlockMgr::QuickStats q;
        MemBlockMgr::Stats st;
        heap->stats(q);
        heap->stats(st);
        EXPECT_EQ(q.usedBytes, st.liveBytes + st.deadBytes);
    }
    int hits = 0;
    hitsAsBruteForce(s, 78, 400, &hits);
    EXPECT_GT(hits, 50);
}

// A triangle that notes which threads test it against the root cell's candidate children (cells
// over 0.4 of the scene's width), and that can hold the thread scoring the root cell until the
// other threads wait for that leaf.
class SharingTriangle : public ShapeTriangle {
public:
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override {
        if (cell.upper.x - cell.lower.x > 0.4f * *rootWidth && testThread >= 0) {
            unsigned const mine = 1u << testThread;
            rootCellThreads->fetch_or(mine);
            // The first thread here waits until another one tests the root's cells as well, so
            // that a loaded machine, which may wake the waiting threads late, cannot let one
            // thread take every chunk (a sharing that never happens still fails after 20 s).
            for (int i = 0; i < 20000 && !(rootCellThreads->load() & ~mine); i++)
                usleep(1000);
        }
        return ShapeTriangle::octCollide(bb, cell);
    }
    float octWeight() const override {
        // Only the first scoring, which is the root cell's, waits.
        if (OctIntermediateLeaf* leaf = gate.exchange(nullptr))
            for (int i = 0; i < 20000 && leaf->share.waiting.load() < gateWaiters; i++)
                usleep(1000);
        return ShapeTriangle::octWeight();
    }
    float const* rootWidth = nullptr;
    std::atomic<unsigned>* rootCellThreads = nullptr;
    mutable std::atomic<OctIntermediateLeaf*> gate{nullptr}; // set on one triangle
    int gateWaiters = 0;
};

// Threads that reach a leaf while another thread expands it compute the child masks of its big
// cells with that thread, instead of sleeping until it is done. Every answer is still that of an
// eager tree, the leaf is expanded once, and the links the expansions left are the ones a full
// refresh gives.
TEST(OctreeLazy, WaitingThreadsShareABigExpansion) {
    int const threads = 8;
    OctScene s, eager;
    s.settings.flags = 0x7;
    float rootWidth = 0.0f;
    std::atomic<unsigned> rootCellThreads{0};
    std::vector<SharingTriangle*> tris;
    prand t(41);
    for (int i = 0; i < 12000; i++) { // the root cell is big enough to share
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)};
        SharingTriangle* st = s.smallTri<SharingTriangle>(g1, p, 0.05f);
        st->rootWidth = &rootWidth;
        st->rootCellThreads = &rootCellThreads;
        tris.push_back(st);
        eager.smallTri(g2, p, 0.05f);
    }
    s.tree.expandAheadLeast = UINT64_MAX; // every leaf is left to the rays
    ASSERT_EQ(s.build(threads), 1);
    ASSERT_EQ(eager.build(), 1);
    ASSERT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
    rootWidth = s.tree.core.root->cube.upper.x - s.tree.core.root->cube.lower.x;
    tris[0]->gateWaiters = threads - 1;
    tris[0]->gate = reinterpret_cast<OctIntermediateLeaf*>(s.tree.core.root);

    std::vector<std::pair<vec, vec>> rays = someRays(78, 4000);
    std::vector<float> dist = castOnThreads(s, rays, threads);
    EXPECT_EQ(tris[0]->gate.load(), nullptr);
    // The root cell's masks came from more than the one thread that expanded it.
    EXPECT_GT(__builtin_popcount(rootCellThreads.load()), 1);
    expectEagerHitsAndSingleExpansions(s, eager, rays, dist);
    auto links = linksOf(s.tree.core.root);
    s.tree.refreshAllLinks();
    EXPECT_TRUE(links == linksOf(s.tree.core.root));
}

// On more than one thread, the leaves above the threshold are expanded at the build, before any
// ray: none is left in the tree, every live leaf is in it once (no leaf was expanded twice), the
// links are the ones a full refresh gives, and the rays that expand the rest get the eager
// tree's answers. On one thread the build leaves the root to the rays as before.
TEST(OctreeLazy, BigLeavesAreExpandedAheadOnAllThreads) {
    int const threads = 8;
    OctScene s, one, eager;
    s.settings.flags = one.settings.flags = 0x7;
    s.tree.expandAheadLeast = one.tree.expandAheadLeast = 300;
    prand t(15);
    for (int i = 0; i < 10000; i++) { // the root is big enough for the others to help with it
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)}, g3{uint32_t(i)};
        s.smallTri(g1, p, 0.04f);
        one.smallTri(g2, p, 0.04f);
        eager.smallTri(g3, p, 0.04f);
    }
    ASSERT_EQ(s.build(threads), 1);
    ASSERT_EQ(one.build(1), 1);
    ASSERT_EQ(eager.build(), 1);
    EXPECT_EQ(one.tree.core.root->kind, OctElement::kindIntermediate);

    ASSERT_TRUE(s.tree.core.root->isNode());
    EXPECT_EQ(s.tree.retiredFirst, nullptr);
    // The root was expanded with thread 0's builder, which kept the root's records from the
    // build: no other builder made an array of the root's size.
    int const top = s.tree.effectiveRecurseMax();
    EXPECT_GE(s.tree.builders[0]->holder.capacity(top), 10000u);
    for (int i = 1; i < threads; i++)
        EXPECT_EQ(s.tree.builders[i]->holder.records(top), nullptr) << i;
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    std::map<OctElement const*, int> inTree;
    size_t lazy = 0, innerNodes = 0;
    for (OctElement const* e : all) {
        if (e->kind == OctElement::kindIntermediate) {
            EXPECT_LE(reinterpret_cast<OctIntermediateLeaf const*>(e)->count, 300u);
            lazy++;
        }
        if (e->isNode() && e->level > 1) innerNodes++;
        inTree[e]++;
    }
    EXPECT_GT(lazy, 8u);         // the small leaves are left to the rays
    EXPECT_GT(innerNodes, 0u);   // the root's expansion made leaves big enough to expand as well
    size_t live = 0;
    for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next, live++)
        EXPECT_EQ(inTree[&l->head], 1);
    EXPECT_EQ(live, lazy);
    auto links = linksOf(s.tree.core.root);
    s.tree.refreshAllLinks();
    EXPECT_TRUE(links == linksOf(s.tree.core.root));
    // The root was expanded in chunks on all threads: the expanded part is the eager tree's, cell
    // for cell, every leaf left to the rays holds what the eager tree holds in its cell, and lists
    // its shapes in the order they were added (each chunk wrote its records where the chunks
    // before it ended).
    // Shapes are compared by the order they were added in, the same in both scenes.
    auto indexer = [](OctScene const& sc) {
        std::map<Shape const*, size_t> at;
        for (size_t i = 0; i < sc.shapes.size(); i++)
            at[sc.shapes[i]] = i;
        return at;
    };
    std::map<Shape const*, size_t> mineAt = indexer(s), theirsAt = indexer(eager);
    auto indices = [](std::set<Shape const*> const& set, std::map<Shape const*, size_t>& at) {
        std::set<size_t> out;
        for (Shape const* sh : set)
            out.insert(at.at(sh));
        return out;
    };
    size_t leavesCompared = 0;
    for (OctElement const* e : all) {
        OctElement const* same = cellOf(eager.tree.core.root, e->cube);
        ASSERT_NE(same, nullptr) << "a cell the eager tree does not have";
        if (e->kind != OctElement::kindIntermediate) {
            EXPECT_EQ(e->kind, same->kind);
            continue;
        }
        std::set<Shape const*> mine, theirs;
        shapesBelow(e, mine);
        shapesBelow(same, theirs);
        EXPECT_TRUE(indices(mine, mineAt) == indices(theirs, theirsAt));
        OctIntermediateLeaf const* l = reinterpret_cast<OctIntermediateLeaf const*>(e);
        Shape* const* sh = const_cast<OctIntermediateLeaf*>(l)->shapes();
        for (uint64_t i = 1; i < l->count; i++)
            EXPECT_LT(mineAt.at(sh[i - 1]), mineAt.at(sh[i]));
        leavesCompared++;
    }
    EXPECT_EQ(leavesCompared, lazy);

    std::vector<std::pair<vec, vec>> rays = someRays(79, 6000);
    std::vector<float> dist = castOnThreads(s, rays, threads);
    expectEagerHitsAndSingleExpansions(s, eager, rays, dist);
    links = linksOf(s.tree.core.root);
    s.tree.refreshAllLinks();
    EXPECT_TRUE(links == linksOf(s.tree.core.root));
}

// A triangle that holds the thread scoring it until it is let go (at most 10 s).
class GatedTriangle : public ShapeTriangle {
public:
    float octWeight() const override {
        if (armed && armed->exchange(false)) {
            entered->store(true);
            for (int i = 0; i < 10000 && !released->load(); i++)
                usleep(1000);
            if (!released->load()) timedOut->store(true);
        }
        return ShapeTriangle::octWeight();
    }
    std::atomic<bool>* armed = nullptr;
    std::atomic<bool>* entered = nullptr;
    std::atomic<bool>* released = nullptr;
    std::atomic<bool>* timedOut = nullptr;
};

// A ray that reaches a small leaf while another thread expands it tests the leaf's shapes and
// walks on instead of waiting: it finishes while the expansion is held, with the nearest hit.
TEST(OctreeLazy, RayMeetingASmallLeafBeingExpandedDoesNotWait) {
    OctScene s, eager;
    s.settings.flags = 0x7;
    prand t(23);
    std::vector<GatedTriangle*> tris;
    for (int i = 0; i < 2000; i++) { // one small leaf: no waiting thread helps with it
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)};
        tris.push_back(s.smallTri<GatedTriangle>(g1, p, 0.05f));
        eager.smallTri(g2, p, 0.05f);
    }
    s.tree.expandAheadLeast = UINT64_MAX;
    ASSERT_EQ(s.build(2), 1);
    ASSERT_EQ(eager.build(), 1);
    ASSERT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
    std::atomic<bool> armed{true}, entered{false}, released{false}, timedOut{false};
    tris[0]->armed = &armed;
    tris[0]->entered = &entered;
    tris[0]->released = &released;
    tris[0]->timedOut = &timedOut;

    // Each ray is aimed at a triangle's centre from outside the scene's box: both cross the leaf
    // and hit something.
    std::vector<std::pair<vec, vec>> rays;
    for (int k : {5, 9}) {
        vec centre = (tris[size_t(k)]->c[0] + tris[size_t(k)]->c[1] + tris[size_t(k)]->c[2]) * (1.0f / 3.0f);
        vec from = k == 5 ? vec(-1.0f, 0.3f, 0.4f) : vec(0.6f, -1.0f, 2.0f);
        vec d = centre - from;
        rays.push_back({from, d * (1.0f / d.length())});
    }
    RayRoot roots[2];
    float dist[2] = {0.0f, 0.0f};
    auto cast = [&](int i) {
        roots[i].threadNumber = i;
        roots[i].sceneOctree = &s.tree;
        roots[i].noHit = &s.noHit;
        OctTravers r = s.ray(rays[size_t(i)].first, rays[size_t(i)].second);
        r.root = &roots[i];
        s.tree.collide(r, FLT_MAX);
        dist[i] = r.hitShape ? r.dist : -1.0f;
    };
    std::thread expanding(cast, 0);
    for (int i = 0; i < 10000 && !entered.load(); i++)
        usleep(1000);
    ASSERT_TRUE(entered.load());
    std::thread meeting([&] {
        cast(1);
        released.store(true);
    });
    meeting.join();
    expanding.join();
    EXPECT_FALSE(timedOut.load()) << "the second ray waited for the expansion";
    for (int i = 0; i < 2; i++) {
        OctTravers e = eager.trace(rays[size_t(i)].first, rays[size_t(i)].second);
        EXPECT_GT(dist[i], 0.0f) << i;
        EXPECT_EQ(dist[i], e.hitShape ? e.dist : -1.0f) << i;
    }
    EXPECT_TRUE(s.tree.core.root->isNode());
    int hits = 0;
    hitsAsBruteForce(s, 32, 300, &hits);
    EXPECT_GT(hits, 30);
}

// A replaced leaf is freed only once every thread has noted a later generation, which a thread
// does at its first expansion after starting a new walk.
TEST(OctreeLazy, RetiredLeavesWaitForEveryThread) {
    OctScene s;
    s.settings.flags = 0x2;
    soup(s, 20000, 31);
    s.tree.expandAheadLeast = UINT64_MAX; // every leaf is left to the rays
    ASSERT_EQ(s.build(2), 1);
    RayRoot other;
    other.threadNumber = 1;
    other.sceneOctree = &s.tree;
    other.noHit = &s.noHit;
    auto onList = [&](OctIntermediateLeaf const* x) {
        for (OctIntermediateLeaf* l = s.tree.retiredFirst; l; l = l->next)
            if (l == x) return true;
        return false;
    };
    auto castOther = [&](uint32_t seed, int32_t until) {
        for (auto const& rd : someRays(seed, 2000)) {
            OctTravers r = s.ray(rd.first, rd.second);
            r.root = &other;
            s.tree.collide(r, FLT_MAX);
            if (s.tree.threadInfo[1].generationSeen >= until) return;
        }
    };
    // Thread 1 walks until it has noted a generation; the leaf it replaced last is its own.
    castOther(5, 1);
    int32_t const noted = s.tree.threadInfo[1].generationSeen;
    ASSERT_GE(noted, 1);
    OctIntermediateLeaf const* held = s.tree.retiredLast;
    ASSERT_NE(held, nullptr);
    // Thread 0 goes on through several generations: the leaf stays while thread 1 has not moved.
    for (auto const& rd : someRays(6, 3000))
        s.trace(rd.first, rd.second);
    ASSERT_GT(s.tree.generation, noted + 2);
    EXPECT_TRUE(onList(held));
    // Thread 1 notes a later generation; the next purge frees the leaf.
    castOther(7, s.tree.generation);
    ASSERT_GT(s.tree.threadInfo[1].generationSeen, int32_t(held->generation));
    int32_t const g = s.tree.generation;
    for (auto const& rd : someRays(8, 20000)) {
        s.trace(rd.first, rd.second);
        if (s.tree.purgedGeneration > g) break;
    }
    ASSERT_GT(s.tree.purgedGeneration, g);
    EXPECT_FALSE(onList(held));
}

// Between frames the retired leaves are freed and the leaf heap is compacted: the moved leaves
// are found through their parents and the leaf links, and they still expand.
TEST(OctreeLazy, CompactionMovesLiveLeavesWithTheirLinks) {
    OctScene s;
    s.settings.flags = 0x3;
    soup(s, 4000, 17);
    ASSERT_EQ(s.build(), 1);
    EXPECT_FALSE(s.tree.leafHeap.need_cleanup()); // nothing released yet
    for (auto const& rd : someRays(21, 150))
        s.trace(rd.first, rd.second);
    ASSERT_NE(s.tree.retiredFirst, nullptr);
    std::vector<OctElement const*> before;
    collect(s.tree.core.root, before);
    std::set<OctElement const*> liveBefore;
    for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next)
        liveBefore.insert(&l->head);
    s.tree.allocMutex.lock();
    s.tree.retireAll();
    s.tree.allocMutex.unlock();
    EXPECT_TRUE(s.tree.leafHeap.need_cleanup()); // the replaced leaves left holes
    s.tree.defrag();
    EXPECT_FALSE(s.tree.leafHeap.need_cleanup());
    std::vector<OctElement const*> after;
    collect(s.tree.core.root, after);
    ASSERT_EQ(after.size(), before.size());
    int moved = 0, live = 0;
    for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next) {
        live++;
        moved += liveBefore.count(&l->head) == 0;
        EXPECT_EQ(l->list[0], &l->pseudo);
        EXPECT_NE(std::find(after.begin(), after.end(), &l->head), after.end());
    }
    EXPECT_EQ(size_t(live), liveBefore.size());
    EXPECT_GT(moved, 0);
    for (OctElement const* e : after) {
        if (e->kind != OctElement::kindCached) continue;
        for (int f = 0; f < 6; f++)
            if (OctElement const* n = e->children()[f]) {
                EXPECT_NE(std::find(after.begin(), after.end(), n), after.end()) << "a link to a moved leaf";
            }
    }
    int hits = 0;
    hitsAsBruteForce(s, 22, 600, &hits);
    EXPECT_GT(hits, 100);
}

// Adding shapes and rebuilding in place gives the hits of a fresh build of the changed scene,
// and elements away from the new shapes stay as they were.
TEST(OctreeRebuild, AddedShapesGiveTheHitsOfAFreshBuild) {
    for (uint32_t flags : {0x4u, 0x5u, 0x7u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        s.settings.flags = flags;
        soup(s, 1500, 41);
        ASSERT_EQ(s.build(), 1);
        for (auto const& rd : someRays(3, 300)) // expand some of a ray cache
            s.trace(rd.first, rd.second);
        std::vector<OctElement const*> before;
        collect(s.tree.core.root, before);
        // Elements move when the heap is compacted: the old ones are known by a mark that new
        // elements do not carry.
        for (OctElement const* e : before)
            const_cast<OctElement*>(e)->reserved2 = 0x5a5a;
        // New shapes in one corner of the scene.
        prand g(9);
        for (int i = 0; i < 200; i++)
            s.smallTri(g, vec(0.1f + 0.2f * g.randf(), 0.1f + 0.2f * g.randf(), 0.1f + 0.2f * g.randf()), 0.05f);
        s.tree.setRebuildNeeded(nullptr);
        ASSERT_EQ(s.build(), 2);
        EXPECT_EQ(s.tree.counts.tree, 1700u);
        OctScene fresh;
        fresh.settings.flags = 0;
        for (Shape* shape : s.shapes)
            fresh.objects.addObject(shape, nullptr, nullptr, 0), fresh.shapes.push_back(shape);
        ASSERT_EQ(fresh.build(), 1);
        for (Shape* shape : s.shapes) // the fresh scene's objects took the shapes over
            shape->object->shape = shape;
        int hits = 0;
        for (auto const& rd : someRays(4, 1500)) {
            OctTravers want = fresh.trace(rd.first, rd.second);
            OctTravers got = s.trace(rd.first, rd.second);
            ASSERT_EQ(got.hitShape != nullptr, want.hitShape != nullptr);
            if (!want.hitShape) continue;
            hits++;
            EXPECT_EQ(got.dist, want.dist);
        }
        EXPECT_GT(hits, 300);
        if (flags & OctreeBuildSettings::flagRayCache) continue;
        std::vector<OctElement const*> after;
        collect(s.tree.core.root, after);
        Cube far(vec(0.6f, 0.6f, 0.6f), vec(2, 2, 2));
        int kept = 0, wanted = 0;
        Cube near(vec(0.0f, 0.0f, 0.0f), vec(0.45f, 0.45f, 0.45f));
        for (OctElement const* e : after) {
            if (e->isNode() || !e->cube.Cube::intersects(far) || e->cube.Cube::intersects(near)) continue;
            wanted++;
            kept += e->reserved2 == 0x5a5a;
        }
        EXPECT_GT(kept, 20);
        EXPECT_EQ(kept, wanted); // nothing away from the new shapes was built again
    }
}

// Removing shapes rebuilds every part that listed them; no list names them afterwards.
TEST(OctreeRebuild, RemovedShapesLeaveEveryList) {
    for (uint32_t flags : {0x5u, 0x7u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        s.settings.flags = flags;
        soup(s, 1200, 43);
        ASSERT_EQ(s.build(), 1);
        for (auto const& rd : someRays(3, 300))
            s.trace(rd.first, rd.second);
        // Take out every fourth shape, as a group removing geometry does.
        std::vector<Shape*> gone, left;
        Cube region(vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX));
        for (size_t i = 0; i < s.shapes.size(); i++) {
            Shape* shape = s.shapes[i];
            if (i % 4) {
                left.push_back(shape);
                continue;
            }
            CubeTime box;
            InstanceShapeBBoxInfo bb{0};
            shape->cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
            region.expand(box);
            shape->object->shape = nullptr;
            gone.push_back(shape);
        }
        ASSERT_EQ(s.tree.octRebuild(region, nullptr, nullptr, 0), 1);
        std::vector<OctElement const*> all;
        collect(s.tree.core.root, all);
        for (OctElement const* e : all)
            for (Shape* x : listOf(e))
                EXPECT_FALSE(contains(gone, x));
        s.shapes = left;
        int hits = 0;
        hitsAsBruteForce(s, 4, 1000, &hits);
        EXPECT_GT(hits, 100);
        // The rebuild left for the next octInit takes in nothing new and keeps the hits.
        ASSERT_EQ(s.build(), 2);
        EXPECT_EQ(s.tree.counts.tree, left.size());
    }
}

// Compacting the block heap moves elements, the sentinel and the static list down over the
// released ones: parents, children, the root, links and the static list must all follow, and
// every ray must still find the hit that asking every shape finds.
TEST(OctreeRebuild, CompactionMovesElementsAndKeepsEveryHit) {
    for (uint32_t flags : {0x4u, 0x5u, 0x7u}) {
        SCOPED_TRACE(flags);
        OctScene s;
        s.settings.flags = flags;
        soup(s, 3000, 47);
        s.add<StaticPlane>(-5.0f);
        ASSERT_EQ(s.build(), 1);
        for (auto const& rd : someRays(5, 300))
            s.trace(rd.first, rd.second);

        // Every element is known afterwards by its cube and a mark of its place before.
        std::vector<OctElement const*> before;
        collect(s.tree.core.root, before);
        std::set<OctElement const*> oldPlaces(before.begin(), before.end());
        for (OctElement const* e : before)
            const_cast<OctElement*>(e)->reserved2 = 0x5a5a;

        // Take out every third shape of one corner, so that a part of the tree is released.
        std::vector<Shape*> left;
        Cube region(vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX));
        for (size_t i = 0; i < s.shapes.size(); i++) {
            Shape* shape = s.shapes[i];
            CubeTime box;
            InstanceShapeBBoxInfo bb{0};
            shape->cubes(ShapeCubesInfo{&box, &bb, 0.0f, 1.0f});
            if (i % 3 || shape->cubesMode() < 0 || box.upper.x > 0.35f) {
                left.push_back(shape);
                continue;
            }
            region.expand(box);
            shape->object->shape = nullptr;
        }
        s.shapes = left;

        auto check = [&](char const* step, bool withStatics) {
            SCOPED_TRACE(step);
            OctElement* root = s.tree.core.root;
            ASSERT_NE(root, nullptr);
            OctElement const* sentinel = root->parent;
            ASSERT_NE(sentinel, nullptr);
            EXPECT_EQ(sentinel->parent, nullptr);
            std::vector<OctElement const*> all;
            collect(root, all);
            std::set<OctElement const*> now(all.begin(), all.end());
            int moved = 0;
            for (OctElement const* e : all) {
                if (e->reserved2 == 0x5a5a && !oldPlaces.count(e)) moved++;
                if (e->isNode())
                    for (int i = 0; i < OctElement::slotsOf(e->kind); i++)
                        if (OctElement const* c = e->children()[i]) {
                            EXPECT_EQ(c->parent, e);
                            EXPECT_EQ(c->childIndex, i);
                        }
                if (e->kind == OctElement::kindCached)
                    for (int f = 0; f < 6; f++)
                        if (OctElement const* n = e->children()[f]) {
                            EXPECT_TRUE(now.count(n)) << "a stale link";
                        }
            }
            EXPECT_GT(moved, 0) << "nothing was moved";
            MemBlockMgr::QuickStats q;
            s.tree.blockHeap.stats(q);
            EXPECT_EQ(q.deadBytes, 0u);
            EXPECT_EQ(s.tree.pendingWork & Octree::pendingCompact, 0);
            if (withStatics) {
                ASSERT_NE(s.tree.core.staticList, nullptr);
                EXPECT_EQ(s.tree.core.staticList[0]->cubesMode(), -1);
                EXPECT_EQ(s.tree.core.staticList[1], nullptr);
            }
            int hits = 0;
            for (auto const& rd : someRays(6, 1500)) {
                OctTravers want = s.bruteForce(rd.first, rd.second);
                if (!withStatics && want.hitShape && want.hitShape->cubesMode() < 0) continue;
                OctTravers got = s.trace(rd.first, rd.second);
                ASSERT_EQ(got.hitShape, want.hitShape);
                if (!want.hitShape) continue;
                hits++;
                EXPECT_EQ(got.dist, want.dist);
            }
            EXPECT_GT(hits, 300);
        };
        // Compacted at once; the static list waits for the rebuild the next octInit runs.
        ASSERT_EQ(s.tree.octRebuild(region, nullptr, nullptr, 1), 1);
        check("compacted by the rebuild", false);
        // That rebuild releases the static list and makes it again above the held elements,
        // leaving the compaction to octInit itself.
        ASSERT_EQ(s.build(), 2);
        check("compacted by octInit", true);
    }
}

TEST(OctreeRebuild, TreesWithoutIncrementalRebuildsAreDroppedInstead) {
    OctScene s;
    s.settings.flags = 0x1;
    soup(s, 100, 2);
    ASSERT_EQ(s.build(), 1);
    Cube region(vec(0, 0, 0), vec(1, 1, 1));
    EXPECT_EQ(s.tree.octRebuild(region, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(s.tree.initialised());
    s.tree.setRebuildNeeded(nullptr);
    EXPECT_FALSE(s.tree.initialised());
    EXPECT_EQ(s.build(), 1);
}

} // namespace
