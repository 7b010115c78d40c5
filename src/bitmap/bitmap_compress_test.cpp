#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "bitmap/bitmap_test_support.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bitmap_types.h"
#include "core/threads.h"

namespace {

// A float RGBA bitmap whose pixels come from f(x, y).
template <class F> std::unique_ptr<BitmapFloatRGBA> floatImage(int w, int h, F f) {
    auto b = std::make_unique<BitmapFloatRGBA>();
    b->alloc(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->putcol(x, y, f(x, y));
    return b;
}

// A value that a byte holds exactly (what the content test looks for).
float byteValue(int k) {
    return float(k) / 255.0f;
}

TEST(BitmapCompress, ChoosesTheClassTheSettingsAndContentAsk) {
    struct Case {
        char const* name;
        BitmapCompressionSettings settings;
        rgba pixel;              // every pixel of a 4 x 2 float RGBA source
        _VornPixelFormat result; // vpf_none: the source itself comes back
    };
    rgba const white(1, 1, 1, 1), grey(byteValue(128), byteValue(128), byteValue(128), 1);
    rgba const colour(byteValue(10), byteValue(20), byteValue(30), 1);
    rgba const translucent(byteValue(10), byteValue(20), byteValue(30), byteValue(100));
    rgba const bright(2.0f, 0.5f, 0.25f, 1), brightGrey(2.0f, 2.0f, 2.0f, 1);
    Case const cases[] = {
        {"nothing to do", {0, 0, 0, 0}, colour, vpf_none},
        {"all tests, black and white", {1, 1, 1, 0}, white, vpf_charGray},
        {"all tests, byte grey", {1, 1, 1, 0}, grey, vpf_charGray},
        {"all tests, byte colour", {1, 1, 1, 0}, colour, vpf_charRgba},
        {"all tests, byte colour with alpha", {1, 1, 1, 0}, translucent, vpf_charRgba},
        {"all tests, bright colour", {1, 1, 1, 0}, bright, vpf_floatRgb},
        {"all tests, bright grey", {1, 1, 1, 0}, brightGrey, vpf_floatGray},
        {"float and colour kept, alpha tested", {0, 0, 1, 0}, colour, vpf_floatRgb},
        {"float cleared", {2, 0, 0, 0}, bright, vpf_charRgba},
        {"colour cleared", {0, 2, 2, 0}, colour, vpf_floatGray},
        {"everything set again", {3, 3, 3, 0}, colour, vpf_none},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = floatImage(4, 2, [&](int, int) { return c.pixel; });
        Bitmap* r = source->compress(c.settings);
        ASSERT_NE(r, nullptr);
        if (c.result == vpf_none) {
            EXPECT_EQ(r, source.get());
            continue;
        }
        std::unique_ptr<Bitmap> owned(r);
        ASSERT_NE(r, source.get());
        EXPECT_EQ(r->pixelFormat(), c.result);
        EXPECT_EQ(r->width(), 4);
        EXPECT_EQ(r->height(), 2);
        EXPECT_EQ(r->useCount, 0);
    }
}

TEST(BitmapCompress, ByteSourcesConvertAndOnlyEqualFlagsReturnTheSource) {
    BitmapCharRGBA bytes;
    bytes.alloc(2, 2);
    bytes.putcol(1, 1, rgba(0.5f, 0.25f, 1.0f, 1.0f));
    // Float is set: a float RGBA copy with the same values.
    std::unique_ptr<Bitmap> f(bytes.compress({3, 0, 0, 0}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pixelFormat(), vpf_floatRgba);
    rgba c;
    f->getcol(1, 1, &c);
    EXPECT_FLOAT_EQ(c.r, 127 * 0.003921569f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    // Testing alpha on an opaque bitmap clears 0x1: 0x8 selects the same class, yet the flags
    // differ, so a copy comes back.
    std::unique_ptr<Bitmap> copy(bytes.compress({0, 0, 1, 0}));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &bytes);
    EXPECT_EQ(copy->pixelFormat(), vpf_charRgba);
    copy->getcol(1, 1, &c);
    EXPECT_FLOAT_EQ(c.g, 63 * 0.003921569f);
    // compressOrClone never hands back the bitmap itself.
    std::unique_ptr<Bitmap> clone(bytes.compressOrClone({0, 0, 0, 0}));
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), &bytes);
    EXPECT_EQ(clone->pixelFormat(), vpf_charRgba);
    EXPECT_EQ(clone->width(), 2);
    clone->getcol(1, 1, &c);
    EXPECT_FLOAT_EQ(c.r, 127 * 0.003921569f);
}

TEST(BitmapCompress, HalvingStepsConvertInTheFirstHalving) {
    // 16 x 16, pixel value (x + y) / 64 on r, x / 32 on g; two halvings average 4 x 4 blocks.
    auto source =
        floatImage(16, 16, [](int x, int y) { return rgba((x + y) / 64.0f, x / 32.0f, 0.0f, 1.0f); });
    std::unique_ptr<Bitmap> quarter(source->compress({0, 0, 0, 2}));
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->pixelFormat(), vpf_floatRgba);
    ASSERT_EQ(quarter->width(), 4);
    ASSERT_EQ(quarter->height(), 4);
    rgba c;
    quarter->getcol(1, 2, &c);
    // Block columns 4..7, rows 8..11: mean x 5.5, mean y 9.5.
    EXPECT_FLOAT_EQ(c.r, 15.0f / 64.0f);
    EXPECT_FLOAT_EQ(c.g, 5.5f / 32.0f);

