// Triangle subdivision of a mesh into a point cloud: each triangle's energy sub-faces become rows.
#include <new>
#include <vector>

#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "mesh/vmap_kinds.h"
#include "scene/oct_travers.h"
#include "shapes/shape_triangle.h"

namespace {

// The most rows one cloud may hold, so that a tiny cell size over a large mesh is refused instead
// of exhausting the machine.
constexpr uint64_t maxRows = uint64_t(1) << 22;

} // namespace

VmapUniversal* MeshProcessor::discretizePoints(float cellSize, int dimension, float time) {
    const int dim = dimension >= 1 && dimension <= 8 ? dimension : 8;
    VmapUniversal* result = new (std::nothrow) VmapUniversal(dim);
    if (!result || !pointsMap || polyCount() == 0) return result;
    ShapeTriangle triangle;
    std::vector<EnergySubFace> faces;
    uint64_t row = 0;
    MeshTriteratorBase* it = getTriterator();
    for (it->reset(); it->polyIndex < it->polyCountTotal(); it->next()) {
        const int64_t* tri = it->polyTriangle();
        const MeshPolygon& poly = polys()[it->polyIndex];
        vec corner[3];
        for (int j = 0; j < 3; ++j)
            getpos(poly.indices[tri[j]], &corner[j], time);
        triangle.init(corner[0], corner[1], corner[2]);
        e_bound bound{};
        const int count = triangle.discretize(nullptr, &bound, cellSize);
        if (count <= 0) continue;
        if (row + static_cast<uint64_t>(count) > maxRows) {
            delete result;
            return nullptr;
        }
        // The buffer grows to sizes 2k + 1, so a run of slightly larger triangles does not
        // reallocate each time.
        if (faces.size() < static_cast<size_t>(count)) {
            size_t size = faces.size();
            while (size < static_cast<size_t>(count))
                size = 2 * size + 1;
            faces.resize(size);
        }
        triangle.discretize(faces.data(), &bound, cellSize);
        for (int k = 0; k < count; ++k) {
            const EnergySubFace& f = faces[static_cast<size_t>(k)];
            const double values[8] = {f.centre.x, f.centre.y, f.centre.z, f.area,
                                      f.normal.x, f.normal.y, f.normal.z, static_cast<double>(poly.tag)};
            result->storeSamples(row++, 1, values);
        }
    }
    return result;
}
