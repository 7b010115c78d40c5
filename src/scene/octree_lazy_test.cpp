// The ray cache: lazy leaves expanded by the rays, on one thread and on many, installation locks,
// shared and early expansions, retired leaves and the leaf heap's compaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "scene/test_support/octree_scene.h"

namespace {

using namespace octree_test;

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
    EXPECT_GT(waiting, 0);                   // the far side of the scene is not built yet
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
void expectEagerHitsAndSingleExpansions(OctScene& s, OctScene& eager,
                                        std::vector<std::pair<vec, vec>> const& rays,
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

// The same 4,000 small triangles in a ray cache of those flags built on that many threads, with
// every leaf left to the rays, and in an eager tree.
void buildTwins(OctScene& s, OctScene& eager, uint32_t flags, uint32_t seed, int threads) {
    s.settings.flags = flags;
    prand t(seed);
    for (int i = 0; i < 4000; i++) {
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)};
        s.smallTri(g1, p, 0.08f);
        eager.smallTri(g2, p, 0.08f);
    }
    s.tree.expandAheadLeast = UINT64_MAX; // every leaf is left to the rays
    ASSERT_EQ(s.build(threads), 1);
    ASSERT_EQ(eager.build(), 1);
}

// Many threads cast into one ray cache at once: every answer is that of an eager tree, and
// each leaf is expanded once (the retired leaves are the replaced ones, none replaced twice).
TEST(OctreeLazy, ThreadsExpandOneTreeAtOnce) {
    int const threads = 8;
    OctScene s, eager;
    ASSERT_NO_FATAL_FAILURE(buildTwins(s, eager, 0x7, 14, threads));
    std::vector<std::pair<vec, vec>> rays = someRays(77, 6000);
    // The expansions place their new leaves in their builders' own blocks: after the first rays,
    // every intermediate leaf of the tree is on the live list all the same, and only those are.
    std::vector<std::pair<vec, vec>> first(rays.begin(), rays.begin() + 40),
        rest(rays.begin() + 40, rays.end());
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

// A large tree takes its element memory in blocks of 2 MB, each mapped on its own: rays on many
// threads expand it into those blocks with the eager tree's answers, and compaction between
// frames moves leaves between them.
TEST(OctreeLazy, LargeTreesExpandIntoTheirMappedBlocks) {
    int const threads = 8;
    OctScene s, eager;
    s.tree.bigBlocksLeast = 1000; // a small scene counts as large
    ASSERT_NO_FATAL_FAILURE(buildTwins(s, eager, 0x7, 15, threads));
    EXPECT_EQ(eager.tree.blockHeap.getBlockSize(), 65536u - 48u);
    std::vector<std::pair<vec, vec>> rays = someRays(79, 3000);
    std::vector<float> dist = castOnThreads(s, rays, threads);
    expectEagerHitsAndSingleExpansions(s, eager, rays, dist);
    s.tree.returnOwnBlocks();
    for (MemBlockMgr const* heap : {static_cast<MemBlockMgr const*>(&s.tree.blockHeap),
                                    static_cast<MemBlockMgr const*>(&s.tree.leafHeap)}) {
        EXPECT_EQ(heap->getBlockSize(), largeTreeBlockBytes - 48);
        ASSERT_NE(heap->firstBlock(), nullptr);
        for (MemBlock* b = heap->firstBlock(); b; b = b->next)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % largeTreeBlockBytes, 0u);
    }
    s.tree.defrag();
    int hits = 0;
    hitsAsBruteForce(s, 80, 400, &hits);
    EXPECT_GT(hits, 50);
}

// With shape copies the expansions copy their leaves' triangles, and rays on other threads walk
// those leaves as soon as they are installed: the hits are still the eager tree's.
TEST(OctreeLazy, ThreadsWalkTheTriangleCopiesOfFreshLeaves) {
    int const threads = 8;
    OctScene s, eager;
    ASSERT_NO_FATAL_FAILURE(buildTwins(s, eager, 0x13, 15, threads));
    std::vector<std::pair<vec, vec>> rays = someRays(79, 6000);
    std::vector<float> dist = castOnThreads(s, rays, threads);
    expectEagerHitsAndSingleExpansions(s, eager, rays, dist);
    std::vector<OctElement const*> all;
    collect(s.tree.core.root, all);
    EXPECT_GT(std::count_if(all.begin(), all.end(), [](OctElement const* e) { return e->packed != 0; }), 100);
}

