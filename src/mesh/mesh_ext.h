// The editable mesh: a Mesh with the vertex maps that give it geometry and
// shading data (points, shading normals, tags map, named maps), a buffer of
// polygons being built that join the polygon array in one step, and the
// editing operations (flip, duplicate removal, facing alignment, joining
// triangle pairs, triangulated copies).
#pragma once

#include "core/update_timer.h"
#include "mesh/mesh.h"

struct DirtTraceOp;
class winstance;
class MeshExt;

struct MeshDynamicPolygon {
    MeshPolygon polygon;
    uint64_t index;
};

struct MeshDynamicPolygonExtras {
    uint64_t index;
    uint64_t values[4];
};

// Polygons waiting to be submitted into a mesh.
class MeshDynPolys {
public:
    MeshDynPolys(Mesh* targetMesh, MeshExt* owner);
    // Copies the records into freshly sized arrays of the target (back-side records into
    // its back-side array); tagsMapDim > 0 also stores the extras as tags-map rows.
    void submitPolys(char, int tagsMapDim);

    MultiAllocatorBiDir<MeshDynamicPolygon> polygons{8192, 32, 0};
    MultiAllocatorBiDir<MeshDynamicPolygonExtras> extras{8192, 32, 0};
    uint64_t frontCount = 0;
    uint64_t backCount = 0;
    uint64_t nextIndex = 0;
    Mesh* target;
    MeshExt* tagsMapOwner;
};

class MeshExt : public Mesh {
public:
    MeshExt();
    ~MeshExt() override;

    // A map that is not ok empties the points link; otherwise only a vector map is taken.
    virtual void attachPointsVertexmap(const VmapLink& link);
    virtual void attachPointsVertexmap(VertexVecMap* map);
    // Sets the map's index kind (per corner when the char is nonzero) and links its vector
    // form as the shading normals.
    virtual void attachNormalVertexmap(const VmapVecLink& link, char perCorner);
    virtual void attachTagsMap(const VmapLink& link);
    // A new polygon record of n corners at the next index; null when memory ran out.
    virtual MeshDynamicPolygon* allocDynPoly(int n);
    virtual void submitDynPolys();

    VertexMapLinksHolder* vmaps();
    // The named map (uncounted), or null.
    VertexMap* findVmap(const char* name) const;
    // Replaces the named map by its per-triangle-corner form; 0 without such a map.
    int decompressVmap(const char* name);

    MeshDynPolys* checkDynamicAllocator();

    // Reverses every polygon's corner order; returns the polygon count.
    uint64_t flip();
    void removeDuplicates(char ignoreBackSide, char ignoreBackSideUv, double tolerance);
    void align(winstance* instance, double tolerance, char);
    int convertTrianglePairsToRectangles();
    int importTriMesh(MeshExt* source);
    void dirtGeometryOp(DirtTraceOp& op) const;
    void dirtSurfacesOp(DirtTraceOp& op) const;

    VertexVecMap* pointsMap() const { return points.vecMap(); }

    VmapVecLink points;
    VmapVecLink normals;
    VmapLink tagsMap;
    UpdateTimerValue updateStamp;
    MeshDynPolys* dynPolys = nullptr;
    VertexMapLinksHolder* namedMaps = nullptr;
    uint64_t uvIndexShift = 0;
};
