#include "lights/low_level_anim_info.h"
#include "lights/light_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lights/light_anim.h"
#include "script/scene_parser_base.h"

namespace {

void expectVec(vec const& a, vec const& b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectAxis(axis const& a, axis const& b, float tol = 1e-5f) {
    for (int i = 0; i < 3; i++)
        expectVec(a.r[i], b.r[i], tol);
}

TEST(LowLevelAnimInfo, PlacementAndRowCopies) {
    axis base(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2));
    LowLevelAnimInfo info(vec(1, 2, 3), base);
    EXPECT_EQ(info.axes, base);
    ASSERT_EQ(info.rows[0].count, 1);
    EXPECT_EQ(info.rows[0].samples[0], vec(1, 2, 3));
    EXPECT_EQ(info.rows[1].count, 0);
    EXPECT_EQ(info.rows[2].samples, nullptr);

    vec_hpb_scl_pos e[2];
    e[0] = {vec(0.1f, 0.2f, 0.3f), vec(1, 2, 3), vec(4, 5, 6)};
    e[1] = {vec(0.4f, 0.5f, 0.6f), vec(7, 8, 9), vec(10, 11, 12)};
    // Positions are offset; a copied row replaces the placement sample.
    info.copy_pos(2, e, vec(100, 0, 0), 0);
    ASSERT_EQ(info.rows[0].count, 2);
    EXPECT_EQ(info.rows[0].samples[1], vec(110, 11, 12));
    info.copy_hpb(2, e, 1);
    EXPECT_EQ(info.rows[1].samples[1], vec(0.4f, 0.5f, 0.6f));
    info.copy_scl(2, e, 2);
    EXPECT_EQ(info.rows[2].samples[0], vec(1, 2, 3));
    // A count of 0 empties the row; a row outside the record is ignored.
    info.copy_scl(0, e, 2);
    EXPECT_EQ(info.rows[2].count, 0);
    EXPECT_EQ(info.rows[2].samples, nullptr);
    info.copy_pos(2, e, vec(0, 0, 0), 3);
    info.rows[1].free();
    EXPECT_EQ(info.rows[1].count, 0);
}

TEST(LowLevelAnimInfo, MovesOnlyWhenARowChanges) {
    LowLevelAnimInfo info(vec(1, 2, 3), axis::identity());
    EXPECT_FALSE(info.anim());
    setRow(info, 0, {vec(1, 2, 3), vec(1, 2, 3), vec(1, 2, 3)});
    setRow(info, 2, {vec(1, 1, 1), vec(1, 1, 1)});
    EXPECT_FALSE(info.anim());
    setRow(info, 1, {vec(0, 0, 0), vec(0, 0.1f, 0)});
    EXPECT_TRUE(info.anim());
}

TEST(LowLevelAnimInfo, OrientationsScalesAndDirections) {
    axis base(vec(2, 0, 0), vec(0, 3, 0), vec(0, 0, 4));
    LowLevelAnimInfo info(vec(0, 0, 0), base);
    setRow(info, 1, {vec(0, 0, 0), vec(1.5707964f, 0, 0)});
    setRow(info, 2, {vec(1, 1, 0.5f)});

    // Zero angles: base x diag(scale); the second sample has no scale, so (1, 1, 1).
    axis m;
    info.ori(0, &m, 1, 2);
    expectAxis(m, axis(vec(2, 0, 0), vec(0, 3, 0), vec(0, 0, 2)));
    vec_hpb_scl h;
    info.hpb(1, &h, 1, 2);
    EXPECT_EQ(h.hpb, vec(1.5707964f, 0, 0));
    EXPECT_EQ(h.scl, vec(1, 1, 1));
    info.hpb(0, &h, 1, -1);
    EXPECT_EQ(h.scl, vec(1, 1, 1));

    // Row 2 of the orientation times 3 replaces the scales: sample 0 is (0, 0, 2) x 3; a heading
    // turns the viewing row about the y row, keeping its length and leaving y alone.
    info.convertOriToDirection(2, 3.0f, 2, 1, 2);
    ASSERT_EQ(info.rows[2].count, 2);
    expectVec(info.rows[2].samples[0], vec(0, 0, 6));
    vec d1 = info.rows[2].samples[1];
    EXPECT_NEAR(d1.length(), 12.0f, 1e-4f);
    EXPECT_NEAR(d1.y, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(d1.x), 12.0f, 1e-4f);

    // No orientations: the target row ends empty.
    info.rows[1].free();
    info.convertOriToDirection(2, 1.0f, 2, 1, 2);
    EXPECT_EQ(info.rows[2].count, 0);
    EXPECT_EQ(info.rows[2].samples, nullptr);
}

// Five positions along x: the channel gives key 1 at the shutter's open and key 3 at its close.
struct MovingLight : testing::Test {
    LowLevelAnimInfo info{vec(0, 0, 0), axis::identity()};
    MultiAllocator<char> arena{65536, 65536, 8};
    void SetUp() override {
        setRow(info, 0, {vec(0, 0, 0), vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0), vec(4, 0, 0)});
    }
};

