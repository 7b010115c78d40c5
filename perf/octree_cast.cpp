// Ray-casting benchmark of the octree: builds the octree over the triangle file as the renderer
// does (triangle shapes in an object group, the default build settings) and casts both ray sets
// on the given number of threads.
//   octree_cast DIR THREADS [CHECKSTEP [FLAGS]]
// With CHECKSTEP (0 for none) every CHECKSTEP-th ray of each set is also checked against an
// exact reference; FLAGS replaces the default build flags 0x7 (0x1 leaf links, 0x2 ray cache: the
// tree is built by the rays as they are cast, 0x4 incremental rebuilds, 0x10 shape copies, with
// each leaf's triangles also copied in the layout of the ray test; incremental rebuilds turn the
// copies off); 0x5 is the default without the ray cache, 0x11 the eager tree with copies.

#include "cast_common.h"

#include "shapes/ray_root.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "shapes/shape_triangle.h"

#include <cfloat>
#include <cstdlib>
#include <memory>

namespace {

struct OctreeCaster {
    Octree* tree;
    std::vector<RayRoot>* roots;
    float const* rays;

    // Nearest hit distance, or -1.
    double one(int thread, float const* ray) const {
        OctTravers r;
        r.origin = vec(ray[0], ray[1], ray[2]);
        r.direction = vec(ray[3], ray[4], ray[5]);
        r.minDist = 0.0f;
        r.leaf = nullptr;
        r.root = &(*roots)[size_t(thread)];
        r.flags = 0;
        r.walkFlags = 0;
        tree->collide(r, FLT_MAX);
        return r.hitShape ? double(r.dist) : -1.0;
    }
    void operator()(int thread, size_t first, size_t end, uint64_t& hits, double& sum) const {
        for (size_t i = first; i < end; i++) {
            double t = one(thread, rays + 6 * i);
            if (t >= 0.0) {
                hits++;
                sum += t;
            }
        }
    }
    double operator()(int thread, float const* ray) const { return one(thread, ray); }
};

} // namespace

int main(int argc, char** argv) {
    PGStdioStream out;
    cast::Inputs in;
    if (int status = cast::readInputs(out, argc, argv, "octree_cast DIR THREADS [CHECKSTEP [FLAGS]]", in))
        return status;
    const int threads = in.threads;
    const size_t checkStep = in.checkStep, count = in.count;
    std::vector<float> const &tri = in.tri, &primary = in.primary, &diffuse = in.diffuse;

    ez_group_implementation group;
    // The shapes outlive their group, as the group's own arena would keep them.
    std::unique_ptr<ShapeTriangle[]> shapes(new ShapeTriangle[count]);
    ObjectHolder objects;
    for (size_t i = 0; i < count; i++) {
        float const* p = tri.data() + 9 * i;
        shapes[i].init(vec(p[0], p[1], p[2]), vec(p[3], p[4], p[5]), vec(p[6], p[7], p[8]));
        if (!objects.addObject(&shapes[i], nullptr, nullptr, 0)) {
            out << "!!! Out of memory" << pgtsEndLine;
            return 1;
        }
    }
    OctreeBuildSettings settings;
    if (argc > 4) settings.flags = uint32_t(std::strtoul(argv[4], nullptr, 0));
    Octree tree(settings);
    abstract_iterator it(&objects);
    OctreeShapeFilter filter{~0u, 0u};
    double t0 = cast::now();
    if (tree.octInit(group, threads, it, filter, nullptr, nullptr) != 1) {
        out << "!!! Octree build failed" << pgtsEndLine;
        return 1;
    }
    double buildSeconds = cast::now() - t0;
    cast::printBuild(out, buildSeconds, count, threads);

    ShapeObject noHit{};
    std::vector<RayRoot> roots(static_cast<size_t>(threads));
    for (int i = 0; i < threads; i++) {
        roots[size_t(i)].threadNumber = i;
        roots[size_t(i)].sceneOctree = &tree;
        roots[size_t(i)].noHit = &noHit;
    }
    struct Set {
        char const* name;
        std::vector<float> const* rays;
    } sets[2] = {{"primary", &primary}, {"diffuse", &diffuse}};
    for (Set const& s : sets) {
        OctreeCaster caster{&tree, &roots, s.rays->data()};
        cast::SetResult r = cast::runSet(group, threads, s.rays->size() / 6, caster);
        cast::printSet(out, s.name, s.rays->size() / 6, r);
    }
    if (checkStep > 0)
        for (Set const& s : sets) {
            OctreeCaster caster{&tree, &roots, s.rays->data()};
            cast::checkSet(out, group, threads, s.name, tri, *s.rays, checkStep, caster);
        }
    return 0;
}
