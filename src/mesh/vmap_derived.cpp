// Vertex maps computed from other maps instead of stored: smoothed corner normals, displacement
// directions and views of a map through a placement.
#include "mesh/vmap_derived.h"

#include <cstring>
#include <vector>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "shapes/planar_tests.h"

// ---------------------------------------------------------------- smoothing

VertexSmoothingMap::VertexSmoothingMap(VertexVecMap* map) {
    points.set(map);
    // May be null. initGrouping then gives the map no entries, and count_normal relies on that
    // because it does not test the pointer itself.
    pointsMap = points.vecMap();
    dimension = 3;
}

VertexSmoothingMap::~VertexSmoothingMap() {
    // The neighbour lists are not freed one by one, because storeList takes them from the lists
    // pool.
    delete[] polyRecords;
    delete[] corners;
}

// Copies the values into the pool and closes them with endOfList, so an empty list is a lone end
// mark. Returns null if the pool gives no memory, which the loops over the lists treat as no list.
uint64_t* VertexSmoothingMap::storeList(const uint64_t* values, uint64_t n) {
    uint64_t* l = static_cast<uint64_t*>(lists.allocAligned(static_cast<unsigned long>(n + 1), 8));
    if (!l) return nullptr;
    // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(l, values, sizeof(uint64_t) * n);
    l[n] = endOfList;
    return l;
}

// Prepares one record per polygon, for the smoothing and displacement maps alike: the smoothing
// cosine and the three points from which the normal can be computed again at any time. It also
// sets size, so it must run before corner arrays are allocated.
void VertexSmoothingMap::initGrouping(MeshProcessor* processor, int) {
    const MeshPolygon::Stats& st = processor->polyStats();
    // Without points there are no normals to compute: the map has no entries.
    size = pointsMap ? st.faceCorners : 0;
    dimension = 3;
    const uint64_t n = processor->polyCount();
    const MeshPolygon* p = processor->polys();
    delete[] polyRecords;
    polyRecords = new PolyRecord[n ? n : 1];
    polyRecordCount = n;
    const Mesh& mesh = *processor->mesh;
    // Polygons are independent: slices of them go to the processor's threads.
    processor->shareOut([&](int part, int parts) {
        // Neighbouring slices share their bound, so each polygon is handled exactly once and no
        // two parts write the same record. Ten polygons in four parts split at 0, 2, 5, 7 and 10.
        for (uint64_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
            PolyRecord& r = polyRecords[i];
            r.threshold = mesh.tagOrDefault(p[i].tag).smoothingCos;
            r.usable = p[i].isFace() && pointsMap;
            r.points[0] = r.points[1] = r.points[2] = 0;
            if (!r.usable) continue;
            int64_t picked[3];
            MeshPolygon::PickInfo pick = {0, 1, 2, picked};
            vec normal;
            // Only the picked corner positions are used afterwards; the normal itself is dropped,
            // since it depends on the time.
            p[i].countNormal(&normal, processor, pick, 0.5f);
            // Exactly one of the two facing bits turns the normal over.
            const uint32_t facing = p[i].flags & 3;
            // Exchanging the first and last point reverses the winding, which flips the sign of
            // the cross product in count_normal. Bit values 0 and 3 leave the order alone.
            if (facing == 1 || facing == 2) std::swap(picked[0], picked[2]);
            for (int k = 0; k < 3; ++k)
                r.points[k] = p[i].indices[picked[k]];
        }
    });
}

// Lists, for every corner of a usable polygon, the other polygons around its point that belong to
// the same smoothing group. No angle between normals is compared at this stage.
void VertexSmoothingMap::groupPolys(MeshProcessor* processor, int flags) {
    initGrouping(processor, flags);
    delete[] corners;
    // Cleared before the early return, so that isAnimated finds null and not a freed array.
    corners = nullptr;
    if (size == 0) return;
    processor->groupPolys(0, nullptr, 0.5f);
    corners = new CornerRecord[size];
    const MeshPolygon* p = processor->polys();
    const Mesh& mesh = *processor->mesh;
    const MeshProcessor::mutables& c = processor->caches;
    std::vector<uint64_t> around;
    // Numbers the corners of usable polygons only, in polygon order. A triangle, an unusable
    // polygon and a quad get corners 0 to 2, none, and 3 to 6. VertexDisplaceMap counts the same
    // way.
    uint64_t corner = 0;
    for (uint64_t i = 0; i < processor->polyCount(); ++i) {
        if (!polyRecords[i].usable) continue;
        const int32_t group = mesh.tagOrDefault(p[i].tag).smoothingGroup;
        for (int32_t k = 0; k < p[i].count; ++k) {
            around.clear();
            // A cosine limit of 1 or more leaves no angle to smooth over, so the search is skipped
            // and the list stays empty.
            if (polyRecords[i].threshold < 1.0f && c.pointHeads) {
                const uint64_t v = p[i].indices[k];
                for (const MeshProcessor::int_list_el* e = c.pointHeads[v % c.pointHeadCount]; e;
                     e = e->next) {
                    const uint64_t q = static_cast<uint64_t>(e->poly);
                    // Polygons that cannot give a normal never smooth into others.
                    if (q == i || !polyRecords[q].usable) continue;
                    if (mesh.tagOrDefault(p[q].tag).smoothingGroup == group) around.push_back(q);
                }
            }
            corners[corner].neighbours = storeList(around.data(), around.size());
            corners[corner].polygon = i;
            ++corner;
        }
    }
}

