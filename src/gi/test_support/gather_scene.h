// Test helpers for final gathering: a scene over an instance with the gathering geometry, surfaces
// made by the diffuse factory, the box scene and region means of its pictures. Header-only.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <thread>
#include <vector>

#include "core/multi_allocator.h"
#include "gi/diffuse_creator.h"
#include "gi/fg_cells.h"
#include "gi/final_gatherer.h"
#include "gi/irradiance_octree.h"
#include "gi/test_support/gather_box.h"
#include "lights/light.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "render/test_support/render_instance.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shapes/ray.h"
#include "surfaces/surface.h"
#include "surfaces/surface_final_gathered.h"

namespace gathertest {

// A scene over an instance whose octree link is the geometry, with the irradiance cache fitted to
// the given cube and the gather grids made for the thread count.
struct GatherScene {
    explicit GatherScene(int threadCount) : run(nullptr, threadCount), threads(threadCount) {
        scene().setRootOctree(&geometry);
    }
    ~GatherScene() {
        scene().setRootOctree(nullptr);
        lightCache.entries = nullptr;
        lightCache.length = 0;
    }
    GatherScene(GatherScene const&) = delete;
    GatherScene& operator=(GatherScene const&) = delete;

    Scene& scene() { return run.scene(); }
    wsettings& settings() { return *run.w->settings(); }
    IrradianceOctree& cache() { return scene().irradianceTree(); }

    // The surface the factory makes for the record with a constant reflectance; the creator's
    // flag word and refused model go to the optional outputs.
    Surface* shaded(rgb reflectance, ShadedModelInfo const& info, uint32_t* creatorFlags = nullptr,
                    int* unavailable = nullptr) {
        textures.emplace_back(reflectance);
        OsMeshConfig config(settings());
        MShaderCompileContext context(&allocator);
        context.config = &config;
        DiffuseCreator creator(&context);
        Surface* s = creator.newShaded(&textures.back(), info);
        if (creatorFlags) *creatorFlags = creator.flags;
        if (unavailable) *unavailable = creator.unavailable();
        return s;
    }
    // The same for a model code; fails the test when it makes none.
    Surface* diffuse(rgb reflectance, int model) {
        ShadedModelInfo info;
        info.model = model;
        Surface* s = shaded(reflectance, info);
        EXPECT_NE(s, nullptr) << "model " << model;
        return s;
    }
    FinalGatherer const* gatherer(Surface* s) { return static_cast<SurfaceFinalGathered*>(s)->gatherer; }

    void light(Light* l) {
        lights.push_back(LightInfo{l, nullptr, 0.0f});
        entries.clear();
        for (LightInfo& e : lights)
            entries.push_back(&e);
        lightCache.entries = entries.data();
        lightCache.length = entries.size();
    }

    // Frame set-up of what gathering needs: the grids and an empty cache over the cube.
    void prepare(Cube const& cube) {
        scene().fgCells().free();
        misc_settings const& m = settings().misc;
        ASSERT_TRUE(scene().fgCells().update(m.fgRays.minSamples, m.raysNMultiplier, threads));
        cache().free();
        cache().initSceneCube(cube, threads);
        cache().resetTree();
        ASSERT_EQ(cache().renderInit(*scene().getDefaultView()), 1);
    }

    std::vector<Pixel> render(int w, int h, vec const& eye, float halfWidth) {
        return renderPixels(scene(), geometry, &lightCache, threads, w, h, eye, halfWidth);
    }

    RenderInstance run;
    int threads;
    Geometry geometry;
    MultiAllocator<char> allocator{65536, 32, 8};
    std::deque<ConstantTexture> textures;
    std::deque<LightInfo> lights;
    std::vector<LightInfo*> entries;
    light_cache lightCache;
};

// Ids of the walls of the box scene.
enum BoxWall { wallFloor = 1, wallCeiling, wallBack, wallLeftRed, wallRight, wallFront };

// A closed box [-1, 1]^3 of white walls with a red left wall (x = -1), lit by a light under the
// ceiling that reaches only what lies below it; every wall gathers with the model.
inline void buildBox(GatherScene& g, int model, Light& light) {
    rgb const white(0.75f, 0.75f, 0.75f), red(0.75f, 0.1f, 0.1f);
    Surface* w = g.diffuse(white, model);
    Surface* r = g.diffuse(red, model);
    g.geometry.plane(vec(0, -1, 0), vec(0, 1, 0), w, wallFloor);
    g.geometry.plane(vec(0, 1, 0), vec(0, -1, 0), w, wallCeiling);
    g.geometry.plane(vec(0, 0, 1), vec(0, 0, -1), w, wallBack);
    g.geometry.plane(vec(-1, 0, 0), vec(1, 0, 0), r, wallLeftRed);
    g.geometry.plane(vec(1, 0, 0), vec(-1, 0, 0), w, wallRight);
    g.geometry.plane(vec(0, 0, -1), vec(0, 0, 1), w, wallFront);
    g.light(&light);
    Cube cube;
    cube.lower = vec(-1, -1, -1);
    cube.upper = vec(1, 1, 1);
    g.prepare(cube);
}

// Mean colour of the pixels that pass the test.
template <class F> rgb regionMean(std::vector<Pixel> const& image, F in, int* count = nullptr) {
    double r = 0, gr = 0, b = 0;
    int n = 0;
    for (Pixel const& p : image)
        if (in(p)) {
            r += p.colour.r;
            gr += p.colour.g;
            b += p.colour.b;
            n++;
        }
    if (count) *count = n;
    if (n == 0) return rgb(0, 0, 0);
    return rgb(static_cast<float>(r / n), static_cast<float>(gr / n), static_cast<float>(b / n));
}

} // namespace gathertest
