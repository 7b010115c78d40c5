// The ray-traced preview mode over a small real scene: a sphere on a floor under a point light,
// previewed in a window that draws into memory. Nothing in the scene draws random numbers, so the
// preview's traced screen must equal a normal render of the same view pixel for pixel.
#include "render/pv_raytrace.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "lights/point_lights.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/memory_pixels.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "sampling/sampler_simple.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "surfaces/blend.h"
#include "surfaces/surface_diffuse.h"

namespace {

constexpr int W = 80, H = 60;

// The scene with its own instance: the eye at the origin looking along +z, a floor y = 1, a
// unit sphere on it at z = 5 and a light up and to the left.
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

    LightFarPoint light{};
    SurfaceDefault white;
    b_total opaque;
    ShapeInfinitePlane floor{vec(0.0f, -1.0f, 0.0f), -1.0f};
    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    ThreadsModule threadsModule;
    MemoryPixels pixels;
    RenderInstance instance;
};

bool same(rgb const& a, rgb const& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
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
        int differ = 0;
        for (size_t i = 0; i < rendered.size(); i++)
            differ += !same(rendered[i], previewed[i]);
        EXPECT_EQ(differ, 0);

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

} // namespace
