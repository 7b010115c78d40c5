// Instance templates: one instance per point of a vertex map, placed by the point's values, or
// per point of a mesh, where markers give their instances the marker's frame.
#include "mesh/instance_templates.h"

#include <cstdint>
#include <new>
#include <vector>

#include "mesh/mesh_ext.h"
#include "mesh/mesh_processor.h"
#include "scene/vertex_map.h"
#include "scene/instance_add.h"
#include "scene/object_holder.h"
#include "shading/texture.h"

namespace {

// One signed half of an offsets word.
inline int32_t lowHalf(uint64_t w) {
    return int32_t(uint32_t(w));
}
inline int32_t highHalf(uint64_t w) {
    return int32_t(uint32_t(w >> 32));
}
// The offset when n values from it lie within the point's values, else -1 (absent).
inline int32_t usable(int32_t offset, int n, int dimension) {
    return offset >= 0 && offset + n <= dimension ? offset : -1;
}

// The template's placement over the point's own, then the instance into the group.
void placeAtPoint(ObjectHolder* group, InstanceAddData& d, axis const& axes, vec const& position) {
    d.position = d.position * axes + position;
    d.axes = d.axes * axes;
    if (group) d.add(group);
}

// A one-word record in the group's content holding a texture of the colour.
void* colourFilter(ObjectHolder& group, rgba const& colour) {
    void* t = group.content.allocAligned(sizeof(TextureColor), 8);
    void* r = group.content.allocAligned(sizeof(void*), 8);
    if (!t || !r) return nullptr;
    *static_cast<Texture**>(r) = new (t) TextureColor(colour);
    return r;
}

} // namespace

int addInstancesFromVmap(ObjectHolder* group, vmap_instance_info& info) {
    VertexMap const* map = info.map;
    if (!map || map->dimension <= 0) return 1;
    int const dim = map->dimension;
    int32_t const pos = usable(lowHalf(info.offsets[0]), 3, dim);
    int32_t const rot = usable(highHalf(info.offsets[0]), 3, dim);
    int32_t const scl = usable(lowHalf(info.offsets[1]), 3, dim);
    int32_t const col = usable(highHalf(info.offsets[1]), 4, dim);
    int32_t const seed = usable(info.seedOffset, 1, dim);
    // Without a position there is nowhere to put the instances.
    if (pos < 0) return 1;
    std::vector<float> values(size_t(dim), 0.0f);
    InstanceAddData d;
    d.node = info.node ? *info.node : nullptr;
    for (uint64_t i = 0; i < map->size; i++) {
        map->getTime(0.5f, i, values.data());
        float const* v = values.data();
        d.position = vec(v[pos], v[pos + 1], v[pos + 2]);
        vec hpb = rot >= 0 ? vec(v[rot], v[rot + 1], v[rot + 2]) : vec(0.0f, 0.0f, 0.0f);
        vec scale = scl >= 0 ? vec(v[scl], v[scl + 1], v[scl + 2]) : vec(1.0f, 1.0f, 1.0f);
        if (col >= 0) {
            rgba c(v[col], v[col + 1], v[col + 2], v[col + 3]);
            bool white = c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f;
            d.extras[1] = !white && group ? colourFilter(*group, c) : nullptr;
        }
        HPBrad2axis(hpb.x, hpb.y, hpb.z, &d.axes);
        d.axes.dot_multiply(scale);
        if (info.transformers) {
            if (seed >= 0) info.transformers->init_seed(int(v[seed]));
            info.transformers->transform(d, nullptr);
        }
        placeAtPoint(group, d, info.axes, info.position);
    }
    return 1;
}

namespace {

using PointInfo = MeshProcessor::PointInfo;

// A marker at sorted positions k .. k+3: P (a corner of a triangle and of one other polygon,
// five corners in all, in a polygon group), Q and R (the triangle's other corners, used by it
// alone) and L (the other end of a line from P).
bool isMarker(PointInfo const* const* sorted, uint64_t k) {
    PointInfo const& P = *sorted[k];
    PointInfo const& Q = *sorted[k + 1];
    PointInfo const& R = *sorted[k + 2];
    PointInfo const& L = *sorted[k + 3];
    return P.largest && P.largest->group != 0 && P.polyCount == 2 && P.cornerSum == 5 &&
           P.largest->count == 3 && Q.polyCount == 1 && Q.cornerSum == 3 && R.polyCount == 1 &&
           R.cornerSum == 3 && L.polyCount == 1 && L.cornerSum == 2;
}

} // namespace

int addInstancesFromMesh(ObjectHolder* group, MeshInstanceInfo& info) {
    if (!info.mesh) return 1;
    MeshProcessor mp(*info.mesh);
    mp.computePointInfo();
    uint64_t const n = mp.caches.pointInfoCount;
    PointInfo const* const base = mp.caches.pointInfos;
    PointInfo const* const* sorted = mp.caches.sortedPointInfos;
    InstanceAddData d;
    d.node = info.extras ? info.extras->node : nullptr;
    for (uint64_t k = 0; k < n; k++) {
        PointInfo const& P = *sorted[k];
        uint64_t const index = uint64_t(&P - base);
        bool marker = k + 3 < n && isMarker(sorted, k);
        if (marker) {
            MeshPolygon const& tri = *P.largest;
            int s = 0;
            while (s < 3 && tri.indices[s] != index)
                s++;
            vec p, a, b, l;
            mp.getpos(index, &p, 0.5f);
            mp.getpos(tri.indices[(s + 1) % 3], &a, 0.5f);
            mp.getpos(tri.indices[(s + 2) % 3], &b, 0.5f);
            mp.getpos(uint64_t(sorted[k + 3] - base), &l, 0.5f);
            d.markerAxes = axis(b - p, l - p, a - p);
        }
        d.marker = marker ? 1 : 0;
        mp.getpos(index, &d.position, 0.5f);
        d.axes = axis::identity();
        if (info.transformers) info.transformers->transform(d, &P);
        if (info.extras && info.extras->count && P.largest) {
            int32_t tag = P.largest->tag;
            uint64_t i = tag < 0 ? 0 : uint64_t(tag);
            if (i >= info.extras->count) i = info.extras->count - 1;
            d.extras[1] = info.extras->entries[i];
        }
        placeAtPoint(group, d, info.axes, info.position);
        // The marker's other three points get no instance of their own.
        if (marker) k += 3;
    }
    return 1;
}
