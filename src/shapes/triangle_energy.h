// The polar grid coordinates of a triangle's energy grid: the angle about the apex measured from
// the first edge, scaled so that sector centres fall on half-cell positions, and the distance
// from the apex toward the opposite edge, scaled so that the edge lies at the ring count.
#pragma once

#include "core/vec.h"

class m_tri {
public:
    // Corners apex first; nu the sector count (grid width), k the ring steps (grid height - 1).
    void init(vec const& P0, vec const& P1, vec const& P2, float nu, float k);
    // The texture-space needs of the mapping: the surface point.
    int usesMapping() const { return 64; }

    vec origin;  // the apex
    vec e;       // unit direction of the first edge
    float T = 1; // the apex angle (1 where it has none)
    vec g;       // g . (P - apex) runs from 0 at the apex to k on the opposite edge
    float nu = 1;
};

class m_inttri : public m_tri {
public:
    // Continuous grid coordinates of a point: (j + 0.5, i + 0.5) at the centre of face (j, i).
    void position(vec2d* out, vec const& P) const;
};
