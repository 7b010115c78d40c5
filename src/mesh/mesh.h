// The polygon mesh: an array of polygon records, an optional array of
// back-side records of the same length, one block allocator for every
// polygon's point indices, and a counted table of surface tags. Point
// positions are not part of it; the editable mesh attaches them as vertex
// maps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fast_hash.h"
#include "core/multi_allocator.h"
#include "core/t_string.h"
#include "core/use_counted.h"
#include "core/vec.h"
#include "shapes/planar_tests.h"
#include "mesh/vmap_links.h"
#include "script/shader_node.h"
#include "script/typepointer.h"

class PGTextStream;
class MeshProcessor;
class DisplaceMap;
class VertexIdMap;
struct MeshTripleCast;
typedef MultiAllocator<uint64_t> MeshGonAllocator;

// One polygon (all zero when new).
struct MeshPolygon {
    enum : uint32_t {
        flagReversed = 0x1, // corners taken in reverse order
        flagSkipped = 0x8,  // no statistics, export, triangulation or rendering
        flagBackSide = 0x10 // dynamic polygons only: goes into the back-side array
    };

    uint64_t* indices; // point indices (rows of the points map)
    int32_t count;     // corners
    int32_t group;     // 0 = none
    int32_t tag;       // index into the tags
    uint32_t flags;

    // Skipped polygons take part in nothing.
    bool skipped() const { return (flags & flagSkipped) != 0; }
    // At least 3 corners and not skipped: a face that triangulates.
    bool isFace() const { return count >= 3 && !skipped(); }

    struct Stats {
        uint64_t triangles;   // sum of n - 2 over faces
        uint64_t small;       // polygons with fewer than 3 corners
        uint64_t faceCorners; // corners of faces
        uint64_t allCorners;  // corners of all polygons
        int32_t maxCorners;
        int32_t maxTag;
    };

    // Projection axes of a polygon and the three corners its normal came from.
    struct PickInfo {
        int U, V, N;
        int64_t* picked;
    };

    // Geometry at time t over the processor's points map.
    void countNormal3(vec* n, const MeshProcessor* processor, float t) const;
    void countNormal(vec* n, const MeshProcessor* processor, PickInfo& pick, float t) const;
    void countPointInside(vec* p, MeshProcessor* processor, float t) const;
    double castArea(int U, int V, const MeshProcessor* processor, float t) const;
    static double triangleArea(int U, int V, const vec pts[3]);
    float borderLength(const MeshProcessor* processor, float t) const;
    float longestTriangleSide(const MeshProcessor* processor, int& opposite, float t) const;
    // Triangulates into the processor's buffer: 0 below 3 corners or when an ear was
    // forced, 1 for a clean triangulation.
    int triple(MeshProcessor* processor) const;
    int triangulate(const vec& unused, MeshProcessor* processor) const;
    static bool isTriangulateLineOk(const MeshTripleCast& cast, int64_t m, int64_t i, int64_t j);
    // Grows the polygon to n corners with a new index array (the old one stays with the
    // allocator).
    void makeGon(int n, MeshGonAllocator* allocator);
    bool isRectangle(const MeshProcessor* processor, float time, float tolerance) const;
};

// A growable array of owned pointers; slots below the count may be null.
template <class T> class DynamicStackHolder {
public:
    DynamicStackHolder() = default;
    DynamicStackHolder(const DynamicStackHolder&) = delete;
    DynamicStackHolder& operator=(const DynamicStackHolder&) = delete;
    ~DynamicStackHolder() { freeAll(); }

    // Makes slot index exist and hold an object; the capacity grows c, 2c + 1, ...
    T* getNew(uint64_t index) {
        if (index >= count) {
            if (capacity < index + 1) {
                uint64_t c = capacity;
                while (c < index + 1)
                    c = 2 * c + 1;
                T** grown = new T*[c]();
                for (uint64_t i = 0; i < count; ++i)
                    grown[i] = items[i];
                delete[] items;
                items = grown;
                capacity = c;
            }
            for (uint64_t i = count; i < index + 1; ++i)
                items[i] = nullptr;
            count = index + 1;
        }
        if (!items[index]) items[index] = new T;
        return items[index];
    }
    // Destroys every object and the array, then reserves the source's count; no object is
    // copied.
    void copy(const DynamicStackHolder& source) {
        freeAll();
        if (source.count) {
            items = new T*[source.count]();
            capacity = source.count;
        }
    }
    T* at(uint64_t i) const { return i < count ? items[i] : nullptr; }

    T** items = nullptr;
    uint64_t capacity = 0;
    uint64_t count = 0;

private:
    void freeAll() {
        for (uint64_t i = 0; i < count; ++i)
            delete items[i];
        delete[] items;
        items = nullptr;
        capacity = count = 0;
    }
};

