// The working view over one editable mesh on which every geometric mesh
// operation runs: built on the stack by the operation, destroyed at its end.
// Besides counted links to the mesh's maps it keeps the topology caches
// (point-to-polygon lists, the edge table with the polygons on each edge,
// per-point records), the triangulation buffer and the triangle iterators.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"
#include "core/quick_sorter.h"
#include "core/threads.h"
#include "mesh/mesh.h"

class MeshExt;
class MeshTriterator;
class MeshTriteratorBase;
class MeshCachedTriterator;
class VertexSmoothingMap;
class VertexDisplaceMap;
class VmapNDim;
class VmapUniversal;
class winstance;
class RenderHost;
class RayWithRoot;
class Scene;
class EasyThreadsGroup;

// Casts rays against one mesh placed in a private scene: a child instance of the given one whose
// scene holds nothing but the mesh (group "mRt", double-sided triangles without motion blur).
class MeshRaytracer {
public:
    // The child instance (no stream or frame of its own) and no mesh yet.
    explicit MeshRaytracer(const RenderHost& instance);
    MeshRaytracer(const MeshRaytracer&) = delete;
    MeshRaytracer& operator=(const MeshRaytracer&) = delete;
    virtual ~MeshRaytracer();
    // Makes the private scene trace the processor's mesh (whose points it replaces by a copy);
    // 1, or 0 on failure.
    virtual int initMesh(MeshProcessor* processor);
    // Distance of the first hit beyond startDistance along the ray; FLT_MAX when there is none.
    // Hits closer to the start than a millionth of the mesh's size count as the start itself.
    virtual float tracez(const vec& origin, const vec& direction, float startDistance);

    winstance* child = nullptr;
    Scene* scene = nullptr;     // the child's
    RayWithRoot* ray = nullptr; // thread 0 of the child scene, made by initMesh
    float startGap = 0.0f;

protected:
    // For tracers that place no scene.
    MeshRaytracer() = default;
};

// Triangulation scratch of one processor, sized for the largest polygon met.
struct MeshDynamicTriangleTripleHold {
    float* xy = nullptr;          // 2-D corner coordinates
    int64_t* remaining = nullptr; // corners not yet clipped
    int64_t* triples = nullptr;   // n - 2 triples of corner positions
    int capacity = 0;

    MeshDynamicTriangleTripleHold() = default;
    MeshDynamicTriangleTripleHold(const MeshDynamicTriangleTripleHold&) = delete;
    MeshDynamicTriangleTripleHold& operator=(const MeshDynamicTriangleTripleHold&) = delete;
    ~MeshDynamicTriangleTripleHold() { free(); }
    void checkFit(int n);
    void free();
};

// What the diagonal test reads.
struct MeshTripleCast {
    const float* xy;
    const int64_t* remaining;
};

// Shading normals of every face corner, equal normals at a point stored once.
struct CompressedNormals {
    uint64_t* index = nullptr; // per face corner its row, null when not compressed
    uint64_t count = 0;
    VmapLink normals;
    ~CompressedNormals() { delete[] index; }
};

class MeshProcessor {
public:
    struct int_list_el {
        int_list_el* next;
        int64_t poly;
        int32_t value;
    };

    // A polygon side, its two points ordered so that edges spread over the points: the
    // key is the smaller point when both have the same parity, else the larger.
    struct Edge {
        uint64_t key, partner;
        Edge(uint64_t a, uint64_t b) {
            const bool samePairity = ((a ^ b) & 1) == 0;
            const bool aKey = samePairity ? a < b : a > b;
            key = aKey ? a : b;
            partner = aKey ? b : a;
        }
    };

    struct int_list {
        int_list_el** heads = nullptr;
        uint64_t length = 0;
        uint64_t poly_count(uint64_t edge) const {
            uint64_t n = 0;
            for (const int_list_el* e = edge < length ? heads[edge] : nullptr; e; e = e->next)
                ++n;
            return n;
        }
        // Polygon indices, most recently added first.
        void copyto(uint64_t edge, int64_t* out) const {
            for (const int_list_el* e = edge < length ? heads[edge] : nullptr; e; e = e->next)
                *out++ = e->poly;
        }
    };

