// The hit rule of the shapes whose ray test solves a quadratic (spheres, ellipsoids, cones,
// paraboloids): of the two roots the nearer one counts when it lies strictly between the minimum
// distance and the current hit, else the farther one, so that a ray starting inside a closed
// shape meets its inner side.
#pragma once

#include "shapes/shape.h"

// near <= far; a root that does not exist arrives as SHAPE_NO_HIT or NaN and fails the tests.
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
