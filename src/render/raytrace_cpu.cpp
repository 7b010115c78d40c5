// The CPU kernel of ray-cast tasks.

#include "render/raytrace_kernel.h"

#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/octree.h"

#include <cfloat>

// Only the thread's root is set up here; init must tie it to a task's scene before a bucket is
// traced.
raytrace_cpu::raytrace_cpu(int thread, Octree* tree, bool global, bool complement)
    : root_(thread, 0), tree_(tree), thread_(thread),
      flags_((global ? flagGlobal : 0) | (complement ? flagComplement : 0)) {}

int raytrace_cpu::init(RaytraceTask& t) {
    root_.init(t.sc());
    task = &t;
    return 1;
}

t_string raytrace_cpu::name() const {
    t_string n("CPU core=");
    n += static_cast<unsigned long>(thread_);
    return n;
}

const char* raytrace_cpu::execute(unsigned long bucket) {
    pass(bucket, tree_, false);
    return nullptr;
}

int raytrace_cpu::executeComplement(unsigned long bucket, Octree& complementOctree) {
    // Works on the output of an earlier global pass over the same bucket, since it reads the
    // distances stored there.
    pass(bucket, &complementOctree, true);
    return 1;
}

void raytrace_cpu::pass(unsigned long bucket, Octree* tree, bool complement) {
    uint64_t lo[3], hi[3];
    // Without a valid extent nothing is traced and the output keeps its contents.
    if (!task->bucketExtent(bucket, lo, hi)) return;
    RaytraceTaskInScreen const& in = task->input(bucket);
    RaytraceTaskOutScreen const& out = task->output(bucket);
    // An empty tree is never walked: nothing is hit. Other kernels may be expanding a lazy
    // root at the same time: it is read as they publish it.
    bool walk = tree && (tree->rootElement() || tree->core.staticList);
    OctTravers r;
    for (uint64_t z = lo[2]; z < hi[2]; z++)
        for (uint64_t y = lo[1]; y < hi[1]; y++)
            for (uint64_t x = lo[0]; x < hi[0]; x++) {
                // x runs fastest, then y, then z: with counts 4 and 3 in x and y, the ray at (1,
                // 2, 1) has index 1 + 4 * (2 + 3 * 1) = 21. Input and output each use their own
                // counts.
                RaytraceRay const* ray = in.rayAt(x + in.count[0] * (y + in.count[1] * z));
                RaytraceHit* hit = out.hitAt(x + out.count[0] * (y + out.count[1] * z));
                // The complement pass searches only up to the hit already stored. With 5 stored, a
                // hit at 3 replaces it and one at 7 does not; a stored miss is FLT_MAX, so any
                // finite hit wins.
                float limit = complement ? hit->distance : FLT_MAX;
                bool found = false;
                if (walk) {
                    r.origin = vec(ray->origin[0], ray->origin[1], ray->origin[2]);
                    r.direction = vec(ray->direction[0], ray->direction[1], ray->direction[2]);
                    r.minDist = ray->start;
                    // The record is reused for every ray, so the leaf of the previous origin must
                    // be forgotten.
                    r.leaf = nullptr;
                    r.root = &root_;
                    r.flags = 0x30000;
                    r.walkFlags = 0;
                    tree->collide(r, limit);
                    // The comparison is strict, so at equal distance the complement pass keeps the
                    // earlier hit.
                    found = r.hitShape && r.obj != root_.noHit && r.dist < limit;
                }
                if (found) {
                    // The object's address is stored as a 64-bit number; 0 stands for no hit.
                    hit->object = uint64_t(reinterpret_cast<uintptr_t>(r.obj));
                    hit->distance = r.dist;
                    hit->unused = 0;
                } else if (!complement) {
                    // A miss in the global pass has to be written, because the complement pass
                    // reads this distance as its limit. A miss in the complement pass leaves the
                    // stored hit alone.
                    hit->object = 0;
                    hit->distance = FLT_MAX;
                    hit->unused = 0;
                }
            }
}
