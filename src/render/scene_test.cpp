/*
 * Tests the scene object through a real render instance: its views and their windows, key checks,
 * object groups, the shared scene-wide nodes with the products compiled from them, tone mapping,
 * surface flags and the named registries. Each test builds its own instance, so no state passes
 * from one to the next. Many checks depend on the statements before them, because use counts, the
 * active view and the compiled products carry over within a test. Where lifetime matters, an inner
 * block ends the instance before the final checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap_types.h"
#include "core/test_support/temp_dir.h"
#include "instance/modules.h"

#include "platform/px_base.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/scene_registries.h"
#include "render/test_support/render_instance.h"
#include "scene/bitmap_holder.h"
#include "scene/vmap_kinds.h"
#include "shapes/fiber_pack.h"
#include "shapes/rgb_multi.h"
#include "scene/object_holder.h"
#include "shading/environment.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"

namespace {

TEST(RenderScene, StartsWithOneDefaultView) {
    RenderInstance run;
    Scene& s = run.scene();
    RenderView* v = s.getDefaultView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(s.getActiveView(), v);
    // A null and an empty name both stand for the default view, whether or not the second argument
    // allows a view to be made.
    EXPECT_EQ(s.findView(nullptr, false), v);
    EXPECT_EQ(s.findView("", true), v);
    EXPECT_EQ(s.findView("<default_view>", false), nullptr) << "the default view has no key";
    EXPECT_EQ(s.time(), 0.0f);
    EXPECT_EQ(s.frame(), 0);
    EXPECT_EQ(s.randomSeed(), 0u);
    EXPECT_EQ(s.depthMapping().map(12.5f), 12.5f) << "distances map to themselves";
    s.setSceneTime(4, 0.5f);
    EXPECT_EQ(s.frame(), 4);
    EXPECT_EQ(s.time(), 0.5f);
}

// The scene's bitmap registry loads a file once and hands out the same bitmap for the same path.
TEST(RenderScene, BitmapRegistryLoadsAFileOnce) {
    TempDir dir{"scene_bitmaps"};
    ASSERT_TRUE(dir.ok());
    std::string path = dir.path("grey.bmp");
    Modules mods; // the file system that writes and reads the file
    mods.init(nullptr);
    {
        // The inner block destroys the links, the bitmap and the render instance before
        // mods.exit() shuts the modules down.
        RenderInstance run;
        BitmapCharGray grey;
        grey.alloc(4, 3);
        grey.set(0.5f);
        ASSERT_TRUE(grey.saveBMP(path.c_str(), 0));
        Scene& s = run.scene();
        SharedLinkAuto<Bitmap> a = s.bitmaps().load(path.c_str(), "a", 1.0f, 0);
        SharedLinkAuto<Bitmap> b = s.bitmaps().load(path.c_str(), "b", 1.0f, 0);
        ASSERT_NE(a.get(), nullptr);
        // The names "a" and "b" differ while the path is the same, so it is the path that decides
        // whether a bitmap is shared.
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(a.get()->width(), 4);
        EXPECT_EQ(a.get()->height(), 3);
    }
    mods.exit();
}

TEST(RenderScene, ViewsAreMadeOnceAndDeletedSafely) {
    RenderInstance run;
    Scene& s = run.scene();
    EXPECT_EQ(s.findView("side", false), nullptr);
    RenderView* side = s.findView("side", true);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(s.findView("side", true), side);
    EXPECT_EQ(s.findView("side", false), side);
    EXPECT_EQ(side->preview.frame(), nullptr) << "no pixel base: a view without a window";
    EXPECT_EQ(s.viewWindowCount(), 0);

    s.setActiveView(side);
    // Unknown, empty and null names delete nothing; in particular, an empty name does not reach
    // the default view as it does in findView.
    s.delView("unknown");
    s.delView("");
    s.delView(nullptr);
    EXPECT_EQ(s.getActiveView(), side);
    // Deleting the active view must hand that role to the default view, or the scene would keep a
    // pointer to a deleted one.
    s.delView("side");
    EXPECT_EQ(s.getActiveView(), s.getDefaultView());
    EXPECT_EQ(s.findView("side", false), nullptr);
}

TEST(RenderScene, ViewWindowsCascade) {
    RenderInstance run(nullptr);
    // Views get windows only with a pixel base, so this test builds its own instance around one.
    // It is declared after the pixel base and is therefore destroyed first.
    PXBase pixels(&run.root);
    winstance w(run.root, nullptr, run.stream, &pixels, nullptr, nullptr);
    w.reset(1);
    Scene& s = *w.scene();
    struct Expect {
        // The expected positions fit x = 40 + 40 * (n / 10) + n % 10 and y = 40 + 30 * (n % 10),
        // with whole-number division. For n = 25 that gives 40 + 80 + 5 = 125 and 40 + 150 = 190.
        int n, x, y;
    } cases[] = {{1, 41, 70}, {10, 80, 40}, {11, 81, 70}, {25, 125, 190}};
    int made = 0;
    for (Expect const& c : cases) {
        RenderView* v = nullptr;
        // The count carries on from case to case, so the cases must be in rising order of n;
        // otherwise the loop makes no view and v stays null.
        while (made < c.n)
            v = s.findView(("v" + std::to_string(++made)).c_str(), true);
        ASSERT_NE(v->preview.frame(), nullptr);
        EXPECT_EQ(v->preview.frame()->position().x, c.x) << c.n;
        EXPECT_EQ(v->preview.frame()->position().y, c.y) << c.n;
    }
    s.findView("v3", true);
    EXPECT_EQ(s.viewWindowCount(), 25) << "finding a view again makes no window";
}

TEST(RenderScene, KeyCheckStopsWhenAnyPreviewAsksToClose) {
    RenderInstance run;
    Scene& s = run.scene();
    RenderView* a = s.findView("a", true);
    s.findView("b", true);
    EXPECT_TRUE(s.checkKeys());
    a->preview.setCloseLater(1);
    EXPECT_FALSE(s.checkKeys());
    EXPECT_TRUE(s.checkKeys()) << "the request is answered once";
    // A user interrupt on the stream stops the check just as a close request does, and it too is
    // used up by the check that reports it.
    run.stream->interrupt(PGTextStream::si_user);
    EXPECT_FALSE(s.checkKeys());
    EXPECT_TRUE(s.checkKeys());
    EXPECT_TRUE(s.respond());
}

TEST(RenderScene, RemovingGroups) {
    RenderInstance run;
    Scene& s = run.scene();
    ObjectHolder* g = s.sh().add_oh("walls", nullptr, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(s.removeHolder(nullptr, nullptr), nullptr);
    EXPECT_EQ(s.removeHolder("nothing", nullptr), nullptr);
    // A group can be removed by name, as here, or by pointer, as below. The returned pointer is
    // only compared, not followed.
    EXPECT_EQ(s.removeHolder("walls", nullptr), g);
    EXPECT_EQ(s.sh().get_oh_el("walls"), nullptr);
    ObjectHolder* h = s.sh().add_oh("floor", nullptr, 0);
    EXPECT_EQ(s.removeHolder(nullptr, h), h);
    EXPECT_EQ(s.sh().get_oh_el("floor"), nullptr);
    EXPECT_NE(s.defaultHolder(), nullptr);
}

TEST(RenderScene, SceneWideNodesAndTheirProducts) {
    RenderInstance run;
    Scene& s = run.scene();
    ASSERT_NE(s.rayToneMapperNode(), nullptr);
    EXPECT_EQ(s.rayToneMapperNode(), s.edgeToneMapperNode());
    // One node fills both tone mapper roles and is counted once for each; the node shared by
    // background, environment and post-processor has three uses in the same way.
    EXPECT_EQ(s.rayToneMapperNode()->getUseCount(), 2u);
    EXPECT_EQ(s.backgroundNode(), s.environmentNode());
    EXPECT_EQ(s.backgroundNode(), s.postProcessorNode());
    EXPECT_EQ(s.backgroundNode()->getUseCount(), 3u);
    EXPECT_EQ(s.compiledToneMapper(), nullptr);

    s.recreateGlobalSceneObjects();
    ToneMapper const* tm = s.compiledToneMapper();
    ASSERT_NE(tm, nullptr);
    EXPECT_NE(s.compiledEnvironment(), nullptr);
    EXPECT_NE(s.backgroundObject().surface, nullptr);
    s.recreateGlobalSceneObjects();
    EXPECT_EQ(s.compiledToneMapper(), tm) << "nothing is rebuilt while the products exist";

    MShaderNode* shared = s.backgroundNode();
    // Null does not leave the role empty: a fresh node takes it, and the shared node falls from
    // three uses to two.
    s.setBackground(nullptr, nullptr);
    EXPECT_NE(s.backgroundNode(), nullptr);
    EXPECT_NE(s.backgroundNode(), shared);
    EXPECT_EQ(shared->getUseCount(), 2u);
    EXPECT_EQ(s.backgroundLight(), nullptr);
    EXPECT_EQ(s.compiledToneMapper(), nullptr) << "a setter drops the products";
    EXPECT_NE(s.backgroundObject().surface, nullptr) << "rays that miss always find a surface";

    MDummy* env = new MDummy;
    s.setEnvironment(env);
    // Setting the node already in place must neither add a second use nor free it by dropping the
    // old use first.
    s.setEnvironment(env);
    EXPECT_EQ(env->getUseCount(), 1u);
    s.recreateGlobalSceneObjects();
    EXPECT_NE(s.compiledToneMapper(), nullptr);
    // Changing the tone mapper alone drops the compiled environment too, so
    // recreateGlobalSceneObjects has to run again before either product is used.
    s.setRayToneMapper(nullptr);
    EXPECT_EQ(s.compiledToneMapper(), nullptr);
    EXPECT_EQ(s.compiledEnvironment(), nullptr);
}

// Halves every colour.
struct Halver : ToneMapper {
    // Alpha is left as it is.
    void map(rgba* c) const override {
        c->r *= 0.5f;
        c->g *= 0.5f;
        c->b *= 0.5f;
    }
};
struct HalverNode : MToneMapper {
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override { return ctx.make<Halver>(); }
};

TEST(RenderScene, ToneMappingAndFrameFlags) {
    RenderInstance run;
    Scene& s = run.scene();
    s.setRayToneMapper(new HalverNode);
    s.recreateGlobalSceneObjects();
    RgbMulti sample;
    // Only mbc_rgb is marked active. The mbc_direct colour is written without being marked, so
    // tonemap must turn the blue 4 into 2 and leave the direct red at 1.
    sample.h.clear();
    sample.h.addRgb(mbc_rgb);
    sample.c[mbc_rgb] = rgb(1.0f, 2.0f, 4.0f);
    sample.c[mbc_direct] = rgb(1.0f, 1.0f, 1.0f);
    sample.distance = 7.5f;
    s.tonemap(sample);
    EXPECT_FLOAT_EQ(sample.c[mbc_rgb].b, 2.0f);
    EXPECT_FLOAT_EQ(sample.c[mbc_direct].r, 1.0f) << "inactive slots are not mapped";
    EXPECT_FLOAT_EQ(sample.distance, 7.5f);

    // The default edge detector asks for depths and normals (3); surfaces with flag 0x800000
    // for the surface-flags bytes (4).
    struct Case {
        int octreeFlags, surface, extra;
    } cases[] = {{0x2, 0x0, 3}, {0x402, 0x402, 3}, {0x802, 0x802, 3}, {0x800000, 0x800000, 7}, {-1, 0, 3}};
    // A lone 0x2 gives 0, but beside 0x400 or 0x800 it is kept. The value -1 gives 0 although all
    // its bits are set, and so adds nothing to the 3, while 0x800000 gives 3 + 4 = 7.
    for (Case const& c : cases) {
        s.octree()->surfaceFlags = c.octreeFlags;
        EXPECT_EQ(s.getGlobalSurfaceFlags(), c.surface) << c.octreeFlags;
        EXPECT_EQ(s.getXtraBufferFlags(), c.extra) << c.octreeFlags;
    }
    s.setBackground(nullptr, nullptr); // the post-processor node is still the neutral one
    run.w->debugFlags = 0x200;
    // Discards what was printed so far, so that the comparison below sees only the output of the
    // next call.
    run.out.take();
    s.getGlobalSurfaceFlags();
    EXPECT_EQ(run.out.take(), "DBG sflags\n");
}

// The fibre-pack, vertex-map and shared-object registries go with the scene: their entries and
// the objects only they hold are freed; a vertex map that something else still uses keeps living
// with that use alone.
TEST(RenderScene, RegistriesFreeTheirObjectsWithTheScene) {
    // The counters stand outside the inner block because the destructors that run when the scene
    // ends still write to them.
    struct Gone {
        int sharedObjects = 0, maps = 0;
    } gone;
    struct Sky : MiscSharedObject {
        explicit Sky(Gone& g) : g(g) {}
        ~Sky() override { g.sharedObjects++; }
        const char* getTypeName() const override { return "sky"; }
        Gone& g;
    };
    struct Map : VmapNDim {
        explicit Map(Gone& g) : g(g) {}
        ~Map() override { g.maps++; }
        Gone& g;
    };
    Map* kept = new Map(gone);
    // This use keeps the map alive: the count is 1 here, 2 once registered, 1 after the scene has
    // gone, and the last dropUse() deletes the map.
    kept->addUse(); // ours
    {
        RenderInstance run;
        Scene& s = run.scene();
        s.sharedObjects().add(new Sky(gone), "", "sky");
        s.vertexMaps().add(new Map(gone), "", "uv");
        s.vertexMaps().add(kept, "", "weights");
        EXPECT_EQ(kept->getUseCount(), 2u) << "the registry holds one use";
        FiberPack* pack = new FiberPack;
        NamedObjectEntry<FiberPack>* entry = s.fiberPacks().add(pack, "", "fp");
        EXPECT_EQ(entry->get(), pack);
        EXPECT_EQ(pack->thickness, 1.0f);
    }
    EXPECT_EQ(gone.sharedObjects, 1);
    EXPECT_EQ(gone.maps, 1) << "only the map the registry alone held";
    EXPECT_EQ(kept->getUseCount(), 1u);
    kept->dropUse();
    EXPECT_EQ(gone.maps, 2);
}

} // namespace