    struct edges_info {
        struct Slice {
            uint64_t first; // position of the point's partners in the partner array
            uint64_t count;
        };
        Slice* slices = nullptr;
        uint64_t* partners = nullptr;
        int_list lists;
        MultiAllocator<int_list_el> allocator{8192, 32, 0};
        uint64_t nPoints = 0;
        uint64_t nEdges = 0;

        ~edges_info() { free(); }
        // Index of the edge, -1 when the two points share no side.
        int64_t find_edge(const Edge& e) const;
        void free();
    };

    struct PointInfo : _comparable {
        uint64_t polyCount;
        uint64_t cornerSum;
        vec normal;
        const MeshPolygon* largest;
        // Higher group of the largest polygon first, then more corners, more polygons,
        // lower point index.
        bool less_then(const _comparable& other, const QuickSorter*) const override;
        bool equal_to(const _comparable& other, const QuickSorter*) const override { return this == &other; }
    };

    struct mutables {
        edges_info* edges = nullptr;
        int_list_el** pointHeads = nullptr;
        uint64_t pointHeadCount = 0;
        bool pointListsBuilt = false;
        MultiAllocator<int_list_el> nodes{8192, 32, 0};
        PointInfo* pointInfos = nullptr;
        PointInfo** sortedPointInfos = nullptr;
        uint64_t pointInfoCount = 0;
        MeshCachedTriterator* cached = nullptr;
        MeshTriterator* plain = nullptr;
        MeshPolygon::Stats stats;
        bool statsKnown = false;
        uint64_t referencedPoints = ~uint64_t(0);

        ~mutables();
        // Drops what a change of topology invalidates; the iterators stay.
        void topologyChanged();
    };

    // Commits the mesh's pending dynamic polygons first.
    explicit MeshProcessor(MeshExt& mesh);
    explicit MeshProcessor(const MeshExt& mesh);
    MeshProcessor(const MeshProcessor&) = delete;
    MeshProcessor& operator=(const MeshProcessor&) = delete;
    ~MeshProcessor();

    void initExt(const MeshExt& mesh);
    uint64_t nPoints() const;
    // Position of a point at a time; the origin for a mesh without points.
    void getpos(uint64_t index, vec* out, float time) const {
        if (pointsMap)
            pointsMap->getVecTime(time, index, out);
        else
            *out = vec(0, 0, 0);
    }
    void setPoints(VertexVecMap* map);
    void updateStats();
    const MeshPolygon::Stats& polyStats() {
        if (!caches.statsKnown) updateStats();
        return caches.stats;
    }
    // Highest point index used by any polygon plus 1.
    uint64_t referencedPointCount();
    MeshTriteratorBase* getTriterator();
    MeshCachedTriterator* getCachedTriterator();

    // Topology.
    void computePointPolys();
    void computeEdgeInfo();
    void initEdges();
    void reconnectEdgeInfo(edges_info** out);
    void computePointInfo();
    void freePointPolys();

    // Grouping and facing.
    void groupPolys(int flags, MeshRaytracer* raytracer, float time = 0.5f);
    void groupPoly(uint64_t polygon);
    int* storePolyGroups() const;
    void restorePolyGroups(int* groups);
    // Facing made consistent within edge-connected groups; group numbers are kept.
    void align(MeshRaytracer* raytracer);

    // Tags.
    void createTagsMap(int dim, bool keep);
    int tagsGetSideIds(uint64_t polygon, int out[2]) const;

    // Normals and derived maps.
    VmapLink createNormalMap();
    CompressedNormals* createCompressedNormals(int samples);
    CompressedNormals* compressNormals(int samples, const vec* normals);
    VertexDisplaceMap* createDisplaceMap(int flags);
    // The map's values stored: a copy with every sample (0), one sample at time 0.5 (1), or that
    // many samples over the shutter.
    static VertexVecMap* precalculateVertexMap(int samples, const VertexVecMap* map);
    int autoNormalsFlip(VertexVecMap* perPolygonNormals);
    int adjustShadingNormalToGeometric();

    // Triangle pairs that form rectangles: per polygon its partner or -1.
    void findSquares(int64_t* partners, int checks);

