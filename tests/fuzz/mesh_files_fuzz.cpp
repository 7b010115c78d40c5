// Mesh files: the input is read as a VideoScape GEO file. A file the reader refuses must leave an
// empty mesh; one it takes must survive every export, and its GEO export must read back to the
// same polygons.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cext/cext_ram.h"
#include "core/t_string.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cext_ram in(size ? const_cast<uint8_t*>(data) : nullptr, size);
    MeshExt mesh;
    t_string why;
    if (!mesh.importGeo(&in, &why)) {
        mesh.submitDynPolys();
        if (mesh.polyCount != 0 || !why.c_str() || !*why.c_str()) std::abort();
        return 0;
    }
    {
        MeshProcessor processor(mesh);
        processor.updateStats();
    }
    cext_ram geo(nullptr, 0), json(nullptr, 0), script(nullptr, 0);
    if (!mesh.exportGeo(&geo) || !mesh.exportJson(&json, 2) || !mesh.saveScript(&script, "m", 0))
        std::abort();
    MeshExt back;
    cext_ram again(geo.data, geo.dataLength);
    if (!back.importGeo(&again, nullptr)) std::abort();
    back.submitDynPolys();
    uint64_t kept = 0;
    for (uint64_t i = 0; i < mesh.polyCount; ++i)
        if (mesh.polys[i].count > 0) ++kept;
    if (back.polyCount != kept) std::abort();
    for (uint64_t i = 0, j = 0; i < mesh.polyCount; ++i) {
        const MeshPolygon& a = mesh.polys[i];
        if (a.count <= 0) continue;
        const MeshPolygon& b = back.polys[j++];
        if (a.count != b.count || a.tag != b.tag ||
            std::memcmp(a.indices, b.indices, sizeof(uint64_t) * static_cast<size_t>(a.count)) != 0)
            std::abort();
    }
    return 0;
}
