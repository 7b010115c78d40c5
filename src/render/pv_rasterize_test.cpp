// The rasterised preview over a small scene of flat-coloured shapes, previewed in a window that
// draws into memory: every pixel must show the shape the ray-traced image shows there, and the
// window must show the picture. The tile server and the choice among the threads' buffers are
// checked on hand-made buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "render/pv_rasterize.h"
#include "render/pv_raycast.h"
#include "render/rasterize.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/memory_pixels.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "scene/object_holder.h"
#include "shading/texture.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_triangle.h"
#include "shading/blend.h"
#include "surfaces/surface.h"

namespace {

constexpr int W = 80, H = 60;

class Flat : public Texture {
public:
    explicit Flat(rgb c) : value(c.r, c.g, c.b, 1.0f) {}
    void getcol(rgba* out, vec const&) const override { *out = value; }
    void getcol(rgba* out, RayCore const&) const override { *out = value; }
    rgba value;
};

// What a pixel shows: 0 background, 1 red, 2 green, 3 yellow, 4 blue.
int kind(rgb const& c) {
    if (c.r > 0.5f && c.g > 0.5f) return 3;
    if (c.r > 0.5f) return 1;
    if (c.g > 0.5f) return 2;
    if (c.b > 0.5f) return 4;
    return 0;
}

// The eye at the origin looking along +z (image y grows downwards with world y). A red two-sided
// triangle at z = 10 on the left, a green sphere nearer, overlapping its right part, a yellow
// floor triangle y = 2 whose far corner lies behind the eye, and a blue single-sided triangle
// on the right that faces away from the eye.
struct Stage {
    explicit Stage(int threads) : instance(&pixels, threads) {
        Scene& scene = instance.scene();
        ObjectHolder* group = scene.defaultHolder();
        red.init(vec(-4.0f, -2.5f, 10.0f), vec(1.0f, -2.5f, 10.0f), vec(-4.0f, 1.5f, 10.0f));
        floor.init(vec(-2.0f, 2.0f, 6.0f), vec(2.0f, 2.0f, 6.0f), vec(0.0f, 2.0f, -4.0f));
        away.init(vec(3.0f, -3.0f, 12.0f), vec(6.0f, -3.0f, 12.0f), vec(3.0f, 0.0f, 12.0f));
        // Normal (B - A) x (C - A) points along +z, away from the eye.
        group->openForAdding(0);
        group->addObject(&red, &redSurface, &opaque, 0);
        group->addObject(&ball, &greenSurface, &opaque, 0);
        group->addObject(&floor, &yellowSurface, &opaque, 0);
        group->addObject(&away, &blueSurface, &opaque, 0);
        group->closeForAdding(0);
        view().setRenderSize(W, H);
        view().cd.focalDistance = 60.0f;
    }
    RenderView& view() { return *instance.scene().getDefaultView(); }
    Previewer& pv() { return instance.scene().previewer(); }
    std::vector<int> kinds() {
        std::vector<int> out;
        BitmapFloatRGB* c = view().screenRgb();
        if (!c) return out;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                out.push_back(kind(c->at(x, y)));
        return out;
    }

    Flat redTexture{rgb(1.0f, 0.0f, 0.0f)}, greenTexture{rgb(0.0f, 1.0f, 0.0f)};
    Flat yellowTexture{rgb(1.0f, 1.0f, 0.0f)}, blueTexture{rgb(0.0f, 0.0f, 1.0f)};
    SurfaceColored redSurface{&redTexture}, greenSurface{&greenTexture};
    SurfaceColored yellowSurface{&yellowTexture}, blueSurface{&blueTexture};
    b_total opaque;
    ShapeTriangle red{};
    ShapeTriangle floor{};
    ShapeTriangleSingleSide away{};
    ShapeSphere ball{vec(1.0f, 0.0f, 8.0f), 1.2f};
    ThreadsModule threadsModule;
    MemoryPixels pixels;
    RenderInstance instance;
};

// Run through the previewer on several threads, the rasterised picture has every shape where the
// ray-traced one has it: the nearer sphere over the triangle, the floor reaching towards the eye,
// nothing of the triangle that faces away. The window shows the picture.
TEST(PvRasterize, ShowsEachShapeWhereTheRayTracedImageHasIt) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        Stage stage(threads);
        ASSERT_EQ(stage.view().render(nullptr), 1);
        std::vector<int> traced = stage.kinds();
        ASSERT_EQ(traced.size(), static_cast<size_t>(W * H));
        int seen[5] = {0, 0, 0, 0, 0};
        for (int k : traced)
            seen[k]++;
        ASSERT_GT(seen[1], 100);
        ASSERT_GT(seen[2], 100);
        ASSERT_GT(seen[3], 100);
        ASSERT_EQ(seen[4], 0) << "the away-facing triangle is not seen";
        stage.view().freeBuffers();

