/*
 * Checks the scan-line server on its own, then the servers that createComplex builds. The direct
 * tests go through both the farm interface and the pixel calls, covering offsets, ids, resizing
 * and empty frames. The factory test drains a small frame under varying splits and thread counts,
 * comparing the number of pixels served with the frame's area.
 */
#include "sampling/pixel_server_mode.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(PixelServer, ScanLineOrderWithOffsets) {
    PixelServerScanLine s(3, 2);
    s.xOffset = 10;
    s.yOffset = 20;
    s.reset();
    const PixelServed expected[] = {{10, 20}, {11, 20}, {12, 20}, {10, 21}, {11, 21}, {12, 21}};
    for (auto const& e : expected) {
        ASSERT_TRUE(s.f_has_elements());
        PixelServed p;
        s.f_drop_next_element(reinterpret_cast<char*>(&p), 5);
        EXPECT_EQ(p.x, e.x);
        EXPECT_EQ(p.y, e.y);
    }
    EXPECT_FALSE(s.f_has_elements());
    EXPECT_EQ(s.f_element_size(), 8);
    s.f_reset_elements();
    EXPECT_EQ(s.remaining, 6);
}

TEST(PixelServer, RowMajorIdsAndResize) {
    PixelServerScanLine s(7, 4);
    PixelServed p;
    s.id2Pixel(0, &p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // 23 = 3 * 7 + 2, so column 2 of row 3.
    s.id2Pixel(23, &p);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 3);
    // Moves the scan off its start, so that the pixel after resize shows the position was cleared.
    s.getPixel(&p);
    s.resize(2, 9);
    EXPECT_EQ(s.total, 18);
    EXPECT_EQ(s.remaining, 18);
    s.getPixel(&p, 3);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(s.is_progressive(), nullptr);
}

TEST(PixelServer, EmptyFrameHasNoPixels) {
    // A negative edge must count as empty too, not give a negative total.
    for (auto wh : {std::pair<int, int>{0, 5}, {5, 0}, {-3, 4}}) {
        PixelServerScanLine s(wh.first, wh.second);
        s.reset();
        EXPECT_FALSE(s.f_has_elements());
    }
}

TEST(PixelServerMeta, DefaultsAndFactories) {
    PixelServerMeta meta;
    EXPECT_EQ(meta.splitKind, PixelServerMeta::splitBetterAuto);
    EXPECT_EQ(meta.splitsPerThread, 1);
    EXPECT_EQ(meta.pixelOrder.kind, 0);
    EXPECT_EQ(meta.cellOrder.kind, 0);
    EXPECT_EQ(meta.pixelOrder.f[0], 0.0f);

    // Every split gives a server over the whole frame, for one thread and for many.
    for (int split = 0; split <= 6; split++)
        for (int threads : {1, 4}) {
            // 0 and 6 name no split and take the default branch. With sizes of 0 counted as 1,
            // four threads share one 9 x 7 cell under splitParts and get 63 single-pixel cells
            // under splitSize.
            meta.splitKind = split;
            std::unique_ptr<PixelServer> s(meta.createComplex(9, 7, threads, nullptr));
            ASSERT_NE(s, nullptr);
            s->reset();
            EXPECT_EQ(s->total, 63);
            int n = 0;
            PixelServed p;
            while (s->f_has_elements()) {
                s->getPixel(&p, n % threads);
                n++;
            }
            EXPECT_EQ(n, 63);
        }
}

} // namespace
