// Vertex maps computed from other maps instead of stored:
//   VertexSmoothingMap  smoothed shading normal of every polygon corner (the
//                       automatic normals of a mesh without a normal map);
//   VertexDisplaceMap   the direction along which displacement moves each
//                       corner so that faces displaced alike stay joined;
//   VertexMapTransform, VertexMapRevTransform, vmapf_norm_transform
//                       views of a vector map through a placement.
// All answer any time and follow the motion of the points they read.
#pragma once

#include "core/multi_allocator.h"
#include "scene/vmap_kinds.h"
#include "mesh/vmap_links.h"

class MeshProcessor;
struct MeshPolygon;

// v at unit length through a reciprocal square root refined by one Newton step; a zero
// vector stays zero.
inline vec vmapUnit(const vec& v) {
    const float l2 = v.length2();
    if (!(l2 > 0.0f)) return vec(0, 0, 0);
    float r = 1.0f / std::sqrt(l2);
    r = r * (1.5f - 0.5f * l2 * r * r);
    return v * r;
}

class VertexSmoothingMap : public VertexVecMap {
public:
    // Reads the points through a counted link.
    explicit VertexSmoothingMap(VertexVecMap* pointsMap);
    ~VertexSmoothingMap() override;

    using VertexVecMap::isAnimated;

    // Per-polygon thresholds and normal corners; size = corners of usable polygons.
    void initGrouping(MeshProcessor* processor, int);
    // Neighbour lists of every corner: the polygons around its point in the same smoothing
    // group (none where the tag does not smooth).
    void groupPolys(MeshProcessor* processor, int);
    // Unit normal of a polygon from its three chosen points at a time (zero when they are
    // collinear).
    void count_normal(float time, uint64_t polygon, vec* out) const;
    bool is_animated_poly(uint64_t polygon) const;

    bool isAnimated(uint64_t corner) const override;
    void getVecTime(float time, uint64_t corner, vec* out) const override;

    // count_normal of every usable polygon at a time, into out (one entry per polygon), on
    // the processor's threads: a caller that reads every corner at one time takes the
    // normals from there instead of recomputing each for every corner around it.
    void polygonNormals(float time, vec* out, MeshProcessor* processor) const;
    // The corner's normal from the normals of its polygons: the corner polygon's own plus
    // each neighbour's within the smoothing threshold of it, at unit length ((1, 0, 0) for
    // a zero sum).
    template <class NormalOf> vec smoothed(uint64_t corner, NormalOf normalOf) const {
        if (corner >= size || !corners) return vec(1, 0, 0);
        const CornerRecord& c = corners[corner];
        const float threshold = polyRecords[c.polygon].threshold;
        const vec n0 = normalOf(c.polygon);
        vec sum = n0;
        for (const uint64_t* q = c.neighbours; q && *q != endOfList; ++q) {
            const vec nb = normalOf(*q);
            if (dot(nb, n0) >= threshold) sum += nb;
        }
        return sum.isZero() ? vec(1, 0, 0) : vmapUnit(sum);
    }

    struct PolyRecord {
        float threshold;    // cosine of the tag's smoothing angle
        uint64_t points[3]; // the points the normal is computed from
        bool usable;
    };
    struct CornerRecord {
        uint64_t* neighbours; // polygon indices ending with all ones
        uint64_t polygon;
    };

protected:
    static constexpr uint64_t endOfList = ~uint64_t(0);
    uint64_t* storeList(const uint64_t* values, uint64_t n);

    MultiAllocator<uint64_t> lists{16384, 128, 0};
    VmapVecLink points;
    VertexVecMap* pointsMap;
    PolyRecord* polyRecords = nullptr;
    uint64_t polyRecordCount = 0;
    CornerRecord* corners = nullptr;
};

class VertexDisplaceMap : public VertexSmoothingMap {
public:
    explicit VertexDisplaceMap(VertexVecMap* pointsMap) : VertexSmoothingMap(pointsMap) {}
    ~VertexDisplaceMap() override { delete[] displaceCorners; }

    // Per corner the polygons on its two edges (the one to the next corner, then the one
    // from the previous corner).
    void groupPolys(MeshProcessor* processor, int);

    bool isAnimated(uint64_t corner) const override;
    void getVecTime(float time, uint64_t corner, vec* out) const override;

    struct DisplaceCorner {
        uint64_t* lists; // edge-1 polygons, end, edge-2 polygons, end
        uint64_t polygon;
        int32_t position;
    };

private:
    const MeshPolygon* polys = nullptr; // the processor's mesh; used while it lives
    DisplaceCorner* displaceCorners = nullptr;
};

// Local to world: v times the axes, plus the position.
class VertexMapTransform : public VmapFilter {
public:
    VertexMapTransform(VertexVecMap* map, const vec& position, const axis& axes)
        : VmapFilter(map), pos(position), ax(axes) {}
    using VmapFilter::getSample;
    void getSample(uint64_t index, int sample, double* out) const override;
    vec pos;
    axis ax;
};

// World to local: undoes VertexMapTransform with the same placement.
class VertexMapRevTransform : public VmapFilter {
public:
    VertexMapRevTransform(VertexVecMap* map, const vec& position, const axis& axes);
    using VmapFilter::getSample;
    void getSample(uint64_t index, int sample, double* out) const override;
    vec negPos;
    axis inverse;
};

// Normals: v times the axes, at unit length.
class vmapf_norm_transform : public VmapFilter {
public:
    vmapf_norm_transform(VertexVecMap* map, const axis& axes) : VmapFilter(map), ax(axes) {}
    using VmapFilter::getSample;
    void getSample(uint64_t index, int sample, double* out) const override;
    axis ax;
};
