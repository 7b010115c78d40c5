// Render threads share every surface of a scene: the specular, glossy, transparent, emitting and
// two-sided kinds are read at once from several threads, each with its own ray root, and each
// thread sees exactly what one thread alone sees. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "surfaces/surface_emission.h"
#include "surfaces/surface_glossy.h"
#include "surfaces/surface_mirror.h"
#include "surfaces/surface_side_switch.h"
#include "surfaces/surface_transparent.h"
#include "surfaces/test_support/surface_scene.h"

using namespace surftest;

namespace {

// Rows of objects along x, each over an emitting floor: rays shot down through each row.
struct SharedScene {
    SharedScene()
        : glow(rgba(0.3f, 0.6f, 0.9f, 1.0f)), grey(rgba(0.5f, 0.5f, 0.5f, 1.0f)), emitter(0x8000),
          absorbing(0x8000, 1.5f, rgb(1, 2, 4)), dispersive(1.5f, 0.2f, 8), volume(rgb(2, 2, 2)),
          glossy(0x8000, nullptr, SurfaceBlurringFilter::transform(0.5f), quality()),
          blur(&mirror, quality(), nullptr, SurfaceBlurringFilter::transform(0.5f), false), painted(&grey) {
        emitter.init(0.0f, &glow, 1);
        sides.initEntries(2);
        sides.entries[0].surface = &painted;
        sides.entries[1].surface = &absorbing;
        scene.plane(vec(0, 0, -10), vec(0, 0, 1), &emitter);
        scene.sphere(vec(0, 0, 0), 1.0f, &absorbing);
        scene.sphere(vec(3, 0, 0), 1.0f, &dispersive);
        scene.sphere(vec(6, 0, 0), 1.0f, &volume);
        scene.sphere(vec(9, 0, 0), 1.0f, &glossy);
        scene.sphere(vec(12, 0, 0), 1.0f, &blur);
        scene.sphere(vec(15, 0, 0), 1.0f, &sides);
    }
    static AdaptiveVarianceInfo quality() {
        AdaptiveVarianceInfo a;
        a.set(8, 16, 0.001f);
        return a;
    }
    // The sum of what a fan of rays sees, traced with the given root.
    double look(RayRoot& root) const {
        double sum = 0.0;
        for (int i = 0; i < 300; i++) {
            float x = -1.0f + 17.0f * static_cast<float>(i) / 300.0f;
            Ray r{};
            r.origin = vec(x, 0.3f, 5.0f);
            r.direction = normalized(vec(0.05f, 0.02f, -1.0f));
            r.dist = FLT_MAX;
            r.root = &root;
            r.weight = 1.0f;
            r.flags = RAYF_NEW_RAY;
            rgb c(0, 0, 0);
            r.tracecol(c);
            sum += c.r + 2.0 * c.g + 3.0 * c.b;
        }
        return sum;
    }

    TestScene scene;
    ConstTexture glow, grey;
    SurfaceLightEmission emitter;
    SurfaceGlassVolumeColor absorbing;
    SurfaceGlassDispersive dispersive;
    SurfaceTransparentVolumeColor volume;
    s_astatreflect glossy;
    SurfaceMirror mirror;
    SurfaceBlurringFilter blur;
    SurfaceColored painted;
    SurfaceSideFlipSwitch sides;
};

// A root of its own for a thread, seeing the shared scene.
void attach(RayRoot& root, SharedScene const& s) {
    root.octree = const_cast<TestScene*>(&s.scene);
    root.background.surface = const_cast<s_black*>(&s.scene.black);
}

TEST(SharedSurfaces, ThreadsSeeWhatOneThreadSees) {
    SharedScene shared;
    RayRoot alone(0, 4242);
    attach(alone, shared);
    const double expected = shared.look(alone);
    ASSERT_GT(expected, 0.0);

    const int threads = 4;
    std::vector<double> got(threads, -1.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            RayRoot root(0, 4242);
            attach(root, shared);
            got[t] = shared.look(root);
        });
    for (std::thread& t : pool)
        t.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(got[t], expected) << "thread " << t;
}

} // namespace