TEST_F(MovingLight, BlockLayoutBehindTheLight) {
    setRow(info, 2, {vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2), vec(2, 2, 2)}); // constant scales
    unsigned long before = arena.memUsage();
    LightPos* l = lowLevelAnimAlloc<LightPos>(&arena, &info);
    ASSERT_NE(l, nullptr);
    // Room for every sample of every row with samples, even the constant one.
    EXPECT_EQ(arena.memUsage() - before, sizeof(LightPos) + 16 + (4 + 5 * 12) + (4 + 4 * 12));
    EXPECT_EQ(l->flags, uint32_t(LIGHTF_ANIMATED));
    LightInterpolatorSlot const* b = l->motion;
    EXPECT_EQ(reinterpret_cast<char const*>(b), reinterpret_cast<char const*>(l) + sizeof(LightPos));
    EXPECT_EQ(b->offset[0], 16);
    EXPECT_EQ(b->offset[1], 16 + 4 + 60);
    EXPECT_EQ(b->offset[2], b->offset[1]); // the empty orientation row takes no room
    EXPECT_EQ(b->channel(0)->count, 5);
    EXPECT_EQ(b->channel(0)->keys()[4], vec(4, 0, 0));
    EXPECT_EQ(b->channel(2)->count, 1); // constant: one key
    EXPECT_EQ(b->channel(2)->keys()[0], vec(2, 2, 2));
}

TEST_F(MovingLight, PositionsAtAnyTimeHeldToTheShutter) {
    LightPos* l = lowLevelAnimAlloc<LightPos>(&arena, &info);
    ASSERT_NE(l, nullptr);
    struct {
        float time, x;
    } cases[] = {{0.0f, 1.0f}, {0.25f, 1.5f}, {0.5f, 2.0f}, {0.8f, 2.6f},
                 {1.0f, 3.0f}, {-1.0f, 1.0f}, {7.0f, 3.0f}};
    for (auto const& c : cases) {
        vec p;
        EXPECT_TRUE(l->getPosition(&p, c.time));
        expectVec(p, vec(c.x, 0, 0));
    }
}

TEST_F(MovingLight, OrientationAndScaledAxes) {
    setRow(info, 1, {vec(0, 0, 0), vec(0.1f, 0, 0), vec(0.2f, 0, 0), vec(0.3f, 0, 0), vec(0.4f, 0, 0)});
    setRow(info, 2, {vec(1, 1, 1), vec(2, 3, 4), vec(3, 5, 7), vec(4, 7, 10), vec(5, 9, 13)});
    LightPosOri* l = lowLevelAnimAlloc<LightPosOri>(&arena, &info);
    ASSERT_NE(l, nullptr);
    l->axes = axis(vec(0, 2, 0), vec(-1, 0, 0), vec(0, 0, 1));
    // Mid-frame the heading is 0.2; the stored axes stand on the left.
    axis r, m;
    HPBrad2axis(0.2f, 0.0f, 0.0f, &r);
    EXPECT_TRUE(l->getOrientation(&m, 0.5f));
    expectAxis(m, l->axes * r);
    EXPECT_FALSE(m == r * l->axes);

    // Channel 1 (angles) is 0.2 heading mid-frame; channel 2 gives the scale (3, 5, 7).
    axis base(vec(0, 1, 0), vec(1, 0, 0), vec(0, 0, 1));
    l->getAxisScaled(1, &m, base, 0.5f);
    axis rs = r;
    rs.dot_multiply(vec(3, 5, 7));
    expectAxis(m, base * rs);

    // Not animated: the base itself.
    LightPosOri still{};
    still.axes = base;
    still.getAxisScaled(1, &m, axis::identity(), 0.5f);
    EXPECT_EQ(m, axis::identity());
    EXPECT_TRUE(still.getOrientation(&m, 0.9f));
    EXPECT_EQ(m, base);
}

TEST_F(MovingLight, StillOrMissingMotionGivesAPlainLight) {
    unsigned long before = arena.memUsage();
    LightPos* plain = lowLevelAnimAlloc<LightPos>(&arena, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flags, 0u);
    EXPECT_EQ(plain->position, vec(0, 0, 0));
    LowLevelAnimInfo still(vec(5, 6, 7), axis::identity());
    setRow(still, 1, {vec(0.5f, 0, 0), vec(0.5f, 0, 0)});
    LightPos* l = lowLevelAnimAlloc<LightPos>(&arena, &still);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->flags & LIGHTF_ANIMATED, 0u);
    EXPECT_EQ(arena.memUsage() - before, 2 * sizeof(LightPos));

    // Without an arena the light comes from the heap.
    LightPos* heap = lowLevelAnimAlloc<LightPos>(nullptr, &info);
    ASSERT_NE(heap, nullptr);
    vec p;
    heap->getPosition(&p, 1.0f);
    EXPECT_EQ(p, vec(3, 0, 0));
    ::operator delete(heap);
}

TEST(LowLevelAnimInfo, RowsAsChannels) {
    LowLevelAnimInfo info(vec(0, 0, 0), axis::identity());
    alignas(4) char room[4 + 12 * 4];
    auto* ch = reinterpret_cast<interpolator<vec, 1>*>(room);
    setRow(info, 1, {vec(1, 0, 0), vec(2, 0, 0), vec(3, 0, 0)});
    info.copyto(1, ch);
    ASSERT_EQ(ch->count, 3);
    EXPECT_EQ(ch->keys()[2], vec(3, 0, 0));
    // Three keys or fewer: the first key at every time.
    vec out;
    ch->get(0.9f, &out);
    EXPECT_EQ(out, vec(1, 0, 0));
    info.copyto(2, ch);
    EXPECT_EQ(ch->count, 0);
    EXPECT_EQ(info.channelRoom(2), 0ul);
    EXPECT_EQ(info.channelRoom(1), 40ul);
}

} // namespace
