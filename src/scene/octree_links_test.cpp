// Leaf links: every cached leaf names the element across each of its faces.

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

} // namespace
