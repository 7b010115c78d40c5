#include "sampling/antialiaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sampling/image_sampler_test_support.h"
#include "render/misc_buffer.h"
#include "sampling/pixel_server_mode.h"

namespace {

struct Expected {
    double x, y;
};

// Grid point (j, i) of step 2h about the centre, turned by an angle.
Expected turned(int i, int j, double h, double degrees) {
    double r = degrees * 3.14159265358979323846 / 180.0;
    double gx = j * h, gy = i * h;
    return {0.5 + gx * std::cos(r) - gy * std::sin(r), 0.5 + gx * std::sin(r) + gy * std::cos(r)};
}

TEST(AntialiaserGrid, SamplePositions) {
    SyntheticView view(4, 4, diagonalEdge);
    ImageSampler sampler(view);
    {
        AntialiaserGrid g(&sampler, 1, false);
        EXPECT_EQ(g.count, 1);
        EXPECT_EQ(g.gridCount, 0);
    }
    {
        AntialiaserGrid g(&sampler, 2, false);
        EXPECT_EQ(g.count, 5); // four new samples and the first-pass one
        Expected e[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
        ASSERT_EQ(g.gridCount, 4);
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(g.grid[k].x, e[k].x) << k;
            EXPECT_FLOAT_EQ(g.grid[k].y, e[k].y) << k;
        }
    }
    {
        // n = 3 rotated: the 3 x 3 grid of step 1/3 turned by 30 degrees, the centre left out.
        AntialiaserGrid g(&sampler, 3, true);
        EXPECT_EQ(g.count, 9);
        ASSERT_EQ(g.gridCount, 8);
        int k = 0;
        for (int i = -2; i <= 2; i += 2)
            for (int j = -2; j <= 2; j += 2) {
                if (!i && !j) continue;
                Expected e = turned(i, j, 1.0 / 6.0, 30.0);
                EXPECT_NEAR(g.grid[k].x, e.x, 1e-6) << i << "," << j;
                EXPECT_NEAR(g.grid[k].y, e.y, 1e-6) << i << "," << j;
                k++;
            }
    }
    {
        // n = 4 rotated: the turned grid would leave the pixel, so the basis is fitted.
        AntialiaserGrid g(&sampler, 4, true);
        EXPECT_EQ(g.count, 17);
        // c = 1/3, a = (1/3 - sqrt(1/8 - 1/9)) / 4, b = 1/6 - a.
        EXPECT_NEAR(g.a, 0.053871, 1e-5);
        EXPECT_NEAR(g.b, 0.112796, 1e-5);
        for (int k = 0; k < g.gridCount; k++) {
            EXPECT_GE(g.grid[k].x, 0.0f);
            EXPECT_LE(g.grid[k].x, 1.0f);
        }
        // The outermost corner (i = j = 3) lands on the pixel's corner: 0.5 + 3 (a + b) = 1.
        EXPECT_NEAR(g.grid[g.gridCount - 1].x, 0.5 + 3 * (0.053871 - 0.112796), 1e-4);
        EXPECT_NEAR(g.grid[g.gridCount - 1].y, 1.0, 1e-5);
    }
}

TEST(AntialiaserGrid, TracesItsPositionsAsSecondarySamples) {
    SyntheticView view(4, 4, diagonalEdge);
    view.recordSamples = true;
    ImageSampler sampler(view);
    ASSERT_TRUE(sampler.alloc_weights_only(false));
    ASSERT_TRUE(sampler.miscBuffer->init(1, 4, 1000));
    AntialiaserGrid g(&sampler, 2, false);
    RayRoot root;
    view.initRoot(root, 0);
    RgbMulti first;
    first.h = view.screenMap.counters;
    first.clear();
    g.sample_pixel(2, 1, first, root);
    Expected e[] = {{2.25, 1.25}, {2.75, 1.25}, {2.25, 1.75}, {2.75, 1.75}};
    ASSERT_EQ(view.positions.size(), 4u);
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(view.positions[k].x, e[k].x);
        EXPECT_FLOAT_EQ(view.positions[k].y, e[k].y);
        EXPECT_EQ(view.sampleFlags[k], 0x30020u);
    }
}

