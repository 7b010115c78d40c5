// A point in space and time: x, y, z and the time t, four floats in this order.
#pragma once

#include "core/vec.h"

struct vec_time {
    float x, y, z, t;

    vec_time() = default;
    vec_time(float px, float py, float pz, float pt) : x(px), y(py), z(pz), t(pt) {}
    vec_time(vec const& p, float pt) : x(p.x), y(p.y), z(p.z), t(pt) {}

    vec position() const { return vec(x, y, z); }
    bool operator==(vec_time const& o) const { return x == o.x && y == o.y && z == o.z && t == o.t; }
};
