#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "bitmap/bitmap_types.h"

namespace {

// Position with derivative vectors a and b in texture units.
MappingDifferentialPosition at(float u, float v, float au = 0, float av = 0, float bu = 0, float bv = 0) {
    return MappingDifferentialPosition{u, v, au, av, bu, bv};
}

AnisotropicBitmapFilterOptions opts(float shift = 0.0f, int maxSamples = 30) {
    return AnisotropicBitmapFilterOptions{shift, maxSamples};
}

// w x h grey bitmap whose column x holds f(x) in every row.
template <class F> void fillColumns(BitmapFloatGray& b, int w, int h, F f) {
    b.alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.putcol(x, y, float(f(x)));
}

TEST(MipMap, LevelCountsAndLevelSizes) {
    struct Case {
        int w, h, levels;
    } cases[] = {{0, 0, 1}, {1, 1, 1},   {2, 1, 2}, {3, 3, 2}, {4, 4, 3},
                 {5, 5, 3}, {256, 1, 9}, {6, 3, 3}, {1, 7, 3}};
    for (Case const& c : cases) {
        BitmapFloatRGB b;
        b.alloc(c.w, c.h);
        EXPECT_EQ(b.countMipMapLevel(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(b.initMipMap(), 1);
        ASSERT_EQ(b.mipLevelCount(), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(b.mipLevel(0), &b);
        // Every level halves the one before (at least one pixel a side); the last is 1 x 1.
        int w = b.width(), h = b.height();
        for (int k = 1; k < c.levels; ++k) {
            w = w / 2 > 1 ? w / 2 : 1;
            h = h / 2 > 1 ? h / 2 : 1;
            EXPECT_EQ(b.mipLevel(k)->width(), w) << c.w << "x" << c.h << " level " << k;
            EXPECT_EQ(b.mipLevel(k)->height(), h) << c.w << "x" << c.h << " level " << k;
        }
        if (c.w > 0) {
            EXPECT_EQ(w, 1);
            EXPECT_EQ(h, 1);
        }
    }
}

TEST(MipMap, HalvingAveragesBlocksAndDropsOddEdges) {
    // 5 x 3 with v = x + 10 y: 2 x 1 of the blocks at columns 0-1 and 2-3 of rows 0-1.
    BitmapFloatGray src;
    src.alloc(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            src.putcol(x, y, float(x + 10 * y));
    BitmapFloatGray half;
    half.copyHalve(src);
    ASSERT_EQ(half.width(), 2);
    ASSERT_EQ(half.height(), 1);
    EXPECT_FLOAT_EQ(half.getgray(0, 0), 5.5f); // (0 + 1 + 10 + 11) / 4
    EXPECT_FLOAT_EQ(half.getgray(1, 0), 7.5f); // (2 + 3 + 12 + 13) / 4

    // A single column halves pairwise; alpha is averaged too.
    BitmapFloatRGBA column;
    column.alloc(1, 4);
    column.putcol(0, 0, rgba(1, 0, 0, 0));
    column.putcol(0, 1, rgba(0, 1, 0, 1));
    column.putcol(0, 2, rgba(0, 0, 2, 1));
    column.putcol(0, 3, rgba(0, 0, 4, 0.5f));
    BitmapFloatRGBA c2;
    c2.copyHalve(column);
    ASSERT_EQ(c2.width(), 1);
    ASSERT_EQ(c2.height(), 2);
    rgba p;
    c2.getcol(0, 0, &p);
    EXPECT_FLOAT_EQ(p.r, 0.5f);
    EXPECT_FLOAT_EQ(p.g, 0.5f);
    EXPECT_FLOAT_EQ(p.a, 0.5f);
    c2.getcol(0, 1, &p);
    EXPECT_FLOAT_EQ(p.b, 3.0f);
    EXPECT_FLOAT_EQ(p.a, 0.75f);

    // 1 x 1 keeps its pixel; an empty source gives one opaque black pixel.
    BitmapFloatRGBA one, r;
    one.alloc(1, 1);
    one.putcol(0, 0, rgba(0.25f, 0.5f, 0.75f, 0.5f));
    r.copyHalve(one);
    r.getcol(0, 0, &p);
    EXPECT_FLOAT_EQ(p.g, 0.5f);
    EXPECT_FLOAT_EQ(p.a, 0.5f);
    BitmapFloatRGBA empty;
    r.copyHalve(empty);
    ASSERT_EQ(r.width(), 1);
    r.getcol(0, 0, &p);
    EXPECT_FLOAT_EQ(p.r, 0.0f);
    EXPECT_FLOAT_EQ(p.a, 1.0f);
}

TEST(MipMap, FootprintMeasure) {
    // The worked example: 256 x 256, a = (8, 0) and b = (0, 2) pixels.
    BitmapFloatRGB b;
    b.alloc(256, 256);
    FilteringBitmapData f;
    f.init(b, at(0.5f, 0.5f, 8.0f / 256, 0, 0, 2.0f / 256), opts());
    EXPECT_FLOAT_EQ(f.majorLength, 8.0f);
    EXPECT_FLOAT_EQ(f.minorWidth, 2.0f);
    EXPECT_EQ(f.level, 1);
    EXPECT_FLOAT_EQ(f.levelFraction, 0.0f);
    EXPECT_FLOAT_EQ(f.majorAxis.x, 8.0f / 256);

    // b is the longer one here; the minor width is the parallelogram's height: |a| sin 45 deg.
    f.init(b, at(0, 0, 4.0f / 256, 4.0f / 256, 0, 16.0f / 256), opts());
    EXPECT_FLOAT_EQ(f.majorAxis.y, 16.0f / 256);
    EXPECT_FLOAT_EQ(f.majorLength, 16.0f);
    EXPECT_NEAR(f.minorWidth, 4.0f, 1e-5f);
    EXPECT_NEAR(f.level + f.levelFraction, 2.0f, 1e-5f);

    // Minor width 1 with shift 1: level 1, no fraction; 3 pixels: log2 3 = 1.585.
    f.init(b, at(0, 0, 0, 1.0f / 256, 1.0f / 256, 0), opts(1.0f));
    EXPECT_EQ(f.level, 1);
    EXPECT_FLOAT_EQ(f.levelFraction, 0.0f);
    f.init(b, at(0, 0, 0, 3.0f / 256, 3.0f / 256, 0), opts());
    EXPECT_EQ(f.level, 1);
    EXPECT_NEAR(f.levelFraction, std::log2(3.0) - 1.0, 1e-6);

    // Magnification (minor below a pixel) and a shift of -100: level 0, no major length.
    f.init(b, at(0, 0, 40.0f / 256, 0, 0, 0.5f / 256), opts());
    EXPECT_EQ(f.level, 0);
    EXPECT_FLOAT_EQ(f.majorLength, 0.0f);
    f.init(b, at(0, 0, 0, 100.0f / 256, 100.0f / 256, 0), opts(-100.0f));
    EXPECT_EQ(f.level, 0);

    // One zero vector: minor length 0 keeps the major length; level 0, width 1.
    f.init(b, at(0, 0, 12.0f / 256, 0, 0, 0), opts());
    EXPECT_EQ(f.level, 0);
    EXPECT_FLOAT_EQ(f.minorWidth, 1.0f);
    EXPECT_FLOAT_EQ(f.majorLength, 12.0f);

    // An unbounded footprint and one that is not a number.
    float inf = std::numeric_limits<float>::infinity();
    f.init(b, at(0, 0, inf, 0, 0, inf), opts());
    EXPECT_EQ(f.level, INT_MAX);
    float nan = std::numeric_limits<float>::quiet_NaN();
    f.init(b, at(0, 0, nan, nan, nan, nan), opts());
    EXPECT_EQ(f.level, 0);
    // A shift too large for an int level.
    f.init(b, at(0, 0, 0, 4.0f / 256, 4.0f / 256, 0), opts(1e30f));
    EXPECT_EQ(f.level, INT_MAX);
}

// Columns 0, 1, 4, 9, ..., 49 (x squared) on an 8 x 8 image: filtering is not linear in u.
class SquaresImage : public ::testing::Test {
protected:
    void SetUp() override {
        fillColumns(img, 8, 8, [](int x) { return x * x; });
        img.initMipMap();
    }
    static float u(float column) { return (column + 0.5f) / 8.0f; }
    BitmapFloatGray img;
};

TEST_F(SquaresImage, SamplesAlongTheMajorAxis) {
    // Minor length 0, major 3 pixels along u at column 3: trunc(3 + 0.8) = 3 samples at
    // -1.5, 0, +1.5 pixels with weights 0.8, 1.3, 0.8: (2.5, 9, 20.5).
    float expected = (0.8f * 2.5f + 1.3f * 9.0f + 0.8f * 20.5f) / 2.9f;
    EXPECT_NEAR(img.getgray(at(u(3), 0.5f, 3.0f / 8, 0, 0, 0), opts()), expected, 1e-5f);
    // The same footprint given as b.
    EXPECT_NEAR(img.getgray(at(u(3), 0.5f, 0, 0, 3.0f / 8, 0), opts()), expected, 1e-5f);
    // maxSamples 1, 0 or negative: one sample at the hit point.
    for (int m : {1, 0, -3})
        EXPECT_FLOAT_EQ(img.getgray(at(u(3), 0.5f, 3.0f / 8, 0, 0, 0), opts(0, m)), 9.0f) << m;
    // maxSamples 2 caps the three samples to the two ends: (2.5 + 20.5) / 2.
    EXPECT_NEAR(img.getgray(at(u(3), 0.5f, 3.0f / 8, 0, 0, 0), opts(0, 2)), 11.5f, 1e-5f);
}

TEST_F(SquaresImage, SinglePointFootprints) {
    struct Case {
        char const* what;
        MappingDifferentialPosition p;
        AnisotropicBitmapFilterOptions o;
    } cases[] = {
        {"no differentials", at(u(3), 0.3f), opts()},
        {"magnified, long", at(u(3), 0.3f, 0.5f / 8, 0, 0, 100.0f / 8), opts()},
        {"parallel", at(u(3), 0.3f, 4.0f / 8, 0, 2.0f / 8, 0), opts()},
        {"shift -100", at(u(3), 0.3f, 0, 4.0f / 8, 4.0f / 8, 0), opts(-100.0f)},
        {"not a number", at(u(3), 0.3f, NAN, NAN, NAN, NAN), opts()},
    };
    for (Case const& c : cases) {
        EXPECT_FLOAT_EQ(img.getgray(c.p, c.o), 9.0f) << c.what;
        rgba col;
        img.getcol(c.p, &col, c.o);
        EXPECT_FLOAT_EQ(col.g, 9.0f) << c.what;
        EXPECT_FLOAT_EQ(col.a, 1.0f) << c.what;
    }
    // Between columns: the plain bilinear lookup.
    EXPECT_FLOAT_EQ(img.getgray(at(u(3.5f), 0.3f), opts()), 12.5f);
}

TEST_F(SquaresImage, LevelsAndBlending) {
    // Level 1 columns: 0.5, 6.5, 20.5, 42.5; level 2: 3.5, 31.5; level 3: 17.5.
    // A footprint of 2 pixels each way at the centre of level-1 column 1 (level 0 columns 2-3).
    auto square = [](float side) { return at(3.0f / 8, 0.5f, side / 8, 0, 0, side / 8); };
    EXPECT_FLOAT_EQ(img.getgray(square(2), opts()), 6.5f);
    // Fraction 0.5 between level 0 (bilinear 6.5 between 4 and 9) and level 1 (6.5): also 6.5;
    // at the centre of level-1 column 0 (level 0 between 0 and 1): 0.5 either way, so take the
    // centre of level-0 column 2 instead: level 0 gives 4, level 1 (at fx 0.75) 0.25*0.5+0.75*6.5.
    float l1 = 0.25f * 0.5f + 0.75f * 6.5f;
    auto sq2 = [](float side) { return at(2.5f / 8, 0.5f, side / 8, 0, 0, side / 8); };
    EXPECT_NEAR(img.getgray(sq2(1), opts(0.5f)), 0.5f * 4.0f + 0.5f * l1, 1e-5f);
    EXPECT_NEAR(img.getgray(sq2(std::sqrt(2.0f)), opts()), 0.5f * 4.0f + 0.5f * l1, 1e-5f);
    // A footprint as large as the image (or larger): the 1 x 1 level wherever the hit is.
    for (float side : {8.0f, 50.0f, 1e6f})
        for (float hu : {0.0f, 0.3f, 0.99f})
            EXPECT_FLOAT_EQ(img.getgray(at(hu, 0.7f, side / 8, 0, 0, side / 8), opts()), 17.5f)
                << side << " " << hu;
    // Textures reach the filtered lookups through the Bitmap interface.
    Bitmap const& viaBase = img;
    rgba c;
    viaBase.getcol(at(0.3f, 0.7f, 1, 0, 0, 1), &c, opts());
    EXPECT_FLOAT_EQ(c.r, 17.5f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    EXPECT_FLOAT_EQ(viaBase.getgray(at(0.3f, 0.7f, 1, 0, 0, 1), opts()), 17.5f);
    // Infinite footprint: also the last level.
    float inf = std::numeric_limits<float>::infinity();
    EXPECT_FLOAT_EQ(img.getgray(at(0.1f, 0.1f, inf, 0, 0, inf), opts()), 17.5f);
}

TEST(MipMap, WorkedExampleTakesFourSamplesFromLevelOne) {
    // 256 x 256, columns x^2 / 1000: a = (8, 0) px, b = (0, 2) px. Level 1 is 128 wide with
    // columns ((2i)^2 + (2i+1)^2) / 2000; samples at -0.5, -1/6, 1/6, 0.5 of a, i.e. -4, -4/3,
    // 4/3 and 4 level-0 pixels (-2, -2/3, 2/3, 2 level-1 pixels) from the hit.
    BitmapFloatGray b;
    fillColumns(b, 256, 256, [](int x) { return x * x / 1000.0; });
    b.initMipMap();
    auto level1 = [](double fx) { // bilinear on level 1 in level-1 pixel units (fx = 128 u - 0.5)
        auto col = [](int i) { return ((2.0 * i) * (2.0 * i) + (2.0 * i + 1) * (2.0 * i + 1)) / 2000.0; };
        int i = int(std::floor(fx));
        double t = fx - i;
        return (1 - t) * col(i) + t * col(i + 1);
    };
    double hitFx = 40.0; // centre of level-1 column 40: u = 40.5 / 128
    double offsets[] = {-2.0, -2.0 / 3, 2.0 / 3, 2.0};
    double weights[] = {0.8, 1.3 - 1.0 / 6, 1.3 - 1.0 / 6, 0.8};
    double sum = 0, total = 0;
    for (int i = 0; i < 4; ++i) {
        sum += weights[i] * level1(hitFx + offsets[i]);
        total += weights[i];
    }
    float got = b.getgray(at(40.5f / 128, 0.5f, 8.0f / 256, 0, 0, 2.0f / 256), opts());
    EXPECT_NEAR(got, sum / total, 1e-4);
    // Not the single lookup at the hit: the samples really spread along a.
    EXPECT_GT(std::fabs(got - level1(hitFx)), 1e-3);
}

TEST(MipMap, OnePixelAndOddSizes) {
    BitmapCharRGBA one;
    one.alloc(1, 1);
    one.putcol(0, 0, rgba(1.0f, 0.0f, 0.2f, 0.4f));
    one.initMipMap();
    EXPECT_EQ(one.mipLevelCount(), 1);
    MappingDifferentialPosition ps[] = {at(0.3f, 0.8f), at(0.5f, 0.5f, 0.5f, 0, 0, 0.5f),
                                        at(-3, 7, 100, 3, -2, 50), at(0.1f, 0.1f, 0, 0, 0.4f, 0)};
    for (auto const& p : ps) {
        rgba c;
        one.getcol(p, &c, opts());
        EXPECT_FLOAT_EQ(c.r, 1.0f);
        EXPECT_FLOAT_EQ(c.b, 51 * 0.003921569f);
        EXPECT_FLOAT_EQ(c.a, 102 * 0.003921569f);
    }

    // 5 x 3 (v = x + 10 y): levels 5 x 3, 2 x 1, 1 x 1 = (5.5 + 7.5) / 2.
    BitmapFloatGray odd;
    odd.alloc(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            odd.putcol(x, y, float(x + 10 * y));
    odd.initMipMap();
    EXPECT_FLOAT_EQ(odd.getgray(at(0.2f, 0.9f, 1, 0, 0, 2), opts()), 6.5f); // minor 5 px: log2 5 > 2
    // Level 1 at the centre of its column 1, footprint 2 x 2 level-0 pixels (trunc(1 + 0.8) = 1
    // sample): 7.5. The footprint is measured against the full 5 x 3 size.
    EXPECT_FLOAT_EQ(odd.getgray(at(0.75f, 0.5f, 2.0f / 5, 0, 0, 2.0f / 3), opts()), 7.5f);
}

TEST(MipMap, ResultTypesPerClass) {
    // Constant images: a filtered lookup anywhere gives the pixel, converted per class.
    MappingDifferentialPosition p = at(0.4f, 0.6f, 3.0f / 8, 0, 0, 2.0f / 8);
    BitmapFloatRGB frgb;
    frgb.alloc(8, 8);
    frgb.set(rgba(0.3f, 0.6f, 0.9f, 0.5f));
    frgb.initMipMap();
    rgba c;
    frgb.getcol(p, &c, opts());
    EXPECT_FLOAT_EQ(c.b, 0.9f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    EXPECT_NEAR(frgb.getgray(p, opts()), 1.8f * 0.33333334f, 1e-6f);

    BitmapCharGray cg;
    cg.alloc(8, 8);
    cg.set(0.5f); // byte 127
    cg.initMipMap();
    rgb g;
    cg.getcol(p, &g, opts());
    EXPECT_FLOAT_EQ(g.r, 127 * 0.003921569f);
    EXPECT_FLOAT_EQ(g.b, 127 * 0.003921569f);

    BitmapFloatRGBA fa;
    fa.alloc(8, 8);
    fa.set(rgba(0.1f, 0.2f, 0.3f, 0.25f));
    fa.initMipMap();
    Bitmap const& asBitmap = fa; // the way textures reach it
    asBitmap.getcol(p, &c, opts());
    EXPECT_FLOAT_EQ(c.a, 0.25f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);

    // Gradient maps: vector (3, 4): grey 5 (length of the filtered vector), rgb (3, 4, 0).
    BitmapVec2d v;
    v.alloc(8, 8);
    v.set(rgba(3, 4, 0, 1));
    v.initMipMap();
    EXPECT_FLOAT_EQ(v.getgray(p, opts()), 5.0f);
    v.getcol(p, &c, opts());
    EXPECT_FLOAT_EQ(c.r, 3.0f);
    EXPECT_FLOAT_EQ(c.g, 4.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
}

TEST(MipMap, CachesFollowThePixels) {
    BitmapFloatGray b;
    fillColumns(b, 8, 8, [](int x) { return x * x; });
    MappingDifferentialPosition whole = at(0.3f, 0.3f, 1, 0, 0, 1);
    // Without levels: the plain lookup at the hit point, never an absent level.
    EXPECT_FLOAT_EQ(b.getgray(whole, opts()), b.getgray(vec2d(0.3f, 0.3f)));
    ASSERT_EQ(b.initMipMap(), 1);
    Bitmap const* level1 = b.mipLevel(1);
    EXPECT_EQ(b.initMipMap(), 1);
    EXPECT_EQ(b.mipLevel(1), level1); // already built: nothing rebuilt
    EXPECT_FLOAT_EQ(b.getgray(whole, opts()), 17.5f);

    // Pixel writes keep the old levels until the caches are flushed.
    b.set(2.0f); // set flushes
    EXPECT_EQ(b.mipLevelCount(), 0);
    b.initMipMap();
    EXPECT_FLOAT_EQ(b.getgray(whole, opts()), 2.0f);
    b.putcol(0, 0, 66.0f);
    EXPECT_FLOAT_EQ(b.getgray(whole, opts()), 2.0f);
    b.flushCaches();
    EXPECT_EQ(b.flags() & Bitmap::flagStale, Bitmap::flagStale);
    b.initMipMap();
    EXPECT_FLOAT_EQ(b.getgray(whole, opts()), 3.0f); // 2 + 64 / 64

    // alloc and free drop them too.
    b.alloc(2, 2);
    EXPECT_EQ(b.mipLevelCount(), 0);
    b.initMipMap();
    EXPECT_EQ(b.mipLevelCount(), 2);
    b.free();
    EXPECT_EQ(b.mipLevelCount(), 0);
}

TEST(BumpMap, GradientOfHeights) {
    // Heights 0, 0.3, 0.6 in one row: first floats -0.6, 0.3, 0.3; second floats 0.
    BitmapFloatRGB b;
    b.alloc(3, 1);
    b.putcol(0, 0, rgb(0, 0, 0));
    b.putcol(1, 0, rgb(0.45f, 0.45f, 0.45f));
    b.putcol(2, 0, rgb(0.9f, 0.9f, 0.9f));
    ASSERT_EQ(b.initBumpMap(), 1);
    Bitmap* g = b.getBumpMap();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, b.getBumpMap());
    ASSERT_EQ(g->width(), 3);
    float expect[] = {-0.6f, 0.3f, 0.3f};
    for (int x = 0; x < 3; ++x) {
        rgb c;
        g->getcol(x, 0, &c);
        EXPECT_NEAR(c.r, expect[x], 1e-6f) << x;
        EXPECT_FLOAT_EQ(c.g, 0.0f) << x;
    }

    // Along the rows, with wrap-around at the top; blue counts for nothing.
    BitmapFloatRGBA col;
    col.alloc(1, 3);
    col.putcol(0, 0, rgba(0.3f, 0.0f, 5.0f, 1));
    col.putcol(0, 1, rgba(0.0f, 0.6f, 5.0f, 1));
    col.putcol(0, 2, rgba(0.0f, 0.0f, 0.0f, 1));
    col.initBumpMap();
    rgb c;
    col.getBumpMap()->getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 0.0f);
    EXPECT_NEAR(c.g, 0.1f, 1e-6f);
    col.getBumpMap()->getcol(0, 1, &c);
    EXPECT_NEAR(c.g, 0.1f, 1e-6f);
    col.getBumpMap()->getcol(0, 2, &c);
    EXPECT_NEAR(c.g, -0.2f, 1e-6f);

    BitmapFloatRGB blue;
    blue.alloc(4, 4);
    blue.set(rgba(0, 0, 1, 1));
    blue.putcol(1, 1, rgb(0, 0, 0.2f));
    blue.initBumpMap();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            blue.getBumpMap()->getcol(x, y, &c);
            EXPECT_EQ(c.r, 0.0f);
            EXPECT_EQ(c.g, 0.0f);
        }
}

TEST(BumpMap, FlushKeepsTheMapAndRaytraceInitBuildsByFlags) {
    BitmapFloatGray b;
    fillColumns(b, 8, 8, [](int x) { return 1.5 * x; }); // height 2/3 of the grey: x
    Bitmap* g = b.getBumpMap();
    EXPECT_EQ(g->width(), 0); // created empty
    EXPECT_EQ(b.initBumpMap(), 1);
    EXPECT_EQ(g->width(), 8);
    b.flushCaches();
    EXPECT_EQ(b.getBumpMap(), g);
    EXPECT_EQ(g->width(), 0);
    EXPECT_EQ(g->height(), 0);

    BitmapVec2d* gv = static_cast<BitmapVec2d*>(g);
    EXPECT_EQ(b.raytraceInit(0x400), 1); // 0x400 without 0x200 does nothing
    EXPECT_EQ(g->width(), 0);
    EXPECT_EQ(b.mipLevelCount(), 0);
    EXPECT_EQ(b.raytraceInit(0x300), 1);
    EXPECT_EQ(b.mipLevelCount(), 4);
    EXPECT_EQ(g->width(), 8);
    EXPECT_EQ(gv->mipLevelCount(), 0);
    b.flushCaches();
    EXPECT_EQ(b.raytraceInit(0x700), 1);
    EXPECT_EQ(gv->mipLevelCount(), 4);
    // A whole-image footprint on the gradient map: the mean slope. Seven columns rise by 1, the
    // wrap-around column falls by 7: mean 0.
    EXPECT_NEAR(gv->getgray(at(0.5f, 0.5f, 1, 0, 0, 1), opts()), 0.0f, 1e-6f);
    // A 2 x 2 footprint away from the wrap: level 1 averages slopes of 1.
    rgb s;
    gv->getcol(at(3.0f / 8, 0.5f, 2.0f / 8, 0, 0, 2.0f / 8), &s, opts());
    EXPECT_FLOAT_EQ(s.r, 1.0f);
    EXPECT_FLOAT_EQ(s.g, 0.0f);

    // A gradient map that has pixels is left as it is.
    b.putcol(0, 0, 100.0f);
    EXPECT_EQ(b.initBumpMap(), 1);
    rgb first;
    g->getcol(1, 0, &first);
    EXPECT_FLOAT_EQ(first.r, 1.0f);
    EXPECT_EQ(Bitmap().initVec2dBumpMap(nullptr), 0);
}

TEST(BumpMap, SharedMapOutlivesItsBitmap) {
    Bitmap* g;
    {
        BitmapFloatGray b;
        fillColumns(b, 4, 4, [](int x) { return x; });
        b.initBumpMap();
        g = b.getBumpMap();
        ++g->useCount; // somebody else holds it too
    }
    EXPECT_EQ(g->useCount, 1);
    EXPECT_EQ(g->width(), 4);
    delete g;
}

} // namespace