// A whole frame: first pass, edges, antialiasing, normalisation.
struct Frame {
    SyntheticView view;
    ImageSampler sampler;
    Frame(int w, int h, SyntheticView::SceneFunction f, int kind, AdaptiveVarianceInfo record,
          int threads = 1)
        : view(w, h, std::move(f), threads), sampler(view) {
        view.kind = kind;
        view.record = record;
        sampler.init_pixelserver(PixelServerMeta());
    }
    rgb at(int x, int y) {
        rgb c;
        view.screenMap.getcol(x, y, &c);
        return c;
    }
};

AdaptiveVarianceInfo rec(int minimum, int maximum, float threshold) {
    return samplerRecord(minimum, maximum, threshold);
}

TEST(Antialiasers, EdgePixelsMatchTheirCoverage) {
    CoverageCase cases[] = {
        {"grid 8 x 8", 1, rec(8, 8, 0.0f), 0.07},
        {"rotated grid 6 x 6", 3, rec(6, 6, 0.0f), 0.07},
        {"adaptive quasi-random", 2, rec(64, 64, 0.0f), 0.08},
        {"adaptive random", 4, rec(128, 128, 0.0f), 0.15},
    };
    int w = 16, h = 14;
    for (auto const& c : cases) {
        Frame f(w, h, diagonalEdge, c.kind, c.record);
        EXPECT_EQ(f.sampler.sample_simple(), 1) << c.what;
        int resampled = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double cov = diagonalCoverage(x, y);
                rgb v = f.at(x, y);
                EXPECT_NEAR(v.r, cov, c.tolerance) << c.what << " at " << x << "," << y;
                EXPECT_EQ(v.r, v.g);
                if (f.view.mask.at(x, y).v == 0) {
                    // Untouched pixels keep their first-pass colour exactly.
                    EXPECT_EQ(v.r, f.view.scene(x + 0.5f, y + 0.5f).r) << c.what << " at " << x << "," << y;
                } else {
                    resampled++;
                }
            }
        EXPECT_GT(resampled, 0) << c.what;
        ASSERT_GE(f.view.lines.size(), 2u);
        EXPECT_EQ(f.view.lines[0], "*** Detecting edges");
        EXPECT_EQ(f.view.lines[1], "*** Resampling edges.");
    }
}

TEST(Antialiasers, SmoothGradientIsNotResampled) {
    Frame f(
        24, 10, [](float x, float) { return rgb(x / 48.0f, 0.2f, 0.3f); }, 1, rec(4, 4, 0.0f));
    EXPECT_EQ(f.sampler.sample_simple(), 1);
    EXPECT_EQ(f.view.samples.load(), 24 * 10); // the first pass only
    for (int x = 0; x < 24; x++)
        EXPECT_FLOAT_EQ(f.at(x, 5).r, (x + 0.5f) / 48.0f);
}

TEST(Antialiasers, PixelWithoutFirstPassColourTakesOnlyTheNewSamples) {
    // No ray exactly at pixel centres; the four grid samples of n = 2 are white and carry 4/5 of
    // the weight, which the normalisation divides out again.
    SyntheticView view(3, 3, [](float, float) { return rgb(1.0f, 1.0f, 1.0f); });
    view.noRay = [](float x, float y) { return x - std::floor(x) == 0.5f && y - std::floor(y) == 0.5f; };
    view.kind = 1;
    view.record = rec(2, 2, 0.0f);
    view.detector.enhancedAA = 0; // every pixel resampled
    ImageSampler sampler(view);
    sampler.init_pixelserver(PixelServerMeta());
    EXPECT_EQ(sampler.sample_simple(), 1);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) {
            rgb c;
            view.screenMap.getcol(x, y, &c);
            EXPECT_FLOAT_EQ(c.r, 1.0f) << x << "," << y;
        }
}

