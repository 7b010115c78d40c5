// Point sets from a mesh's surface: the hits of a grid of parallel rays cast at the mesh, and the
// cells of each triangle's energy grid.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "core/threads.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_instance_calls.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "render/scene.h"
#include "scene/vmap_kinds.h"
#include "shapes/oct_travers.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/shape_triangle.h"

namespace {

constexpr int gridRowValues = 7;     // position, -1/(n.d), normal
constexpr int discreteRowValues = 8; // centre, area, normal, tag

// Casts the grid's rays on the threads of the child instance; each thread keeps its own rows.
class MeshGridSampler : public ez_runable {
public:
    MeshGridSampler(const Scene& s, const axis& cast, const Cube& box, float stepSize, int threadCount)
        : scene(s), axes(cast), step(stepSize), rows(size_t(threadCount)) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = FLT_MAX;
            hi[a] = -FLT_MAX;
        }
        for (int c = 0; c < 8; ++c) {
            const vec p((c & 1) ? box.upper.x : box.lower.x, (c & 2) ? box.upper.y : box.lower.y,
                        (c & 4) ? box.upper.z : box.lower.z);
            for (int a = 0; a < 3; ++a) {
                const float d = dot(axes.r[a], p);
                if (d < lo[a]) lo[a] = d;
                if (d > hi[a]) hi[a] = d;
            }
        }
    }

    // Cell counts along the two grid axes; false when they are no finite count or too many.
    bool countCells() {
        const double u = double(hi[0] - lo[0]) / double(step) + 0.5;
        const double v = double(hi[1] - lo[1]) / double(step) + 0.5;
        if (!(u >= 0.0 && v >= 0.0) || !(u * v <= double(MeshProcessor::maxGridCells))) return false;
        nU = uint64_t(u);
        nV = uint64_t(v);
        return true;
    }

    void run(int thread) override {
        if (thread < 0 || size_t(thread) >= rows.size()) return;
        std::vector<float>& out = rows[size_t(thread)];
        RayWithRoot ray(scene, thread);
        const vec d = axes.r[2];
        // Rows of cells are handed out one by one, so threads that finish early take more.
        for (uint64_t j = nextRow++; j < nV; j = nextRow++) {
            const float v = lo[1] + (hi[1] - lo[1]) * (float(j) + 0.5f) / float(nV);
            for (uint64_t i = 0; i < nU; ++i) {
                const float u = lo[0] + (hi[0] - lo[0]) * (float(i) + 0.5f) / float(nU);
                ray.origin = axes.r[0] * u + axes.r[1] * v + axes.r[2] * lo[2];
                ray.direction = d;
                ray.minDist = -1.0f;
                ray.flags = RAYF_NEW_RAY | RAYF_OWN_ROOT;
                ray.leaf = nullptr;
                ray.hitShape = nullptr;
                // A hit comes back with its point and geometric normal.
                if (!(ray.tracez(FLT_MAX) < FLT_MAX)) continue;
                const vec n = ray.Ng;
                const float facing = dot(n, d);
                if (!(facing < 0.0f)) continue;
                const float row[gridRowValues] = {
                    ray.hitPoint.x, ray.hitPoint.y, ray.hitPoint.z, -1.0f / facing, n.x, n.y, n.z};
                out.insert(out.end(), row, row + gridRowValues);
            }
        }
    }

    const Scene& scene;
    axis axes;
    float step;
    float lo[3], hi[3];
    uint64_t nU = 0, nV = 0;
    std::atomic<uint64_t> nextRow{0};
    std::vector<std::vector<float>> rows;
};

} // namespace

VmapNDim* MeshProcessor::gridSamplePoints(const RenderHost& instance, float step, const axis& cast,
                                          int dimension, float) {
    if (!(step > 0.0f) || !std::isfinite(step)) return nullptr;
    MeshRaytracer tracer(instance);
    if (!tracer.initMesh(this)) return nullptr;
    const Scene& scene = *tracer.scene;
    const int threads = scene.threads() > 0 ? scene.threads() : 1;
    if (dimension < 1) dimension = gridRowValues;

    MeshGridSampler sampler(scene, cast, scene.boundingBox(), step, threads);
    if (!sampler.countCells()) return nullptr;
    if (sampler.nU && sampler.nV) {
        EasyThreadsGroup* group = meshInstanceCalls()->threadGroup(*tracer.child);
        if (group && threads > 1)
            group->start(sampler, threads);
        else
            sampler.run(0);
    }

    uint64_t total = 0;
    for (const std::vector<float>& r : sampler.rows)
        total += r.size() / gridRowValues;
    std::unique_ptr<VmapNDim> result(new VmapNDim);
    result->resize(dimension, total);
    if (!result->ok() && total) return nullptr;
    uint64_t k = 0;
    double values[gridRowValues];
    std::vector<double> wide(size_t(dimension), 0.0);
    for (const std::vector<float>& r : sampler.rows)
        for (size_t at = 0; at < r.size(); at += gridRowValues, ++k) {
            for (int c = 0; c < gridRowValues; ++c)
                values[c] = r[at + size_t(c)];
            for (int c = 0; c < dimension; ++c)
                wide[size_t(c)] = c < gridRowValues ? values[c] : 0.0;
            result->storeSample(k, 0, wide.data());
        }
    return result.release();
}

VmapUniversal* MeshProcessor::discretizePoints(float accuracy, int dimension, float time) {
    if (!(accuracy > 0.0f)) return nullptr;
    if (dimension < 1 || dimension > discreteRowValues) dimension = discreteRowValues;
    std::unique_ptr<VmapUniversal> result(new VmapUniversal(dimension));
    // A mesh without points has no sub-faces: its cloud is empty.
    if (!pointsMap) return result.release();
    MeshTriterator it(this);
    std::vector<EnergySubFace> faces;
    uint64_t row = 0;
    const MeshPolygon* p = polys();
    double values[discreteRowValues];
    for (it.reset(); it.polyIndex < it.polyCountTotal(); it.next()) {
        const int64_t* tri = it.polyTriangle();
        const MeshPolygon& poly = p[it.polyIndex];
        vec c[3];
        for (int j = 0; j < 3; ++j)
            getpos(poly.indices[tri[j]], &c[j], time);
        ShapeTriangle t;
        t.init(c[0], c[1], c[2]);
        e_bound bound{};
        const int n = t.discretize(nullptr, &bound, accuracy);
        // A triangle without area has no cells; one with area but none would need more cells than
        // a grid holds: then the whole set would miss it, and there is none.
        if (n <= 0) {
            if (t.area > 0.0f) return nullptr;
            continue;
        }
        if (row + uint64_t(n) > maxDiscretePoints) return nullptr;
        if (faces.size() < size_t(n)) {
            size_t size = faces.size() ? faces.size() : 1;
            while (size < size_t(n))
                size = 2 * size + 1;
            faces.resize(size);
        }
        t.discretize(faces.data(), &bound, accuracy);
        for (int f = 0; f < n; ++f, ++row) {
            const EnergySubFace& s = faces[size_t(f)];
            values[0] = s.centre.x;
            values[1] = s.centre.y;
            values[2] = s.centre.z;
            values[3] = s.area;
            values[4] = s.normal.x;
            values[5] = s.normal.y;
            values[6] = s.normal.z;
            values[7] = poly.tag;
            result->storeSetNSamples(row, 1);
            result->storeSample(row, 0, values);
        }
    }
    return result.release();
}
