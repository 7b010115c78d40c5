#include "sampling/edge_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

#include "sampling/image_sampler_test_support.h"

namespace {

// The first pass: every pixel traced at its centre, with its depth and normal when the scene has
// geometry.
void firstPass(SyntheticView& view) {
    int w = view.screenMap.Bitmap::width(), h = view.screenMap.Bitmap::height();
    RayRoot root;
    RgbMulti c;
    c.h = view.screenMap.counters;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            view.getcolPixel(x, y, vec2d(x + 0.5f, y + 0.5f), &c, root, 0);
            view.screenMap.putcol(x, y, c);
        }
}

TEST(EdgeDetector, MarksTheDiagonalEdgeAndNothingElse) {
    int w = 16, h = 14;
    SyntheticView view(w, h, diagonalEdge);
    view.allocXtras(true);
    firstPass(view);
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
    ASSERT_FALSE(view.lines.empty());
    EXPECT_EQ(view.lines[0], "*** Detecting edges");
    auto centre = [&](int x, int y) { return view.scene(x + 0.5f, y + 0.5f).r; };
    int marked = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // A pixel is an edge pixel when a 4-neighbour's centre lies on the other side.
            bool differs = false;
            int const d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (auto const& o : d) {
                int nx = x + o[0], ny = y + o[1];
                if (nx >= 0 && nx < w && ny >= 0 && ny < h && centre(nx, ny) != centre(x, y)) differs = true;
            }
            EXPECT_EQ(view.mask.at(x, y).v, differs ? 1 : 0) << x << "," << y;
            marked += view.mask.at(x, y).v;
            // Every pixel the line cuts well inside is among them.
            double cov = diagonalCoverage(x, y);
            if (cov > 0.05 && cov < 0.95) {
                EXPECT_EQ(view.mask.at(x, y).v, 1) << "cut pixel " << x << "," << y;
            }
        }
    EXPECT_GT(marked, w);
}

TEST(EdgeDetector, SmoothGradientHasNoEdges) {
    SyntheticView view(20, 10, [](float x, float y) { return rgb(x / 64.0f, y / 64.0f, 0.25f); });
    view.allocXtras(true);
    firstPass(view);
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++)
            EXPECT_EQ(view.mask.at(x, y).v, 0) << x << "," << y;
}

