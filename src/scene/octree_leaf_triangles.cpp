// Packing a leaf's triangles for the ray test (see octree_leaf_triangles.h).

#include "scene/octree_leaf_triangles.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace oct_leaf_tri {

uint8_t pack(Shape* const* list, uint64_t count, void* out) {
    if (count == 0 || count > mostPacked) return 0;
    ShapeCollideFn const triangle = &shapeCollideEntry<ShapeTriangle>;
    for (uint64_t i = 0; i < count; i++)
        if (list[i]->collideEntry != triangle) return 0;
    float* p = static_cast<float*>(out);
    std::memset(p, 0, bytesFor(count));
    for (uint64_t i = 0; i < count; i += lanes, p += packetFloats)
        for (uint64_t lane = 0; lane < uint64_t(lanes); lane++) {
            float* v = p + lane;
            if (i + lane >= count) {
                v[off * lanes] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            ShapeTriangle const* s = static_cast<ShapeTriangle const*>(list[i + lane]);
            for (int k = 0; k < 3; k++) {
                v[(ax + 3 * k) * lanes] = s->c[k].x;
                v[(ay + 3 * k) * lanes] = s->c[k].y;
                v[(az + 3 * k) * lanes] = s->c[k].z;
            }
            v[nx * lanes] = s->n.x;
            v[ny * lanes] = s->n.y;
            v[nz * lanes] = s->n.z;
            v[off * lanes] = s->offset;
        }
    return uint8_t(count);
}

} // namespace oct_leaf_tri
