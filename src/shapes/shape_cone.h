// Shapes of revolution around a frame's third row: the open cone side (a tube when both radii
// are equal), the surface x^2 + y^2 = r0^2 + k z^2 called a paraboloid, and the flat disc. None
// has caps. They share the box of their two end squares and an energy grid of sectors around the
// axis and rings along it.
//
// A local point (x, y, z) lies at (x, y, z) times the frame plus the kind's origin; a world vector
// is expressed in the frame by its dot products with the rows. The rows are used as given (the
// elliptic makers pass rows that are not unit vectors).
//
// A shape of zero size (zero height, both radii zero, a zero disc radius or direction) is empty:
// it answers no box, so the octree never offers it a ray, and nothing divides by the zero length.
#pragma once

#include "shapes/planar_tests.h"
#include "shapes/shape.h"

// The cone side r0 + k z around the axis, 0 < z < h. The cell-test record holds the frame, the
// base centre b, r0, r1, the slope k and h, and the ray test reads it in place.
class ShapeCone : public Shape, public ctsh_cone {
public:
    // Slope k = (r1 - r0) / h, 0 for a height of 0.
    ShapeCone(axis const& frame, vec const& base, float r0, float r1, float h);

    float slope() const { return reserved; }

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeCone>; }
    int id() const override { return SHAPE_ID_CONE; }
    vec getPos(float) const override { return base; }
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    int copySelfSize() const override { return int(sizeof(ShapeCone)); }

    // The unit normal at a point of the side; false on the axis, where there is none.
    bool normalAt(vec const& p, vec* n) const;

private:
    bool empty() const { return height == 0.0f || (radiusBase == 0.0f && radiusTop == 0.0f); }
};

class ShapeParaboloid : public Shape {
public:
    vec c; // centre of the rim at z = 0
    axis frame;
    float r0, r0sq, r1, h;
    float k; // (r1^2 - r0^2) / h^2, 0 for a height of 0

    ShapeParaboloid(vec const& origin, axis const& frame, float r0, float r1, float h);

    // Both ray parameters, unsorted; one whose height is not strictly between 0 and h becomes
    // SHAPE_NO_HIT. False when none is left; a tangent line misses.
    bool intersects(line const& l, vec2d& t) const;

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeParaboloid>; }
    int id() const override { return SHAPE_ID_PARABOLOID; }
    vec getPos(float) const override { return c; }
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    int copySelfSize() const override { return int(sizeof(ShapeParaboloid)); }

    // The unit normal at a point of the surface; false where there is none (on the axis).
    bool normalAt(vec const& p, vec* n) const;

private:
    bool empty() const { return h == 0.0f || (r0 == 0.0f && r1 == 0.0f); }
};

// A flat disc, hit from both sides; the boundary circle itself is not part of it.
class ShapeCircle : public Shape {
public:
    vec N;   // unit normal
    float d; // N . centre
    vec centre;
    float R;
    float R2;   // R * R, kept for the ray test
    axis frame; // third row N, the first two unit vectors in the disc's plane

    // The direction is normalised here; a zero direction leaves the normal zero (empty disc).
    ShapeCircle(vec const& centre, vec const& direction, float radius);

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeCircle>; }
    int id() const override { return SHAPE_ID_CIRCLE; }
    vec getPos(float) const override { return centre; }
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    int copySelfSize() const override { return int(sizeof(ShapeCircle)); }

private:
    bool empty() const { return R == 0.0f || N.isZero(); }
};