TEST(EdgeDetector, SlotTests) {
    EdgeDetector defaults;
    EdgeDetectorSettings const& d = defaults.slots[0];
    EdgeDetectorSettings bright = d;
    bright.maxPixelBrightness = 1.0f;
    EdgeDetectorSettings relative;
    relative.off();
    relative.relativePixel = 0.5f;
    struct Case {
        char const* what;
        EdgeDetectorSettings const* slot;
        rgb a, b;
        bool edge;
    } cases[] = {
        {"small difference", &d, rgb(0.0f, 0.0f, 0.0f), rgb(0.05f, 0.0f, 0.0f), false},
        {"difference above 0.1", &d, rgb(0.0f, 0.0f, 0.0f), rgb(0.0f, 0.0f, 0.2f), true},
        {"both brighter than the limit", &bright, rgb(2.0f, 2.0f, 2.0f), rgb(9.0f, 9.0f, 9.0f), false},
        {"one below the limit", &bright, rgb(2.0f, 2.0f, 2.0f), rgb(0.5f, 0.5f, 0.5f), true},
        {"relative 0.8 / 1.2", &relative, rgb(1.0f, 0.0f, 0.0f), rgb(0.2f, 0.0f, 0.0f), true},
        {"relative 0.2 / 1.8", &relative, rgb(1.0f, 0.0f, 0.0f), rgb(0.8f, 0.0f, 0.0f), false},
        {"both black", &relative, rgb(0.0f, 0.0f, 0.0f), rgb(0.0f, 0.0f, 0.0f), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.slot->is_edge(nullptr, c.a, c.b), c.edge) << c.what;

    EdgeDetectorSettings g;
    g.off();
    g.normal = 0.1f;
    g.zBuffer = 0.1f;
    EXPECT_TRUE(g.normalEdge(rgb(0, 0, 1), rgb(0, 0, 0)));  // exactly one zero normal
    EXPECT_FALSE(g.normalEdge(rgb(0, 0, 0), rgb(0, 0, 0))); // both zero
    EXPECT_TRUE(g.normalEdge(rgb(0, 0, 1), rgb(0, 1, 0)));  // 0.5 - 0.5 * 0
    EXPECT_FALSE(g.normalEdge(rgb(0, 0, 1), rgb(0, 0, 1)));
    EXPECT_TRUE(g.depthEdge(1.0f, 1.5f));   // 0.5 / 2.5
    EXPECT_FALSE(g.depthEdge(1.0f, 1.1f));  // 0.1 / 2.1
    EXPECT_FALSE(g.depthEdge(-1.0f, 5.0f)); // negative depth
}

TEST(EdgeDetector, ReadSlotsTurnZeroOffAndNeedBuffersFollowTheThresholds) {
    EdgeDetectorSettings s{0.0f, 0.2f, 0.0f, 0.3f, -2.0f, 0};
    s.normalize();
    EXPECT_EQ(s.absolutePixel, FLT_MAX);
    EXPECT_EQ(s.relativePixel, 0.2f);
    EXPECT_EQ(s.normal, FLT_MAX);
    EXPECT_EQ(s.maxPixelBrightness, 2.0f);
    EXPECT_EQ(s.geometry, 1);

    EdgeDetector e;
    EXPECT_EQ(e.slots[0].absolutePixel, 0.1f);
    EXPECT_EQ(e.enhancedAA, 1);
    EXPECT_EQ(e.needBuffers(), 3u); // untouched thresholds (FLT_MAX) count as set
    for (auto& slot : e.slots)
        slot.zBuffer = -1.0f;
    EXPECT_EQ(e.needBuffers(), 2u);
}

TEST(EdgeDetector, NegativeDepthIsNeverAnEdgeAndSlotsChooseTheTest) {
    // Two columns of very different colour; the right column has no hit (depth -1) in row 0.
    SyntheticView view(2, 2, [](float x, float) { return x < 1.0f ? rgb(0, 0, 0) : rgb(1, 1, 1); });
    view.geometry = [](float x, float y, float* z, vec* n) {
        *z = (x > 1.0f && y < 1.0f) ? -1.0f : 3.0f;
        *n = vec(0.0f, 0.0f, 1.0f);
        return true;
    };
    view.allocXtras(true);
    firstPass(view);
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
    EXPECT_EQ(view.mask.at(0, 0).v, 0);
    EXPECT_EQ(view.mask.at(1, 0).v, 0); // its pairs with (0, 0) and (1, 1) both hold a negative depth
    EXPECT_EQ(view.mask.at(0, 1).v, 1);
    EXPECT_EQ(view.mask.at(1, 1).v, 1);

    // Pixel (1, 1) names slot 1, which does not test colour: the pair is tested with both slots,
    // so slot 0 of pixel (0, 1) still finds it; with both slots off nothing is marked.
    view.slots = {0, 0, 0, 1};
    view.detector.slots[1].off();
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
    EXPECT_EQ(view.mask.at(1, 1).v, 1);
    view.slots = {1, 1, 1, 1};
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
    EXPECT_EQ(view.mask.at(1, 1).v, 0);
}

TEST(EdgeDetector, WideningMarksTheEightNeighbourhoodOnceAStep) {
    SyntheticView view(9, 7, [](float, float) { return rgb(0, 0, 0); });
    view.allocXtras(true);
    view.mask.at(4, 3).v = 1;
    view.mask.at(0, 0).v = 1; // at the window's corner: the outside counts as unmarked
    EdgeDetector::coneMarkEdgesInternal(view);
    EdgeDetector::coneMarkEdgesInternal(view); // enhanced count 3: two widening steps
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++) {
            int dc = std::max(std::abs(x - 4), std::abs(y - 3));
            int d0 = std::max(x, y);
            int expected = 0;
            if ((x == 4 && y == 3) || (x == 0 && y == 0))
                expected = 1;
            else if (dc <= 2 || d0 <= 2)
                expected = 3;
            EXPECT_EQ(view.mask.at(x, y).v, expected) << x << "," << y;
        }
}

// The first pass over the geometry and the edge mask made from it, all through.
void markGeometryEdges(SyntheticView& view, SyntheticView::GeometryFunction geometry, int upsample) {
    view.geometry = std::move(geometry);
    view.detector.upsample = upsample;
    view.allocXtras(true);
    firstPass(view);
    EXPECT_TRUE(view.detector.markEdgesInternal(view));
}