    // Forced to bytes with one halving: the average of the float pixels, truncated once.
    std::unique_ptr<Bitmap> bytes(source->compress({2, 0, 0, 1}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->pixelFormat(), vpf_charRgba);
    ASSERT_EQ(bytes->width(), 8);
    bytes->getcol(3, 0, &c);
    // Columns 6, 7 and rows 0, 1: r mean 7 / 64 -> trunc(27.89) = 27.
    EXPECT_FLOAT_EQ(c.r, 27 * 0.003921569f);

    EXPECT_EQ(source->compress({0, 0, 0, -1}), nullptr);
    // Far more halvings than the size allows end at one pixel holding the mean.
    std::unique_ptr<Bitmap> one(source->compress({0, 0, 0, 1000000000}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width(), 1);
    EXPECT_EQ(one->height(), 1);
    one->getcol(0, 0, &c);
    EXPECT_FLOAT_EQ(c.r, 15.0f / 64.0f);
    // An empty bitmap cannot be converted.
    BitmapFloatRGBA empty;
    EXPECT_EQ(empty.compress({2, 0, 0, 0}), nullptr);
}

TEST(BitmapCompress, CompressedBitmapAnswersTheSameLookups) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(0, 255);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Case {
        char const* name;
        bool byteExact; // the pixel values are multiples of 1/255
        bool grey;
        bool opaque;
        BitmapCompressionSettings settings;
        _VornPixelFormat format;
        float pixelTolerance;
    };
    Case const cases[] = {
        {"byte colour with alpha", true, false, false, {1, 1, 1, 0}, vpf_charRgba, 1e-6f},
        {"byte grey", true, true, true, {1, 1, 1, 0}, vpf_charGray, 1e-6f},
        {"any colour forced to bytes", false, false, false, {2, 0, 0, 0}, vpf_charRgba, 1.0f / 255.0f},
        {"float grey", false, true, true, {1, 1, 1, 0}, vpf_floatGray, 1e-6f},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        auto value = [&] { return k.byteExact ? byteValue(level(random)) : unit(random); };
        auto source = floatImage(13, 7, [&](int, int) {
            float r = value(), g = k.grey ? r : value(), b = k.grey ? r : value();
            return rgba(r, g, b, k.opaque ? 1.0f : value());
        });
        std::unique_ptr<Bitmap> small(source->compress(k.settings));
        ASSERT_TRUE(small);
        ASSERT_EQ(small->pixelFormat(), k.format);
        rgba a, b;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                source->getcol(x, y, &a);
                small->getcol(x, y, &b);
                ASSERT_NEAR(a.r, b.r, k.pixelTolerance);
                ASSERT_NEAR(a.g, b.g, k.pixelTolerance);
                ASSERT_NEAR(a.b, b.b, k.pixelTolerance);
                ASSERT_NEAR(a.a, b.a, k.pixelTolerance);
                ASSERT_NEAR(source->getgray(x, y), small->getgray(x, y), k.pixelTolerance);
            }
        // Interpolated lookups mix the same pixels.
        for (int i = 0; i < 200; ++i) {
            vec2d uv(unit(random) * 3.0f - 1.0f, unit(random) * 3.0f - 1.0f);
            source->getcol(uv, &a);
            small->getcol(uv, &b);
            ASSERT_NEAR(a.r, b.r, k.pixelTolerance + 1e-5f);
            ASSERT_NEAR(a.b, b.b, k.pixelTolerance + 1e-5f);
            ASSERT_NEAR(a.a, b.a, k.pixelTolerance + 1e-5f);
        }
    }
}

class CompressedLoads : public BitmapFiles {};

