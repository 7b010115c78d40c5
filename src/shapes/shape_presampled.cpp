// Shapes whose sample points are drawn through a presampled importance distribution.
#include "shapes/shape_presampled.h"

float ShapePresampled<1>::pathPick(p_ver* v, float const* rnd) const {
    if (dist.empty()) return inner->pathPick(v, rnd);
    float r[2] = {rnd[0], rnd[1]};
    uint64_t i = dist.find(r[0]);
    KdSpaceDistribution<2>::Rectangle const& rect = dist.rectangles[i];
    float prev = i ? dist.rectangles[i - 1].weight : 0.0f;
    float p = rect.weight - prev;
    // Stretches the part of the number that lies inside the chosen step back to 0..1, so the draw
    // that picked the rectangle also places the point: 0.75 with prev 0.5 and p 0.5 becomes 0.5.
    r[0] = p > 0.0f ? (r[0] - prev) / p : 0.0f;
    float d = KdSpaceTriangleModeFinisher::randomizeFinish(rect, r);
    float c = inner->pathPick(v, r);
    return c * p / d;
}

float ShapePresampled<1>::pathPickChance(p_ver const* v) const {
    // Scratch space for the numbers the inner shape reports for v; they are needed to find the
    // leaf, even though this caller does not want them.
    float rnd[2] = {0.0f, 0.0f};
    return pathPickChance(v, rnd);
}

float ShapePresampled<1>::pathPickChance(p_ver const* v, float* rnd) const {
    float b = inner->pathPickChance(v, rnd);
    if (dist.empty()) return b;
    KdSpaceDistribution<2>::Node const* leaf = dist.leafAt(rnd);
    if (!leaf || !(leaf->value > 0.0f)) return 0.0f;
    return leaf->value / KdSpaceTriangleModeFinisher::probabilityVolume(dist.rectangles[leaf->rect]) * b;
}
