// Stand-in until the shapes subsystem exists: a plane as a normal and a value
// (the points X with normal . X = value), and the point where three planes
// meet.
#pragma once

#include "core/vec.h"

struct ctsh_plane {
    vec n;
    float d;

    // The common point of this plane and the two others; false when there is no single one.
    bool intersects(ctsh_plane const& b, ctsh_plane const& c, vec* out) const {
        const vec bc = cross(b.n, c.n);
        const float det = dot(n, bc);
        if (det == 0.0f || !std::isfinite(det)) return false;
        *out = (bc * d + cross(c.n, n) * b.d + cross(n, b.n) * c.d) / det;
        return true;
    }
};
