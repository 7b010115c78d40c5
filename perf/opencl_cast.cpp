// Ray casting through the OpenCL engine against the CPU engine on the shared benchmark scene:
// the triangles go into the default group of an instance, a ray-cast task of the internal CPU
// engine (one kernel per thread) and one of the OpenCL engine on the given platform and device
// cast both ray sets; each cast is timed on its second pass. Each line gives rays per second,
// hits and the sum of hit distances; "agree" counts the rays whose object is the same and whose
// distances lie within a relative 1e-4 plus 1e-6 (the device builds with fast math).
//   opencl_cast DIR THREADS [PLATFORM DEVICE]

#include "bench_instance.h"
#include "cast_common.h"
#include "cast_task.h"

#include "render/compute_engines.h"
#include "render/opencl/kernel_cl.h"
#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// Casts the set twice; the second pass's time and the hits.
bool castTwice(RaytraceTask& task, std::vector<float> const& rays, cast::SetResult& r,
               std::vector<RaytraceHit>& hits) {
    if (!cast::fillTask(task, rays) || !task.execute(nullptr)) return false;
    double t0 = cast::now();
    if (!task.execute(nullptr)) return false;
    r.seconds = cast::now() - t0;
    size_t n = rays.size() / 6;
    hits.resize(n);
    for (size_t i = 0; i < n; i++) {
        hits[i] = *task.hitAt(i, 0, 0);
        if (hits[i].object) {
            r.hits++;
            r.sum += double(hits[i].distance);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    PGStdioStream out;
    cast::Inputs in;
    if (int status = cast::readInputs(out, argc, argv, "opencl_cast DIR THREADS [PLATFORM DEVICE]", in))
        return status;
    // readInputs takes a fourth argument as its check step; here it is the platform.
    int platform = argc > 3 ? std::atoi(argv[3]) : 0, device = argc > 4 ? std::atoi(argv[4]) : 0;
    const int threads = in.threads;
    // The shapes outlive the instance, whose groups link to them.
    std::unique_ptr<ShapeTriangle[]> shapes(new ShapeTriangle[in.count]);
    BenchInstance bench(threads);
    Scene& scene = *bench.w->scene();
    if (!cast::addTriangles(out, scene, shapes.get(), in.tri)) return 1;
    ComputeEngines& engines = *bench.w->engines();
    engines.clear();
    engines.addInternal("CPU", -1, -1);
    double t0 = cast::now();
    RaytraceTask cpu(*bench.w, 0);
    if (!cpu.setupKernels()) {
        out << "!!! CPU kernels failed to init" << pgtsEndLine;
        return 1;
    }
    cast::printBuild(out, cast::now() - t0, in.count, threads);

    engines.clear();
    if (!engines.addOpenCL("cl", platform, device, 0)) {
        out << "!!! No OpenCL device " << device << " on platform " << platform << pgtsEndLine;
        return 1;
    }
    out << "device " << engines.find("cl")->name().c_str() << pgtsEndLine;
    t0 = cast::now();
    RaytraceTask cl(*bench.w, 0);
    if (!cl.setupKernels()) {
        out << "!!! OpenCL kernel failed to init" << pgtsEndLine;
        return 1;
    }
    out << "device set-up (engine octree, program build, scene image) ";
    cast::printFixed(out, cast::now() - t0, 3);
    out << " s" << pgtsEndLine;

    struct Set {
        char const* name;
        std::vector<float> const* rays;
    } sets[2] = {{"primary", &in.primary}, {"diffuse", &in.diffuse}};
    for (Set const& s : sets) {
        cast::SetResult rc, rd;
        std::vector<RaytraceHit> hc, hd;
        if (!castTwice(cpu, *s.rays, rc, hc) || !castTwice(cl, *s.rays, rd, hd)) {
            out << "!!! Cast failed" << pgtsEndLine;
            return 1;
        }
        out << "cpu    ";
        cast::printSet(out, s.name, hc.size(), rc);
        out << "opencl ";
        cast::printSet(out, s.name, hd.size(), rd);
        uint64_t agree = 0;
        for (size_t i = 0; i < hc.size(); i++) {
            float a = hd[i].distance, b = hc[i].distance;
            if (hd[i].object == hc[i].object && (a == FLT_MAX) == (b == FLT_MAX) &&
                std::fabs(a - b) <= 1e-4f * b + 1e-6f)
                agree++;
        }
        out << "agree " << (unsigned long)agree << " of " << (unsigned long)hc.size() << pgtsEndLine;
    }
    return 0;
}
