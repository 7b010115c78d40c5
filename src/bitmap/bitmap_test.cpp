/*
 * Checks the base bitmap class and the concrete pixel types through their public calls: the
 * answers given without pixel storage, the preparation steps chosen by flag bits, colour transfer
 * with and without tone mapping, filtered lookups and the type tests. Each test builds its own
 * bitmaps, so no state passes between them. Two small subclasses make the calls observable, one by
 * counting builds and one by changing a colour in a way that is easy to recognise.
 */
#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_types.h"

namespace {

TEST(BitmapBase, StoragelessBitmapAnswersBlackAndIgnoresWrites) {
    Bitmap b;
    EXPECT_EQ(b.useCount, 0);
    EXPECT_EQ(b.flags(), Bitmap::flagStale);
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(b.pixelFormat(), vpf_none);
    EXPECT_EQ(b.pixels(), nullptr);
    EXPECT_EQ(b.setExternalMemory(&b, 1, 1), 0);
    EXPECT_EQ(b.width(), 0);

    // The size is recorded although no pixels exist, so (1, 1) lies inside the 3 x 2 bitmap and
    // the black read below is not an out-of-range answer.
    b.alloc(3, 2);
    int wh[2];
    b.size(wh);
    EXPECT_EQ(wh[0], 3);
    EXPECT_EQ(wh[1], 2);
    b.putcol(1, 1, rgba(1, 1, 1, 0.5f));
    b.putcol(1, 1, 0.7f);

    // Starts away from zero so that the sum shows getcol really writes its output.
    rgb c(9, 9, 9);
    b.getcol(1, 1, &c);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    rgba a;
    b.getcol(vec2d(0.3f, 0.6f), &a);
    EXPECT_EQ(a.r, 0.0f);
    EXPECT_EQ(a.a, 1.0f);
    EXPECT_EQ(b.getgray(1, 1), 0.0f);
    EXPECT_EQ(b.getgray(vec2d(0.5f, 0.5f)), 0.0f);
    double d[4];
    b.getRgba(0, 0, d);
    EXPECT_EQ(d[3], 1.0);

    b.free();
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.height(), 0);
}

// Counts the preparations asked of it; its bump map is another counting bitmap.
class PreparingBitmap : public Bitmap {
public:
    int initMipMap() override {
        ++mipBuilds;
        return mipResult;
    }
    int initBumpMap() override {
        ++bumpBuilds;
        return bump ? 1 : 0;
    }
    Bitmap* getBumpMap() override { return bump; }

    PreparingBitmap* bump = nullptr;
    int mipBuilds = 0;
    int bumpBuilds = 0;
    int mipResult = 1;
};

TEST(BitmapBase, RaytraceInitBuildsByFlags) {
    // As the rows show, 0x100 builds the mip map, 0x200 the bump map, and 0x400 the bump map's own
    // mip map, but only together with 0x200: 0x400 alone builds nothing.
    struct Case {
        int flags;
        int result, mips, bumps, bumpMips;
    } cases[] = {
        {0, 1, 0, 0, 0},     {0x400, 1, 0, 0, 0}, {0x100, 1, 1, 0, 0},
        {0x300, 1, 1, 1, 0}, {0x700, 1, 1, 1, 1}, {0x600, 1, 0, 1, 1},
    };
    for (Case const& c : cases) {
        PreparingBitmap gradient, b;
        b.bump = &gradient;
        EXPECT_EQ(b.raytraceInit(c.flags), c.result) << c.flags;
        EXPECT_EQ(b.mipBuilds, c.mips) << c.flags;
        EXPECT_EQ(b.bumpBuilds, c.bumps) << c.flags;
        EXPECT_EQ(gradient.mipBuilds, c.bumpMips) << c.flags;
    }

    // A failed mip map ends the preparation, so the bump map that 0x300 also asks for is not
    // attempted.
    PreparingBitmap failing;
    failing.mipResult = 0;
    EXPECT_EQ(failing.raytraceInit(0x300), 0);
    EXPECT_EQ(failing.bumpBuilds, 0);

    PreparingBitmap noBump;
    EXPECT_EQ(noBump.raytraceInit(0x200), 0);

    Bitmap plain;
    EXPECT_EQ(plain.raytraceInit(0x700), 0); // no bump map to build
    EXPECT_EQ(plain.raytraceInit(0x500), 1);
}

class HalfMapper : public ToneMapper {
public:
    void map(rgba* c) const override {
        c->r *= 0.5f;
        c->a = 0.25f;
    }
};

TEST(BitmapBase, RgbaTransfersThroughFloatsDoublesAndToneMapper) {
    BitmapFloatRGBA b;
    b.alloc(2, 1);
    double in[4] = {0.5, 0.25, 1.0, 1.0};
    b.putRgba(0, 0, in);
    float inf[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    b.putRgba(1, 0, inf);
    double out[4];
    b.getRgba(0, 0, out);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], in[i]);
    float outf[4];
    b.getRgba(1, 0, outf);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outf[i], inf[i]);

    // The pixel holds (0.5, 0.25, 1, 1): red is halved to 0.25, green stays 0.25 and alpha becomes
    // 0.25.
    HalfMapper mapper;
    b.getRgba(0, 0, &mapper, out);
    EXPECT_EQ(out[0], 0.25);
    EXPECT_EQ(out[1], 0.25);
    EXPECT_EQ(out[3], 0.25);
    b.getRgba(0, 0, &mapper, outf);
    EXPECT_EQ(outf[0], 0.25f);

    double rgbIn[3] = {0.125, 0.5, 0.75};
    b.putRgb(1, 0, rgbIn);
    rgba c;
    b.getcol(1, 0, &c);
    EXPECT_EQ(c.r, 0.125f);
    EXPECT_EQ(c.b, 0.75f);
    EXPECT_EQ(c.a, 1.0f);
}

TEST(BitmapBase, FilteredLookupsUseThePositionsPoint) {
    BitmapFloatGray b;
    b.alloc(4, 1);
    for (int x = 0; x < 4; ++x)
        b.putcol(x, 0, float(x));
    // u = 0.25 lies midway between the centres of pixel 0 (0.125) and pixel 1 (0.375), hence the
    // mean of 0 and 1.
    MappingDifferentialPosition pos{0.25f, 0.5f, 0.1f, 0.0f, 0.0f, 0.1f};
    AnisotropicBitmapFilterOptions opt{0.0f, 8};
    EXPECT_EQ(b.getgray(pos, opt), 0.5f);
    rgba c;
    b.getcol(pos, &c, opt);
    EXPECT_EQ(c.g, 0.5f);
}

TEST(BitmapBase, TypeTestsAnswerWithTheObject) {
    BitmapFloatGray g;
    BitmapFloatRGB f3;
    BitmapFloatRGBA f4;
    BitmapCharRGBA c4;
    BitmapCharGray c1;
    EXPECT_EQ(g.is_bmp_fp_mono(), &g);
    EXPECT_EQ(f3.is_bmp_fp_rgb(), &f3);
    EXPECT_EQ(f4.is_bmp_fp_rgba(), &f4);
    EXPECT_EQ(c4.is_bmp_8_rgba(), &c4);
    EXPECT_EQ(c1.is_bmp_8_rgba(), nullptr);
    EXPECT_EQ(g.is_bmp_fp_rgb(), nullptr);
    EXPECT_EQ(f3.is_bmp_multibuffers(), nullptr);
}

} // namespace
