// Stand-in until the shapes subsystem exists: the 2-D barycentric gradients of
// a texture-plane triangle, which the vertex maps' bump rows are built from.
#pragma once

#include "core/vec.h"

struct uv_data2d {
    vec2d U, V;

    // U: perpendicular to edge T1-T2 with U . (T0 - T1) = 1; V: perpendicular
    // to edge T2-T0 with V . (T1 - T0) = 1. False for a degenerate triangle
    // (then U and V are not to be used).
    bool init(vec2d const* t) {
        vec2d e1 = t[2] - t[1];
        float l1 = e1.x * e1.x + e1.y * e1.y;
        if (!(l1 > 0.0f)) return false;
        float s1 = 1.0f / std::sqrt(l1);
        vec2d A(-e1.y * s1, e1.x * s1);
        vec2d e2 = t[0] - t[2];
        float l2 = e2.x * e2.x + e2.y * e2.y;
        if (!(l2 > 0.0f)) return false;
        float s2 = 1.0f / std::sqrt(l2);
        vec2d B(-e2.y * s2, e2.x * s2);
        float m = e2.x * A.x + e2.y * A.y;
        if (m * m == 0.0f) return false;
        U = A * (m / (m * m));
        vec2d d = t[1] - t[0];
        float g = d.x * B.x + d.y * B.y;
        if (g * g == 0.0f) return false;
        V = B * (g / (g * g));
        return true;
    }
};