// A triangle that notes which threads test it against the root cell's candidate children (cells
// over 0.4 of the scene's width), and that can hold the thread scoring the root cell until the
// other threads wait for that leaf.
class SharingTriangle : public ShapeTriangle {
public:
    // Its own octree answers are asked, not worked out as a plain triangle's.
    ShapeTriangle const* octPlainTriangle() const override { return nullptr; }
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
    EXPECT_GT(lazy, 8u);       // the small leaves are left to the rays
    EXPECT_GT(innerNodes, 0u); // the root's expansion made leaves big enough to expand as well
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
    // Its own octree answers are asked, not worked out as a plain triangle's.
    ShapeTriangle const* octPlainTriangle() const override { return nullptr; }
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

// A ray that reaches a leaf while another thread expands it hits what the expanded tree gives,
// the same shape even where two shapes tie: a tessellated plane hit exactly on the edges its
// triangles share. The eager walk meets a tie's two triangles in ray order, a test of the
// leaf's whole list in the order the shapes were added: the ray must not depend on which of
// the two it happened to do.
TEST(OctreeLazy, RayMeetingALeafBeingExpandedHitsWhatTheExpandedTreeHits) {
    OctScene s, eager;
    s.settings.flags = 0x7;
    std::atomic<bool> armed{true}, entered{false}, released{false}, timedOut{false};
    GatedTriangle* gate = s.add<GatedTriangle>();
    gate->init(vec(0.9f, 0.9f, 0.9f), vec(0.95f, 0.9f, 0.9f), vec(0.9f, 0.95f, 0.9f));
    eager.tri(vec(0.9f, 0.9f, 0.9f), vec(0.95f, 0.9f, 0.9f), vec(0.9f, 0.95f, 0.9f));
    // Congruent triangles in the plane z = 0.5 on a grid whose lines lie off the cells' splits,
    // all coordinates exact: the two triangles on an edge give the same distance to the bit.
    int const n = 12;
    float const h = 3.0f / 64.0f, x0 = 1.0f / 128.0f;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            vec a(x0 + h * float(i), x0 + h * float(j), 0.5f), b(a.x + h, a.y, 0.5f),
                c(a.x + h, a.y + h, 0.5f), d(a.x, a.y + h, 0.5f);
            s.tri(a, b, c);
            s.tri(a, c, d);
            eager.tri(a, b, c);
            eager.tri(a, c, d);
        }
    prand t(41);
    for (int i = 0; i < 1500; i++) { // small shapes all over: the tree splits finely
        vec p(t.randf(), t.randf(), t.randf());
        prand g1{uint32_t(i)}, g2{uint32_t(i)};
        s.smallTri(g1, p, 0.02f);
        eager.smallTri(g2, p, 0.02f);
    }
    s.tree.expandAheadLeast = UINT64_MAX;
    ASSERT_EQ(s.build(2), 1);
    ASSERT_EQ(eager.build(), 1);
    ASSERT_EQ(s.tree.core.root->kind, OctElement::kindIntermediate);
    ASSERT_LT(reinterpret_cast<OctIntermediateLeaf const*>(s.tree.core.root)->count,
              OctExpandShare::shareLeast);
    gate->armed = &armed;
    gate->entered = &entered;
    gate->released = &released;
    gate->timedOut = &timedOut;

    // Rays at 45 degrees in the xz plane onto the middle of every edge along y, going either way:
    // the ray meets the edge exactly (its tests against both triangles' shared edge give 0).
    std::vector<std::pair<vec, vec>> rays;
    float const r = 1.0f / std::sqrt(2.0f);
    for (int i = 1; i < n; i++)
        for (int j = 0; j < n; j++)
            for (float side : {1.0f, -1.0f}) {
                vec on(x0 + h * float(i), x0 + h * (float(j) + 0.5f), 0.5f);
                rays.push_back({vec(on.x + side * 0.25f, on.y, 0.75f), vec(-side * r, 0.0f, -r)});
            }
    auto indexOf = [](OctScene const& sc, Shape const* shape) {
        for (size_t i = 0; i < sc.shapes.size(); i++)
            if (sc.shapes[i] == shape) return int(i);
        return -1;
    };
    int ties = 0;
    for (auto const& rd : rays) {
        OctTravers e = eager.trace(rd.first, rd.second);
        OctTravers listed = eager.bruteForce(rd.first, rd.second);
        ASSERT_NE(e.hitShape, nullptr);
        if (e.hitShape != listed.hitShape) ties++;
    }
    ASSERT_GT(ties, 0) << "no ray whose tie the walk and the list resolve differently";

