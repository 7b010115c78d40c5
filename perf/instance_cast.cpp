// What instancing costs: a group of 10,000 triangles (a rippled sheet) placed 1,000 times as
// instances on a 10 x 10 x 10 lattice, against the same group placed once and against 100 plain
// copies of its triangles (the 1,000 copies would hold ten million triangles). For each scene it
// prints the octree build time, the memory the scene's groups and trees hold after the casts, and
// the rays per second of one thread casting rays from a camera in front of the lattice.
//   instance_cast [RAYS]
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_instance.h"
#include "process_measure.h"
#include "shapes/ray_root.h"
#include "render/scene.h"
#include "scene/group_octree.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "scene/shape_instance.h"
#include "shapes/shape_triangle.h"

namespace {

constexpr int side = 71; // 2 x 70 x 70 = 9,800 triangles, close to 10,000
constexpr int lattice = 10;
constexpr float spacing = 3.0f;

// The sheet's corner points over [0, 2] x [0, 2], rippled in z, moved by offset.
vec sheetPoint(int i, int j, vec const& offset) {
    float x = 2.0f * float(i) / float(side - 1), y = 2.0f * float(j) / float(side - 1);
    return vec(x, y, 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y)) + offset;
}

// Adds the sheet's triangles to the group; the shapes are kept in store.
void addSheet(ObjectHolder* g, vec const& offset, std::vector<std::unique_ptr<ShapeTriangle[]>>& store) {
    int n = 2 * (side - 1) * (side - 1);
    store.emplace_back(new ShapeTriangle[size_t(n)]);
    ShapeTriangle* t = store.back().get();
    int k = 0;
    for (int i = 0; i + 1 < side; i++)
        for (int j = 0; j + 1 < side; j++) {
            vec a = sheetPoint(i, j, offset), b = sheetPoint(i + 1, j, offset),
                c = sheetPoint(i + 1, j + 1, offset), d = sheetPoint(i, j + 1, offset);
            t[k].init(a, b, c);
            g->addObject(&t[k++], nullptr, nullptr, 0);
            t[k].init(a, c, d);
            g->addObject(&t[k++], nullptr, nullptr, 0);
        }
}

vec latticePoint(int k) {
    return vec(float(k % lattice), float((k / lattice) % lattice), float(k / (lattice * lattice))) * spacing;
}

struct Result {
    double build, mib, raysPerSecond, hitShare;
};

// Casts rays from a camera at z = -20 toward the lattice's box on one thread.
Result cast(GroupOctree* tree, int rays, double buildSeconds, double mib) {
    RayRoot root;
    ShapeObject noHit{};
    root.noHit = &noHit;
    prand_ctx rng;
    rng.initSplit(7);
    float const extent = spacing * lattice;
    vec const eye(extent / 2, extent / 2, -20.0f);
    int hits = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rays; i++) {
        vec target(extent * rand(&rng), extent * rand(&rng), extent / 2);
        OctTravers r{};
        r.origin = eye;
        r.direction = target - eye;
        r.direction = r.direction / r.direction.length();
        r.root = &root;
        tree->tree->collide(r, FLT_MAX);
        if (r.hitShape) hits++;
    }
    double t = seconds(start);
    return Result{buildSeconds, mib, rays / t, double(hits) / rays};
}

void report(PGTextStream& out, const char* name, Result const& r) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%-34s build %8.3f s   memory +%8.1f MiB   %10.0f rays/s   hits %5.1f %%", name, r.build,
                  r.mib, r.raysPerSecond, 100.0 * r.hitShare);
    out << line << pgtsEndLine;
}

// Builds the scene that fill makes, casts, and removes its groups again.
template <class Fill> Result run(BenchInstance& b, int rays, Fill fill) {
    SceneHolder& sh = b.w->scene()->sh();
    std::vector<std::unique_ptr<ShapeTriangle[]>> store;
    double before = residentMiB();
    auto start = std::chrono::steady_clock::now();
    fill(sh, store);
    GroupOctree* trees[64] = {};
    if (sh.initAndGetOctrees(nullptr) > 64 || sh.initAndGetOctrees(trees) <= 0) return Result{};
    double build = seconds(start);
    // Memory after the casts: the ray cache grows the trees while the rays need them.
    Result r = cast(trees[0], rays, build, 0.0);
    r.mib = residentMiB() - before;
    sh.flush();
    for (const char* n : {"scene", "sheet"})
        if (sh.get_oh(n)) sh.del_oh(n);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int rays = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (rays <= 0 || rays > 100000000) rays = 200000;
    BenchInstance bench(1);
    PGStdioStream out;
    out << "*** " << 2 * (side - 1) * (side - 1) << " triangles per sheet, " << rays << " rays on one thread"
        << pgtsEndLine;

    // The rays aim at the lattice's box: the single sheet sits in one corner of it, so most of
    // its rays miss (the cost of the empty part of a scene).
    report(out, "one sheet, no instance", run(bench, rays, [](SceneHolder& sh, auto& store) {
               addSheet(sh.add_oh("scene", nullptr, 0), latticePoint(0), store);
           }));
    report(out, "1,000 instances of one sheet", run(bench, rays, [](SceneHolder& sh, auto& store) {
               ObjectHolder* node = sh.add_oh("sheet", nullptr, 1);
               addSheet(node, vec(0, 0, 0), store);
               ObjectHolder* scene = sh.add_oh("scene", nullptr, 0);
               for (int k = 0; k < lattice * lattice * lattice; k++)
                   scene->allocShNode(node->node, latticePoint(k), axis::identity(), nullptr, 0, nullptr);
           }));
    report(out, "100 copies of the sheet", run(bench, rays, [](SceneHolder& sh, auto& store) {
               ObjectHolder* scene = sh.add_oh("scene", nullptr, 0);
               for (int k = 0; k < 100; k++)
                   addSheet(scene, latticePoint(k), store);
           }));
    return 0;
}
