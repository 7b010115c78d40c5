// Small meshes for the mesh tests: points maps from coordinate lists and
// polygons added through the dynamic-polygon path.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "cext/cext_ram.h"
#include "mesh/mesh_ext.h"
#include "scene/vmap_kinds.h"

namespace meshtest {

// A static 3-D map of the points (unreferenced).
inline VertexMap3Dim* pointsMap(std::initializer_list<vec> pts) {
    VertexMap3Dim* m = new VertexMap3Dim;
    m->resize(3, pts.size());
    uint64_t i = 0;
    for (const vec& p : pts) {
        const double v[3] = {p.x, p.y, p.z};
        m->storeSample(i++, 0, v);
    }
    return m;
}

inline void setPoints(MeshExt& mesh, VertexVecMap* map) {
    mesh.attachPointsVertexmap(map);
}

// Appends a polygon (through the dynamic buffer, submitted at once).
inline uint64_t addPoly(MeshExt& mesh, std::initializer_list<uint64_t> corners, int tag = 0, int group = 0,
                        uint32_t flags = 0) {
    MeshDynamicPolygon* p = mesh.allocDynPoly(static_cast<int>(corners.size()));
    uint64_t k = 0;
    for (uint64_t c : corners)
        p->polygon.indices[k++] = c;
    p->polygon.tag = tag;
    p->polygon.group = group;
    p->polygon.flags = flags;
    const uint64_t index = p->index;
    mesh.submitDynPolys();
    return index;
}

inline std::vector<uint64_t> corners(const MeshPolygon& p) {
    return std::vector<uint64_t>(p.indices, p.indices + p.count);
}

// Unit cube: points 0..7 at (x, y, z) with x = bit 0, y = bit 1, z = bit 2; six quads
// counter-clockwise seen from outside.
inline void unitCube(MeshExt& mesh) {
    VertexMap3Dim* m = new VertexMap3Dim;
    m->resize(3, 8);
    for (uint64_t i = 0; i < 8; ++i) {
        const double v[3] = {double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)};
        m->storeSample(i, 0, v);
    }
    mesh.attachPointsVertexmap(m);
    addPoly(mesh, {0, 2, 3, 1}); // z = 0, normal -z
    addPoly(mesh, {4, 5, 7, 6}); // z = 1, normal +z
    addPoly(mesh, {0, 1, 5, 4}); // y = 0, normal -y
    addPoly(mesh, {2, 6, 7, 3}); // y = 1, normal +y
    addPoly(mesh, {0, 4, 6, 2}); // x = 0, normal -x
    addPoly(mesh, {1, 3, 7, 5}); // x = 1, normal +x
}

// A side x side grid of cells on a wavy height field, y = amplitude sin(x fx) cos(z fz),
// points (side + 1)^2 in rows of z; every cell whose (x + z) is a multiple of quadEvery is a
// quad, the others two triangles (quadEvery 0: triangles only).
inline void wavyGrid(MeshExt& mesh, uint64_t side, double amplitude, double fx, double fz,
                     uint64_t quadEvery) {
    const uint64_t n = side + 1;
    VertexMap3Dim* pts = new VertexMap3Dim;
    pts->resize(3, n * n);
    for (uint64_t z = 0; z < n; ++z)
        for (uint64_t x = 0; x < n; ++x) {
            const double v[3] = {double(x), amplitude * std::sin(x * fx) * std::cos(z * fz), double(z)};
            pts->storeSample(z * n + x, 0, v);
        }
    mesh.attachPointsVertexmap(pts);
    for (uint64_t z = 0; z < side; ++z)
        for (uint64_t x = 0; x < side; ++x) {
            const uint64_t a = z * n + x;
            if (quadEvery && (x + z) % quadEvery == 0) {
                MeshDynamicPolygon* q = mesh.allocDynPoly(4);
                const uint64_t c[4] = {a, a + n, a + n + 1, a + 1};
                std::copy(c, c + 4, q->polygon.indices);
                continue;
            }
            MeshDynamicPolygon* t = mesh.allocDynPoly(3);
            const uint64_t c1[3] = {a, a + n, a + 1};
            std::copy(c1, c1 + 3, t->polygon.indices);
            t = mesh.allocDynPoly(3);
            const uint64_t c2[3] = {a + 1, a + n, a + n + 1};
            std::copy(c2, c2 + 3, t->polygon.indices);
        }
    mesh.submitDynPolys();
}

// The text a stream collected.
inline std::string textOf(const cext_ram& ram) {
    return std::string(reinterpret_cast<const char*>(ram.data), ram.dataLength);
}

} // namespace meshtest
