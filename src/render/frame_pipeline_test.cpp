// The frame pipeline's decisions: which preparation stage stops a frame and with which line, the
// result code of each sampling strategy when interrupted, the render command's modes, the seed
// of successive frames and the factories of the image sampler.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "instance/test_support/script_run_fixture.h"
#include "lightwave/anim_scene_lw.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/interrupting_light.h"
#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"
#include "sampling/image_sampler.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface_diffuse.h"
#include "gi/diffuse_creator.h"
#include "render/settings_snapshots.h"
#include "shading/shader_compile_context.h"
#include <cstdlib>

namespace {

// Diffuse surfaces that ask a frame for one global-illumination structure each.
struct PhotonMapSurface : SurfaceDefault {
    int usesMap(ShapeObject const*) const override { return 0x1; } // the global photon map
};
struct RadiositySurface : SurfaceDefault {
    float radiositySize() const override { return 0.5f; }
};
struct ScatteringSurface : SurfaceDefault {
    float scatteringMfp() const override { return 0.1f; }
};

class Pipeline : public ScriptRunTest {
protected:
    Scene& scene() { return *w->scene(); }
    RenderView& view() { return *scene().getActiveView(); }
    ObjectHolder* group() { return scene().defaultHolder(); }
    // A sphere in front of the eye with the surface; the view small.
    void sphere(Surface* s) {
        group()->openForAdding(0);
        ASSERT_NE(group()->addObject(&ball, s, &opaque, 0), nullptr);
        view().setRenderSize(16, 12);
    }
    void TearDown() override {
        // The objects belong to the test; the group lets go of them first.
        if (w) group()->free();
        ScriptRunTest::TearDown();
    }

    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    b_total opaque;
    SurfaceDefault plain;
};

// Each stage that the scene asks for and this build cannot prepare stops the frame with its own
// line: the render fails (-1), which ends the script without calling it an interruption, and
// the frame's state and buffers are released.
TEST_F(Pipeline, AStageTheSceneNeedsButCannotPrepareStopsTheFrame) {
    PhotonMapSurface photons;
    RadiositySurface radiosity;
    ScatteringSurface scattering;
    // An infinite plane has no sub-faces to put scattering samples on.
    ShapeInfinitePlane floor(vec(0.0f, 1.0f, 0.0f), -2.0f);
    struct Case {
        Shape* shape;
        Surface* surface;
        const char* line;
    } cases[] = {
        {&ball, &radiosity, "!!! Cannot compute finite element radiosity coefficients\n"},
        {&floor, &scattering, "!!! Cannot precompute irradiance for SSS\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        group()->openForAdding(0);
        ASSERT_NE(group()->addObject(c.shape, c.surface, &opaque, 0), nullptr);
        view().setRenderSize(16, 12);
        int result = 0;
        std::string printed = run("render;", &result);
        EXPECT_EQ(result, 1);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_NE(printed.find("!!! Rendering failed\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Rendering interrupted"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Interrupted by user"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("interrupted by user"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("*** Raytracing in progress"), std::string::npos) << printed;
        EXPECT_EQ(view().screen(), nullptr);
        EXPECT_EQ(view().render(nullptr), -1);
        output();
        group()->free();
    }
    // Photon maps are built: without a light to emit them the frame warns and renders on.
    sphere(&photons);
    std::string printed = run("render;");
    EXPECT_NE(printed.find("**! No global tracable lights"), std::string::npos) << printed;
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    group()->free();
    // The same scene with a plain surface renders.
    sphere(&plain);
    EXPECT_EQ(view().render(nullptr), 1);
    EXPECT_NE(view().screen(), nullptr);
}

// A surface that gathers through the irradiance cache makes the frame run the pre-pass, which
// fills the cache before the picture is sampled.
TEST_F(Pipeline, IrradianceCacheSurfacesRunThePrePassBeforeSampling) {
    OsMeshConfig config(*w->settings());
    MShaderCompileContext context(&group()->content);
    context.config = &config;
    DiffuseCreator creator(&context);
    ShadedModelInfo info;
    info.model = 41100;
    Surface* cached = creator.newShaded(nullptr, info);
    ASSERT_NE(cached, nullptr);
    sphere(cached);
    w->settings()->prerenderValue = 0.1f; // every fourth pixel and row
    w->settings()->prerenderInt = 2;
    w->settings()->prerenderFloat = 0.0f;
    int result = 1;
    std::string printed = run("render;", &result);
    EXPECT_EQ(result, 0) << printed;
    EXPECT_NE(printed.find("*** Prerendering in progress div=4 (4x3)\n"), std::string::npos) << printed;
    size_t pass = printed.find("*** FG pass 1/2 samples=");
    ASSERT_NE(pass, std::string::npos) << printed;
    EXPECT_GT(std::atoi(printed.c_str() + pass + 24), 0) << "pre-pass rays made samples";
    EXPECT_NE(printed.find("*** FG pass 2/2"), std::string::npos) << printed;
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    // Without a pre-pass density the frame renders straight away.
    w->settings()->prerenderValue = 0.0f;
    printed = run("render;", &result);
    EXPECT_EQ(result, 0) << printed;
    EXPECT_EQ(printed.find("Prerendering"), std::string::npos) << printed;
}

// Interrupted sampling answers one code per strategy, chosen by the sampler kind, the
// undersampling step, the multipass switch and the motion-blur span.
TEST_F(Pipeline, InterruptedSamplingAnswersTheCodeOfItsStrategy) {
    struct Case {
        int kind, step;
        bool multipass;
        float blur;
        int code;
    } cases[] = {
        {0, 1, false, 0.0f, -2},   {3, 1, true, 0.5f, -2},    {0, 4, false, 0.0f, -3},
        {99, 2, true, 0.0f, -3},   {106, 1, false, 0.0f, -4}, {106, 1, true, 0.5f, -4},
        {102, 1, true, 0.0f, -5},  {105, 1, false, 0.5f, -5}, {103, 1, false, 0.0f, -6},
        {100, 1, false, 0.0f, -6}, {106, 2, false, 0.0f, -7}, {104, 8, true, 0.0f, -8},
        {102, 2, false, 0.1f, -8}, {105, 2, false, 0.0f, -9},
    };
    sphere(&plain);
    InterruptingLight pressing{};
    pressing.stream = stream;
    pressing.init(vec(0.0f, -5.0f, 0.0f), rgb(1, 1, 1));
    ASSERT_NE(group()->addLight(&pressing), nullptr);
    wsettings& s = scene().sett();
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " step " << c.step);
        s.imageSamplerKind = c.kind;
        s.underSample = c.step;
        s.imageSamplerMultiPass = c.multipass;
        scene().setMotionBlur(c.blur);
        pressing.pressed = false;
        EXPECT_EQ(view().render(nullptr), c.code);
        std::string printed = output();
        EXPECT_NE(printed.find("*** Raytracing in progress (16x12)\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("*** Render time"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    }
    scene().setMotionBlur(0.0f);
    // The light lives on this test's stack: the group lets go of it before it goes.
    group()->free();
}

// The path engine renders the frame instead of the ray tracer; a scene without light gives it
// no path to mutate, which it says, and the frame still counts as rendered.
TEST_F(Pipeline, ThePathEngineModeRendersTheFrameItself) {
    sphere(&plain);
    scene().sett().renderMode = 2;
    EXPECT_EQ(view().render(nullptr), 1);
    std::string printed = output();
    EXPECT_NE(printed.find("*** MLT initializing"), std::string::npos) << printed;
    EXPECT_NE(printed.find("**! Image is completly black or"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("*** Raytracing in progress"), std::string::npos) << printed;
    EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
    scene().sett().renderMode = 0;
}

TEST_F(Pipeline, TheRenderCommandsModes) {
    sphere(&plain);
    // Mode 1 only prepares the frame: nothing is sampled or printed.
    EXPECT_EQ(parser->parseRender(nullptr, 1, 0x100), 1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(view().screen(), nullptr);
    // Unknown modes do nothing.
    EXPECT_EQ(parser->parseRender(nullptr, 7, -1), 0);
    // Describing a script executes nothing and answers 1.
    parser->execute = false;
    EXPECT_EQ(parser->parseRender(nullptr, 0, -1), 1);
    parser->execute = true;
    EXPECT_EQ(output(), "");
    // Mode 0 renders the given view.
    RenderView* other = scene().findView("other", true);
    other->setRenderSize(4, 2);
    EXPECT_EQ(parser->parseRender(other, 0, -1), 1);
    EXPECT_NE(output().find("*** Raytracing in progress (4x2)\n"), std::string::npos);
    EXPECT_NE(other->screen(), nullptr);
}

// Every frame exit gives every thread fresh random streams: the seed grows past every stream a
// thread of the frame could have drawn (thread + seed), by the same step on any thread count, so
// that later frames draw the same per-pixel streams however many threads render them.
TEST_F(Pipeline, EachFrameExitAdvancesTheSeedPastEveryThreadsStream) {
    uint32_t step = 0;
    for (char const* threads : {"threads 4;", "threads 1;"}) {
        run(threads);
        sphere(&plain);
        uint32_t before = scene().randomSeed();
        EXPECT_EQ(view().render(nullptr), 1);
        scene().exitRender(view());
        uint32_t after = scene().randomSeed();
        EXPECT_GE(after - before, 2u * static_cast<uint32_t>(c_thread_base::maxThreads())) << threads;
        if (step == 0) step = after - before;
        EXPECT_EQ(after - before, step) << threads;
        EXPECT_EQ(view().screen(), nullptr);
        scene().frameExit(1);
        EXPECT_EQ(scene().randomSeed(), after + step) << threads;
    }
}

// The scene's factories make the pattern and the antialiaser of the sampler kind, with the
// scene's sample settings and motion-blur span.
TEST_F(Pipeline, FactoriesFollowTheSamplerKind) {
    wsettings& s = scene().sett();
    s.imageSampler = AdaptiveVarianceInfo{5, 40, 0.02f};
    // A grid of 5 x 5 sub-pixels; the rotated grid's second basis value is not 0.
    auto grid = [](ImageOversampler* o, bool rotated, bool motion) {
        iovs_grid* g = static_cast<iovs_grid*>(o);
        EXPECT_EQ(g->count, 25);
        EXPECT_EQ(g->b != 0.0f, rotated);
        EXPECT_EQ(g->motion != 0, motion);
    };
    auto counted = [](ImageOversampler* o, bool motion) {
        iovs_counted* c = static_cast<iovs_counted*>(o);
        EXPECT_EQ(c->n, 5);
        EXPECT_EQ(c->motion != 0, motion);
        EXPECT_TRUE(c->supports_multipass());
    };
    struct Pattern {
        int kind;
        float blur;
        std::function<void(ImageOversampler*)> check; // empty: none is made
    } patterns[] = {
        {102, 0.0f,
         [](ImageOversampler* o) {
             EXPECT_FALSE(o->supports_multipass());
             iovs_quasimcadaptive* a = static_cast<iovs_quasimcadaptive*>(o);
             EXPECT_EQ(a->minSamples, 5);
             EXPECT_EQ(a->maxSamples, 40);
         }},
        {103, 0.5f, [&](ImageOversampler* o) { counted(o, true); }},
        {104, 0.0f, [&](ImageOversampler* o) { counted(o, false); }},
        {105, 0.5f, [&](ImageOversampler* o) { grid(o, true, true); }},
        {106, 0.0f, nullptr},
        {0, 0.0f, [&](ImageOversampler* o) { grid(o, false, false); }},
        {3, 0.5f, [&](ImageOversampler* o) { grid(o, false, true); }},
    };
    for (Pattern const& p : patterns) {
        SCOPED_TRACE(p.kind);
        s.imageSamplerKind = p.kind;
        scene().setMotionBlur(p.blur);
        ImageOversampler* made = scene().create_imagesampler();
        if (!p.check) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        p.check(made);
        delete made;
    }
    scene().setMotionBlur(0.0f);

    struct Aa {
        int kind;
        int grid;   // 0 adaptive, 1 axis-aligned grid, 2 rotated grid, 3 none
        bool quasi; // adaptive ones
    } antialiasers[] = {{1, 1, false}, {2, 0, true},  {3, 2, false},
                        {4, 0, false}, {0, 3, false}, {102, 3, false}};
    ImageSampler owner(view().samplerView());
    for (Aa const& a : antialiasers) {
        SCOPED_TRACE(a.kind);
        s.imageSamplerKind = a.kind;
        Antialiaser* made = scene().create_antialiaser(&owner);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->is_none(), a.grid == 3);
        if (a.grid == 1 || a.grid == 2) {
            AntialiaserGrid* g = static_cast<AntialiaserGrid*>(made);
            EXPECT_EQ(g->count, 25);
            EXPECT_EQ(g->b != 0.0f, a.grid == 2);
        } else if (a.grid == 0) {
            AntialiaserAdaptive* d = static_cast<AntialiaserAdaptive*>(made);
            EXPECT_EQ(d->info.maxSamples, 40);
            EXPECT_EQ(d->quasi, a.quasi);
        }
        delete made;
    }
}

} // namespace

namespace {

// An item of the animated scene that records the times of the updates that reach it, and fails
// them when asked to.
class TimedItem : public AnimObject {
public:
    bool updateNeedsRemove(AnimAddData const&) override {
        times.push_back(scene ? scene->time : -1.0f);
        return false;
    }
    int updateScene(AnimAddData const& record) override {
        AnimObject::updateScene(record);
        return fail ? 0 : 1;
    }
    std::vector<float> times;
    bool fail = false;
};

// The passes of a multipass frame with motion blur move the animated scene to the frame's time
// shifted by each pass's share of the blur; an update that fails stops the strategy.
TEST_F(Pipeline, MultipassFramesMoveTheAnimatedScene) {
    sphere(&plain);
    wsettings& s = scene().sett();
    s.imageSamplerKind = 105;
    s.underSample = 1;
    s.imageSamplerMultiPass = true;
    scene().setMotionBlur(0.5f);
    AnimSceneLW& animated = *w->ascene();
    auto* item = new TimedItem;
    typepointer<AnimObject> hold(item);
    ASSERT_EQ(animated.add(item), 1);
    animated.setFrame(25, 0.0f); // 0.5 s
    EXPECT_EQ(view().render(&animated), 1) << output();
    ASSERT_GT(item->times.size(), 1u) << "one update a pass after the first";
    for (float t : item->times) {
        EXPECT_GT(t, 0.5f);
        EXPECT_LE(t, 1.0f);
    }
    output();
    item->fail = true;
    EXPECT_EQ(view().render(&animated), -5);
    EXPECT_NE(output().find("!!! Unable to import"), std::string::npos);
    scene().setMotionBlur(0.0f);
    animated.removeAndFree();
}

} // namespace
