#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "bitmap/bitmap_accumulation.h"

namespace {

void expectRgba(rgba const& c, rgba const& want, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, want.r, tolerance);
    EXPECT_NEAR(c.g, want.g, tolerance);
    EXPECT_NEAR(c.b, want.b, tolerance);
    EXPECT_NEAR(c.a, want.a, tolerance);
}

TEST(AccumulationBuffer, ReadsTheWeightedMean) {
    BitmapFloatRGBAW b(3, 2, 1 | 2 | 4);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.height(), 2);
    b.addcol(1, 1, rgba(0.2f, 0.4f, 0.6f, 0.5f), 0.5f);
    b.addcol(1, 1, rgba(0.6f, 0.4f, 0.2f, 0.25f), 1.5f);
    rgba c;
    b.getcol(1, 1, &c);
    expectRgba(c, rgba(0.4f, 0.4f, 0.4f, 0.75f)); // colour / 2, alpha sum as it is
    rgb plain;
    b.getcol(1, 1, &plain);
    EXPECT_FLOAT_EQ(plain.g, 0.4f);

    // A zero weight reads black, even with an alpha sum; alpha sums above 1 read 1.
    b.addcol(0, 0, rgba(1, 1, 1, 0.5f), 0.0f);
    b.getcol(0, 0, &c);
    expectRgba(c, rgba(0, 0, 0, 0));
    b.getcol(0, 0, &plain);
    EXPECT_EQ(plain.r, 0.0f);
    b.putcol(2, 0, rgba(0.5f, 0.5f, 0.5f, 3.0f), 0.5f);
    b.getcol(2, 0, &c);
    expectRgba(c, rgba(1, 1, 1, 1));
    // The plain writes use weight 1 (and alpha 1 for rgb).
    b.putcol(2, 1, rgb(0.3f, 0.3f, 0.3f));
    b.getcol(2, 1, &c);
    expectRgba(c, rgba(0.3f, 0.3f, 0.3f, 1));

    // Without weight and alpha components: the colour sum as it is, alpha 1.
    BitmapFloatRGBAW bare(2, 2, 1);
    bare.addcol(0, 1, rgba(0.5f, 0.25f, 2.0f, 0.0f), 7.0f);
    bare.addcol(0, 1, rgba(0.5f, 0.25f, 2.0f, 0.0f), 7.0f);
    bare.getcol(0, 1, &c);
    expectRgba(c, rgba(1.0f, 0.5f, 4.0f, 1.0f));
    // Without a colour component nothing is usable.
    EXPECT_FALSE(BitmapFloatRGBAW(2, 2, 2).ok());
    bare.free();
    EXPECT_FALSE(bare.ok());
}

class FakeEntry : public SharedHolderEntry {
public:
    void lastUseReleased() override { ++released; }
    int released = 0;
};

TEST(AccumulationBuffer, ComponentLinksCountTheirUses) {
    BitmapFloatGray* shared = new BitmapFloatGray(2, 2);
    {
        BitmapFloatRGBAW a(2, 2, 1), b(2, 2, 1);
        a.weight.setCounted(shared);
        b.weight.setCounted(shared);
        EXPECT_EQ(shared->useCount, 2);
        a.weight.release();
        EXPECT_EQ(shared->useCount, 1); // b still holds it
        shared->putcol(0, 0, 2.0f);
        b.addcol(0, 0, rgba(1, 1, 1, 1), 2.0f);
        rgb c;
        b.getcol(0, 0, &c);
        EXPECT_FLOAT_EQ(c.r, 0.25f);
    } // b's release deletes the bitmap (ASan would report a leak or a double free)

    FakeEntry entry;
    BitmapFloatRGB registered;
    registered.alloc(2, 2);
    entry.object = static_cast<Bitmap*>(&registered);
    {
        BitmapFloatRGBAW c(2, 2, 0);
        c.colour.setShared(&entry);
        EXPECT_EQ(entry.useCount, 1);
        EXPECT_EQ(c.colour.get(), &registered);
        EXPECT_EQ(c.width(), 2);
    }
    EXPECT_EQ(entry.useCount, 0);
    EXPECT_EQ(entry.released, 1);
}

