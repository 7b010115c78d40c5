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
class RenderHost;
class MeshExt;
class cext_object;
class t_string;
class Bitmap;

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
    // A zeroed polygon record of n corners (taken from the target's polygon-vertex storage) at
    // the next index; null when memory ran out.
    MeshDynamicPolygon* allocPoly(int n);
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
    void align(RenderHost* instance, double tolerance, char);
    int convertTrianglePairsToRectangles();
    int importTriMesh(MeshExt* source);
    void dirtGeometryOp(DirtTraceOp& op) const;
    void dirtSurfacesOp(DirtTraceOp& op) const;

    // Mesh files: VideoScape GEO read and written, JSON and script text written. Each returns 1
    // on success, 0 on failure. A file whose content is not a mesh its reader can take gets one
    // "!!! " line on the instance's text stream; a file that cannot be opened only fails.
    // Reads a GEO file (layer and mesh name are not used).
    int import(winstance& instance, const char* path, int layer, const char* meshName);
    // Replaces polygons, tags and points with the file's; a failed read leaves the mesh empty.
    int importGeo(winstance& instance, const char* path);
    // The same from an open stream; why (when given) receives the reason of a failure.
    int importGeo(cext_object* stream, t_string* why);
    int exportGeo(winstance& instance, const char* path);
    int exportGeo(cext_object* stream);
    // Flag 1 writes one line, flag 2 adds the normals.
    int exportJson(winstance& instance, const char* path, int flags);
    int exportJson(cext_object* stream, int flags);
    // Script text that rebuilds the points and polygons under the variable name, which must be a
    // plain script name (letters, digits, "_", not starting with a digit).
    int saveScript(cext_object* stream, const char* name, int);
    int exportVornScript(winstance& instance, const char* path, const char* name, int);
    // A grid mesh over a height bitmap: point y W + x for pixel (x, y), placed at the pixel's
    // grey between the patch spanned by corners[0] (grey 0) and the one by corners[1] (grey 1),
    // and a quad per grid cell. 0 for an empty bitmap, one without cells or one of more than
    // maxHeightMapPoints pixels (a point and its quad take some 240 bytes: 2^22 take 1 GB).
    int importHeightMap(Bitmap* bitmap, const vec (*corners)[4]);
    static constexpr int64_t maxHeightMapPoints = int64_t(1) << 22;

    VertexVecMap* pointsMap() const { return points.vecMap(); }

    VmapVecLink points;
    VmapVecLink normals;
    VmapLink tagsMap;
    UpdateTimerValue updateStamp;
    MeshDynPolys* dynPolys = nullptr;
    VertexMapLinksHolder* namedMaps = nullptr;
    uint64_t uvIndexShift = 0;
};

// The JSON export's parts: the vertex list of a map (rows at mid-shutter), and the named maps
// indexed per polygon corner (perCorner nonzero) or the others, as entries keyed by their names.
void exportJsonVertices(VertexMap* map, cext_object* stream);
void exportJsonVmaps(VertexMapLinksHolder& maps, cext_object* stream, char perCorner);
// A name the script reader takes as one plain name (the script export's variable names).
bool plainScriptName(const char* name);
