// Rectangles: the light-capable planar primitive beside the triangle, with texture coordinates,
// a UV-set index, area sampling and a node energy grid. Two-sided and one-sided kinds.
//
// The hit region is the set of plane points whose projections onto the unit edge directions ex
// and ey fall within the edge lengths (for perpendicular edges, the rectangle itself).
#pragma once

#include "shapes/ray_lanes.h"
#include "shapes/shape.h"
#include "shapes/shape_hits.h"

#include <cstdint>

class ShapeRectangle : public Shape {
public:
    // The ray test loads each vector with the float behind it in one go: the order matters.
    vec N;        // unit normal, normalise(ey x ex)
    float d;      // plane offset N . P
    vec P;        // the corner
    vec ex;       // unit direction of the first edge
    vec ey;       // unit direction of the second edge
    float lx, ly; // edge lengths
    uint64_t uvIndex;

    // A zero edge, or two parallel edges, make an empty rectangle: nothing divides by the zero
    // length, the normal stays zero, it answers no box, no area and no hit.
    void init(vec const& corner, vec const& deltaX, vec const& deltaY, unsigned long uvSet);
    // P, P + X, P + Y, P + X + Y (X = lx ex, Y = ly ey).
    void corners(vec* out) const;

    // Two-sided; the edges and corners belong to the rectangle.
    void collide(OctTravers* r) const override;
    // u = ex . H / lx, v = ey . H / ly with H the hit point minus P.
    void normal(OctTravers* r) const override;
    void get_deltas(RayCore const& r, uv_data* out) const override;
    uint64_t getUvIndex() const override { return uvIndex; }
    int pathPickRandVectorSize() const override { return 2; }
    float pathPick(p_ver* v) const override { return pathPickOnPathPickRnd(v); }
    // The point P + X r0 + Y r1.
    float pathPick(p_ver* v, float const* rnd) const override;
    float pathPickChance(p_ver const* v) const override;
    // The chance, with the (u, v) of the vertex position across the two edges.
    float pathPickChance(p_ver const* v, float* rnd) const override;
    float countArea() const override { return empty() ? 0.0f : lx * ly; }
    vec getPos(float) const override;
    int cubes(ShapeCubesInfo const& info) const override;
    // Nodes with half cells at the borders.
    int discretize(EnergySubFace* out, e_bound* bound, float cellSize) const override;
    void unDiscretize(vec const& p, e_data const& grid, EnergyHitInfo* out) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeRectangle>; }
    int id() const override { return SHAPE_ID_RECTANGLE; }
    int copySelfSize() const override { return int(sizeof(ShapeRectangle)); }

protected:
    bool empty() const { return N.isZero(); }
    // N . origin and N . direction in lanes 0 and 1.
    __m128 planeDots(__m128 o, __m128 dir) const;
    void collideTwoSided(OctTravers* r, __m128 o, __m128 dir, __m128 dots) const;
};

// Hit only from the side the normal points to.
class ShapeRectangleSingleSide : public ShapeRectangle {
public:
    void collide(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeRectangleSingleSide>; }
    int id() const override { return SHAPE_ID_RECTANGLE_SS; }
    int copySelfSize() const override { return int(sizeof(ShapeRectangleSingleSide)); }
};

// Lanes 0 and 1 of dots are N . origin and N . direction; o and dir are the ray's origin and
// direction in lanes (dir with 0 in lane 3). Each comparison stands for itself, with one branch
// for all four bounds: a ray meeting the plane near the rectangle falls on either side of an
// edge with no pattern to guess.
inline void ShapeRectangle::collideTwoSided(OctTravers* r, __m128 o, __m128 dir, __m128 dots) const {
    float t = (d - rayLanes::lane0(dots)) / rayLanes::lane1(dots);
    if (!((t > r->minDist) & (t < r->dist))) return;
    __m128 const H = _mm_sub_ps(rayLanes::along(o, dir, t), rayLanes::loadWithNext(P));
    __m128 const sw =
        rayLanes::sums2(_mm_mul_ps(rayLanes::loadWithNext(ex), H), _mm_mul_ps(rayLanes::loadWithNext(ey), H));
    __m128 const lengths =
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(&lx))); // lx ly 0 0
    __m128 const inside = _mm_and_ps(_mm_cmple_ps(_mm_setzero_ps(), sw), _mm_cmple_ps(sw, lengths));
    if ((_mm_movemask_ps(inside) & 3) != 3) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeRectangle*>(this);
}

inline __m128 ShapeRectangle::planeDots(__m128 o, __m128 dir) const {
    __m128 const n = rayLanes::loadWithNext(N);
    return rayLanes::sums2(_mm_mul_ps(n, o), _mm_mul_ps(n, dir));
}

inline void ShapeRectangle::collide(OctTravers* r) const {
    __m128 const o = rayLanes::loadWithNext(r->origin); // the direction follows the origin
    __m128 const dir = rayLanes::loadWithZero(r->direction);
    collideTwoSided(r, o, dir, planeDots(o, dir));
}

inline void ShapeRectangleSingleSide::collide(OctTravers* r) const {
    __m128 const o = rayLanes::loadWithNext(r->origin);
    __m128 const dir = rayLanes::loadWithZero(r->direction);
    __m128 const dots = planeDots(o, dir);
    // Along the normal (or parallel to the plane): a miss, unless the ray carries light from a
    // light, which the back stops as well.
    if (rayLanes::lane1(dots) >= 0.0f && !(r->flags & RAYF_FROM_LIGHT)) return;
    collideTwoSided(r, o, dir, dots);
}