// A flat floor at depth 10 crossed by a thin bar at depth 5 in y from 5.30 to 5.40: pixel
// centres (y + 0.5) miss it; with one upsampling step the sub-rows at y + 1/3 find it.
bool thinBar(float, float y, float* z, vec* n) {
    *z = (y >= 5.30f && y < 5.40f) ? 5.0f : 10.0f;
    *n = vec(0.0f, 0.0f, 1.0f);
    return true;
}

TEST(EdgeDetector, UpsamplingFindsThinGeometryOnAnyThreadCount) {
    for (int threads : {1, 4}) {
        for (int upsample : {0, 1}) {
            SyntheticView view(
                7, 9, [](float, float) { return rgb(0.5f, 0.5f, 0.5f); }, threads);
            view.detector.slots[0].zBuffer = 0.1f;
            markGeometryEdges(view, thinBar, upsample);
            for (int y = 0; y < 9; y++)
                for (int x = 0; x < 7; x++)
                    EXPECT_EQ(view.mask.at(x, y).v, (upsample && y == 5) ? 1 : 0)
                        << "threads " << threads << " upsample " << upsample << " at " << x << "," << y;
        }
    }
}

// Several render threads but no group to start them on: the calling thread does the pass alone
// and must not wait at the barrier for threads that never come. A guard thread keeps a
// regression from hanging the suite.
TEST(EdgeDetector, UpsamplingWithoutAThreadGroupRunsAlone) {
    SyntheticView view(
        7, 9, [](float, float) { return rgb(0.5f, 0.5f, 0.5f); }, 4);
    delete view.group;
    view.group = nullptr;
    view.geometry = thinBar;
    view.detector.slots[0].zBuffer = 0.1f;
    view.detector.upsample = 1;
    view.allocXtras(true);
    firstPass(view);
    std::atomic<int> done{0};
    std::thread pass([&] { done = view.detector.markEdgesInternal(view) ? 1 : -1; });
    for (int i = 0; i < 60000 && done.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done.load() == 0) {
        ADD_FAILURE() << "the upsampling pass waits for threads that were never started";
        std::_Exit(1);
    }
    pass.join();
    EXPECT_EQ(done.load(), 1);
    for (int x = 0; x < 7; x++)
        EXPECT_EQ(view.mask.at(x, 5).v, 1) << x;
}

// Walls seen through the normal test alone, with the normals in the form the renderer keeps
// them (n * 0.5 + 0.5): a flat wall facing the camera has no edge anywhere; two walls meeting at
// x = 3.7 (their normals 37 degrees apart, 0.5 - 0.5 cos = 0.1) mark the two pixels beside the
// crease in every row, with and without upsampling, on any thread count.
bool flatWall(float, float, float* z, vec* n) {
    *z = 10.0f;
    *n = vec(0.0f, 0.0f, -1.0f);
    return true;
}
bool crease(float x, float, float* z, vec* n) {
    *z = 10.0f;
    *n = x < 3.7f ? vec(0.0f, 0.0f, -1.0f) : vec(0.6f, 0.0f, -0.8f);
    return true;
}

TEST(EdgeDetector, NormalTestComparesTheNormalsNotTheirColours) {
    for (int threads : {1, 3})
        for (int upsample : {0, 1})
            for (bool creased : {false, true}) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << " upsample " << upsample
                                                << (creased ? " crease" : " flat wall"));
                SyntheticView view(
                    8, 5, [](float, float) { return rgb(0.5f, 0.5f, 0.5f); }, threads);
                view.detector.slots[0].absolutePixel = FLT_MAX;
                view.detector.slots[0].normal = 0.05f;
                markGeometryEdges(view, creased ? crease : flatWall, upsample);
                for (int y = 0; y < 5; y++)
                    for (int x = 0; x < 8; x++)
                        EXPECT_EQ(view.mask.at(x, y).v, (creased && (x == 3 || x == 4)) ? 1 : 0)
                            << x << "," << y;
            }
}

TEST(EdgeDetector, InterruptedUpsamplingReportsFailure) {
    SyntheticView view(
        7, 9, [](float, float) { return rgb(0.5f, 0.5f, 0.5f); }, 3);
    view.geometry = thinBar;
    view.detector.slots[0].zBuffer = 0.1f;
    view.detector.upsample = 1;
    view.allocXtras(true);
    view.keysLeft = 10;
    EXPECT_FALSE(view.detector.markEdgesInternal(view));
}

} // namespace