TEST_F(CompressedLoads, LoadsHonourTheSettings) {
    BitmapFloatRGB picture;
    picture.alloc(4, 4);
    picture.putcol(1, 1, rgb(1.0f, 1.0f, 1.0f));
    std::string const file = path("grey.bmp");
    ASSERT_EQ(picture.saveBMP(file.c_str(), 0), 1);

    std::unique_ptr<Bitmap> kept(Bitmap::load(file.c_str(), {0, 0, 0, 0}, 0.0f));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->pixelFormat(), vpf_charRgba);
    std::unique_ptr<Bitmap> tested(Bitmap::load(file.c_str(), {1, 1, 1, 0}, 0.0f));
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->pixelFormat(), vpf_charGray);
    EXPECT_FLOAT_EQ(tested->getgray(1, 1), 1.0f);
    std::unique_ptr<Bitmap> halved(Bitmap::load(file.c_str(), {3, 0, 0, 1}, 0.0f));
    ASSERT_TRUE(halved);
    EXPECT_EQ(halved->pixelFormat(), vpf_floatRgba);
    EXPECT_EQ(halved->width(), 2);
    EXPECT_FLOAT_EQ(halved->getgray(0, 0), 0.25f);
    EXPECT_EQ(Bitmap::load(file.c_str(), {0, 0, 0, -1}, 0.0f), nullptr);
}

TEST(BitmapHalving, HalveInPlaceAndAllocIfNeeded) {
    BitmapCharGray g;
    g.alloc(3, 2);
    g.putcol(0, 0, 1.0f);
    g.putcol(1, 1, 1.0f);
    g.halve();
    ASSERT_EQ(g.width(), 1);
    ASSERT_EQ(g.height(), 1);
    EXPECT_FLOAT_EQ(g.getgray(0, 0), 127 * 0.003921569f); // mean 0.5, truncated to a byte

    BitmapFloatRGB b;
    EXPECT_EQ(b.allocIfNeeded(0, 0), 0);
    EXPECT_EQ(b.allocIfNeeded(2, 3), 1);
    b.putcol(1, 2, rgb(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(b.allocIfNeeded(2, 3), 0);
    EXPECT_FLOAT_EQ(b.getgray(1, 2), 1.5f * 0.33333334f);
    EXPECT_EQ(b.allocIfNeeded(3, 2), 1);
    EXPECT_EQ(b.getgray(1, 1), 0.0f);
}

TEST(BitmapHalving, DirectFloatPathMatchesThePixelByPixelOne) {
    // Float sources halved into their own format take the direct array path; into another
    // format the pixel-by-pixel one. Both must give the same bits.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-2.0f, 3.0f);
    auto source = floatImage(
        7, 5, [&](int, int) { return rgba(unit(random), unit(random), unit(random), unit(random)); });
    BitmapFloatRGB sourceRgb;
    sourceRgb.copy(*source);
    BitmapFloatRGBA direct;
    BitmapFloatRGB directRgb, general;
    direct.copyHalve(*source);
    directRgb.copyHalve(sourceRgb);
    general.copyHalve(*source); // float RGBA into float RGB: pixel by pixel
    ASSERT_EQ(direct.width(), 3);
    ASSERT_EQ(direct.height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            rgba a, s[4];
            direct.getcol(x, y, &a);
            source->getcol(2 * x, 2 * y, &s[0]);
            source->getcol(2 * x + 1, 2 * y, &s[1]);
            source->getcol(2 * x + 1, 2 * y + 1, &s[2]);
            source->getcol(2 * x, 2 * y + 1, &s[3]);
            EXPECT_FLOAT_EQ(a.a, (s[0].a + s[1].a + s[2].a + s[3].a) / 4);
            EXPECT_EQ(a.r, general.at(x, y).r);
            EXPECT_EQ(a.g, general.at(x, y).g);
            EXPECT_EQ(a.b, general.at(x, y).b);
            EXPECT_EQ(directRgb.at(x, y).b, general.at(x, y).b);
        }
}

TEST(BitmapResampling, PixelCentresOfTheSourceOnAnyThreadCount) {
    // 2 x 2 source sampled at 4 x 4: destination centres fall at source positions
    // 4u - 0.5 = -0.25, 0.25, 0.75, 1.25 (wrapping), i.e. weights 0.75/0.25 between neighbours.
    BitmapFloatRGB source;
    source.alloc(2, 2);
    source.putcol(0, 0, rgb(0.0f, 0.0f, 0.0f));
    source.putcol(1, 0, rgb(1.0f, 0.0f, 0.0f));
    source.putcol(0, 1, rgb(0.0f, 1.0f, 0.0f));
    source.putcol(1, 1, rgb(1.0f, 1.0f, 0.0f));
    BitmapFloatRGB d;
    d.alloc(4, 4);
    d.sampleBitmap(source, nullptr, 1);
    float const expected[4] = {0.25f, 0.25f, 0.75f, 0.75f}; // r by column, g by row
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            rgb c;
            d.getcol(x, y, &c);
            EXPECT_FLOAT_EQ(c.r, expected[x]) << x << "," << y;
            EXPECT_FLOAT_EQ(c.g, expected[y]) << x << "," << y;
        }

    // A larger resampling gives the same pixels on 1 and 8 threads.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto big = floatImage(
        97, 61, [&](int, int) { return rgba(unit(random), unit(random), unit(random), unit(random)); });
    ez_group_implementation group;
    BitmapFloatRGBA one, eight;
    one.alloc(150, 41);
    eight.alloc(150, 41);
    one.sampleBitmap(*big, &group, 1);
    eight.sampleBitmap(*big, &group, 8);
    int differing = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 150; ++x) {
            rgba a, b;
            one.getcol(x, y, &a);
            eight.getcol(x, y, &b);
            rgba expect;
            big->getcol(vec2d((x + 0.5f) / 150.0f, (y + 0.5f) / 41.0f), &expect);
            differing +=
                a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a || a.r != expect.r || a.a != expect.a;
        }
    EXPECT_EQ(differing, 0);

    // An empty destination takes nothing.
    BitmapFloatRGB empty;
    empty.sampleBitmap(source, &group, 8);
    EXPECT_FALSE(empty.ok());
}

