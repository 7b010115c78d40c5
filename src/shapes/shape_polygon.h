// Planar polygons of any number of corners, and the placeholder shape that is never hit.
#pragma once

#include "shapes/planar_tests.h"
#include "shapes/shape.h"
#include "shapes/shape_hits.h"

class PGTextStream;

// A planar polygon, hit from both sides, inside by the even-odd rule (a concave or
// self-intersecting outline works). Its corner list is a tail: a polygon is made only by make(),
// which allocates room for all its corners.
class ShPolygon : public Shape {
public:
    // Bytes for a polygon of n corners: the fixed part, two floats a corner, then (at the next
    // multiple of 16 bytes) the edges in blocks of four for the ray test.
    static int allocSize(int n) {
        return edgesAt(n) + Poly2dEdgeBlock::blocksFor(n) * int(sizeof(Poly2dEdgeBlock));
    }

    // Makes the polygon in the allocator. Refuses, with a "!!! " message on out (when given),
    // fewer than three points, points that are not finite, and points that all lie on one line.
    // The plane comes from three consecutive corners; when the first three lie on a line (or two of
    // them coincide) the list is read from a later corner on, and repeated neighbouring points are
    // dropped: the outline, and so the polygon, stays the same.
    static ShPolygon* make(MultiByteAllocator& a, vec const* points, int n, PGTextStream* out);

    int cornerCount() const { return cast.poly.count; }
    vec corner(int i) const { return cast.fullVertex(i); }
    vec const& planeNormal() const { return cast.normal; }
    // The plane is dot(planeNormal(), p) = planeOffset().
    float planeOffset() const { return cast.offset; }

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override;
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShPolygon>; }
    int id() const override { return SHAPE_ID_POLYGON; }
    // The box of all corners.
    int cubes(ShapeCubesInfo const& info) const override;
    // The box overlaps the cell, then the exact polygon-against-cell test.
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int copySelfSize() const override { return allocSize(cornerCount()); }

private:
    ShPolygon() = default;

    // Where the edge blocks start, in bytes from the object.
    static int edgesAt(int n) { return (int(sizeof(ShPolygon)) + (n - 1) * int(sizeof(vec2d)) + 15) & ~15; }
    Poly2dEdgeBlock const* edges() const {
        return reinterpret_cast<Poly2dEdgeBlock const*>(reinterpret_cast<char const*>(this) +
                                                        edgesAt(cornerCount()));
    }
    Poly2dEdgeBlock* edges() {
        return reinterpret_cast<Poly2dEdgeBlock*>(reinterpret_cast<char*>(this) + edgesAt(cornerCount()));
    }

    CtShCastedPolygon cast; // last: its corner list runs on past the object, the edge blocks after it
};

// The shape of the debug command for trying out new shapes: never hit by any ray.
class ShTest : public Shape {
public:
    void collide(OctTravers* r) const override { (void)r; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShTest>; }
    int id() const override { return SHAPE_ID_TEST; }
    int copySelfSize() const override { return int(sizeof(ShTest)); }
};

inline void ShPolygon::collide(OctTravers* r) const {
    __m128 const o = rayLanes::loadWithNext(r->origin); // the direction follows the origin
    __m128 const d = rayLanes::loadWithZero(r->direction);
    float t;
    if (!planeDistanceWithin(cast.normal, cast.offset, r, o, d, &t)) return;
    vec2d const q = cast.project(rayLanes::along(o, d, t));
    if (!cast.reach.mayContain(q)) return;
    if (!poly2dContains(Poly2dEdgeBlock::blocksFor(cornerCount()), edges(), q)) return;
    r->dist = t;
    r->hitShape = const_cast<ShPolygon*>(this);
}