    RayRoot roots[2];
    std::vector<int> got(rays.size(), -2);
    auto cast = [&](int thread, size_t i) {
        roots[thread].threadNumber = thread;
        roots[thread].sceneOctree = &s.tree;
        roots[thread].noHit = &s.noHit;
        OctTravers ray = s.ray(rays[i].first, rays[i].second);
        ray.root = &roots[thread];
        s.tree.collide(ray, FLT_MAX);
        return indexOf(s, ray.hitShape);
    };
    // Thread 0 expands the root and is held there; thread 1 casts every ray meanwhile. The
    // expansion is let go after a while, whether or not thread 1 is done.
    std::thread expanding([&] { cast(0, 0); });
    for (int i = 0; i < 10000 && !entered.load(); i++)
        usleep(1000);
    ASSERT_TRUE(entered.load());
    std::thread meeting([&] {
        for (size_t i = 0; i < rays.size(); i++)
            got[i] = cast(1, i);
    });
    usleep(200000);
    released.store(true);
    meeting.join();
    expanding.join();
    EXPECT_FALSE(timedOut.load());
    for (size_t i = 0; i < rays.size(); i++) {
        OctTravers e = eager.trace(rays[i].first, rays[i].second);
        EXPECT_EQ(got[i], indexOf(eager, e.hitShape)) << "ray " << i;
    }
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

// Holds the first thread that passes it once armed (and, with a condition, only a thread for which
// it holds) until the test lets go; after 20 s it lets go by itself and notes it.
struct Gate {
    std::atomic<bool> armed{false}, entered{false}, released{false}, timedOut{false};
    std::function<bool()> when;

    void pass() {
        if (!armed.load() || (when && !when()) || !armed.exchange(false)) return;
        entered.store(true);
        for (int i = 0; i < 20000 && !released.load(); i++)
            usleep(1000);
        if (!released.load()) timedOut.store(true);
    }
    bool waitEntered() const {
        for (int i = 0; i < 20000 && !entered.load(); i++)
            usleep(1000);
        return entered.load();
    }
};

// A triangle whose scoring (while a builder sorts it) and whose collide routine can hold a thread.
class PausingTriangle : public ShapeTriangle {
public:
    // Its own octree answers are asked, not worked out as a plain triangle's.
    ShapeTriangle const* octPlainTriangle() const override { return nullptr; }
    float octWeight() const override {
        if (weighing) weighing->pass();
        return ShapeTriangle::octWeight();
    }
    void collide(OctTravers* r) const override {
        if (colliding) colliding->pass();
        collide_ds(r);
    }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<PausingTriangle>; }
    Gate* weighing = nullptr;
    Gate* colliding = nullptr;
};

