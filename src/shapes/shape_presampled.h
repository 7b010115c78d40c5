// A shape whose sample points are drawn through a presampled importance distribution over its
// two sampling numbers: where the shape emits more, points are picked more often, and the chance
// of a point follows. The distribution is built by the emitters' presamplers; its rectangles
// cover the triangle u + v <= 1 of the unit square that triangle-like shapes sample.
#pragma once

#include "shapes/kd_space_distribution.h"
#include "shapes/shape_filter.h"

// The kind code of the presampled shape.
constexpr int shapeIdPresampled = 41;

template <int Kind> class ShapePresampled;

template <> class ShapePresampled<1> : public ShapeFilter {
public:
    void init(Shape* s) { wrap(s); }

    // Two fresh numbers from the vertex's generator, then the form below.
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    // The numbers pick a rectangle by its cumulative probability and a point inside its part of
    // the triangle; the inner shape places the point. Its chance, times the rectangle's
    // probability over the rectangle's measure.
    float pathPick(p_ver* v, float const* rnd) const override;
    float pathPickChance(p_ver const* v) const override;
    // The inner shape's chance of v (which also writes the numbers that lead to v) times the
    // density of the leaf holding those numbers.
    float pathPickChance(p_ver const* v, float* rnd) const override;

    int id() const override { return shapeIdPresampled; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapePresampled<1>>; }
    int copySelfSize() const override { return int(sizeof(ShapePresampled<1>)); }

    KdSpaceDistribution<2> dist;
};
