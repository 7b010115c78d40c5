// Rectangles: the light-capable planar primitive beside the triangle, with texture coordinates,
// a UV-set index, area sampling and a node energy grid. Two-sided and one-sided kinds.
//
// The hit region is the set of plane points whose projections onto the unit edge directions ex
// and ey fall within the edge lengths (for perpendicular edges, the rectangle itself).
#pragma once

#include "shapes/shape.h"
#include "shapes/shape_hits.h"

#include <cstdint>

class ShapeRectangle : public Shape {
public:
    vec N;        // unit normal, normalise(ey x ex)
    vec P;        // the corner
    vec ex;       // unit direction of the first edge
    vec ey;       // unit direction of the second edge
    float lx, ly; // edge lengths
    float d;      // plane offset N . P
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
    void collideTwoSided(OctTravers* r, float den) const;
};

// Hit only from the side the normal points to.
class ShapeRectangleSingleSide : public ShapeRectangle {
public:
    void collide(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShapeRectangleSingleSide>; }
    int id() const override { return SHAPE_ID_RECTANGLE_SS; }
    int copySelfSize() const override { return int(sizeof(ShapeRectangleSingleSide)); }
};

inline void ShapeRectangle::collideTwoSided(OctTravers* r, float den) const {
    float t = (d - dot(N, r->origin)) / den;
    if (!(t > r->minDist && t < r->dist)) return;
    vec H = r->origin + r->direction * t - P;
    float s = dot(ex, H), w = dot(ey, H);
    if (!(s >= 0.0f && s <= lx && w >= 0.0f && w <= ly)) return;
    r->dist = t;
    r->hitShape = const_cast<ShapeRectangle*>(this);
}

inline void ShapeRectangle::collide(OctTravers* r) const {
    collideTwoSided(r, dot(N, r->direction));
}

inline void ShapeRectangleSingleSide::collide(OctTravers* r) const {
    float den = dot(N, r->direction);
    // Along the normal (or parallel to the plane): a miss, unless the ray carries light from a
    // light, which the back stops as well.
    if (den >= 0.0f && !(r->flags & RAYF_FROM_LIGHT)) return;
    collideTwoSided(r, den);
}
