// The shadow map: distances to the first surface seen from a light, over an equirectangular grid.
#include "lights/shadow_map.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "core/job_split.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "core/math_constants.h"

namespace {

// Each thread traces its cells with its own ray root.
class ShadowMapRenderer : public ez_jobsplitbuckets {
public:
    // roots: one per thread, linked to the octree.
    ShadowMapRenderer(ShadowMap* map, RayRoot* roots, EasyThreadsGroup* group)
        : ez_jobsplitbuckets(group), map_(map), roots_(roots) {}

    // Each call writes only the pixel of its own cell, so the threads share the map without a
    // lock.
    void run(const unsigned long* cell, const ez_jobsplit::thread_data& data) override {
        int x = static_cast<int>(cell[0]), y = static_cast<int>(cell[1]);
        // The ray goes through the cell's lower corner, not its middle: with W = 4 the columns lie
        // at -pi, -pi/2, 0 and pi/2. Directions inside a cell therefore fall between four samples,
        // the ones preprocess takes the maximum of.
        float phi = math::twoPi * static_cast<float>(x) / static_cast<float>(map_->W) - math::pi;
        float theta = math::pi * static_cast<float>(y) / static_cast<float>(map_->H) - math::halfPi;
        RayCore ray{};
        ray.origin = map_->position;
        ray.direction =
            vec(std::cos(phi) * std::cos(theta), std::sin(theta), std::sin(phi) * std::cos(theta));
        ray.dist = FLT_MAX;
        ray.minDist = 0.0f;
        ray.root = &roots_[data.threadIndex];
        ray.weight = 1.0f;
        ray.flags = RAYF_NEW_RAY;
        float t = ray.tracez(FLT_MAX);
        static_cast<float*>(map_->pixels())[y * map_->W + x] = t;
    }

private:
    ShadowMap* map_;
    RayRoot* roots_;
};

} // namespace

// Only the scene's address is kept, so the scene must still exist when render traces into it.
ShadowMap::ShadowMap(Scene const& s, vec const& p, int width, int height)
    : W(width), H(height), scene(&s), position(p) {}

int ShadowMap::raytraceInit(int flags) {
    // Once pixels exist both steps are skipped; a second preprocess would widen the distances by
    // another cell.
    if ((flags & 0x1000) && !ok()) {
        if (!render()) return 0;
        preprocess();
    }
    return BitmapFloatGray::raytraceInit(flags);
}

int ShadowMap::render() {
    flushCaches();
    free();
    if (W >= 1 && H >= 1) alloc(W, H);
    if (!ok()) return 0;
    float* cells = static_cast<float*>(pixels());
    for (long i = 0, n = static_cast<long>(W) * H; i < n; i++)
        cells[i] = 0.0f;
    // The scene's render threads, each with a root of its own linked to the scene.
    EasyThreadsGroup* group = scene->instance().threadGroup();
    // Without a thread group, or with a single render thread, one root does all the work and the
    // renderer gets a null group.
    int threads = group && scene->threads() > 1 ? scene->threads() : 1;
    std::vector<RayRoot> roots(static_cast<size_t>(threads));
    for (int t = 0; t < threads; t++) {
        roots[t].init(t, static_cast<int>(scene->randomSeed()));
        roots[t].init(*scene);
    }
    ShadowMapRenderer renderer(this, roots.data(), threads > 1 ? group : nullptr);
    // The order of the sizes fixes what run receives: cell[0] is the column, cell[1] the row.
    unsigned long sizes[3] = {static_cast<unsigned long>(W), static_cast<unsigned long>(H), 1};
    renderer.start(threads, sizes);
    return 1;
}

void ShadowMap::preprocess() {
    if (!ok()) return;
    float* c = static_cast<float*>(pixels());
    for (int y = 0; y < H; y++) {
        int y1 = y + 1 < H ? y + 1 : 0;
        // The last column's right neighbour is column 0 as it was before this row was widened.
        float first = c[y * W];
        // Going left to right keeps the right neighbour unwidened until it is read. A row 1, 5, 2
        // above smaller values becomes 5, 5, 2; without the saved first value its last cell would
        // read the new 5.
        for (int x = 0; x < W; x++) {
            int x1 = x + 1 < W ? x + 1 : 0;
            float m = c[y * W + x];
            float r = x1 ? c[y * W + x1] : first, d = c[y1 * W + x], dr = c[y1 * W + x1];
            if (r > m) m = r;
            if (d > m) m = d;
            if (dr > m) m = dr;
            c[y * W + x] = m;
        }
    }
}

// Inverts the mapping in run: with W = 4 and H = 2, D = (1, 0, 0) gives column 2 and row 1, the
// cell traced along +x. D must not be zero, as its length divides; LightShadowMap::irradiance
// returns before the lookup in that case.
float ShadowMap::posval(vec const& D) const {
    float phi = std::atan2(D.z, D.x);
    float theta = std::asin(D.y / D.length());
    float col = (phi + math::pi) * static_cast<float>(W) / math::twoPi;
    float row = (theta + math::halfPi) * static_cast<float>(H) / math::pi;
    // An azimuth of exactly pi gives column W and straight up gives row H, both one past the end,
    // so they are held to the last cell.
    if (col > static_cast<float>(W - 1)) col = static_cast<float>(W - 1);
    if (row > static_cast<float>(H - 1)) row = static_cast<float>(H - 1);
    int x = static_cast<int>(col), y = static_cast<int>(row);
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    return static_cast<float const*>(pixels())[y * W + x];
}