        auto* mode = new PvRasterize(0);
        stage.instance.scene().setPreviewer(&stage.view(), mode);
        EXPECT_EQ(mode->status(), 1);
        Previewer::InterruptLevelTimeCondition until(mode, 3, 0, stage.instance.scene());
        ASSERT_TRUE(stage.pv().iterative(&until, 1));
        EXPECT_EQ(mode->status(), 3);
        std::vector<int> rasterised = stage.kinds();
        ASSERT_EQ(rasterised.size(), traced.size());
        int differ = 0;
        for (size_t i = 0; i < traced.size(); i++)
            differ += traced[i] != rasterised[i];
        // Only pixels whose centre lies on an edge may go either way.
        EXPECT_LE(differ, 4);
        // The sphere's centre is in front of the triangle; the floor's near edge reaches the
        // bottom row.
        EXPECT_EQ(rasterised[(30 + 0) * W + 40 + 6], 2);
        EXPECT_EQ(rasterised[(H - 1) * W + W / 2], 3);
        EXPECT_EQ(rasterised[20 * W + 20], 1);

        Preview& preview = stage.view().preview;
        ASSERT_TRUE(preview.opened());
        ASSERT_NE(preview.getRefreshRaster(), nullptr);
        EXPECT_EQ(preview.getRefreshRaster()->getPixel(pgPoint{20, 20}) & 0xffffff, 0xff0000u);
        EXPECT_EQ(preview.getRefreshRaster()->getPixel(pgPoint{46, 30}) & 0xffffff, 0x00ff00u);
        EXPECT_EQ(preview.getRefreshRaster()->getPixel(pgPoint{0, 0}) & 0xffffff, 0u);
    }
}

// A window of 300 x 200 is served as a 3 x 2 grid of 128-pixel tiles, row by row; the right
// column is clipped to 44 pixels and the bottom row to 72. Nothing is served twice.
TEST(RasterizeData, ServesClippedTilesRowByRow) {
    RenderInstance run;
    RasterizeData data(*run.scene().getDefaultView(), 2);
    data.window = ScreenWindow{0, 300, 0, 200};
    data.initQuickShade();
    EXPECT_EQ(data.tileColumns, 3);
    EXPECT_EQ(data.tileRows, 2);
    ScreenWindow const expected[] = {{0, 128, 0, 128},   {128, 256, 0, 128},   {256, 300, 0, 128},
                                     {0, 128, 128, 200}, {128, 256, 128, 200}, {256, 300, 128, 200}};
    for (ScreenWindow const& e : expected) {
        ScreenWindow t{};
        ASSERT_TRUE(data.takeTile(t));
        EXPECT_EQ(t.x0, e.x0);
        EXPECT_EQ(t.x1, e.x1);
        EXPECT_EQ(t.y0, e.y0);
        EXPECT_EQ(t.y1, e.y1);
    }
    ScreenWindow t{};
    EXPECT_FALSE(data.takeTile(t));
}

