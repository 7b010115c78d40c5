// Ray casting through the compute engines against the octree's own traversal, on the shared
// benchmark scene: the triangles go into the default group of an instance (default octree build
// settings), both ray sets are cast once through the octree on the given number of threads, then
// through a ray-cast task whose internal CPU engine runs one kernel per thread. Each line gives
// rays per second, hits and the sum of hit distances; "same" counts the rays whose object and
// distance agree between the two ways.
//   engine_cast DIR THREADS

#include "bench_instance.h"
#include "cast_common.h"
#include "cast_task.h"

#include "render/compute_engines.h"
#include "shapes/ray_root.h"
#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <memory>

namespace {

struct OwnCaster {
    Octree* tree;
    std::vector<std::unique_ptr<RayRoot>>* roots;
    float const* rays;
    std::vector<uint64_t>* objects;
    std::vector<float>* distances;

    void operator()(int thread, size_t first, size_t end, uint64_t& hits, double& sum) const {
        RayRoot& root = *(*roots)[size_t(thread)];
        OctTravers r;
        for (size_t i = first; i < end; i++) {
            float const* ray = rays + 6 * i;
            r.origin = vec(ray[0], ray[1], ray[2]);
            r.direction = vec(ray[3], ray[4], ray[5]);
            r.minDist = 0.0f;
            r.leaf = nullptr;
            r.root = &root;
            r.flags = 0x30000;
            r.walkFlags = 0;
            tree->collide(r, FLT_MAX);
            bool hit = r.hitShape && r.obj != root.noHit;
            (*objects)[i] = hit ? uint64_t(reinterpret_cast<uintptr_t>(r.obj)) : 0;
            (*distances)[i] = hit ? r.dist : FLT_MAX;
            if (hit) {
                hits++;
                sum += double(r.dist);
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    PGStdioStream out;
    cast::Inputs in;
    if (int status = cast::readInputs(out, argc, argv, "engine_cast DIR THREADS", in)) return status;
    const int threads = in.threads;
    // The shapes outlive the instance, whose groups link to them.
    std::unique_ptr<ShapeTriangle[]> shapes(new ShapeTriangle[in.count]);
    BenchInstance bench(threads);
    Scene& scene = *bench.w->scene();
    if (!cast::addTriangles(out, scene, shapes.get(), in.tri)) return 1;
    double t0 = cast::now();
    RaytraceTask task(*bench.w, 0);
    if (!task.setupKernels()) {
        out << "!!! Kernels failed to init" << pgtsEndLine;
        return 1;
    }
    cast::printBuild(out, cast::now() - t0, in.count, threads);
    Octree* tree = scene.octree()->tree;
    std::vector<std::unique_ptr<RayRoot>> roots;
    for (int i = 0; i < threads; i++) {
        roots.emplace_back(new RayRoot(i, 0));
        roots.back()->init(scene);
    }
    EasyThreadsGroup& group = *bench.w->threadGroup();

    struct Set {
        char const* name;
        std::vector<float> const* rays;
    } sets[2] = {{"primary", &in.primary}, {"diffuse", &in.diffuse}};
    for (Set const& s : sets) {
        size_t n = s.rays->size() / 6;
        std::vector<uint64_t> objects(n);
        std::vector<float> distances(n);
        OwnCaster own{tree, &roots, s.rays->data(), &objects, &distances};
        // Each way is timed on its second pass: the first one expands the lazy tree.
        cast::runSet(group, threads, n, own);
        cast::SetResult r = cast::runSet(group, threads, n, own);
        out << "octree ";
        cast::printSet(out, s.name, n, r);

        if (!cast::fillTask(task, *s.rays)) return 1;
        cast::SetResult e;
        if (!task.execute(nullptr)) return 1;
        double t1 = cast::now();
        if (!task.execute(nullptr)) return 1;
        e.seconds = cast::now() - t1;
        uint64_t same = 0;
        for (size_t i = 0; i < n; i++) {
            RaytraceHit const* h = task.hitAt(i, 0, 0);
            if (h->object) {
                e.hits++;
                e.sum += double(h->distance);
            }
            if (h->object == objects[i] && h->distance == distances[i]) same++;
        }
        out << "engine ";
        cast::printSet(out, s.name, n, e);
        out << "same " << (unsigned long)same << " of " << (unsigned long)n << pgtsEndLine;
    }
    return 0;
}