TEST(DepthBuffer, NearestSurfaceWithABand) {
    struct Case {
        char const* name;
        float z;
        rgba expect; // colour read back (weight-divided), alpha sum
        float depth;
    };
    // Stored by replacement: colour (1, 1, 1) weight 1 at depth 10.5, alpha sum still 0;
    // samples (0, 0.5, 1) weight 1 alpha 0.5 with tolerance 0.1.
    Case const cases[] = {
        {"within the band: blended", 10.0f, rgba(0.5f, 0.75f, 1.0f, 0.5f), 10.5f},
        {"behind: dropped", 12.0f, rgba(1, 1, 1, 0), 10.5f},
        {"in front: replaces colour, weight and depth, not alpha", 9.0f, rgba(0, 0.5f, 1, 0), 9.0f},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        BitmapFloatRGBAWZ b(2, 2, 0.1f, 1 | 2 | 4 | 8);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(b.depth->getgray(1, 1), 3.4028235e38f);
        // A fresh pixel takes its first sample by replacement.
        b.addcol(1, 1, rgbawzt{1, 1, 1, 1, 1, 10.5f, 0.1f});
        EXPECT_EQ(b.depth->getgray(1, 1), 10.5f);
        b.addcol(1, 1, rgbawzt{0, 0.5f, 1, 0.5f, 1, k.z, 0.1f});
        rgba c;
        b.getcol(1, 1, &c);
        expectRgba(c, k.expect);
        EXPECT_EQ(b.depth->getgray(1, 1), k.depth);
    }
    // The first replacement left the alpha sum at 0; a tolerance of 0 accumulates in any case.
    BitmapFloatRGBAWZ b(1, 1, 0.1f, 1 | 2 | 4 | 8);
    b.addcol(0, 0, rgbawzt{1, 0, 0, 0.5f, 1, 5.0f, 0.1f});
    b.addcol(0, 0, rgbawzt{1, 0, 0, 0.5f, 1, 50.0f, 0.0f});
    rgba c;
    b.getcol(0, 0, &c);
    expectRgba(c, rgba(1, 0, 0, 0.5f));
    EXPECT_EQ(b.depth->getgray(0, 0), 5.0f);
    b.alloc(1, 1);
    EXPECT_EQ(b.depth->getgray(0, 0), 3.4028235e38f);
}

// A filter set whose filterer puts each sample into its own pixel with weight 1 and records
// where it was asked to splat.
struct OnePixelFilters {
    struct Holder {};
    struct Filterer {
        void add(BitmapFloatRGBAWZ& b, Holder const&, vec2d const& p, rgbawzt const& v) const {
            positions.push_back(p);
            samples.push_back(v);
            int x = int(p.x), y = int(p.y);
            if (x >= 0 && y >= 0 && x < b.width() && y < b.height()) b.addcol(x, y, v);
        }
        mutable std::vector<vec2d> positions;
        mutable std::vector<rgbawzt> samples;
    };
    Holder holderValue;
    Filterer filterer;
    Holder const* holder = &holderValue;
    Filterer const* rgbawz = &filterer;
};

TEST(DepthBuffer, PointSplats) {
    BitmapFloatRGBAWZ b(4, 4, 0.5f, 1 | 2 | 4 | 8);
    OnePixelFilters f;
    // x or y not above 0: nothing, whatever the tolerance.
    b.addZPointFiltered(f, vec2d(0.0f, 2.0f), rgbawzt{1, 1, 1, 1, 1, 1, 0.5f});
    b.addZPointFiltered(f, vec2d(2.0f, 0.0f), rgbawzt{1, 1, 1, 1, 1, 1, 0.0f});
    EXPECT_TRUE(f.filterer.positions.empty());
    // t not above 0: the pixel (p - 0.5) must be inside and the sample in front.
    b.depth->putcol(1, 1, 5.0f);
    b.addZPointFiltered(f, vec2d(1.6f, 1.6f), rgbawzt{1, 1, 1, 1, 1, 5.0f, 0.0f}); // not in front
    b.addZPointFiltered(f, vec2d(4.6f, 1.0f), rgbawzt{1, 1, 1, 1, 1, 1.0f, 0.0f}); // outside
    b.addZPointFiltered(f, vec2d(1e30f, 1.0f), rgbawzt{1, 1, 1, 1, 1, 1.0f, 0.0f});
    EXPECT_TRUE(f.filterer.positions.empty());
    b.addZPointFiltered(f, vec2d(1.6f, 1.6f), rgbawzt{1, 0, 0, 1, 1, 4.0f, 0.0f});
    ASSERT_EQ(f.filterer.positions.size(), 1u);
    rgba c;
    b.getcol(1, 1, &c);
    expectRgba(c, rgba(1, 0, 0, 1));
    EXPECT_EQ(b.depth->getgray(1, 1), 5.0f); // accumulation without the test leaves the depth

    // addPointFiltered divides the buffer's tolerance by d.
    b.addPointFiltered(f, vec2d(2.5f, 2.5f), 3.0f, rgba(0, 1, 0, 1), 2.0f, 4.0f);
    ASSERT_EQ(f.filterer.samples.size(), 2u);
    EXPECT_FLOAT_EQ(f.filterer.samples[1].t, 0.125f);
    EXPECT_FLOAT_EQ(f.filterer.samples[1].w, 2.0f);
    EXPECT_FLOAT_EQ(f.filterer.samples[1].z, 3.0f);
}

