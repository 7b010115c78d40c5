#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "bitmap/bitmap_accumulation.h"
#include "bitmap/bitmap_types.h"
#include "scene/vmap_kinds.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/px_base.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/render_instance.h"

namespace {

// A colour component that shows as the byte n.
float byte(int n) {
    return (float(n) + 0.5f) / 255.0f;
}

pgColor rgbBytes(int r, int g, int b) {
    return pgColor(r) << 16 | pgColor(g) << 8 | pgColor(b);
}

// A preview over a window that draws into memory only (no display needed): what the display
// operations make of the window image and the window's raster can be read back.
struct WindowlessPreview : ::testing::Test {
    RenderInstance run;
    PXBase pixels{&run.root};
    PXFrame frame{&pixels};
    RenderView& view = *run.scene().getDefaultView();
    Preview preview{view, &frame, "test"};

    WindowlessPreview() { frame.setStackUseCount(); }

    // Opens the window over an image render window at the largest window size given.
    void openOver(int width, int height, int maxWidth, int maxHeight) {
        preview.setMax(maxWidth, maxHeight);
        preview.setWindow(ScreenWindow{0, width, 0, height});
        preview.open(0);
        ASSERT_TRUE(preview.opened());
    }
    // Red, green and blue of a pixel of the window image, and of the window itself.
    pgColor image(int x, int y) const {
        return preview.getRefreshRaster()->getPixel(pgPoint{x, y}) & 0xffffff;
    }
    pgColor window(int x, int y) {
        return preview.frameRaster()->getImage()->getPixel(pgPoint{x, y}) & 0xffffff;
    }
};

TEST_F(WindowlessPreview, CopyNiceAveragesEachBlockThenAppliesTheFactor) {
    openOver(4, 4, 2, 2); // scale 2: window pixel (wx, wy) is the block at (2 wx, 2 wy)
    ASSERT_EQ(preview.scale(), 2);
    BitmapFloatRGB colours;
    colours.alloc(4, 4);
    colours.set(rgba(0.0f, 0.0f, 0.0f, 1.0f));
    // Block (0, 0): red 0.2, 0.4, 0.6, 0.8 (mean 0.5), blue 1; block (1, 1): one green pixel.
    colours.at(0, 0) = rgb(0.2f, 0.0f, 1.0f);
    colours.at(1, 0) = rgb(0.4f, 0.0f, 1.0f);
    colours.at(0, 1) = rgb(0.6f, 0.0f, 1.0f);
    colours.at(1, 1) = rgb(0.8f, 0.0f, 1.0f);
    colours.at(3, 3) = rgb(0.0f, 4.0f * byte(51), 0.0f);

    preview.copyNice(&colours, 1.0f, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(image(0, 0), rgbBytes(127, 0, 255)); // 0.5 x 255 = 127.5, truncated
    EXPECT_EQ(image(1, 1), rgbBytes(0, 51, 0));
    EXPECT_EQ(image(1, 0), 0u);
    EXPECT_EQ(window(0, 0), rgbBytes(127, 0, 255)) << "the window shows the image";
    EXPECT_EQ(window(1, 1), rgbBytes(0, 51, 0));

    // Weighted sums: colour sum times factor over the weight sum (4 x 4 per block), so factor 2
    // shows half of the plain mean.
    BitmapFloatGray weights(4, 4);
    weights.set(4.0f);
    preview.copyNice(&colours, 2.0f, &weights, nullptr, nullptr, 1);
    EXPECT_EQ(image(0, 0), rgbBytes(63, 0, 127));
    EXPECT_EQ(image(1, 1), rgbBytes(0, 25, 0));
}

TEST_F(WindowlessPreview, CopyNiceOfAPassReadsOnlyItsRenderedPixels) {
    openOver(16, 8, 4, 2); // scale 4
    ASSERT_EQ(preview.scale(), 4);
    BitmapFloatRGB colours;
    colours.alloc(16, 8);
    colours.set(rgba(1.0f, 1.0f, 1.0f, 1.0f)); // pixels the pass did not render
    for (int wy = 0; wy < 2; ++wy)
        for (int wx = 0; wx < 4; ++wx)
            colours.at(4 * wx, 4 * wy) = rgb(byte(10 * wx), byte(100 * wy), byte(7));
    preview.copyNice(&colours, 1.0f, nullptr, nullptr, nullptr, 4);
    for (int wy = 0; wy < 2; ++wy)
        for (int wx = 0; wx < 4; ++wx)
            EXPECT_EQ(image(wx, wy), rgbBytes(10 * wx, 100 * wy, 7)) << wx << "," << wy;
}

TEST_F(WindowlessPreview, ProgressiveCellsRunBetweenRenderedCorners) {
    openOver(40, 20, 1280, 720); // scale 1; cells of 16 start at x 0, 16, 32 and y 0, 16
    ASSERT_EQ(preview.scale(), 1);
    BitmapFloatRGB colours;
    colours.alloc(40, 20);
    colours.set(rgba(1.0f, 1.0f, 1.0f, 1.0f));
    auto corner = [](int x, int y) { return rgb(byte(x), byte(5 * y), byte(200)); };
    for (int y = 0; y < 20; y += 16)
        for (int x = 0; x < 40; x += 16)
            colours.at(x, y) = corner(x, y);
    BitmapFloatGray weights(40, 20);
    weights.set(1.0f);
    weights.at(16, 16).v = 2.0f; // a corner summed from two samples

    preview.fillProgressive(16, &colours, &weights, nullptr);
    // Each cell starts with its own corner.
    EXPECT_EQ(image(0, 0), rgbBytes(0, 0, 200));
    EXPECT_EQ(image(16, 0), rgbBytes(16, 0, 200));
    EXPECT_EQ(image(16, 16), rgbBytes(8, 40, 100));
    // Going down the first cell's first column, the colour moves from (0, 0) toward (0, 16).
    EXPECT_LT(image(0, 8) >> 8 & 255, image(0, 15) >> 8 & 255);
    // The last cells have no neighbours inside the bitmap: they use their own corner.
    for (int y = 16; y < 20; ++y)
        for (int x = 32; x < 40; ++x)
            EXPECT_EQ(image(x, y), rgbBytes(32, 80, 200)) << x << "," << y;
    for (int x = 32; x < 40; ++x)
        EXPECT_EQ(image(x, 0), rgbBytes(32, 0, 200)) << x;
    EXPECT_EQ(window(39, 19), rgbBytes(32, 80, 200));

    // A pass no coarser than the scale goes through the block average.
    preview.fillProgressive(1, &colours, nullptr, nullptr);
    EXPECT_EQ(image(5, 5), rgbBytes(255, 255, 255));
}

TEST_F(WindowlessPreview, DepthBitmapsShowNearWhiteAndFarBlack) {
    BitmapFloatGray depth(3, 1);
    depth.at(0, 0).v = 2.0f;
    depth.at(1, 0).v = 4.0f;
    depth.at(2, 0).v = 6.0f;
    vec2d range = preview.previewZBitmap(&depth);
    EXPECT_EQ(range.x, 2.0f);
    EXPECT_EQ(range.y, 6.0f);
    ASSERT_TRUE(preview.opened());
    EXPECT_EQ(preview.width(), 3);
    EXPECT_EQ(image(0, 0), rgbBytes(255, 255, 255));
    EXPECT_EQ(image(1, 0), rgbBytes(127, 127, 127));
    EXPECT_EQ(image(2, 0), 0u);

    // Nothing set: the range 0 to 1, where the unset mark lies beyond the far end.
    depth.set(FLT_MAX);
    range = preview.previewZBitmap(&depth);
    EXPECT_EQ(range.x, 0.0f);
    EXPECT_EQ(range.y, 1.0f);
    EXPECT_EQ(image(1, 0), 0u);
}

TEST_F(WindowlessPreview, AlphaImagesOverCheckerboardsOrAsGrey) {
    BitmapFloatRGBA picture;
    picture.alloc(2, 1);
    picture.putcol(0, 0, rgba(1.0f, 0.0f, 0.0f, 0.5f));
    picture.putcol(1, 0, rgba(0.0f, 1.0f, 0.0f, 0.0f));
    struct Case {
        int mode;
        pgColor half, clear;
    } cases[] = {
        {3, rgbBytes(255, 127, 127), rgbBytes(255, 255, 255)}, // over white
        {2, rgbBytes(127, 0, 0), 0u},                          // over black
        {7, rgbBytes(127, 127, 127), 0u},                      // the alpha as grey
    };
    for (Case const& c : cases) {
        preview.previewAlphaBitmap(&picture, c.mode, 1.0f, nullptr);
        EXPECT_EQ(image(0, 0), c.half) << c.mode;
        EXPECT_EQ(image(1, 0), c.clear) << c.mode;
    }
}

TEST_F(WindowlessPreview, EdgeMarksGoStraightToTheWindow) {
    openOver(4, 4, 2, 2); // scale 2
    BitmapCharGray edges;
    edges.alloc(4, 4);
    edges.set(0.0f);
    edges.at(0, 0).v = 1;
    edges.at(3, 2).v = 2;
    preview.previewEdges(&edges);
    PGImage* shown = preview.frameRaster()->getImage();
    EXPECT_EQ(shown->getPixel(pgPoint{0, 0}), 0xffffffffu);
    EXPECT_EQ(shown->getPixel(pgPoint{1, 1}), 0xff7f7f7fu);
    EXPECT_EQ(shown->getPixel(pgPoint{1, 0}), 0xff000000u) << "unmarked pixels stay as they were";

    // A line between image points, over the marks, in the quick tone mapper's colour.
    preview.drawLine(vec2d(0.0f, 1.0f), vec2d(3.0f, 1.0f), rgba(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(shown->getPixel(pgPoint{0, 0}), 0xff00ff00u);
    EXPECT_EQ(shown->getPixel(pgPoint{1, 0}), 0xff00ff00u);
    EXPECT_EQ(shown->getPixel(pgPoint{1, 1}), 0xff7f7f7fu);
}

TEST_F(WindowlessPreview, HitPositionsAsDistancesOrNormals) {
    // A wall at z = 5 seen from the origin; the last pixel hit nothing.
    BitmapFloatRGB hits;
    hits.alloc(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            hits.at(x, y) = rgb(float(x), float(y), 5.0f);
    hits.at(3, 2) = rgb(FLT_MAX, FLT_MAX, FLT_MAX);
    const vec eye(0.0f, 0.0f, 0.0f);
    preview.previewHitBitmap(&hits, 2, &eye);
    // Distances run from 5 (pixel (0, 0), white) to sqrt(9 + 1 + 25) (pixel (3, 1), black).
    EXPECT_EQ(image(0, 0), rgbBytes(255, 255, 255));
    EXPECT_EQ(image(3, 1), 0u);
    EXPECT_EQ(image(3, 2), 0u) << "nothing hit: beyond the far end";
    const int mid = int(255.0f * (1.0f - (std::sqrt(26.0f) - 5.0f) / (std::sqrt(35.0f) - 5.0f)));
    EXPECT_NEAR(int(image(1, 0) & 255), mid, 1);

    // Type 1: the wall's normal (0, 0, +-1) shown as 0.5 n + 0.5.
    preview.previewHitBitmap(&hits, 1, &eye);
    pgColor n = image(1, 1);
    EXPECT_EQ(n >> 8, rgbBytes(127, 127, 0) >> 8);
    EXPECT_TRUE((n & 255) == 0 || (n & 255) == 255) << n;
}

TEST_F(WindowlessPreview, MouseClicksAreReportedOnce) {
    pgPoint at;
    EXPECT_EQ(preview.getMouseCoords(at), 0) << "no open window";
    preview.setWindow(ScreenWindow{10, 2570, 20, 1460}); // scale 2
    preview.open(0);
    ASSERT_TRUE(preview.opened());
    EXPECT_EQ(preview.getMouseCoords(at), 8);
    EXPECT_EQ(at.x, 10) << "the window's (0, 0) is the render window's corner";
    EXPECT_EQ(at.y, 20);

    PGKeyTimeCounter& buttons = frame.counters()->buttons;
    auto later = [&] { run.root.now += 40; };
    later();
    buttons.keyState(0, 1); // pressed
    later();
    EXPECT_EQ(preview.getMouseCoords(at), 9);
    later();
    EXPECT_EQ(preview.getMouseCoords(at), 8) << "held, not pressed again";
    buttons.keyState(0, 0);
    later();
    EXPECT_EQ(preview.getMouseCoords(at), 8) << "a release is no click";
    // Pressed and let go between two looks.
    later();
    buttons.keyState(0, 1);
    later();
    buttons.keyState(0, 0);
    later();
    EXPECT_EQ(preview.getMouseCoords(at), 9);
    // The right button is no click.
    buttons.keyState(2, 1);
    later();
    EXPECT_EQ(preview.getMouseCoords(at), 8);
}

TEST_F(WindowlessPreview, PhotonsRefreshOnAGrowingPeriod) {
    openOver(6, 6, 1280, 720);
    preview.initPhotonPreview(1);
    ASSERT_NE(preview.cumulativeBuffer(), nullptr);
    // One photon in the middle of pixel (3, 2); the box filter gives the pixel the whole sample.
    preview.setPhoton(PreviewPhotonPixel{rgba(0.2f, 0.2f, 0.2f, 1.0f), 3.5f, 2.5f, 1.0f, 1.0f});
    ASSERT_TRUE(preview.checkRefreshBuffer());
    PGRaster* shown = preview.getRefreshRaster();
    const pgColor marker = 0x12345678;
    std::vector<int> refreshes;
    for (int splat = 1; splat <= 10004; ++splat) {
        shown->plot(pgPoint{0, 0}, marker);
        preview.checkPhotonRefresh(1);
        if (preview.getRefreshRaster()->getPixel(pgPoint{0, 0}) != marker) refreshes.push_back(splat);
    }
    EXPECT_EQ(refreshes, (std::vector<int>{1, 1002, 4003, 10004}));
    // The photon is drawn bright; the window elsewhere dark.
    EXPECT_EQ(image(3, 2), rgbBytes(255, 255, 255));
    EXPECT_EQ(image(0, 0), 0u);
    EXPECT_EQ(window(3, 2), rgbBytes(255, 255, 255));
}

TEST_F(WindowlessPreview, LightMapSamplesShowTheirWeightedMean) {
    openOver(4, 4, 1280, 720);
    preview.initPhotonPreview(0);
    ASSERT_NE(preview.cumulativeBuffer(), nullptr);
    // Two samples on one pixel, at different depths: their mean (0.2 + 0.8) / 2.
    preview.setPhoton(PreviewPhotonPixel{rgba(0.2f, 0.2f, 0.2f, 1.0f), 1.5f, 1.5f, 1.0f, 1.0f});
    preview.setPhoton(PreviewPhotonPixel{rgba(0.8f, 0.8f, 0.8f, 1.0f), 1.5f, 1.5f, 5.0f, 1.0f});
    preview.refreshLightmap();
    EXPECT_EQ(image(1, 1), rgbBytes(127, 127, 127));
}

TEST_F(WindowlessPreview, PhotonsProjectThroughTheViewCamera) {
    view.setRenderSize(16, 12);
    view.cd.focalDistance = 16.0f;
    openOver(16, 12, 1280, 720);
    ASSERT_NE(view.camera(), nullptr);
    PreviewPhotonPixel p;
    const rgba power(1.0f, 2.0f, 4.0f, 1.0f);
    // Ten ahead on the axis: the window's centre; facing the camera, weight 1 and colour / 10.
    vec facing(0.0f, 0.0f, -1.0f);
    ASSERT_TRUE(preview.getPhotonData(view.cd, vec(0.0f, 0.0f, 10.0f), power, &facing, &p));
    EXPECT_NEAR(p.x, 8.0f, 0.01f);
    EXPECT_NEAR(p.y, 6.0f, 0.01f);
    EXPECT_NEAR(p.depth, 10.0f, 1e-3f);
    EXPECT_NEAR(p.weight, 1.0f, 1e-4f);
    EXPECT_NEAR(p.colour.g, 0.2f, 1e-4f);
    // At 60 degrees the weight is the cosine, and the colour falls with it.
    vec tilted(0.0f, 0.8660254f, -0.5f);
    ASSERT_TRUE(preview.getPhotonData(view.cd, vec(0.0f, 0.0f, 10.0f), power, &tilted, &p));
    EXPECT_NEAR(p.weight, 0.5f, 1e-4f);
    EXPECT_NEAR(p.colour.b, 0.2f, 1e-4f);

    vec away(0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(preview.getPhotonData(view.cd, vec(0.0f, 0.0f, 10.0f), power, &away, &p)) << "faces away";
    EXPECT_FALSE(preview.getPhotonData(view.cd, vec(0.0f, 0.0f, -10.0f), power, nullptr, &p)) << "behind";
    EXPECT_FALSE(preview.getPhotonData(view.cd, vec(100.0f, 0.0f, 10.0f), power, nullptr, &p)) << "outside";
    preview.close();
    EXPECT_FALSE(preview.getPhotonData(view.cd, vec(0.0f, 0.0f, 10.0f), power, nullptr, &p)) << "no window";
}

TEST_F(WindowlessPreview, BuffersGoWithTheWindowSize) {
    openOver(4, 4, 1280, 720);
    preview.initPhotonPreview(1);
    ASSERT_TRUE(preview.checkRefreshBuffer());
    preview.freeBuffers();
    EXPECT_EQ(preview.getRefreshRaster(), nullptr);
    EXPECT_EQ(preview.cumulativeBuffer(), nullptr);
    EXPECT_TRUE(preview.opened()) << "the window stays";
    preview.initPhotonPreview(1);
    ASSERT_TRUE(preview.checkRefreshBuffer());
    preview.setSize(2, 2);
    EXPECT_EQ(preview.getRefreshRaster(), nullptr);
    EXPECT_EQ(preview.cumulativeBuffer(), nullptr);
    ASSERT_TRUE(preview.checkRefreshBuffer());
    EXPECT_EQ(preview.getRefreshRaster()->image().width(), 2);
}

// A static map of dimension-wide entries.
void fillMap(VmapNDim& map, int dimension, std::vector<std::vector<double>> const& entries) {
    map.resize(dimension, entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        map.storeSample(i, 0, entries[i].data());
}

TEST_F(WindowlessPreview, VertexMapPointsAndNormalsOverTheImage) {
    view.setRenderSize(16, 12);
    view.cd.focalDistance = 16.0f;
    VmapNDim map;
    // Position, normal. The first point lies ahead on the axis (window position (8, 6)); the
    // second, behind the camera, is not drawn but makes the normals 5% of 210 long, which
    // reaches past the window's edges on both sides.
    fillMap(map, 6, {{0, 0, 10, 1, 0, 0}, {0, 0, -200, 1, 0, 0}});
    // Without normals each point is a disc of its colour.
    ASSERT_TRUE(preview.previewVertexMap3d(&map, 0.5f, 0, -1, -1, -1, rgba(0.0f, 0.0f, 1.0f, 1.0f)));
    ASSERT_TRUE(preview.opened());
    EXPECT_EQ(preview.width(), 16);
    EXPECT_EQ(image(7, 5), rgbBytes(0, 0, 255));
    EXPECT_EQ(image(13, 5), 0u);
    EXPECT_EQ(window(7, 5), rgbBytes(0, 0, 255));
    EXPECT_EQ(preview.cumulativeBuffer(), nullptr) << "the splat buffer is dropped";

    // With normals, lines over what the window showed. The line samples leave a trace of
    // transparency: the colours are nearly full.
    ASSERT_TRUE(preview.previewVertexMap3d(&map, 0.5f, 0, 3, -1, -1, rgba(0.0f, 0.0f, 1.0f, 1.0f)));
    auto nearly = [](pgColor c, pgColor full) {
        for (int shift = 0; shift < 24; shift += 8) {
            int got = int(c >> shift & 255), want = int(full >> shift & 255);
            if (got < want - 2 || got > want) return false;
        }
        return true;
    };
    EXPECT_PRED2(nearly, image(13, 5), rgbBytes(0, 255, 0)) << "along the normal: green";
    EXPECT_PRED2(nearly, image(2, 5), rgbBytes(255, 0, 0)) << "against it: red";
    EXPECT_EQ(image(8, 1), 0u) << "the black window around";
}

TEST_F(WindowlessPreview, VertexMapChannelsMustFitTheMap) {
    VmapNDim map;
    fillMap(map, 3, {{0, 0, 10}});
    struct Case {
        int position, normal, colour, weight;
    } bad[] = {{-1, -1, -1, -1}, {1, -1, -1, -1}, {0, 1, -1, -1}, {0, -1, 2, -1}, {0, -1, -1, 3}};
    for (Case const& c : bad)
        EXPECT_FALSE(preview.previewVertexMap3d(&map, 0.5f, c.position, c.normal, c.colour, c.weight,
                                                rgba(1.0f, 1.0f, 1.0f, 1.0f)))
            << c.position << c.normal << c.colour << c.weight;
    EXPECT_FALSE(preview.opened()) << "a refused map opens nothing";
    EXPECT_TRUE(preview.previewVertexMap3d(&map, 0.5f, 0, -1, -1, 2, rgba(1.0f, 1.0f, 1.0f, 1.0f)));
}

} // namespace
