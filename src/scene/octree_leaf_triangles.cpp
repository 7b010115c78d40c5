// Packing a leaf's triangles for the ray test (see octree_leaf_triangles.h).

#include "scene/octree_leaf_triangles.h"

namespace oct_leaf_tri {

uint8_t pack(Shape* const* list, uint64_t count, void* out) {
    if (count == 0 || count > mostPacked) return 0;
    ShapeCollideFn const triangle = &shapeCollideEntry<ShapeTriangle>;
    for (uint64_t i = 0; i < count; i++)
        if (list[i]->collideEntry != triangle) return 0;
    float* p = static_cast<float*>(out);
    for (uint64_t i = 0; i < count; i++) {
        ShapeTriangle const* s = static_cast<ShapeTriangle const*>(list[i]);
        float const values[valueCount] = {s->c[0].x, s->c[0].y, s->c[0].z, s->c[1].x, s->c[1].y,
                                          s->c[1].z, s->c[2].x, s->c[2].y, s->c[2].z, s->n.x,
                                          s->n.y,    s->n.z,    s->offset};
        for (int v = 0; v < valueCount; v++)
            p[uint64_t(v) * count + i] = values[v];
    }
    // The floats read beyond the last value are never used, but are written all the same.
    for (int k = 0; k < lanes - 1; k++)
        p[uint64_t(valueCount) * count + uint64_t(k)] = 0.0f;
    return uint8_t(count);
}

} // namespace oct_leaf_tri
