// The mesh of the one layer of a LightWave object that the reader selected: polygons of both object
// formats, polygon tags (surfaces and parts) and the per-point (VMAP) and per-corner (VMAD) vertex
// maps, which are handed to the mesh, or for shading normals to the object set, once loading ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/t_string.h"
#include "mesh/mesh_ext.h"

class OsLwo2Loader;
class VmapNDim;

// What receives the shading normal maps (NORM) of a layer: the object set, which places them with
// the object. It takes the map over.
class Lwo2NormalMapReceiver {
public:
    virtual ~Lwo2NormalMapReceiver() {}
    virtual void addNormVmap(const char* name, VmapNDim* map) = 0;
};

class Lwo2VertexMap {
public:
    Lwo2VertexMap() = default;
    Lwo2VertexMap(const Lwo2VertexMap&) = delete;
    Lwo2VertexMap& operator=(const Lwo2VertexMap&) = delete;
    ~Lwo2VertexMap();

    // New values of dimension x count, every value the largest float (the mark of a value the file
    // never gave); the old values are deleted. False when they could not be allocated.
    bool allocVertexMap(int dimension, uint64_t count);
    // Hands the values over (the record keeps none).
    VmapNDim* takeValues();

    VmapNDim* values = nullptr;
    t_string name;
    int32_t type = 0;
    char perCorner = 0;
};

class Lwo2Layer {
public:
    explicit Lwo2Layer(const OsLwo2Loader* loader);
    Lwo2Layer(const Lwo2Layer&) = delete;
    Lwo2Layer& operator=(const Lwo2Layer&) = delete;
    virtual ~Lwo2Layer();

    virtual MeshExt* getMesh() const { return mesh; }

    // Fills the polygons from a polygon chunk (LWOB mode: each polygon ends with its surface
    // number). False, with nothing changed, when a polygon runs past the end.
    bool buildMesh(const unsigned char* data, const unsigned char* end, bool lwob);
    // Applies a polygon tag chunk of type SURF or PART; false when its last entry is cut short.
    bool set_PTAG(const unsigned char* data, const unsigned char* end, int32_t type);
    // Adds a per-point map; false when an entry is cut short or the values cannot be had.
    bool build_vmap(const char* name, int32_t type, int dimension, const unsigned char* entries,
                    const unsigned char* end);
    // Adds a per-corner map, or turns the per-point map of the same type and name into one.
    bool build_vmad(const char* name, int32_t type, int dimension, const unsigned char* entries,
                    const unsigned char* end);
    // Hands every map over: NORM maps to the receiver, the others into the mesh's named maps, under
    // the type's four characters, ":" and the name. Empties the list.
    void attach_vmaps_to_mesh(Lwo2NormalMapReceiver& object);
    // A record with its values allocated (every value unset), appended to the list; null when the
    // values cannot be had.
    Lwo2VertexMap* addVmap(const char* name, int32_t type, uint64_t count, int dimension, char perCorner);
    // Releases the mesh (the layer keeps none).
    void releaseMesh();
    // Drops everything loaded: the mesh, the vertex maps and the corner table.
    void discard();
    // Index of the first polygon that names a point beyond the points map, or -1 when all are
    // inside; point is set to the index it names.
    int64_t findBadPolygon(uint64_t& point) const;

    void setLayerInfo(uint32_t layerFlags, const float pivotPoint[3]) {
        flags = static_cast<uint16_t>(layerFlags);
        for (int i = 0; i < 3; ++i)
            pivot[i] = pivotPoint[i];
    }

    uint64_t vmapCount() const { return vmaps.size(); }
    Lwo2VertexMap* vmap(uint64_t i) const { return i < vmaps.size() ? vmaps[i].get() : nullptr; }

    float pivot[3] = {0, 0, 0};
    uint16_t flags = 0;

private:
    // Rows of a per-corner map: corners of the polygons with three or more, skipped ones left out.
    uint64_t cornerRows() const;
    bool allocValues(Lwo2VertexMap& record, int dimension, uint64_t count);

    std::vector<std::unique_ptr<Lwo2VertexMap>> vmaps;
    const OsLwo2Loader* loader;
    MeshExt* mesh;
    uint64_t* shift = nullptr; // corner shift table, made on first need
};