// Shading takes the nearest of the threads' entries at each pixel; on equal depths the lower
// thread's. A pixel no thread drew shows the background. A scene without shapes has nothing to
// draw.
TEST(RasterizeData, ShadesTheNearestEntryAndTheLowerThreadOnTies) {
    Stage stage(2);
    RenderView& view = stage.view();
    ASSERT_TRUE(view.frameInit(768));
    view.recreateViewShaders();
    view.allocScreen(1);
    ASSERT_NE(view.screenRgb(), nullptr);
    RasterizeData data(view, 2);
    data.window = ScreenWindow{0, 4, 0, 1};
    ASSERT_EQ(data.allocLhBuffers(), 1);
    ASSERT_EQ(data.initDrawObjects(), 1);
    RayRoot root;
    static_cast<ThreadInfo&>(root) = ThreadInfo(0, stage.instance.scene());
    root.init(stage.instance.scene());

    ShapeObject redObject{}, greenObject{};
    redObject.surface = &stage.redSurface;
    greenObject.surface = &stage.greenSurface;
    struct Pixel {
        float depth0;
        ShapeObject* obj0;
        float depth1;
        ShapeObject* obj1;
        int shows;
    } const pixels[] = {
        {5.0f, &redObject, 5.0f, &greenObject, 1},     // tie: thread 0
        {7.0f, &redObject, 3.0f, &greenObject, 2},     // thread 1 nearer
        {FLT_MAX, root.noHit, FLT_MAX, root.noHit, 0}, // nothing drawn
        {2.0f, &greenObject, 4.0f, &redObject, 2},     // thread 0 nearer
    };
    for (int x = 0; x < 4; x++) {
        // Drawn entries carry a shape (their normals kept); undrawn ones none.
        auto entry = [&](float depth, ShapeObject* obj) {
            bool drawn = obj != root.noHit;
            return RasterizeEntry{depth,
                                  drawn ? uint8_t(RasterizeEntry::normalsKept) : uint8_t(0),
                                  obj,
                                  drawn ? &stage.red : nullptr,
                                  vec(0.0f, 0.0f, -1.0f),
                                  vec(0.0f, 0.0f, -1.0f),
                                  vec(0.0f, 0.0f, -1.0f),
                                  0.0f,
                                  0.0f,
                                  0};
        };
        data.buffers[0][x] = entry(pixels[x].depth0, pixels[x].obj0);
        data.buffers[1][x] = entry(pixels[x].depth1, pixels[x].obj1);
    }
    RasterizeThread thread(data, root);
    thread.collectAndQuickShadeWindow(data.window);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(kind(view.screenRgb()->at(x, 0)), pixels[x].shows) << "pixel " << x;

    RenderInstance empty;
    RasterizeData none(*empty.scene().getDefaultView(), 1);
    EXPECT_EQ(none.initDrawObjects(), 0);
}