// A ray cache whose big leaves were expanded at the build, and one of the leaves left to the rays
// (the largest): thread 0 expands it while thread 1 meets it, tests its shapes and walks on.
struct PassedLeafScene {
    PassedLeafScene() {
        s.settings.flags = 0x7;
        s.settings.min_leaf_weight = 6; // many small leaves: many expansions to move the generations on
        prand g(53);
        for (int i = 0; i < 20000; i++) // enough leaves for the generations to move on
            s.smallTri<PausingTriangle>(g, vec(g.randf(), g.randf(), g.randf()), 0.04f);
        s.tree.expandAheadLeast = 4000;
        for (int i = 0; i < 2; i++) {
            roots[i].threadNumber = i;
            roots[i].sceneOctree = &s.tree;
            roots[i].noHit = &s.noHit;
        }
    }
    bool build() {
        if (s.build(2) != 1) return false;
        for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next)
            if (!leaf || l->count > leaf->count) leaf = l;
        if (!leaf || leaf->count >= OctExpandShare::shareLeast || leaf->count < 200) return false;
        Shape** in = leaf->shapes();
        std::set<Shape const*> mine(in, in + leaf->count);
        for (Shape* sh : s.shapes) {
            PausingTriangle* t = static_cast<PausingTriangle*>(sh);
            t->weighing = &weigh;
            t->colliding = mine.count(sh) ? &inLeaf : &beyond;
        }
        CubeTime const& c = leaf->head.cube;
        centre = (c.lower + c.upper) * 0.5f;
        return true;
    }
    // A ray from the leaf's centre, seeded with the leaf as rays from a surface are.
    OctTravers seeded(vec d, int thread) {
        OctTravers r = s.ray(centre, d);
        r.leaf = &leaf->head;
        r.root = &roots[thread];
        return r;
    }
    // The nearest hit of every shape from the start distance on (FLT_MAX for none).
    float nearest(vec o, vec d, float start = 0.0f) {
        OctTravers r = s.ray(o, d, start);
        r.dist = FLT_MAX;
        for (Shape* sh : s.shapes)
            static_cast<PausingTriangle*>(sh)->collide_ds(&r);
        return r.hitShape ? r.dist : FLT_MAX;
    }
    // Where the ray from the centre leaves the leaf's cube.
    float exitOfLeaf(vec d) const {
        CubeTime const& c = leaf->head.cube;
        float best = FLT_MAX;
        for (int a = 0; a < 3; a++)
            if (d[a] != 0.0f)
                best = std::min(best, ((d[a] > 0.0f ? c.upper[a] : c.lower[a]) - centre[a]) / d[a]);
        return best;
    }
    // A direction (of a few tried) whose nearest hit lies inside the leaf, or beyond it.
    vec direction(bool hitInside) {
        prand g(hitInside ? 3 : 4);
        for (int i = 0; i < 500; i++) {
            vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
            d = d * (1.0f / d.length());
            float hit = nearest(centre, d), exit = exitOfLeaf(d);
            if (hitInside ? hit < 0.8f * exit : (hit > 1.2f * exit && hit < FLT_MAX && awayOf(d) >= 0))
                return d;
        }
        return vec(0, 0, 0);
    }
    bool retired() const {
        for (OctIntermediateLeaf* l = s.tree.retiredFirst; l; l = l->next)
            if (l == leaf) return true;
        return false;
    }
    bool live() const {
        for (OctIntermediateLeaf* l = s.tree.liveFirst; l; l = l->next)
            if (l == leaf) return true;
        return false;
    }
    // Thread 0 starts expanding the leaf and is held while it scores the shapes; then thread 1
    // casts `ray` from the leaf, finds it taken, and is held inside its shapes. Thread 0 is let go
    // and finishes: the leaf is replaced and retired while thread 1 still tests its shapes.
    bool meetInTheLeaf(vec d1, OctTravers& ray, std::thread& walker) {
        weigh.armed.store(true);
        std::thread expanding([&] {
            OctTravers r = seeded(d1 * -1.0f, 0);
            s.tree.collide(r, FLT_MAX);
        });
        if (!weigh.waitEntered()) {
            weigh.released.store(true);
            expanding.join();
            return false;
        }
        inLeaf.armed.store(true);
        ray = seeded(d1, 1);
        walker = std::thread([&] { s.tree.collide(ray, FLT_MAX); });
        bool met = inLeaf.waitEntered();
        weigh.released.store(true);
        expanding.join();
        return met && !weigh.timedOut.load() && retired();
    }
    // Casts rays until the test holds (or the rays run out): on the thread given, or on both in
    // turn for -1. With a side of the leaf (axis * 2, + 1 for the upper side) the rays run only
    // between points beyond the leaf's face on that side, and stop at the far point.
    template <class F> bool castUntil(int thread, uint32_t seed, F done, int away = -1) {
        prand g(seed);
        for (int i = 0; i < 20000; i++) {
            if (done()) return true;
            vec a(g.randf(), g.randf(), g.randf()), b(g.randf(), g.randf(), g.randf());
            float reach = FLT_MAX;
            if (away >= 0) {
                int axis = away >> 1;
                bool up = away & 1;
                float face = up ? leaf->head.cube.upper[axis] : leaf->head.cube.lower[axis];
                auto far = [&](vec& v) { v[axis] = up ? face + (1.0f - face) * v[axis] : face * v[axis]; };
                far(a);
                far(b);
                reach = (b - a).length();
            }
            vec d = b - a;
            if (!(d.length() > 0.0f)) continue;
            OctTravers r = s.ray(a, d * (1.0f / d.length()));
            r.root = &roots[thread >= 0 ? thread : i & 1];
            s.tree.collide(r, reach);
        }
        return done();
    }
    // A side of the leaf, on another axis than the face by which the ray in direction d leaves
    // it, with more than a third of the scene beyond it (axis * 2, + 1 for the upper side); -1
    // for none. The leaves on the ray's way beyond the leaf lie on this side of it.
    int awayOf(vec d) const {
        CubeTime const& c = leaf->head.cube;
        int exitAxis = -1;
        float best = FLT_MAX;
        for (int a = 0; a < 3; a++)
            if (d[a] != 0.0f) {
                float t = ((d[a] > 0.0f ? c.upper[a] : c.lower[a]) - centre[a]) / d[a];
                if (t < best) best = t, exitAxis = a;
            }
        for (int a = 0; a < 3; a++)
            if (a != exitAxis && exitAxis >= 0)
                for (int up = 0; up < 2; up++)
                    if ((up ? 1.0f - c.upper[a] : c.lower[a]) > 0.33f) return a * 2 + up;
        return -1;
    }

    OctScene s;
    RayRoot roots[2];
    OctIntermediateLeaf* leaf = nullptr;
    vec centre;
    Gate weigh, inLeaf, beyond;
};

