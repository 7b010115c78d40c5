// The octree's statistics: the summary line and the detailed element counts.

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
    // The plane is unbounded and lands on the static list, hence G=1; the three triangles give
    // L=3. In the ray cache case 0x1E loses 0x10 and prints as 0xE.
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
        // Without a build the root stays null, so the line ends at "is empty" and no counts are
        // printed.
        if (c.build) {
            ASSERT_EQ(s.build(), 1);
        }
        TextCatcher out;
        // Detail 0 stops after the summary line, which lets the whole text be compared.
        s.tree.displayOctreeInfo(out, 0, c.label);
        EXPECT_EQ(out.text_, c.expected);
    }
}

// The build itself prints the summary with its statistics when it is given a debug stream. Fifty
// bounded triangles and no plane give G=0 L=50.
TEST(OctreeStats, BuildWithDebugStreamEndsWithTheSummary) {
    OctScene s;
    s.settings.flags = 7;
    s.settings.recurse_max = 12;
    soup(s, 50, 3);
    TextCatcher out;
    ASSERT_EQ(s.build(1, nullptr, &out), 1);
    std::string const tail =
        "DBG initializing octree 2\n--- Raycache G=0 L=50 RM=12 F=0x7\n    Statistics:\n";
    size_t at = out.text_.find(tail);
    ASSERT_NE(at, std::string::npos) << out.text_;
    // Searching from the summary onwards proves that the statistics ran through to the memory
    // line; the figures between are not compared.
    EXPECT_NE(out.text_.find("     Mem        :", at), std::string::npos);
}

// A root that is one leaf of three shapes: every figure follows from the three.
TEST(OctreeStats, DetailOfALeafRoot) {
    OctScene s;
    s.settings.flags = 0x8;
    // Three triangles weigh less than the minimum leaf weight of 16, so the root stays a leaf and
    // countStats is not called.
    s.tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    s.tri(vec(0, 0, 1), vec(1, 0, 1), vec(0, 1, 1));
    s.tri(vec(0, 0, 2), vec(1, 0, 2), vec(0, 1, 2));
    ASSERT_EQ(s.build(), 1);
    TextCatcher out;
    s.tree.displayOctreeInfo(out, 1, nullptr);
    // With one element holding three entries, both averages are 3 / 1. Empty nodes has no
    // percentage because there are no nodes, and no BoundBox lines follow because the triangles
    // span a box with volume.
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
    // The list includes the root and the inner nodes, matching what the Leafs figure counts.
    collect(s.tree.core.root, all);
    unsigned long nodes = 0, emptyLeaves = 0, nodesWithoutList = 0, longest = 0;
    int deepest = 0;
    for (OctElement const* e : all) {
        size_t n = listOf(e).size();
        longest = std::max<unsigned long>(longest, n);
        if (e->isNode()) {
            nodes++;
            // The root has level 1 but depth 0 in the statistics, hence the subtraction. Leaves
            // are left out, as in countStats.
            deepest = std::max(deepest, e->level - 1);
            // This asks for a missing list, not an empty one: a node whose list holds only the
            // closing null counts as empty below but not here.
            if (!e->listOffset) nodesWithoutList++;
        }
        if (n == 0) emptyLeaves++;
    }
    TextCatcher out;
    s.tree.displayOctreeInfo(out, 1, "stats");
    std::string const& t = out.text_;
    // The character after each number closes it; without it, an expected 12 would also match a
    // printed 123.
    EXPECT_NE(t.find("     Leafs      :" + std::to_string(all.size()) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("     Empty leafs:" + std::to_string(emptyLeaves) + " ("), std::string::npos) << t;
    EXPECT_NE(t.find("     Nodes      :" + std::to_string(nodes) + "\n"), std::string::npos) << t;
    // The bracket appears only when the tree has nodes, so this also needs the 600 triangles to
    // have split the root.
    EXPECT_NE(t.find("     Empty nodes:" + std::to_string(nodesWithoutList) + " ("), std::string::npos) << t;
    EXPECT_NE(t.find("     MaxObj     :" + std::to_string(longest) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("     Depth      :" + std::to_string(deepest) + "\n"), std::string::npos) << t;
}

} // namespace
