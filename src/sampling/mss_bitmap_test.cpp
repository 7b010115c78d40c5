#include <gtest/gtest.h>

#include "bitmap/bitmap_types.h"
#include "core/prand.h"
#include "sampling/mss_bitmap.h"

namespace {

// A bitmap whose left half has brightness `left` and right half `right`.
void halves(BitmapFloatRGB& b, int w, int h, float left, float right) {
    b.alloc(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float v = x < w / 2 ? left : right;
            b.putcol(x, y, rgb(v, v, v));
        }
}

// The share of drawn points that land in the left half.
float leftShare(MSSBitmap const& m, int draws) {
    prand_ctx g;
    g.init(35, 155, 24, 80);
    int left = 0;
    for (int i = 0; i < draws; i++) {
        float p[2];
        float u = rand(&g), v = rand(&g);
        m.distribution.sample(u, v, p);
        EXPECT_GE(p[0], 0.0f);
        EXPECT_LE(p[0], static_cast<float>(m.width));
        EXPECT_GE(p[1], 0.0f);
        EXPECT_LE(p[1], static_cast<float>(m.height));
        if (p[0] < m.width * 0.5f) left++;
    }
    return static_cast<float>(left) / static_cast<float>(draws);
}

// Points drawn from the split follow the picture's brightness: halves of 1 and 0.25 hold 0.8 and
// 0.2 of the importance; an even picture is drawn evenly; the depth bounds the leaves.
TEST(MSSBitmap, DrawsPointsInProportionToBrightness) {
    struct Case {
        float left, right, expectedLeft;
    };
    for (Case c : {Case{1.0f, 0.25f, 0.8f}, Case{0.5f, 0.5f, 0.5f}, Case{0.1f, 0.9f, 0.1f}}) {
        BitmapFloatRGB b;
        halves(b, 64, 32, c.left, c.right);
        MSSBitmap m(b);
        float total = m.build(0.6f, 0.001f, 10);
        ASSERT_GT(total, 0.0f);
        ASSERT_FALSE(m.distribution.empty());
        EXPECT_LE(m.distribution.count, uint64_t(1) << 9) << "a depth of 10 makes at most 2^9 leaves";
        EXPECT_NEAR(leftShare(m, 20000), c.expectedLeft, 0.03f) << c.left << " " << c.right;
    }
}

TEST(MSSBitmap, DepthOneIsOneLeafAndRebuildingStartsAfresh) {
    BitmapFloatRGB b;
    halves(b, 40, 20, 1.0f, 0.0f);
    MSSBitmap m(b);
    m.build(0.6f, 0.001f, 1);
    EXPECT_EQ(m.distribution.count, 1u);
    m.build(0.6f, 0.001f, 6);
    EXPECT_GT(m.distribution.count, 1u);
    EXPECT_NEAR(leftShare(m, 5000), 1.0f, 0.02f); // the black half holds nothing
    m.build(0.6f, 0.001f, 1);
    EXPECT_EQ(m.distribution.count, 1u);
}

} // namespace