// A ray that tests a leaf's shapes instead of waiting for its subtree keeps what it found only
// where the subtree would give the same: a hit inside the leaf's cell, or none. A hit on the
// cell's far face or beyond it is met in the expanded tree perhaps only in a later leaf, next to
// shapes this leaf does not list that give the same distance (facets on a shared edge), and that
// leaf's order decides between them: the ray is left as it was, to wait for the subtree.
TEST(OctreeLazy, LeafTestedWithoutItsSubtreeKeepsOnlyHitsInsideItsCell) {
    PassedLeafScene p;
    ASSERT_TRUE(p.build());
    Shape** in = p.leaf->shapes();
    auto nearestInLeaf = [&](vec d) {
        OctTravers r = p.s.ray(p.centre, d);
        r.dist = FLT_MAX;
        for (uint64_t i = 0; i < p.leaf->count; i++)
            in[i]->collideEntry(in[i], &r);
        return r;
    };
    // The held hit's shape: one the leaf does not list.
    Shape* marker = nullptr;
    for (Shape* sh : p.s.shapes)
        if (std::find(in, in + p.leaf->count, sh) == in + p.leaf->count) marker = sh;
    ASSERT_NE(marker, nullptr);
    bool inside = false, beyond = false, none = false;
    prand g(17);
    for (int i = 0; i < 5000 && !(inside && beyond && none); i++) {
        vec d(g.randf() - 0.5f, g.randf() - 0.5f, g.randf() - 0.5f);
        if (!(d.length() > 0.01f)) continue;
        d = d * (1.0f / d.length());
        OctTravers want = nearestInLeaf(d);
        float const exit = p.exitOfLeaf(d);
        for (float held : {FLT_MAX, 1.0e6f}) {
            // Without a hit yet, and with one far beyond the leaf (the marker shape stands for it).
            OctTravers r = p.s.ray(p.centre, d);
            r.dist = held;
            r.hitShape = held < FLT_MAX ? marker : nullptr;
            Shape* const before = r.hitShape;
            bool const kept = p.leaf->collideShapesUntied(&r);
            if (!want.hitShape) {
                none = true;
                EXPECT_TRUE(kept);
                EXPECT_EQ(r.hitShape, before);
            } else if (want.dist < exit) {
                inside = true;
                EXPECT_TRUE(kept) << i;
                EXPECT_EQ(r.hitShape, want.hitShape) << i;
                EXPECT_EQ(r.dist, want.dist) << i;
            } else {
                beyond = true;
                EXPECT_FALSE(kept) << i;
                EXPECT_EQ(r.hitShape, before) << i;
                EXPECT_EQ(r.dist, held) << i;
            }
        }
    }
    EXPECT_TRUE(inside && beyond && none) << inside << beyond << none;
}

