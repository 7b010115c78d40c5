// The previewer over a small real scene: a sphere on a floor under a point light, previewed in a
// window that draws into memory. Nothing in the scene draws random numbers, so the ray-traced
// preview mode's screen, and that of a render on the previewer's thread, must equal a normal
// render of the same view pixel for pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "lights/point_lights.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "render/pv_raytrace.h"
#include "render/render_view.h"
#include "render/scene_async_renderer.h"
#include "render/scene.h"
#include "render/test_support/memory_pixels.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "sampling/sampler_simple.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface_diffuse.h"

namespace {

constexpr int W = 80, H = 60;

// The scene with its own instance: the eye at the origin looking along +z, a floor y = 1, a
// unit sphere on it at z = 5 and a light up and to the left.
// A point light that, on the first ray it lights, holds that render thread until the previewer
// is asked to interrupt: a render that is surely still running when the scene changes.
class HoldingLight : public LightFarPoint {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        if (previewer && !reached.exchange(true))
            while (!previewer->interrupted())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LightFarPoint::irradiance(ray, rdf, out);
    }
    Previewer* previewer = nullptr;
    mutable std::atomic<bool> reached{false};
};

// A window in memory whose close button the test can press.
class ClosableFrame : public PXFrame {
public:
    using PXFrame::PXFrame;
    bool closePressed() override { return pressed.exchange(false); }
    std::atomic<bool> pressed{false};
};

class ClosablePixels : public MemoryPixels {
public:
    PXFrame* createFrame() override { return new ClosableFrame(this); }
};

struct Stage {
    explicit Stage(int threads) : instance(&pixels, threads) {
        Scene& scene = instance.scene();
        ObjectHolder* group = scene.defaultHolder();
        group->openForAdding(0);
        group->addObject(&floor, &white, &opaque, 0);
        group->addObject(&ball, &white, &opaque, 0);
        light.init(vec(-6.0f, -4.0f, 5.0f), rgb(0.8f, 0.8f, 0.8f));
        group->addLight(&light);
        group->closeForAdding(0);
        view().setRenderSize(W, H);
        view().cd.focalDistance = 60.0f;
    }
    RenderView& view() { return *instance.scene().getDefaultView(); }
    Previewer& pv() { return instance.scene().previewer(); }
    std::vector<rgb> screen() {
        std::vector<rgb> out;
        BitmapFloatRGB* c = view().screenRgb();
        if (!c) return out;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                out.push_back(c->at(x, y));
        return out;
    }
    PvRaytrace* attach(float weight) {
        auto* mode = new PvRaytrace(0, 0);
        mode->weight = weight;
        instance.scene().setPreviewer(&view(), mode);
        return mode;
    }
    // Runs the preview in the caller's thread until the mode's status reaches the level.
    void iterate(PvRaytrace* mode, int level) {
        Previewer::InterruptLevelTimeCondition until(mode, level, 0, instance.scene());
        ASSERT_TRUE(pv().iterative(&until, 1));
        EXPECT_EQ(pv().runState(), Previewer::stopped);
    }

    HoldingLight light{}; // zeroed: the light keeps plain fields
    SurfaceDefault white;
    b_total opaque;
    ShapeInfinitePlane floor{vec(0.0f, -1.0f, 0.0f), -1.0f};
    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    ThreadsModule threadsModule;
    ClosablePixels pixels;
    RenderInstance instance;
};

// The pixels of two screens that differ in any channel.
int differing(std::vector<rgb> const& a, std::vector<rgb> const& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b;
    return n;
}