    // Random points over the surface, weighted by area, thinned to the spacing when it is
    // positive: a new map (unreferenced) of rows position, area share, normal, tag index, of
    // which it keeps the first dimension values (8 outside 1 to 8). Null without polygons or
    // points, or when the spacing asks for more candidates than a map may hold.
    VmapNDim* samplePoints(float spacing, int multiplier, int dimension, float time);
    // Hits of a grid of parallel rays cast at the mesh in a private scene of the instance: the
    // cast axes' first two rows span the grid (cells step apart over the mesh's box), the third is
    // the ray direction. Rows position, -1/(n.d), normal for every hit whose normal faces the ray,
    // of which the map keeps the first dimension values (7 below 1). Null when the mesh cannot be
    // placed or the grid would exceed maxGridCells.
    VmapNDim* gridSamplePoints(const RenderHost& instance, float step, const axis& cast, int dimension,
                               float);
    // Every triangle cut into sub-faces of about the accuracy's size (the triangle energy grid):
    // rows centre, area, normal, tag index of the polygon, of which the map keeps the first
    // dimension values (8 outside 1 to 8). Empty without points; null for a cell size that is not
    // positive or that asks for more than maxDiscretePoints rows.
    VmapUniversal* discretizePoints(float accuracy, int dimension, float time);
    static constexpr uint64_t maxGridCells = uint64_t(1) << 24;
    static constexpr uint64_t maxDiscretePoints = uint64_t(1) << 22;

    MeshPolygon* polys() const;
    uint64_t polyCount() const;

    mutables caches;
    int budget = 0;
    int nextGroup = 0;
    int groupFlags = 0;
    bool overflow = false;
    MeshExt* mesh = nullptr;
    VertexMapLinksHolder* vmaps = nullptr;
    VmapVecLink points;
    VmapVecLink normals;
    VmapLink tagsMap;
    MeshDynamicTriangleTripleHold triples;
    uint64_t uvIndexShift = 0;
    bool reverseFacing = false;
    // Threads that the long per-corner loops may share out their work to (none: the caller's
    // thread does it all). The operation's owner sets them, usually from its instance.
    EasyThreadsGroup* threads = nullptr;
    int threadCount = 1;

    // Runs job(part, parts) for every part, on the threads when there are any. The parts must
    // touch disjoint data.
    template <class Job> void shareOut(Job&& job) {
        struct Runner : ez_runable {
            Job* job;
            int parts;
            void run(int part) override { (*job)(part, parts); }
        } runner;
        runner.job = &job;
        runner.parts = threads && threadCount > 1 ? threadCount : 1;
        // A start that cannot create every thread still runs every part (on the caller).
        if (runner.parts == 1)
            runner.run(0);
        else
            threads->start(runner, runner.parts);
    }

    // The map behind the points link (null without one).
    VertexVecMap* pointsMap = nullptr;

private:
    void groupSeedFacing(uint64_t seed, MeshRaytracer* raytracer, float time);
    void faceNormal(const MeshPolygon& p, vec* n, float time) const;
};

// A processor over a mesh whose polygons it replaces.
class MeshConstructor : public MeshProcessor {
public:
    MeshConstructor(MeshExt& source, Mesh* targetMesh) : MeshProcessor(source), target(targetMesh) {}
    // Keeps one polygon per set of equal polygons (mirrors as back sides unless ignored).
    void removeDuplicates(char ignoreBackSide, char ignoreBackSideUv, VertexMap* pointsMap, double tolerance);
    // Covers the points that no polygon uses with triangles, appended to the target's polygons
    // (surface growing from the nearest neighbours; holes may remain).
    void createMeshFromPoints();
    Mesh* target;
};

// Merges points of equal position into one index while an operation runs, and
// puts every index back afterwards.
class MeshPointsTemporaryUnduplicator {
public:
    explicit MeshPointsTemporaryUnduplicator(MeshProcessor* p) : processor(p) {}
    ~MeshPointsTemporaryUnduplicator() { restore(); }
    void backupAndReindex(double tolerance);
    void restore();

    MeshProcessor* processor;
    uint64_t* backup = nullptr;
    uint64_t* reindexer = nullptr;
};
