// Hit rules shared by the analytic shapes.
#pragma once

#include "shapes/shape.h"

// The quadric rule (spheres, ellipsoids, cones, paraboloids): of the two roots, near <= far, the
// near one counts when it lies strictly between the minimum distance and the current hit, else
// the far one, so that a ray starting inside a closed shape meets its inner side. A root that
// does not exist arrives as SHAPE_NO_HIT or NaN and fails the tests.
inline void collideNearerRoot(OctTravers* r, float near, float far, Shape const* s) {
    float t;
    if (near > r->minDist && near < r->dist)
        t = near;
    else if (far > r->minDist && far < r->dist)
        t = far;
    else
        return;
    r->dist = t;
    r->hitShape = const_cast<Shape*>(s);
}

// The same for two roots in either order.
inline void collideEitherRoot(OctTravers* r, vec2d const& t, Shape const* s) {
    if (t.y < t.x)
        collideNearerRoot(r, t.y, t.x, s);
    else
        collideNearerRoot(r, t.x, t.y, s);
}

// The distance to the plane N . P = d along the ray, when it lies strictly between the minimum
// distance and the current hit. A ray parallel to the plane gives an infinite or undefined
// distance, which fails the test.
inline bool planeDistanceWithin(vec const& N, float d, OctTravers const* r, float* t) {
    *t = (d - dot(N, r->origin)) / dot(N, r->direction);
    return *t > r->minDist && *t < r->dist;
}