TEST(BitmapDirections, PlainAndPackedEncodings) {
    struct Case {
        char const* name;
        rgb pixels[3];
        char plain, packed;
    };
    Case const cases[] = {
        {"unit vectors with negative components", {{-1, 0, 0}, {0, 0.6f, -0.8f}, {0, 0, 0}}, 1, 0},
        {"half-grey centred encodings", {{0.5f, 0.5f, 1}, {1, 0.5f, 0.5f}, {0, 0, 0}}, 1, 1},
        {"too long for either", {{3, 0, 0}, {0.5f, 0.5f, 1}, {0, 0, 0}}, 0, 0},
        {"long vectors at the grey centre's distance",
         {{1.2f, 1.2f, 0.5f}, {1, 0.5f, 0.5f}, {0, 0, 0}},
         0,
         1},
        {"all zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapFloatRGB b;
        b.alloc(3, 1);
        for (int x = 0; x < 3; ++x)
            b.putcol(x, 0, c.pixels[x]);
        char plain = 7, packed = 7;
        b.directionMapFormat(plain, packed);
        EXPECT_EQ(plain, c.plain);
        EXPECT_EQ(packed, c.packed);
    }
}

std::unique_ptr<BitmapFloatRGB> constantRgb(int w, int h, float v) {
    auto b = std::make_unique<BitmapFloatRGB>();
    b->alloc(w, h);
    b->set(rgba(v, v, v, 1.0f));
    return b;
}

TEST(BitmapDither, QuantisationNoiseAndSequence) {
    // Mode 0 (and unknown modes) quantise towards zero to amount / 256.
    for (int mode : {0, 9}) {
        auto b = constantRgb(2, 1, 0.1f);
        b->putcol(1, 0, rgb(-0.1f, 0.2f, 1.0f));
        b->remap(mode, 16.0f);
        EXPECT_FLOAT_EQ(b->at(0, 0).r, 0.0625f);
        EXPECT_FLOAT_EQ(b->at(1, 0).r, -0.0625f);
        EXPECT_FLOAT_EQ(b->at(1, 0).g, 0.1875f);
        EXPECT_FLOAT_EQ(b->at(1, 0).b, 1.0f);
    }
    // A zero step leaves the values (rather than making them all NaN).
    auto zero = constantRgb(1, 1, 0.3f);
    zero->remap(0, 0.0f);
    EXPECT_FLOAT_EQ(zero->at(0, 0).r, 0.3f);

    // Mode 1: the same noise in [0, amount / 256) on all three channels, at every call.
    auto a = constantRgb(8, 8, 0.0f), b = constantRgb(8, 8, 0.0f);
    a->remap(1, 64.0f);
    b->remap(1, 64.0f);
    bool varies = false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            rgb const& p = a->at(x, y);
            EXPECT_GE(p.r, 0.0f);
            EXPECT_LT(p.r, 0.25f);
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.r, p.b);
            EXPECT_EQ(p.r, b->at(x, y).r);
            varies |= p.r != a->at(0, 0).r;
        }
    EXPECT_TRUE(varies);

    // Mode 3: the base-2 radical inverse walk from 0.27342838, worked by hand.
    auto q = constantRgb(5, 1, 0.0f);
    q->remap(3, 256.0f);
    float const walk[5] = {0.77342838f, 0.14842838f, 0.64842838f, 0.39842838f, 0.89842838f};
    for (int x = 0; x < 5; ++x) {
        EXPECT_NEAR(q->at(x, 0).r, walk[x], 1e-6f) << x;
        EXPECT_EQ(q->at(x, 0).g, q->at(x, 0).r);
    }
}

