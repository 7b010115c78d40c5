// What converting a mesh into render objects costs: a rippled grid of about a million triangles
// (quads, two triangles each) attached to an object group through the mesh object set, flat and
// with smoothing, static and with moving points. For each form it prints the time of the add, the
// bytes the group's arenas and the process gained per triangle, and the machine's load average
// (other programs running beside it change the time).
//   mesh_convert [SIDE]   (SIDE x SIDE quads; default 708, 1,002,528 triangles)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_instance.h"
#include "process_measure.h"
#include "render/settings_snapshots.h"
#include "mesh/mesh_ext.h"
#include "mesh/os_mesh.h"
#include "scene/vmap_kinds.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// The grid's points over [0, side] x [0, side], rippled in y; with motion a second sample moves
// every point up by 0.1.
MeshExt* grid(int side, bool moving, bool smooth) {
    const uint64_t n = uint64_t(side) + 1;
    MeshExt* mesh = new MeshExt;
    VertexVecMap* points = nullptr;
    if (moving) {
        VmapMb3Dim* m = new VmapMb3Dim(n * n);
        m->resize(3, n * n);
        points = m;
    } else {
        VertexMap3Dim* m = new VertexMap3Dim;
        m->resize(3, n * n);
        points = m;
    }
    for (uint64_t z = 0; z < n; ++z)
        for (uint64_t x = 0; x < n; ++x) {
            const double y = 0.3 * std::sin(0.05 * double(x)) * std::cos(0.07 * double(z));
            const uint64_t i = z * n + x;
            if (moving) {
                points->storeSetNSamples(i, 2);
                for (int s = 0; s < 2; ++s) {
                    const double v[3] = {double(x), y + 0.1 * s, double(z)};
                    points->storeSample(i, s, v);
                }
            } else {
                const double v[3] = {double(x), y, double(z)};
                points->storeSample(i, 0, v);
            }
        }
    mesh->attachPointsVertexmap(points);
    for (uint64_t z = 0; z < uint64_t(side); ++z)
        for (uint64_t x = 0; x < uint64_t(side); ++x) {
            MeshDynamicPolygon* p = mesh->allocDynPoly(4);
            const uint64_t a = z * n + x;
            p->polygon.indices[0] = a;
            p->polygon.indices[1] = a + n;
            p->polygon.indices[2] = a + n + 1;
            p->polygon.indices[3] = a + 1;
        }
    mesh->submitDynPolys();
    if (smooth) mesh->checkTagsAlloc()->tags.getNew(0)->setSmoothingAngle(0.5f, 0);
    return mesh;
}

void run(BenchInstance& b, PGTextStream& out, int side, const char* name, bool moving, bool smooth) {
    MeshExt* mesh = grid(side, moving, smooth);
    mesh->addUse();
    const double triangles = 2.0 * double(side) * double(side);
    ObjectHolder* group = b.w->scene()->sh().get_oh_safe("mesh", nullptr, 0);
    const double before = residentBytes();
    auto start = std::chrono::steady_clock::now();
    OsMesh* set = new OsMesh(new OsMeshConfig(*b.w->settings()), nullptr);
    OsMeshAddInfo info;
    info.position = vec(0, 0, 0);
    info.axes = axis::identity();
    info.flags = 0;
    info.objectSet = set;
    set->addObjects(group, mesh, info, 0);
    const double t = seconds(start);
    const double gained = residentBytes() - before;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) load[0] = -1;
    char line[240];
    std::snprintf(
        line, sizeof line,
        "%-22s %9.0f objects  %7.3f s  %8.0f triangles/s  +%6.1f bytes/triangle resident  load %.2f", name,
        double(group->objectCount()), t, triangles / t, gained / triangles, load[0]);
    out << line << pgtsEndLine;
    group->free();
    mesh->dropUse();
}

} // namespace

int main(int argc, char** argv) {
    int side = argc > 1 ? std::atoi(argv[1]) : 708;
    if (side < 1 || side > 4000) side = 708;
    BenchInstance bench(1);
    PGStdioStream out;
    out << "*** " << 2 * side * side << " triangles, " << sysconf(_SC_NPROCESSORS_ONLN) << " processors"
        << pgtsEndLine;
    run(bench, out, side, "flat", false, false);
    run(bench, out, side, "smooth", false, true);
    run(bench, out, side, "moving", true, false);
    run(bench, out, side, "moving, smooth", true, true);
    return 0;
}