// Refined to single pixels in the caller's thread (and on preview threads beside it), the
// preview's screen is the normal render's, and the window shows it: the lit floor left of the
// sphere bright, the sky black. A weight of 0 still makes progress, one sample per call.
TEST(PvRaytrace, RefinesToTheNormalRender) {
    struct Case {
        int threads;
        float weight;
    } cases[] = {{3, 1.0f}, {1, 0.0f}};
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << k.threads << " weight " << k.weight);
        Stage stage(k.threads);
        ASSERT_EQ(stage.view().render(nullptr), 1);
        std::vector<rgb> rendered = stage.screen();
        ASSERT_EQ(rendered.size(), static_cast<size_t>(W * H));
        // Lit floor left of the contact point; black sky at the top.
        ASSERT_GT(rendered[43 * W + 22].r, 0.3f);
        ASSERT_EQ(rendered[0].r, 0.0f);

        PvRaytrace* mode = stage.attach(k.weight);
        EXPECT_EQ(mode->status(), 1);
        stage.iterate(mode, 5);
        EXPECT_EQ(mode->status(), 5);
        EXPECT_EQ(mode->sampler->currentStep(), 1);
        std::vector<rgb> previewed = stage.screen();
        ASSERT_EQ(previewed.size(), rendered.size());
        EXPECT_EQ(differing(rendered, previewed), 0);

        Preview& preview = stage.view().preview;
        ASSERT_TRUE(preview.opened());
        ASSERT_NE(preview.getRefreshRaster(), nullptr);
        pgColor lit = preview.getRefreshRaster()->getPixel(pgPoint{22, 43}) & 0xffffff;
        pgColor sky = preview.getRefreshRaster()->getPixel(pgPoint{0, 0}) & 0xffffff;
        EXPECT_GT(lit & 0xff, 0x4du) << "0.3 of 255";
        EXPECT_EQ(sky, 0u);
    }
}

// The status follows the fills: 1 before the first, 2 once the coarsest grid (32 pixels on an
// 80 x 60 view) is filled, 5 at single pixels and past the first stage. A later start without
// news goes on where the preview was; a change with bit 16 starts the refinement over.
TEST(PvRaytrace, StatusFollowsTheFillsAndBit16StartsOver) {
    // One thread: the first fill comes when that thread reaches the second grid. (With more, it
    // comes when the last of them gets there, which depends on how the farm shares the grids.)
    Stage stage(1);
    PvRaytrace* mode = stage.attach(1.0f);
    stage.iterate(mode, 2);
    EXPECT_EQ(mode->status(), 2);
    EXPECT_EQ(mode->sampler->currentStep(), 32);

    stage.iterate(mode, 5);
    EXPECT_EQ(mode->status(), 5);
    EXPECT_EQ(mode->sampler->currentStep(), 1);
    // Nothing changed: the refined preview stays.
    stage.iterate(mode, 2);
    EXPECT_EQ(mode->sampler->currentStep(), 1);

    stage.instance.scene().stopPreviewer(16, 0);
    EXPECT_EQ(mode->sampler->currentStep(), 1) << "the bits act at the next start";
    stage.iterate(mode, 2);
    EXPECT_EQ(mode->status(), 2);
    EXPECT_EQ(mode->sampler->currentStep(), 32);

    mode->level = 1;
    EXPECT_EQ(mode->status(), 5);
    mode->level = 0;
}

// On a 40 x 30 view the first grid (16 pixels) is no coarser than the largest fill level: its fill
// comes once every thread has begun the next grid, when all its points are drawn (never while
// the first grid is still being drawn, by this thread or another), and the preview ends with the
// render's screen.
TEST(PvRaytrace, FirstGridIsFilledOnceItIsDrawn) {
    constexpr int w = 40, h = 30;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        Stage stage(threads);
        stage.view().setRenderSize(w, h);
        stage.view().cd.focalDistance = 30.0f;
        ASSERT_EQ(stage.view().render(nullptr), 1);
        auto screen = [&] {
            std::vector<rgb> out;
            BitmapFloatRGB* c = stage.view().screenRgb();
            for (int y = 0; c && y < h; y++)
                for (int x = 0; x < w; x++)
                    out.push_back(c->at(x, y));
            return out;
        };
        std::vector<rgb> rendered = screen();
        ASSERT_EQ(rendered.size(), size_t(w * h));
        PvRaytrace* mode = stage.attach(1.0f);
        if (threads == 1) {
            stage.iterate(mode, 2);
            EXPECT_EQ(mode->sampler->currentStep(), 16);
            std::vector<rgb> first = screen();
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16) {
                    size_t i = size_t(y * w + x);
                    EXPECT_EQ(first[i].r, rendered[i].r) << x << ", " << y << " drawn before its fill";
                }
        }
        stage.iterate(mode, 5);
        EXPECT_EQ(mode->sampler->currentStep(), 1);
        EXPECT_EQ(differing(rendered, screen()), 0);
    }
}

} // namespace