// A walk that tested the shapes of a leaf while another thread expanded it may still step back
// into that leaf after it expanded a leaf of its own (to find where the lists it tests end): the
// retired leaf stays while the walk is under way, however far the generations move on meanwhile.
TEST(OctreeLazy, PassedLeafLivesWhileTheWalkGoesOn) {
    PassedLeafScene p;
    ASSERT_TRUE(p.build());
    vec d = p.direction(false);
    ASSERT_GT(d.length(), 0.0f) << "no ray leaves the leaf without a hit in it";
    int const away = p.awayOf(d);
    // Thread 1's first walk: a thread notes generations from its second walk on.
    int walks = 0;
    p.castUntil(
        1, 60, [&] { return walks++ == 1; }, away);
    OctTravers ray;
    std::thread walker;
    ASSERT_TRUE(p.meetInTheLeaf(d, ray, walker));
    int32_t const stamp = int32_t(p.leaf->generation);
    // Thread 0 moves past the leaf's generation while thread 1 is in the leaf, away from the
    // leaf (the leaves on thread 1's way are left to it).
    bool moved = p.castUntil(
        0, 61, [&] { return p.s.tree.generation > stamp && p.s.tree.threadInfo[0].generationSeen > stamp; },
        away);
    // Thread 1 goes on: it walks out of the leaf, expands the next leaf on its way and is held as
    // it tests the first shape it meets beyond the leaf, with its walk still to finish.
    p.beyond.when = [&] { return p.s.tree.threadInfo[1].generationSeen != 0; };
    p.beyond.armed.store(true);
    p.inLeaf.released.store(true);
    bool beyond = p.beyond.waitEntered();
    // Thread 0 goes on through two more generations, with purges.
    int32_t const g = p.s.tree.generation;
    bool purged = p.castUntil(
        0, 62, [&] { return p.s.tree.purgedGeneration > g + 1; }, away);
    bool kept = p.retired();
    p.beyond.released.store(true);
    walker.join();
    ASSERT_TRUE(moved);
    ASSERT_TRUE(beyond) << "the walk met no shape beyond the leaf after an expansion";
    ASSERT_TRUE(purged);
    EXPECT_FALSE(p.inLeaf.timedOut.load() || p.beyond.timedOut.load());
    EXPECT_TRUE(kept) << "a leaf was freed while a walk could still step into it";
    EXPECT_EQ(ray.hitShape ? ray.dist : FLT_MAX, p.nearest(p.centre, d));
}

// A ray whose hit lies in a leaf whose shapes it tested while another thread expanded it keeps
// no hold on that leaf: once every thread has moved on and the leaf is freed, the shadow rays
// started from the hit, and the ray going on behind its hit, walk the tree as it is.
TEST(OctreeLazy, RaysFromAHitInAPassedLeafDoNotStartInIt) {
    PassedLeafScene p;
    ASSERT_TRUE(p.build());
    vec d = p.direction(true);
    ASSERT_GT(d.length(), 0.0f) << "no ray hits inside the leaf";
    OctTravers ray;
    std::thread walker;
    ASSERT_TRUE(p.meetInTheLeaf(d, ray, walker));
    p.inLeaf.released.store(true);
    walker.join();
    ASSERT_NE(ray.hitShape, nullptr);
    EXPECT_EQ(ray.dist, p.nearest(p.centre, d));
    // Both threads move on until the leaf is freed.
    OctIntermediateLeaf const* passed = p.leaf;
    bool freed = p.castUntil(-1, 70, [&] { return !p.retired() && !p.live(); });
    ASSERT_TRUE(freed);
    ASSERT_NE(ray.leaf, &passed->head) << "the ray holds a freed leaf";
    // Shadow rays from the hit (pushed off the surface) towards points around the scene: what
    // the walk finds on the way is what every shape gives.
    vec hit = ray.origin + ray.direction * ray.dist;
    prand g(9);
    for (int i = 0; i < 8; i++) {
        vec light(g.randf() * 3 - 1, g.randf() * 3 - 1, 2.0f);
        vec dir = light - hit;
        float len = dir.length();
        dir = dir * (1.0f / len);
        for (int thread : {0, 1}) {
            OctTravers shadow = p.s.ray(hit + dir * 1e-4f, dir);
            shadow.leaf = ray.leaf;
            shadow.root = &p.roots[thread];
            rgb filter(1, 1, 1);
            RayCore blended = shadow;
            blended.dist = len;
            EXPECT_TRUE(p.s.tree.blending(blended, &filter)); // no blends: the light passes
            p.s.tree.collide(shadow, len);
            float want = p.nearest(shadow.origin, dir);
            EXPECT_EQ(shadow.hitShape ? shadow.dist : FLT_MAX, want < len ? want : FLT_MAX) << i;
        }
    }
    // The ray goes on behind its hit from the leaf it ended in.
    float behind = ray.dist;
    ray.minDist = behind;
    ray.root = &p.roots[1];
    p.s.tree.collide(ray, FLT_MAX);
    EXPECT_EQ(ray.hitShape ? ray.dist : FLT_MAX, p.nearest(p.centre, d, behind));
}