TEST(DepthBuffer, CirclesAndLines) {
    BitmapFloatRGBAWZ b(8, 8, 0.25f, 1 | 2 | 4 | 8);
    OnePixelFilters f;
    // Radius 1: n = trunc(0.5 + pi / 4) = 1, eight samples at angle pi / 8, colour pi / 4.
    b.addCircleFiltered(f, vec2d(4, 4), 2.0f, rgba(1, 1, 1, 1), 1.0f, 1.0f);
    ASSERT_EQ(f.filterer.positions.size(), 8u);
    float const s = std::sin(float(M_PI) / 8), k = std::cos(float(M_PI) / 8);
    EXPECT_NEAR(f.filterer.positions[0].x, 4 + s, 1e-6f);
    EXPECT_NEAR(f.filterer.positions[0].y, 4 + k, 1e-6f);
    EXPECT_NEAR(f.filterer.positions[7].x, 4 - k, 1e-6f);
    EXPECT_NEAR(f.filterer.positions[7].y, 4 - s, 1e-6f);
    EXPECT_NEAR(f.filterer.samples[3].r, float(M_PI) / 4, 1e-6f);
    EXPECT_EQ(f.filterer.samples[3].t, 0.25f);
    // Radius 4: n = trunc(0.5 + pi) = 3 per octant.
    f.filterer.positions.clear();
    b.addCircleFiltered(f, vec2d(4, 4), 2.0f, rgba(1, 1, 1, 1), 4.0f, 1.0f);
    EXPECT_EQ(f.filterer.positions.size(), 24u);
    // Tiny radii, and circles wholly outside the image, draw nothing.
    f.filterer.positions.clear();
    b.addCircleFiltered(f, vec2d(4, 4), 2.0f, rgba(1, 1, 1, 1), 0.5f, 1.0f);
    b.addCircleFiltered(f, vec2d(-20, 4), 2.0f, rgba(1, 1, 1, 1), 3.0f, 1.0f);
    EXPECT_TRUE(f.filterer.positions.empty());

    // A horizontal line of length 4 from x = 0.5: n = 4 samples one pixel apart, colour and
    // depth interpolated by u / 4 from the first end.
    f.filterer.samples.clear();
    b.addLineFiltered(f, vec2d(0.5f, 1.5f), 1.0f, rgba(0, 0, 0, 1), vec2d(4.5f, 1.5f), 5.0f,
                      rgba(1, 0, 0, 1));
    ASSERT_EQ(f.filterer.positions.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.filterer.positions[i].x, 0.5f + i, 1e-6f);
        EXPECT_NEAR(f.filterer.positions[i].y, 1.5f, 1e-6f);
        EXPECT_NEAR(f.filterer.samples[i].r, i / 4.0f, 1e-6f);
        EXPECT_NEAR(f.filterer.samples[i].z, 1.0f + i, 1e-6f);
        EXPECT_EQ(f.filterer.samples[i].w, 1.0f);
    }
    // From x = -2 to 8, clipped at x = 0: t0 = 2, eight samples from x = 0, of which the first
    // (x not above 0) is dropped; the next lies at u = 3, s = 3 / 10.
    f.filterer.positions.clear();
    f.filterer.samples.clear();
    b.addLineFiltered(f, vec2d(-2.0f, 3.5f), 0.0f, rgba(0, 0, 0, 0), vec2d(8.0f, 3.5f), 10.0f,
                      rgba(1, 1, 1, 1));
    ASSERT_EQ(f.filterer.positions.size(), 7u);
    EXPECT_NEAR(f.filterer.positions[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(f.filterer.samples[0].r, 0.3f, 1e-6f);
    EXPECT_NEAR(f.filterer.samples[0].z, 3.0f, 1e-6f);
    // Wholly outside, shorter than half a pixel inside, or of no length: nothing.
    f.filterer.positions.clear();
    b.addLineFiltered(f, vec2d(-5, -5), 1, rgba(1, 1, 1, 1), vec2d(-1, -9), 1, rgba(1, 1, 1, 1));
    b.addLineFiltered(f, vec2d(7.8f, 2), 1, rgba(1, 1, 1, 1), vec2d(9, 2), 1, rgba(1, 1, 1, 1));
    b.addLineFiltered(f, vec2d(3, 3), 1, rgba(1, 1, 1, 1), vec2d(3, 3), 1, rgba(1, 1, 1, 1));
    float const nan = std::numeric_limits<float>::quiet_NaN();
    b.addLineFiltered(f, vec2d(nan, 3), 1, rgba(1, 1, 1, 1), vec2d(3, 3), 1, rgba(1, 1, 1, 1));
    EXPECT_TRUE(f.filterer.positions.empty());
}

TEST(DepthBuffer, AverageOfNearPixels) {
    BitmapFloatRGBAWZ none(2, 2, 0.1f, 1 | 2);
    expectRgba(none.avgCloserThen(100.0f), rgba(0, 0, 0, 0));

    BitmapFloatRGBAWZ b(3, 1, 0.1f, 1 | 2 | 4 | 8);
    b.addcol(0, 0, rgbawzt{2, 0, 0, 1, 2, 1.0f, 0.1f}); // reads (1, 0, 0, 0) : alpha stays 0
    b.addcol(1, 0, rgbawzt{0, 3, 0, 1, 1, 2.0f, 0.1f}); // reads (0, 3, 0, 0)
    b.addcol(2, 0, rgbawzt{0, 0, 9, 1, 1, 7.0f, 0.1f});
    expectRgba(b.avgCloserThen(5.0f), rgba(0.5f, 1.5f, 0, 0));
    expectRgba(b.avgCloserThen(0.5f), rgba(0, 0, 0, 0));
}

} // namespace
