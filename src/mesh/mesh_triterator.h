// Triangle iterators: every triangle of a mesh's faces, polygon by polygon
// and within a polygon along its triangulation, with running counts that give
// each triangle (and each triangle corner) a dense index. Vertex-map
// decompression turns a map indexed by point or polygon corner into one row
// per triangle corner.
//
//   for (it->reset(); it->polyIndex < it->polyCountTotal(); it->next()) ...
#pragma once

#include <cstdint>

#include "mesh/mesh_processor.h"

class MeshTriteratorBase {
public:
    explicit MeshTriteratorBase(MeshProcessor* p);
    virtual ~MeshTriteratorBase() {}

    virtual void newPoly() = 0;
    // Corner positions (within the polygon) of the current triangle.
    virtual const int64_t* polyTriangle() const = 0;
    // Stands on the first triangle of the first face (or at the end).
    virtual void reset();

    // Next triangle; the new triangle index (0 when a new face began or at the end).
    int next() {
        if (triangleIndex < cornerCount - 3) return ++triangleIndex;
        nextPoly();
        return 0;
    }
    // The first triangle of the next face (or the end).
    void nextPoly();

    uint64_t polyCountTotal() const { return processor->polyCount(); }
    int64_t denseIndex() const { return trianglesBefore + triangleIndex; }
    // The polygon-corner row of corner j of the current triangle (side 0 front, 1 back).
    uint64_t polyIndexDoubleSided(int j, int side) const;

    // Per-triangle-corner copy of a map (new, unreferenced), rows starting at shift.
    VertexMap* decompressVmap(VertexMap* source, uint64_t shift);
    // Every named map of from, decompressed into to under the same name.
    void decompressVmaps(const VertexMapLinksHolder& from, VertexMapLinksHolder* to);

    MeshProcessor* processor;
    int64_t allCornerOffset = 0;
    int64_t faceCornerOffset = 0;
    uint64_t polyIndex = 0;
    int64_t trianglesBefore = 0;
    int triangleIndex = 0;
    int cornerCount = 0;
    bool reversed = false;
    bool baseReversal = false;

protected:
    void enter(uint64_t polygon);
};

class MeshTriterator : public MeshTriteratorBase {
public:
    explicit MeshTriterator(MeshProcessor* p);
    // Triangulates the new face.
    void newPoly() override;
    const int64_t* polyTriangle() const override { return processor->triples.triples + 3 * triangleIndex; }
};

class MeshCachedTriterator : public MeshTriteratorBase {
public:
    explicit MeshCachedTriterator(MeshProcessor* p);
    ~MeshCachedTriterator() override { delete[] cache; }
    void newPoly() override;
    const int64_t* polyTriangle() const override { return allTriangles ? shared : cache + 3 * denseIndex(); }
    void buildCache(MeshTriterator& plain);

    int64_t* cache = nullptr;
    uint64_t cacheLength = 0;
    bool allTriangles = false;
    int64_t shared[3] = {0, 1, 2};
};
