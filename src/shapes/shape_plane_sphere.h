// The infinite plane, the sphere and the ellipsoid.
//
// A shape whose size is zero (a sphere of radius 0, an ellipsoid with a zero axis) is empty: it
// answers no box, so the octree never offers it a ray, and its set-up and normal never divide by
// the zero length.
#pragma once

#include "shapes/box_tests.h"
#include "shapes/planar_tests.h"
#include "shapes/ray_lanes.h"
#include "shapes/shape.h"
#include "shapes/shape_hits.h"

// The plane N . P = d, hit from both sides. Unbounded: the octree tests it for every ray.
class ShapeInfinitePlane : public Shape {
public:
    vec N;   // unit normal (the maker normalises it)
    float d; // offset

    ShapeInfinitePlane(vec const& unitNormal, float offset) : N(unitNormal), d(offset) {}

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeInfinitePlane>; }
    int id() const override { return SHAPE_ID_INFINITE_PLANE; }
    // The plane's point nearest the origin.
    vec getPos(float) const override { return N * d; }
    // Unbounded (-1); 0 for a zero normal, which no ray can meet.
    int cubes(ShapeCubesInfo const& info) const override {
        (void)info;
        return N.isZero() ? 0 : -1;
    }
    int copySelfSize() const override { return int(sizeof(ShapeInfinitePlane)); }
};

// A sphere; a light shape with area sampling and a latitude-longitude energy grid whose polar
// axis is y.
class ShapeSphere : public Shape {
public:
    vec c;
    float r;        // right behind the centre: the ray test loads the four as one vector
    float r2;       // r * r, kept for the ray test
    float r2Margin; // r2 (1 + 2^-8), the radius's share of the ray test's early miss

    ShapeSphere(vec const& centre, float radius)
        : c(centre), r(radius), r2(radius * radius), r2Margin(r2 * (1.0f + 0x1p-8f)) {}

    void collide(OctTravers* t) const override;
    // n = (P - c) / r, not renormalised. A sphere of radius 0 rejects the hit: a point has no
    // surface to shade.
    void normal(OctTravers* t) const override;
    int pathPickRandVectorSize() const override { return 2; }
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    // The point of the unit-sphere direction of the two numbers.
    float pathPick(p_ver* v, float const* rnd) const override;
    float pathPickChance(p_ver const* v) const override;
    // The numbers that pick the vertex, from its normal (the unit direction from the centre).
    float pathPickChance(p_ver const* v, float* rnd) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeSphere>; }
    int id() const override { return SHAPE_ID_SPHERE; }
    vec getPos(float) const override { return c; }
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    float countArea() const override { return area(); }
    // The box c - r .. c + r; 0 for a radius of 0.
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int copySelfSize() const override { return int(sizeof(ShapeSphere)); }

private:
    bool empty() const { return !(r > 0.0f); }
    // 4 pi r^2, the product in double precision.
    float area() const;
};

// An ellipsoid: the frame's rows are the unit axis directions divided by the radii, so that
// S(P) = (P - c) expressed in the frame lies on the unit sphere exactly for points P of the
// surface.
class ShapeEllipsoid : public Shape {
public:
    axis frame;
    vec c;
    vec radii;

    // The frame's row lengths are the radii. A zero (or not finite) radius leaves the frame zero:
    // the ellipsoid is empty.
    ShapeEllipsoid(vec const& centre, axis const& frame);

    // Both ray parameters of the surface, in increasing order; false when the line misses.
    bool intersects(line const& l, vec2d& t) const;

    void collide(OctTravers* r) const override;
    // The gradient direction S(P) times the frame, normalised.
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeEllipsoid>; }
    int id() const override { return SHAPE_ID_ELLIPSOID; }
    vec getPos(float) const override { return c; }
    // The exact axis-aligned box; 0 for an empty ellipsoid.
    int cubes(ShapeCubesInfo const& info) const override;
    // The box overlaps the cell, and the cell holds the centre or the surface crosses one of its
    // faces: a closed surface crossing no face lies wholly inside or outside the cell.
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int copySelfSize() const override { return int(sizeof(ShapeEllipsoid)); }

private:
    bool empty() const { return radii.x == 0.0f; }
    // The cell-test record: unit rows with the radii beside them.
    ctsh_ellipse cellTest() const;
};

// Inline: the octree's entry for the sphere calls it for every ray it offers one, and the test is
// a few multiplications. Most rays offered pass beside the sphere: they are known early, before
// the division.
inline void ShapeSphere::collide(OctTravers* t) const {
    __m128 const d = rayLanes::loadWithZero(t->direction);
    __m128 const o = _mm_sub_ps(rayLanes::loadWithNext(t->origin), rayLanes::loadWithNext(c));
    __m128 const dots = rayLanes::sums3(_mm_mul_ps(o, o), _mm_mul_ps(o, d), _mm_mul_ps(d, d));
    if (sphereClearlyMissed(dots, r2Margin)) return;
    vec2d roots;
    if (sphereRoots(o, d, dots, r2, roots)) collideNearerRoot(t, roots.x, roots.y, this);
}