// The polygon must be usable: the record of any other has point 0 three times, which gives a zero
// cross product and no direction.
void VertexSmoothingMap::count_normal(float time, uint64_t polygon, vec* out) const {
    const PolyRecord& r = polyRecords[polygon];
    vec p0, p1, p2;
    pointsMap->getVecTime(time, r.points[0], &p0);
    pointsMap->getVecTime(time, r.points[1], &p1);
    pointsMap->getVecTime(time, r.points[2], &p2);
    *out = vmapUnit(cross(p1 - p0, p2 - p0));
}

// Looks only at the three points the normal is computed from; motion of a polygon's other corners
// cannot change that normal.
bool VertexSmoothingMap::is_animated_poly(uint64_t polygon) const {
    const PolyRecord& r = polyRecords[polygon];
    return pointsMap->isAnimated(r.points[0]) || pointsMap->isAnimated(r.points[1]) ||
           pointsMap->isAnimated(r.points[2]);
}

bool VertexSmoothingMap::isAnimated(uint64_t corner) const {
    if (corner >= size || !corners) return false;
    for (const uint64_t* q = corners[corner].neighbours; q && *q != endOfList; ++q)
        if (is_animated_poly(*q)) return true;
    return false;
}

void VertexSmoothingMap::getVecTime(float time, uint64_t corner, vec* out) const {
    *out = smoothed(corner, [this, time](uint64_t polygon) {
        vec n;
        count_normal(time, polygon, &n);
        return n;
    });
}

// Fills one normal per polygon, indexed by polygon, so out needs polyRecordCount elements. Those
// of unusable polygons are left untouched.
void VertexSmoothingMap::polygonNormals(float time, vec* out, MeshProcessor* processor) const {
    processor->shareOut([&](int part, int parts) {
        for (uint64_t q = polyRecordCount * part / parts; q < polyRecordCount * (part + 1) / parts; ++q)
            if (polyRecords[q].usable) count_normal(time, q, out + q);
    });
}

// ---------------------------------------------------------------- displacement directions

void VertexDisplaceMap::groupPolys(MeshProcessor* processor, int flags) {
    // Only the pointer is kept and getVecTime reads through it, so the processor's polygon array
    // must outlive the use of this map.
    polys = processor->polys();
    initGrouping(processor, flags);
    delete[] displaceCorners;
    displaceCorners = nullptr;
    if (size == 0) return;
    processor->computeEdgeInfo();
    MeshProcessor::edges_info* edges = nullptr;
    // The edge table handed over here belongs to this function, which deletes it after the last
    // corner.
    processor->reconnectEdgeInfo(&edges);
    displaceCorners = new DisplaceCorner[size];
    std::vector<uint64_t> both;
    uint64_t corner = 0;
    // Adds the usable polygons on edge a-b and then an end mark. An unknown edge adds the mark
    // alone, so every corner still gets exactly two lists.
    auto append = [&](uint64_t a, uint64_t b) {
        const int64_t e = edges ? edges->find_edge(MeshProcessor::Edge(a, b)) : -1;
        if (e >= 0)
            for (const MeshProcessor::int_list_el* el = edges->lists.heads ? edges->lists.heads[e] : nullptr;
                 el; el = el->next)
                if (polyRecords[el->poly].usable) both.push_back(static_cast<uint64_t>(el->poly));
        both.push_back(endOfList);
    };
    for (uint64_t i = 0; i < processor->polyCount(); ++i) {
        if (!polyRecords[i].usable) continue;
        const MeshPolygon& p = polys[i];
        const int32_t n = p.count;
        for (int32_t j = 0; j < n; ++j) {
            both.clear();
            // List 1 belongs to the edge leaving the corner and list 2 to the edge arriving at it.
            // In a quad, corner 0 uses the edges 0-1 and 3-0.
            append(p.indices[j], p.indices[(j + 1) % n]);
            append(p.indices[(j + n - 1) % n], p.indices[j]);
            DisplaceCorner& d = displaceCorners[corner++];
            d.lists = storeList(both.data(), both.size() - 1); // the stored end closes list 2
            d.polygon = i;
            d.position = j;
        }
    }
    delete edges;
}