TEST(BitmapDither, FloydSteinbergKeepsTheMeanWithTwoLevels) {
    auto b = constantRgb(16, 16, 0.5f);
    b->remap(2, 1.0f);
    float const low = 127 * 0.003921569f, high = 128 * 0.003921569f;
    int lows = 0, highs = 0, others = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if ((x == 1 && y == 0) || (x == 14 && y == 1)) continue; // the two seeded pixels
            for (float c : {b->at(x, y).r, b->at(x, y).g, b->at(x, y).b}) {
                if (c == low)
                    ++lows;
                else if (c == high)
                    ++highs;
                else
                    ++others;
            }
        }
    EXPECT_EQ(others, 0);
    EXPECT_GT(lows, 254 * 3 * 4 / 10);
    EXPECT_GT(highs, 254 * 3 * 4 / 10);

    // Out-of-range values are clamped first; with an amount above 1 the levels are
    // trunc(amount) apart: (255 + 32) rounds down to 256, which becomes 255; 0 + 32 rounds to 0.
    auto c = constantRgb(2, 2, 3.0f);
    c->putcol(0, 1, rgb(-1.0f, -1.0f, -1.0f));
    c->putcol(1, 1, rgb(-1.0f, -1.0f, -1.0f));
    c->remap(2, 64.0f);
    EXPECT_FLOAT_EQ(c->at(0, 0).r, 1.0f);
    EXPECT_FLOAT_EQ(c->at(1, 0).g, 1.0f);
    EXPECT_EQ(c->at(0, 1).b, 0.0f);
}

TEST(BitmapDither, FloydSteinbergSpreadsTheErrorInScanOrder) {
    // 0.5 quantises to 127/255 with error 0.5 - 127/255; a neighbour at 0.5 that receives 7/16 of
    // it crosses to 128/255. The first pixel in scan order passes nothing along its row, so only
    // the pixel after the middle one (in scan order) rises: row 0 runs right to left, row 1 left
    // to right. Row 0 of the second case is black, which quantises without error.
    float const low = 127 * 0.003921569f, high = 128 * 0.003921569f;
    auto b = constantRgb(3, 1, 0.5f);
    b->remap(2, 1.0f);
    EXPECT_FLOAT_EQ(b->at(0, 0).r, high);
    EXPECT_FLOAT_EQ(b->at(1, 0).r, low);
    EXPECT_FLOAT_EQ(b->at(2, 0).r, low);

    auto c = constantRgb(3, 2, 0.5f);
    for (int x = 0; x < 3; ++x)
        c->putcol(x, 0, rgb(0.0f, 0.0f, 0.0f));
    c->remap(2, 1.0f);
    EXPECT_FLOAT_EQ(c->at(0, 1).g, low);
    EXPECT_FLOAT_EQ(c->at(1, 1).g, low);
    EXPECT_FLOAT_EQ(c->at(2, 1).g, high);
    EXPECT_EQ(c->at(1, 0).g, 0.0f);
}

struct Coefficients {
    float cornerFactor, edgeFactor;
};

TEST(BitmapDither, BorderEqualisation) {
    auto b = constantRgb(4, 3, 1.0f);
    b->equalize_filter(Coefficients{0.25f, 0.5f});
    float const expected[3][4] = {{4, 2, 2, 4}, {2, 1, 1, 2}, {4, 2, 2, 4}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_FLOAT_EQ(b->at(x, y).r, expected[y][x]) << x << "," << y;
            EXPECT_FLOAT_EQ(b->at(x, y).b, expected[y][x]) << x << "," << y;
        }
    // One column: its ends are corners, the rest edges.
    auto column = constantRgb(1, 3, 1.0f);
    column->equalize_filter(Coefficients{0.25f, 0.5f});
    EXPECT_FLOAT_EQ(column->at(0, 0).g, 4.0f);
    EXPECT_FLOAT_EQ(column->at(0, 1).g, 2.0f);
    EXPECT_FLOAT_EQ(column->at(0, 2).g, 4.0f);
}

} // namespace