// The ray-cast mode casts the view's camera rays through the compute engines: the distances it
// shows are those of the rays to the triangle's plane and to the sphere, and nothing is hit
// where the sky is; with flag 1 it keeps the hit positions instead. The window shows the depth
// picture with the nearer sphere brighter than the triangle.
TEST(PvRayCast, CastsTheCameraRaysAndShowsTheResult) {
    for (uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        Stage stage(2);
        auto* mode = new PvRayCast(flags);
        stage.instance.scene().setPreviewer(&stage.view(), mode);
        Previewer::InterruptLevelTimeCondition until(mode, 3, 0, stage.instance.scene());
        ASSERT_TRUE(stage.pv().iterative(&until, 1));
        EXPECT_EQ(mode->status(), 3);

        struct Pixel {
            int x, y;
            int what; // 0 nothing, 1 the plane z = 10, 2 the sphere
        } const pixels[] = {{20, 20, 1}, {47, 30, 2}, {44, 27, 2}, {0, 0, 0}, {79, 5, 0}};
        for (Pixel const& p : pixels) {
            Ray ray{};
            RayRoot root;
            ray.root = &root;
            ASSERT_GT(stage.view().pixToRay(vec2d(float(p.x), float(p.y)), vec2d(0.0f, 0.0f), ray), 0.0f);
            float t = FLT_MAX;
            if (p.what == 1) t = (10.0f - ray.origin.z) / ray.direction.z;
            if (p.what == 2) {
                vec oc = ray.origin - stage.ball.c;
                float b = dot(oc, ray.direction), c = dot(oc, oc) - 1.44f;
                t = -b - std::sqrt(b * b - c);
            }
            if (flags == 0) {
                ASSERT_NE(mode->depths, nullptr);
                float got = mode->depths->at(p.x, p.y).v;
                if (p.what == 0)
                    EXPECT_EQ(got, FLT_MAX) << p.x << "," << p.y;
                else
                    EXPECT_NEAR(got, t, 1e-3f * t) << p.x << "," << p.y;
            } else {
                ASSERT_NE(mode->hits, nullptr);
                rgb got = mode->hits->at(p.x, p.y);
                if (p.what == 0) {
                    EXPECT_EQ(got.r, FLT_MAX) << p.x << "," << p.y;
                } else {
                    vec expect = ray.origin + ray.direction * t;
                    EXPECT_NEAR(got.r, expect.x, 1e-3f);
                    EXPECT_NEAR(got.g, expect.y, 1e-3f);
                    EXPECT_NEAR(got.b, expect.z, 1e-3f);
                }
            }
        }
        if (flags == 0) {
            PGImageRGBAWithClipping* image = stage.view().preview.getRefreshRaster();
            ASSERT_NE(image, nullptr);
            pgColor sphere = image->getPixel(pgPoint{47, 30}) & 0xff;
            pgColor plane = image->getPixel(pgPoint{20, 20}) & 0xff;
            EXPECT_GT(sphere, plane) << "nearer is brighter";
        }
    }
}

// The preview threads pause and stop cleanly while the scene changes under them: a script adds
// an object while they are paused, and the next start draws it.
TEST(PvRasterize, PausesAndStopsWhileTheSceneChanges) {
    Stage stage(3);
    Scene& scene = stage.instance.scene();
    auto* mode = new PvRasterize(0);
    scene.setPreviewer(&stage.view(), mode);
    Previewer& pv = stage.pv();
    ShapeSphere extra[6] = {
        {vec(-2.0f, -1.5f, 7.0f), 0.3f}, {vec(-1.0f, -1.5f, 7.0f), 0.3f}, {vec(0.0f, -1.5f, 7.0f), 0.3f},
        {vec(1.0f, -1.5f, 7.0f), 0.3f},  {vec(2.0f, -1.5f, 7.0f), 0.3f},  {vec(3.0f, -1.5f, 7.0f), 0.3f},
    };
    for (ShapeSphere& s : extra) {
        ASSERT_TRUE(pv.start(nullptr));
        EXPECT_EQ(pv.runState(), Previewer::running);
        scene.stopPreviewer(1, 1); // pause and wait, scene content changes
        EXPECT_EQ(pv.runState(), Previewer::paused);
        ObjectHolder* group = scene.defaultHolder();
        group->openForAdding(0);
        group->addObject(&s, &stage.blueSurface, &stage.opaque, 0);
        group->closeForAdding(0);
    }
    ASSERT_TRUE(pv.start(nullptr));
    pv.stop();
    EXPECT_EQ(pv.runState(), Previewer::stopped);
    Previewer::InterruptLevelTimeCondition until(mode, 3, 0, scene);
    ASSERT_TRUE(pv.iterative(&until, 1));
    std::vector<int> shown = stage.kinds();
    ASSERT_EQ(shown.size(), static_cast<size_t>(W * H));
    // Each small sphere at its projected centre: x = 40 + 60 cx / 7, y = 30 - 60 * 1.5 / 7.
    for (ShapeSphere const& s : extra) {
        int x = 40 + static_cast<int>(60.0f * s.c.x / 7.0f), y = 30 + static_cast<int>(60.0f * s.c.y / 7.0f);
        EXPECT_EQ(shown[y * W + x], 4) << "sphere at " << s.c.x;
    }
}

} // namespace