bool VertexDisplaceMap::isAnimated(uint64_t corner) const {
    if (corner >= size || !displaceCorners) return false;
    const uint64_t* q = displaceCorners[corner].lists;
    // The inner loop stops on the end mark of list 1, and the outer step moves past it to the
    // start of list 2.
    for (int list = 0; list < 2 && q; ++list, ++q)
        for (; *q != endOfList; ++q)
            if (is_animated_poly(*q)) return true;
    return false;
}

// Finds the direction as the common point of three planes: one a unit out along the face normal,
// and one through each edge at the corner that also contains the normals summed over that edge. If
// all normals agree, both edge planes contain n0 and the result is n0 itself.
void VertexDisplaceMap::getVecTime(float time, uint64_t corner, vec* out) const {
    if (corner >= size || !displaceCorners) {
        *out = vec(1, 0, 0);
        return;
    }
    const DisplaceCorner& c = displaceCorners[corner];
    const MeshPolygon& p = polys[c.polygon];
    const int32_t n = p.count;
    vec P, next, prev;
    pointsMap->getVecTime(time, p.indices[c.position], &P);
    pointsMap->getVecTime(time, p.indices[(c.position + 1) % n], &next);
    pointsMap->getVecTime(time, p.indices[(c.position + n - 1) % n], &prev);
    vec n0;
    count_normal(time, c.polygon, &n0);
    const float threshold = polyRecords[c.polygon].threshold;
    // Both sums start from the face's own normal, so an edge without accepted neighbours still has
    // a usable plane.
    vec sums[2] = {n0, n0};
    const uint64_t* q = c.lists;
    for (int list = 0; list < 2 && q; ++list, ++q)
        for (; *q != endOfList; ++q) {
            vec nb;
            count_normal(time, *q, &nb);
            // The threshold is a cosine: 0.5 accepts normals up to 60 degrees apart. It is tested
            // here because the angle can change with time.
            if (dot(nb, n0) >= threshold) sums[list] += nb;
        }
    const ctsh_plane face = {n0, 1.0f};
    // Distance 0 puts the edge planes through the origin, since the result is an offset from P and
    // not a position.
    const ctsh_plane edge1 = {cross(sums[0], next - P), 0.0f};
    const ctsh_plane edge2 = {cross(sums[1], prev - P), 0.0f};
    // Without a single common point (a flat fan, a degenerate edge) the corner moves along
    // its own face normal.
    vec meet;
    face.intersects(edge1, edge2, &meet);
    *out = std::isfinite(meet.x) && std::isfinite(meet.y) && std::isfinite(meet.z) ? meet : n0;
}

// ---------------------------------------------------------------- placement views

void VertexMapTransform::getSample(uint64_t index, int sample, double* out) const {
    vec v(0, 0, 0);
    if (VertexVecMap* w = wrapped()) w->getVecSample(index, sample, &v);
    // Axes first, then position; the reverse view has to undo these in the opposite order. Without
    // a wrapped map the zero vector becomes pos.
    v = v * ax + pos;
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

VertexMapRevTransform::VertexMapRevTransform(VertexVecMap* map, const vec& position, const axis& axes)
    : VmapFilter(map), negPos(-position) {
    // The inverse is computed once, so later changes to the caller's axes do not reach this map.
    axes.reverse(&inverse);
}

void VertexMapRevTransform::getSample(uint64_t index, int sample, double* out) const {
    vec v(0, 0, 0);
    if (VertexVecMap* w = wrapped()) w->getVecSample(index, sample, &v);
    // With position (10, 0, 0) and axes that double lengths, (12, 0, 0) first becomes (2, 0, 0)
    // and then (1, 0, 0).
    v = (v + negPos) * inverse;
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

void vmapf_norm_transform::getSample(uint64_t index, int sample, double* out) const {
    vec v(0, 0, 0);
    if (VertexVecMap* w = wrapped()) w->getVecSample(index, sample, &v);
    // A direction does not move with the placement, so no position is added; the unit step removes
    // any scale in the axes.
    v = vmapUnit(v * ax);
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
