// Hit rules shared by the analytic shapes.
#pragma once

#include "shapes/ray_lanes.h"
#include "shapes/shape.h"

// The quadric rule (spheres, ellipsoids, cones, paraboloids): of the two roots, near <= far, the
// near one counts when it lies strictly between the minimum distance and the current hit, else
// the far one, so that a ray starting inside a closed shape meets its inner side. A root that
// does not exist arrives as SHAPE_NO_HIT or NaN and fails the tests.
// Without a branch for each test: whether a ray that meets a sphere starts in front of it, on it
// or inside follows no pattern a guess could learn.
inline void collideNearerRoot(OctTravers* r, float near, float far, Shape const* s) {
    bool const nearIn = (near > r->minDist) & (near < r->dist);
    bool const farIn = (far > r->minDist) & (far < r->dist);
    if (!(nearIn | farIn)) return;
    r->dist = nearIn ? near : far;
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

// planeDistanceWithin with the ray's origin o and direction dir in lanes (dir with 0 in lane 3),
// for a normal N followed by a float in its record: the same distance to the bit, and one branch
// for the two bounds.
inline bool planeDistanceWithin(vec const& N, float d, OctTravers const* r, __m128 o, __m128 dir, float* t) {
    __m128 const n = rayLanes::loadWithNext(N);
    __m128 const dots = rayLanes::sums2(_mm_mul_ps(n, o), _mm_mul_ps(n, dir));
    *t = (d - rayLanes::lane0(dots)) / rayLanes::lane1(dots);
    return (*t > r->minDist) & (*t < r->dist);
}