// An expansion does not install its subtree while another installation holds a region its cube
// meets (here the test holds the regions of a small cube against one of the leaf's faces, which
// take in the leaf's border regions across that face): it waits, the leaf stays in the tree meanwhile, and it
// installs once the regions are given back, with the links a full refresh gives. An expansion
// whose regions are all free goes ahead at the same time.
TEST(OctreeLazy, InstallationWaitsForAnInstallationAroundItsCube) {
    PassedLeafScene p;
    ASSERT_TRUE(p.build());
    Octree& tree = p.s.tree;
    CubeTime const box = tree.core.cube;
    // A small cube across the middle of one of the leaf's faces (one inside the box).
    CubeTime const& leafCube = p.leaf->head.cube;
    CubeTime next = leafCube;
    int axis = 0;
    for (; axis < 3; axis++) {
        float w = leafCube.upper[axis] - leafCube.lower[axis];
        bool up = leafCube.upper[axis] + w <= box.upper[axis];
        if (!up && leafCube.lower[axis] - w < box.lower[axis]) continue;
        for (int a = 0; a < 3; a++) {
            float m = (leafCube.lower[a] + leafCube.upper[a]) * 0.5f,
                  q = (leafCube.upper[a] - leafCube.lower[a]) / 8;
            next.lower[a] = m - q;
            next.upper[a] = m + q;
        }
        next.lower[axis] = up ? leafCube.upper[axis] : leafCube.lower[axis] - w / 4;
        next.upper[axis] = up ? leafCube.upper[axis] + w / 4 : leafCube.lower[axis];
        break;
    }
    ASSERT_LT(axis, 3);
    // A leaf left to the rays whose regions meet neither the held ones nor the leaf's (of which
    // the waiting expansion holds those it took before it met a held one).
    auto apart = [&](CubeTime const& c) {
        int l[3], h[3];
        OctInstallLocks::cells(box, c, l, h);
        for (CubeTime const* other : {static_cast<CubeTime const*>(&next), &leafCube}) {
            int lo[3], hi[3];
            OctInstallLocks::cells(box, *other, lo, hi);
            bool separate = false;
            for (int a = 0; a < 3; a++)
                if (h[a] < lo[a] || l[a] > hi[a]) separate = true;
            if (!separate) return false;
        }
        return true;
    };
    // Rays in the corner of the scene opposite the leaf leave smaller leaves there.
    vec corner = box.lower + box.upper - p.centre;
    for (vec d : {vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(-1, 0, 0), vec(0, -1, 0), vec(0, 0, -1)}) {
        OctTravers r = p.s.ray(corner, d);
        r.root = &p.roots[1];
        tree.collide(r, 0.05f);
    }
    OctIntermediateLeaf* far = nullptr;
    for (OctIntermediateLeaf* l = tree.liveFirst; l && !far; l = l->next)
        if (l->count > 100 && apart(l->head.cube)) far = l;
    ASSERT_NE(far, nullptr);
    auto installed = [&](OctIntermediateLeaf const* l) {
        OctElement const* parent = l->head.parent;
        return (parent->parent ? parent->child(l->head.childIndex) : tree.rootElement()) == &l->head;
    };

    tree.installLocks->lock(box, next);
    uint64_t const waitsBefore = tree.installLocks->waits.load();
    float dist[2] = {0.0f, 0.0f};
    auto cast = [&](OctIntermediateLeaf* l, int thread) {
        CubeTime const& c = l->head.cube;
        OctTravers r = p.s.ray((c.lower + c.upper) * 0.5f, vec(0.36f, 0.48f, 0.8f));
        r.leaf = &l->head;
        r.root = &p.roots[thread];
        tree.collide(r, FLT_MAX);
        dist[thread] = r.hitShape ? r.dist : FLT_MAX;
    };
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        cast(p.leaf, 0);
        done.store(true);
    });
    // The expansion reaches the held regions (or, with a lock that does not hold, installs).
    for (int i = 0; i < 20000 && tree.installLocks->waits.load() == waitsBefore && !done.load(); i++)
        usleep(1000);
    bool waited = tree.installLocks->waits.load() > waitsBefore;
    bool stayed = installed(p.leaf);
    // Meanwhile the far leaf is expanded and installed.
    std::thread other([&] { cast(far, 1); });
    for (int i = 0; i < 20000 && installed(far); i++)
        usleep(1000);
    bool farInstalled = !installed(far);
    tree.installLocks->unlock(box, next);
    waiting.join();
    other.join();
    EXPECT_TRUE(waited) << "the installation did not wait for the held regions";
    EXPECT_TRUE(stayed) << "the subtree was installed while regions it meets were held";
    EXPECT_TRUE(farInstalled) << "an installation apart from the held regions waited";
    EXPECT_FALSE(installed(p.leaf));
    for (int t = 0; t < 2; t++) {
        CubeTime const& c = (t ? far : p.leaf)->head.cube;
        EXPECT_EQ(dist[t], p.nearest((c.lower + c.upper) * 0.5f, vec(0.36f, 0.48f, 0.8f))) << t;
    }
    auto links = linksOf(tree.rootElement());
    tree.refreshAllLinks();
    EXPECT_TRUE(links == linksOf(tree.rootElement()));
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
    // The compaction's refresh links from the root down; every leaf has the links the climb from
    // the leaf itself finds.
    auto links = linksOf(s.tree.rootElement());
    EXPECT_GT(links.size(), 100u);
    s.tree.refreshLinks(s.tree.rootElement()->cube, nullptr);
    EXPECT_TRUE(links == linksOf(s.tree.rootElement()));
    int hits = 0;
    hitsAsBruteForce(s, 22, 600, &hits);
    EXPECT_GT(hits, 100);
}

