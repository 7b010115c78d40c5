// Gradients of a triangle's two barycentric weights, in space (uv_data) and in the texture
// plane (uv_data2d, and uv_data2d_safe with fall-backs for degenerate texture triangles).
//
// For corners P0, P1, P2 the weight of P0 at a point p of the plane is U . (p - P1) (equally
// U . (p - P2)), the weight of P1 is V . (p - P0) (equally V . (p - P2)).
#pragma once

#include "core/vec.h"

struct uv_data {
    vec U, V;

    // Normal from the corners: normalise((P0 - P2) x (P1 - P2)).
    void init(vec const* corners);
    // n must be a unit normal of the corners' plane. Degenerate corners give non-finite values.
    void init(vec const* corners, vec const& n);
};

struct uv_data2d {
    vec2d U, V;

    // False for a degenerate texture triangle (then U and V are not to be used).
    bool init(vec2d const* corners);
};

struct uv_data2d_safe : uv_data2d {
    enum : unsigned char { MODE_POINT = 0, MODE_LINE = 1, MODE_REGULAR = 2 };

    // In the line mode U holds edge / |edge|^2 and V the edge's unit normal, offset = that normal
    // . T[k]; in the point mode U holds the single texture point.
    float offset;
    unsigned char mode;
    unsigned char k; // start corner of the edge used in the line mode

    void init(vec2d const* corners);
    // The point of the space triangle P0, P1, P2 for the parameters w (see the modes above: the
    // two weights, the position along and across the edge, or the offset from T1). The fall-back
    // modes place points far out in the triangle's plane, on the sides the signs of w give.
    void reconstruct(vec2d const& w, vec const* corners, vec* out) const;
};
