// The mesh side of the UV baking camera: the usable triangles of a mesh with their UV corners,
// read into the baker's records. The meshes register the reader with the baker as their library
// is loaded, since a baker has a mesh to read only where a mesh was made.
#include "mesh/camera_baker_mesh.h"

#include <new>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_triterator.h"
#include "scene/vertex_map.h"

bool readCameraBakerMesh(CameraBaker& baker, MeshExt* mesh, char const* uvName) {
    VertexMap* uv = mesh->findVmap(uvName);
    if (!uv || uv->dimension != 2) return false;
    MeshProcessor processor(*mesh);
    processor.updateStats();
    uint64_t n = processor.caches.stats.triangles;
    if (n > 0) {
        baker.records = new (std::nothrow) CameraBakerUvData[static_cast<size_t>(n)];
        if (!baker.records) return false;
    }
    bool perCorner = uv->indexKind() == VertexMap::indexPerCorner;
    uint64_t rows = uv->size;
    uint64_t points = processor.nPoints();
    unsigned long m = 0;
    MeshTriteratorBase* it = processor.getTriterator();
    MeshPolygon const* polys = processor.polys();
    for (it->reset(); m < n && it->polyIndex < it->polyCountTotal(); it->next()) {
        CameraBakerUvData& d = baker.records[m];
        int64_t const* tri = it->polyTriangle();
        vec* p[3] = {&d.p0, &d.p1, &d.p2};
        float* us[3] = {&d.u0, &d.u1, &d.u2};
        float* vs[3] = {&d.v0, &d.v1, &d.v2};
        bool usable = true;
        for (int i = 0; i < 3; i++) {
            int j = it->reversed ? 2 - i : i;
            uint64_t point = polys[it->polyIndex].indices[tri[j]];
            uint64_t row = perCorner ? it->polyIndexDoubleSided(i, 0) : point;
            // A corner naming a point or a UV row the maps do not have makes the triangle unusable.
            if (point >= points || row >= rows) {
                usable = false;
                break;
            }
            processor.getpos(point, p[i], 0.5f);
            float value[2];
            uv->getTime(0.5f, row, value);
            *us[i] = value[0];
            *vs[i] = value[1];
        }
        if (usable && d.count()) m++;
    }
    baker.recordCount = m;
    return true;
}