namespace {

// Polls until the previewer has stopped; false after a few seconds.
bool stops(Previewer& pv) {
    for (int i = 0; i < 5000 && pv.runState() != Previewer::stopped; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pv.runState() == Previewer::stopped;
}

// The normal render's screen (empty when it fails); the view's buffers and the printed text are
// then cleared, so that what a later render leaves is its own.
std::vector<rgb> normalRender(Stage& stage) {
    if (stage.view().render(nullptr) != 1) return {};
    std::vector<rgb> rendered = stage.screen();
    stage.view().freeBuffers();
    stage.instance.out.take();
    return rendered;
}

// A render on the previewer's thread gives the normal render's picture; a scene change while it
// runs interrupts it and returns only once its thread has ended.
TEST(SceneAsynchronousRenderer, RendersOnThePreviewerThreadAndStopsForChanges) {
    // One render thread: the one the light holds is the one that polls for interruptions.
    Stage stage(1);
    std::vector<rgb> rendered = normalRender(stage);
    ASSERT_EQ(rendered.size(), size_t(W * H));

    ASSERT_TRUE(stage.view().renderAsynchronous(nullptr));
    ASSERT_TRUE(stops(stage.pv()));
    EXPECT_EQ(stage.pv().process(), nullptr);
    std::string printed = stage.instance.out.take();
    EXPECT_NE(printed.find("*** Frame rendering done.\n"), std::string::npos) << printed;
    std::vector<rgb> previewed = stage.screen();
    ASSERT_EQ(previewed.size(), rendered.size());
    EXPECT_EQ(differing(rendered, previewed), 0);

    stage.light.previewer = &stage.pv();
    ASSERT_TRUE(stage.view().renderAsynchronous(nullptr));
    while (!stage.light.reached.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stage.instance.scene().stopPreviewer(17, 0);
    EXPECT_EQ(stage.pv().runState(), Previewer::stopped);
    EXPECT_EQ(stage.pv().process(), nullptr);
    printed = stage.instance.out.take();
    EXPECT_NE(printed.find("*** Raytracing in progress (80x60)\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Frame rendering done."), std::string::npos) << printed;
}

// A render started while another runs ends that one first: the other is interrupted and its
// thread gone when the start returns. The scene may go as soon as the last render has ended,
// while its thread may still be letting go of the view.
TEST(SceneAsynchronousRenderer, EndsTheRunningRenderBeforeTheNextOneStarts) {
    Stage stage(1);
    std::vector<rgb> rendered = normalRender(stage);
    ASSERT_EQ(rendered.size(), size_t(W * H));

    stage.light.previewer = &stage.pv();
    auto* first = new SceneAsynchronousRenderer(stage.view(), nullptr);
    ASSERT_TRUE(stage.pv().startProcess(first));
    while (!stage.light.reached.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stage.view().renderAsynchronous(nullptr));
    EXPECT_LT(first->result.load(), 0) << "the first render was interrupted and has ended";
    first->release();

    ASSERT_TRUE(stops(stage.pv()));
    std::string printed = stage.instance.out.take();
    size_t done = printed.find("*** Frame rendering done.");
    ASSERT_NE(done, std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Frame rendering done.", done + 1), std::string::npos) << printed;
    EXPECT_EQ(differing(rendered, stage.screen()), 0);
}

// A preview window closed during a render on the previewer's thread is closed by that thread,
// which then stops the previewer it runs on without waiting for itself; a later scene change
// waits until it has let go of the views.
TEST(SceneAsynchronousRenderer, ClosesAnotherViewsWindowOnItsOwnThread) {
    Stage stage(1);
    RenderView* other = stage.instance.scene().findView("other", true);
    other->setRenderSize(8, 8);
    other->openPreview();
    ASSERT_TRUE(other->preview.opened());
    static_cast<ClosableFrame*>(other->preview.frame())->pressed.store(true);

    ASSERT_TRUE(stage.view().renderAsynchronous(nullptr));
    ASSERT_TRUE(stops(stage.pv()));
    stage.instance.scene().stopPreviewer(0, 0);
    EXPECT_EQ(stage.pv().process(), nullptr);
    EXPECT_FALSE(other->preview.opened());
}

} // namespace
