// Which ray tests write nothing of the ray record but a hit's distance and shape (and those only
// on a hit). A caller that must put the record back after a test keeps only those two for such a
// shape until the test has hit; any other test (a CSG's runs its operands' normals, an
// instance's writes its frame's hit) may leave anything behind, hit or miss.
#pragma once

#include "shapes/shape.h"
#include "shapes/shape_cone.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_polygon.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

// The collide entry names the test exactly: a kind that tests otherwise has an entry of its own.
// Asked from the entry rather than kept in the shape, whose record stays as small as it is. The
// kinds most often asked are compared inline, one branch each; the rest out of line.
bool collideWritesHitOnlyRare(ShapeCollideFn e);
inline bool collideWritesHitOnly(Shape const* s) {
    ShapeCollideFn const e = s->collideEntry;
    if (e == &shapeCollideEntry<ShapeTriangle>) return true;
    if (e == &shapeCollideEntry<ShapeSphere>) return true;
    if (e == &shapeCollideEntry<ShPolygon>) return true;
    if (e == &shapeCollideEntry<ShapeRectangle>) return true;
    return collideWritesHitOnlyRare(e);
}

// A shape's ray test as its stored entry runs it, with the four common kinds' tests run here,
// inline, rather than through the entry: the same test on the same record, less a call whose
// target changes from shape to shape. Returns collideWritesHitOnly(s); `before` runs just before
// a test that may write more than a hit (to keep what that test may change).
template <class Before>
inline __attribute__((always_inline)) bool collideKnownKinds(Shape const* s, OctTravers* r, Before&& before) {
    ShapeCollideFn const e = s->collideEntry;
    if (e == &shapeCollideEntry<ShapeSphere>)
        static_cast<ShapeSphere const*>(s)->ShapeSphere::collide(r);
    else if (e == &shapeCollideEntry<ShapeRectangle>)
        static_cast<ShapeRectangle const*>(s)->ShapeRectangle::collide(r);
    else if (e == &shapeCollideEntry<ShPolygon>)
        static_cast<ShPolygon const*>(s)->ShPolygon::collide(r);
    else if (e == &shapeCollideEntry<ShapeTriangle>)
        static_cast<ShapeTriangle const*>(s)->collide_ds(r);
    else {
        bool const hitOnly = collideWritesHitOnlyRare(e);
        if (!hitOnly) before();
        e(s, r);
        return hitOnly;
    }
    return true;
}
inline void collideKnownKinds(Shape const* s, OctTravers* r) {
    collideKnownKinds(s, r, [] {});
}