TEST(Antialiasers, EveryPixelFinishedForAnyThreadCount) {
    // A flat colour through a wide cone filter on an odd-sized frame: the normalised image is
    // flat again only when every pixel was splatted once with its weight.
    for (int threads : {1, 3, 8}) {
        SyntheticView view(
            37, 23, [](float, float) { return rgb(0.5f, 0.25f, 0.125f); }, threads);
        view.filter.type = BitmapFilterSettings::typeCone;
        view.filter.size = 2.5f;
        view.recordSamples = true;
        ImageSampler sampler(view);
        ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
        EXPECT_EQ(sampler.sample_simple(), 1) << threads;
        std::vector<int> hits = view.firstPixels;
        std::sort(hits.begin(), hits.end());
        ASSERT_EQ(hits.size(), 37u * 23u) << threads;
        for (int i = 0; i < 37 * 23; i++)
            ASSERT_EQ(hits[i], i) << threads;
        for (int y = 0; y < 23; y++)
            for (int x = 0; x < 37; x++) {
                rgb c;
                view.screenMap.getcol(x, y, &c);
                EXPECT_NEAR(c.r, 0.5f, 1e-5) << threads << " at " << x << "," << y;
                EXPECT_NEAR(c.b, 0.125f, 1e-5) << threads << " at " << x << "," << y;
            }
    }
}

TEST(Antialiasers, ImageWithoutRandomDrawsIsTheSameOnOneAndEightThreads) {
    std::vector<rgb> images[2];
    int run = 0;
    for (int threads : {1, 8}) {
        Frame f(33, 27, diagonalEdge, 3, rec(3, 3, 0.0f), threads);
        f.view.detector.enhancedAA = 2;
        EXPECT_EQ(f.sampler.sample_simple(), 1);
        for (int y = 0; y < 27; y++)
            for (int x = 0; x < 33; x++)
                images[run].push_back(f.at(x, y));
        run++;
    }
    ASSERT_EQ(images[0].size(), images[1].size());
    EXPECT_EQ(std::memcmp(images[0].data(), images[1].data(), images[0].size() * sizeof(rgb)), 0);
}

TEST(Antialiasers, ImageShorterThanTheRowRing) {
    // A cone of size 2.5 reaches two rows away; a one-row image holds fewer rows than the ring.
    SyntheticView view(5, 1, [](float x, float) { return rgb(x, x, x); });
    view.filter.type = BitmapFilterSettings::typeCone;
    view.filter.size = 2.5f;
    ImageSampler sampler(view);
    ASSERT_TRUE(sampler.init_pixelserver(PixelServerMeta()));
    EXPECT_EQ(sampler.sample_simple(), 1);
    rgb c0, c4;
    view.screenMap.getcol(0, 0, &c0);
    view.screenMap.getcol(4, 0, &c4);
    EXPECT_GT(c0.r, 0.5f); // the neighbours pull the first pixel up
    EXPECT_LT(c4.r, 4.5f);
}

TEST(Antialiasers, StoppedByTheUser) {
    // One thread, so that the thread polling the keys is the one that samples.
    Frame f(16, 14, diagonalEdge, 1, rec(4, 4, 0.0f));
    f.view.keysLeft = 50; // stops during the first pass
    EXPECT_EQ(f.sampler.sample_simple(), 0);
    EXPECT_LT(f.view.firstSamples.load(), 16 * 14);
    Frame g(16, 14, diagonalEdge, 1, rec(4, 4, 0.0f));
    g.view.keysLeft = 16 * 14 + 20; // stops during antialiasing
    EXPECT_EQ(g.sampler.sample_simple(), 0);
}

} // namespace
