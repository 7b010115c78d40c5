// Incremental rebuilds: added and removed shapes, compaction of the block heap, and trees that
// allow no rebuild.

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

#include "scene/test_support/octree_scene.h"

namespace {

using namespace octree_test;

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
            s.smallTri(g, vec(0.1f + 0.2f * g.randf(), 0.1f + 0.2f * g.randf(), 0.1f + 0.2f * g.randf()),
                       0.05f);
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
