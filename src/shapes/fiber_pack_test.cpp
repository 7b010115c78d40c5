#include "shapes/fiber_pack.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

fiber strand(vec2d A, float r0, vec2d B, float r1, float thickness = 1.0f) {
    return fiber{{A.x, A.y}, r0, 0.0f, {B.x, B.y}, r1, 1.0f, {1.0f, 0.0f}, 1.0f, thickness};
}

fiber* add(FiberPack& pack, fiber const& f) {
    fiber* s = pack.alloc_fiber();
    *s = f;
    EXPECT_TRUE(pack.add_fiber(s));
    return s;
}

// The cells (depth, x, y) that list the strand, found by walking the whole tree.
struct Listed {
    int depth, x, y;
};
void collect(FiberPack::fiber_node const* n, int depth, int x, int y, fiber const* f,
             std::vector<Listed>& out) {
    if (!n) return;
    for (FiberPack::fiber_entry const* e = n->list; e; e = e->next)
        if (e->strand == f) out.push_back({depth, x, y});
    const int cx[4] = {2 * x, 2 * x + 1, 2 * x + 1, 2 * x}, cy[4] = {2 * y, 2 * y, 2 * y + 1, 2 * y + 1};
    for (int k = 0; k < 4; ++k)
        collect(n->child[k], depth + 1, cx[k], cy[k], f, out);
}
std::vector<Listed> cellsOf(FiberPack const& p, fiber const* f) {
    std::vector<Listed> out;
    collect(p.root(), 1, 0, 0, f, out);
    return out;
}

TEST(FiberFootprint, SquaresAndBandCoverTheStrandAndNothingBeside) {
    struct Case {
        const char* what;
        fiber f;
        bool band;
        vec2d inside[2], outside[2];
    } const cases[] = {
        {"diagonal, tapering",
         strand({0.2f, 0.2f}, 0.05f, {0.6f, 0.5f}, 0.02f),
         true,
         {{0.4f, 0.35f}, {0.59f, 0.49f}},
         {{0.3f, 0.45f}, {0.7f, 0.2f}}},
        {"along u, equal ends",
         strand({0.2f, 0.5f}, 0.05f, {0.8f, 0.5f}, 0.05f),
         true,
         {{0.5f, 0.54f}, {0.5f, 0.46f}},
         {{0.5f, 0.56f}, {0.9f, 0.5f}}},
        {"one square holds the other",
         strand({0.5f, 0.5f}, 0.1f, {0.52f, 0.5f}, 0.02f),
         false,
         {{0.45f, 0.45f}, {0.59f, 0.59f}},
         {{0.61f, 0.5f}, {0.5f, 0.39f}}},
        {"equal squares",
         strand({0.5f, 0.5f}, 0.1f, {0.5f, 0.5f}, 0.1f),
         false,
         {{0.41f, 0.59f}, {0.5f, 0.5f}},
         {{0.5f, 0.61f}, {0.39f, 0.5f}}},
    };
    for (Case const& c : cases) {
        fiber::footprint fp;
        c.f.get_footprint(&fp);
        EXPECT_EQ(fp.hasBand, c.band) << c.what;
        for (vec2d p : c.inside)
            EXPECT_TRUE(fp.intersects(p)) << c.what << " (" << p.x << ", " << p.y << ")";
        for (vec2d p : c.outside)
            EXPECT_FALSE(fp.intersects(p)) << c.what << " (" << p.x << ", " << p.y << ")";
    }
    // The thickness scales the squares.
    fiber::footprint fp;
    strand({0.5f, 0.5f}, 0.1f, {0.5f, 0.5f}, 0.1f, 2.0f).get_footprint(&fp);
    EXPECT_TRUE(fp.intersects(vec2d(0.69f, 0.5f)));
    EXPECT_FALSE(fp.intersects(vec2d(0.71f, 0.5f)));
}