// After a compaction the links may be refreshed by pieces, on many threads at once: however the
// tree is cut, every cached leaf gets the links the climb from the leaf itself finds (those it
// had before hold addresses the compaction moved: they are overwritten first).
TEST(OctreeLazy, CompactedLinksRefreshedByPiecesOnManyThreads) {
    OctScene s;
    s.settings.flags = 0x3;
    soup(s, 4000, 23);
    ASSERT_EQ(s.build(), 1);
    for (auto const& rd : someRays(24, 300))
        s.trace(rd.first, rd.second);
    s.tree.compactLeaves();
    s.tree.refreshLinks(s.tree.rootElement()->cube, nullptr);
    auto const want = linksOf(s.tree.rootElement());
    ASSERT_GT(want.size(), 200u);
    std::vector<OctElement const*> all;
    collect(s.tree.rootElement(), all);
    for (size_t asked : {size_t(1), size_t(8), size_t(128), size_t(1) << 20}) {
        SCOPED_TRACE(testing::Message() << asked << " pieces asked");
        for (OctElement const* e : all)
            if (e->kind == OctElement::kindCached)
                for (int f = 0; f < 6; f++)
                    const_cast<OctElement*>(e)->setChild(f, s.tree.rootElement());
        std::vector<Octree::LinkPiece> pieces;
        s.tree.planLinks(pieces, asked);
        // At least as many as asked (a node gives way to all its children), the whole tree for
        // one, every leaf a piece of its own when the tree has fewer.
        if (asked == 1) EXPECT_EQ(pieces.size(), 1u);
        if (asked < want.size())
            EXPECT_GE(pieces.size(), asked);
        else
            EXPECT_EQ(pieces.size(), want.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < pieces.size();)
                    Octree::linkPiece(pieces[i]);
            });
        for (std::thread& t : threads)
            t.join();
        // A wrong link would send the rays below round in circles.
        ASSERT_TRUE(want == linksOf(s.tree.rootElement()));
    }
    int hits = 0;
    hitsAsBruteForce(s, 25, 400, &hits);
    EXPECT_GT(hits, 100);
}

// Adding shapes and rebuilding in place gives the hits of a fresh build of the changed scene,

} // namespace
