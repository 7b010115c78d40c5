#include "lights/low_level_anim_info.h"

#include <gtest/gtest.h>

#include "script/scene_parser_base.h"

namespace {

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

} // namespace
