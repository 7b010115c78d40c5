#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_types.h"
#include "script/shared_link.h"

namespace {

TEST(BitmapStats, SumsAndExtremesOfRandomBitmaps) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> value(-2.0f, 3.0f);
    for (int size : {1, 3, 7}) {
        int w = size, h = size + 2;
        std::vector<float> px(size_t(w) * h * 3);
        for (float& v : px)
            v = value(gen);
        BitmapFloatRGB b;
        b.alloc(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float const* p = &px[3 * (size_t(y) * w + x)];
                b.putcol(x, y, rgb(p[0], p[1], p[2]));
            }
        float s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
        float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (size_t i = 0; i < px.size(); ++i) {
            int ch = int(i % 3);
            s[ch] += px[i];
            q[ch] += px[i] * px[i];
            lo[ch] = std::min(lo[ch], px[i]);
            hi[ch] = std::max(hi[ch], px[i]);
        }
        vec S = b.sum(), Q = b.qSum();
        rgb mn = b.rgbMin(), mx = b.rgbMax(0);
        EXPECT_FLOAT_EQ(S.x, s[0]);
        EXPECT_FLOAT_EQ(S.y, s[1]);
        EXPECT_FLOAT_EQ(S.z, s[2]);
        EXPECT_FLOAT_EQ(Q.x, q[0]);
        EXPECT_FLOAT_EQ(Q.y, q[1]);
        EXPECT_FLOAT_EQ(Q.z, q[2]);
        EXPECT_EQ(mn.r, lo[0]);
        EXPECT_EQ(mn.g, lo[1]);
        EXPECT_EQ(mn.b, lo[2]);
        EXPECT_EQ(mx.r, hi[0]);
        EXPECT_EQ(mx.g, hi[1]);
        EXPECT_EQ(mx.b, hi[2]);
        // Values drawn from a continuous range are almost never multiples of 1/255 in [0, 1].
        EXPECT_EQ(b.hasHdr(), 1);
        EXPECT_EQ(b.hasNan(), 0);
        // A value that is not finite at a random place is found there.
        int nx = int(gen() % unsigned(w)), ny = int(gen() % unsigned(h));
        b.putcol(nx, ny, rgb(0, std::numeric_limits<float>::quiet_NaN(), 0));
        EXPECT_EQ(b.hasNan(), 800000000 + ny + 10000 * nx);
    }
    // Byte pixels: every value is k / 255, so the same checks run against exact expectations.
    BitmapCharRGBA c;
    c.alloc(5, 4);
    float s = 0;
    float hi = -FLT_MAX;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            int k = int(gen() % 256);
            float v = float(k) * 0.003921569f;
            c.putcol(x, y, rgba(v, 0, 0, 1));
            rgba back;
            c.getcol(x, y, &back);
            s += back.r;
            hi = std::max(hi, back.r);
        }
    EXPECT_FLOAT_EQ(c.sum().x, s);
    EXPECT_EQ(c.rgbMax(0).r, hi);
    EXPECT_EQ(c.hasHdr(), 0);
}

TEST(BitmapStats, EmptyBitmapsAndUnhitDepth) {
    BitmapFloatRGB empty;
    rgb mn = empty.rgbMin(), mx = empty.rgbMax(0);
    EXPECT_EQ(mn.r, FLT_MAX);
    EXPECT_EQ(mx.b, -FLT_MAX);
    EXPECT_EQ(empty.sum().x, 0.0f);

    BitmapFloatGray depth;
    depth.alloc(3, 1);
    depth.putcol(0, 0, 3.4028235e38f);
    depth.putcol(1, 0, 7.5f);
    depth.putcol(2, 0, 2.0f);
    // A grey pixel reads as (v, v, v) on all three channels.
    EXPECT_EQ(depth.rgbMax(1).r, 7.5f);
    EXPECT_EQ(depth.rgbMax(0).r, FLT_MAX);
    EXPECT_EQ(depth.rgbMin().g, 2.0f);
}

struct Entry : SharedHolderEntry {
    char const* name;
    explicit Entry(char const* n) : name(n) {}
    void lastUseReleased() override {}
    char const* entryName() const override { return name; }
};

TEST(BitmapStats, DisplayLines) {
    BitmapFloatRGB b;
    b.alloc(640, 480);
    LineCatcher out;
    b.display(out, nullptr, 0);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "      x:640 y:480 pf:2");

    Entry e("sky.png");
    e.useCount = 3;
    BitmapCharRGBA small;
    small.alloc(2, 1);
    small.putcol(0, 0, rgba(1, 0, 0, 0.5f));
    LineCatcher full;
    small.display(full, &e, 1);
    ASSERT_EQ(full.lines.size(), 2u);
    EXPECT_EQ(full.lines[0], "     sky.png uc:3");
    // The line carries the statistics; their numbers are checked up to the average, whose text
    // form belongs to the stream.
    std::string const& l = full.lines[1];
    EXPECT_EQ(l.rfind("      x:2 y:1 pf:6 sPF:9 rPF:9 nan:0 avg:", 0), 0u) << l;
    // Alpha 0.5 and a coloured pixel: the cached flags are 0x2 with 0x4 and 0x1 clear.
    EXPECT_NE(l.find(" cFlags:2"), std::string::npos) << l;
    // Within the stream's print precision: avg = (1 + 0 + 0) / 2 / 3; sDev = sqrt(1 / 6 - avg^2) = sqrt(5)
    // / 6.
    size_t a = l.find("avg:"), d = l.find(" sDev:"), f = l.find(" cFlags:");
    ASSERT_TRUE(a != std::string::npos && d != std::string::npos && f != std::string::npos) << l;
    EXPECT_NEAR(std::stod(l.substr(a + 4, d - a - 4)), 1.0 / 6.0, 1e-3) << l;
    EXPECT_NEAR(std::stod(l.substr(d + 6, f - d - 6)), std::sqrt(5.0) / 6.0, 1e-4) << l;
}

} // namespace