class Mesh : public UseCounted<Mesh> {
public:
    // Sky-portal table of a tag, set by object loaders and read by object sets.
    struct SurfaceSkyportals : UseCounted<SurfaceSkyportals> {
        struct Entry {
            t_string light;   // the light's scene name
            int32_t kind = 0; // 0 photons, 1 caustics
            float importance = 0.0f;
        };
        explicit SurfaceSkyportals(unsigned long n = 0) : entries(n) {}
        virtual ~SurfaceSkyportals() {}
        std::vector<Entry> entries;
    };

    // One surface slot.
    struct TagInfo {
        TagInfo() { clear(); }
        TagInfo(const TagInfo&) = delete;
        TagInfo& operator=(const TagInfo&) = delete;

        // Releases material, sky portals and maps; smoothing cosine and displacement depth
        // 1, group and flags 0. Name and clip map stay.
        void clear();
        // Stores the group and cos(angle) for a positive angle (else 1); returns the cosine.
        float setSmoothingAngle(float angle, int group);
        // Stored flags plus derived bits: 4 smoothing, 8 displaced, 0x20 back side differs.
        uint32_t getFlags() const;
        void getSurfaceLightInfo(MSurfaceLightInfo& info) const;
        // One description line.
        void display(PGTextStream& stream) const;
        // Displacement UV map, non-zero depth and displacement map together.
        bool displaced() const;

        t_string name;
        typepointer<MShaderNode> material;
        SharedLinkAuto<DisplaceMap> displaceMap;
        typepointer<MShaderNode> clipMap;
        typepointer<SurfaceSkyportals> skyportals;
        VmapVecLink normalMap;
        VmapLink displaceDepthMap;
        VmapLink displaceUvMap;
        float smoothingCos;
        float displaceDepth;
        int32_t smoothingGroup;
        uint32_t flags;
    };

    class TagsHolder : public UseCounted<TagsHolder> {
    public:
        // Tag names sorted in one bucket, for lookups by name.
        class NameCache : public UseCounted<NameCache> {
        public:
            explicit NameCache(const TagsHolder& holder);
            virtual ~NameCache();
            FastHashWithHolder<HashableStringPtr, unsigned long> hash;
            HashPair<HashableStringPtr, unsigned long>* pairs = nullptr;
        };

        TagsHolder() = default;
        virtual ~TagsHolder();

        // The index of the tag with that name, or notFound.
        unsigned long findByName(const char* name, unsigned long notFound);
        // Every writer of names or slots calls this first.
        void flushNameCache();
        // Some tag's material emits light.
        bool hasLems() const;

        DynamicStackHolder<TagInfo> tags;
        NameCache* nameCache = nullptr;

        // Stands in for a missing tag wherever tags are read.
        static const TagInfo& defaultTag();
    };

    explicit Mesh(unsigned long n);
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh();

    virtual void stats(MeshPolygon::Stats& out) const;

    // Drops polygons, back sides, tags and index arrays; then n zeroed polygons.
    void allocPolys(unsigned long n);
    void freePolysAndTags();
    TagsHolder* checkTagsAlloc();
    uint32_t getTagsFlags() const;
    void removeUnusedTags() {}
    // Per polygon the corners of the polygons before it (those below 3 corners count 0).
    uint64_t* getPolyShiftTable() const;
    // A new per-polygon identifier map: front and back tag, then (dim >= 3) the running
    // corner offset twice; the old map's values overwrite where both have them.
    VertexIdMap* createTagsMap(int dim, VertexMap* old) const;

    unsigned long tagCount() const { return tags ? tags->tags.count : 0; }
    TagInfo* tag(unsigned long i) const { return tags ? tags->tags.at(i) : nullptr; }
    // The tag of an index, or the default tag for a missing one.
    const TagInfo& tagOrDefault(int64_t i) const {
        const TagInfo* t = i >= 0 ? tag(static_cast<unsigned long>(i)) : nullptr;
        return t ? *t : TagsHolder::defaultTag();
    }

    MeshGonAllocator polyVertexAllocator;
    MeshPolygon* polys = nullptr;
    MeshPolygon* backPolys = nullptr;
    uint64_t polyCount = 0;
    TagsHolder* tags = nullptr;

protected:
    void releaseTags();
};