TEST(FiberPack, StrandsAreListedWhereTheyStopBeingSmallAgainstTheCell) {
    FiberPack pack;
    EXPECT_EQ(pack.root(), nullptr);
    EXPECT_EQ(pack.deepest(), 0);

    // Extent 0.6: stays at the root.
    fiber* big = add(pack, strand({0.2f, 0.2f}, 0.05f, {0.7f, 0.2f}, 0.05f));
    EXPECT_NEAR(big->extent(), 0.6f, 1e-6f);
    auto at = cellsOf(pack, big);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].depth, 1);
    EXPECT_EQ(pack.nodeCount(), 1u);

    // Extent 0.012 inside one child: one new cell per level down to the first cell of side at most
    // 0.024 (1/64, level 7).
    fiber* small = add(pack, strand({0.205f, 0.205f}, 0.001f, {0.215f, 0.205f}, 0.001f));
    at = cellsOf(pack, small);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].depth, 7);
    EXPECT_EQ(at[0].x, 13);
    EXPECT_EQ(at[0].y, 13);
    EXPECT_EQ(pack.nodeCount(), 7u);
    EXPECT_EQ(pack.deepest(), 7);
    EXPECT_TRUE(pack.root()->hasChildren);

    // The same size across the centre of the square: listed in all four cells it meets.
    fiber* centre = add(pack, strand({0.495f, 0.5f}, 0.001f, {0.505f, 0.5f}, 0.001f));
    at = cellsOf(pack, centre);
    EXPECT_EQ(at.size(), 4u);
    for (Listed const& l : at)
        EXPECT_EQ(l.depth, 7);

    // Outside the square: in no cell.
    fiber* away = add(pack, strand({1.5f, 0.5f}, 0.01f, {1.6f, 0.5f}, 0.01f));
    EXPECT_TRUE(cellsOf(pack, away).empty());
    EXPECT_EQ(pack.fiberCount(), 4u);
    EXPECT_EQ(pack.fiberAt(1), small);
    EXPECT_EQ(pack.fiberAt(4), nullptr);
}

// A strand of no size is never large against a cell; it is listed at the deepest level instead
// of being pushed down until the cell count overflows.
TEST(FiberPack, StrandsOfNoSizeStopAtTheDeepestLevel) {
    FiberPack pack;
    fiber* none = add(pack, strand({0.3f, 0.7f}, 0.0f, {0.3f, 0.7f}, 0.0f));
    fiber* tiny = add(pack, strand({0.6f, 0.2f}, 1e-30f, {0.6f, 0.2f}, 1e-30f));
    for (fiber* f : {none, tiny}) {
        auto at = cellsOf(pack, f);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_EQ(at[0].depth, FiberPack::kMaxDepth);
    }
    EXPECT_EQ(pack.deepest(), FiberPack::kMaxDepth);
}

// Strands of no number are refused before they reach the tree (an infinite square would meet
// every cell at every level); a negative radius counts as none.
TEST(FiberPack, StrandsOfNoNumberAreRefusedAndNegativeRadiiAreNone) {
    FiberPack pack;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (fiber const& bad :
         {strand({0.5f, 0.5f}, -inf, {0.5f, 0.5f}, 0.01f), strand({nan, 0.5f}, 0.01f, {0.5f, 0.5f}, 0.01f),
          strand({0.5f, 0.5f}, 0.01f, {0.5f, 0.5f}, 0.01f, inf)}) {
        fiber* f = pack.alloc_fiber();
        *f = bad;
        EXPECT_FALSE(pack.add_fiber(f));
    }
    EXPECT_EQ(pack.root(), nullptr);
    EXPECT_EQ(pack.nodeCount(), 0u);

    fiber* negative = add(pack, strand({0.3f, 0.7f}, -0.2f, {0.3f, 0.7f}, -0.2f));
    EXPECT_EQ(negative->extent(), 0.0f);
    auto at = cellsOf(pack, negative);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].depth, FiberPack::kMaxDepth);
}

// A million grass strands: each is listed in at most four cells, and the pack's memory grows by
// a bounded amount per strand.
TEST(FiberPack, AMillionStrandsBuildInBoundedMemory) {
    FiberPack pack;
    pack.thickness = 1.0f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), lean(-0.002f, 0.002f), r(0.0001f, 0.0004f);
    const uint64_t n = 1000000;
    for (uint64_t i = 0; i < n; ++i) {
        fiber* f = pack.alloc_fiber();
        ASSERT_NE(f, nullptr);
        const float x = u(rng), y = u(rng), rr = r(rng);
        *f = strand({x, y}, rr, {x + lean(rng), y + lean(rng)}, rr * 0.3f);
        ASSERT_TRUE(pack.add_fiber(f));
    }
    EXPECT_EQ(pack.fiberCount(), n);
    EXPECT_GE(pack.entryCount(), n);
    EXPECT_LE(pack.entryCount(), 4 * n);
    EXPECT_LE(pack.deepest(), FiberPack::kMaxDepth);
    // 48 bytes a strand, 16 a list entry, 48 a cell.
    EXPECT_LT(pack.memUsage(), n * 200) << pack.memUsage() / n << " bytes a strand";
}

} // namespace
