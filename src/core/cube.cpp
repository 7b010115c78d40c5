// Axis-aligned boxes: widening bounds by float steps, intersection, division into parts, borders
// and line indices.
#include "core/cube.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A bound moved outwards by k float steps of its own exponent; bounds whose magnitude is below
// m = k * 2^-126 become -m (lower) or +m (upper). With v = f * 2^e (f in [0.5, 1)) the step is
// k * 2^(e-24); e is read from the bits of v, and v plus or minus the step is formed in double
// and rounded to float once, which is what scaling the fraction would give.
float widenBound(float v, float k, bool up) {
    float m = k * 0x1p-126f;
    if (std::fabs(v) < m) return up ? m : -m;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    int biased = int((bits >> 23) & 0xffu);
    double step;
    if (biased == 0) {
        // A subnormal v (only when k < 1) has no implicit leading bit to read the exponent from.
        int e = 0;
        std::frexp(v, &e);
        step = double(k) * std::ldexp(1.0, e - 24);
    } else {
        // 2^(e-24) with e = biased - 126, built as a double.
        uint64_t unitBits = uint64_t(biased - 150 + 1023) << 52;
        double unit;
        std::memcpy(&unit, &unitBits, sizeof unit);
        step = double(k) * unit;
    }
    return float(up ? double(v) + step : double(v) - step);
}

} // namespace

void Cube::logicAnd(Cube const& o) {
    for (int i = 0; i < 3; i++) {
        float lo = lower[i] > o.lower[i] ? lower[i] : o.lower[i];
        float hi = upper[i] < o.upper[i] ? upper[i] : o.upper[i];
        if (lo > hi) lo = hi = (lo + hi) * 0.5f;
        lower[i] = lo;
        upper[i] = hi;
    }
}

float Cube::vabsmax() const {
    float m = 0.0f;
    for (int i = 0; i < 3; i++) {
        float a = std::fabs(lower[i]), b = std::fabs(upper[i]);
        if (a > m) m = a;
        if (b > m) m = b;
    }
    return m;
}

void Cube::cubize_center() {
    float half = maxRadius() * 0.5f;
    for (int i = 0; i < 3; i++) {
        float c = (lower[i] + upper[i]) * 0.5f;
        float lo = c - half, hi = c + half;
        if (lo < lower[i]) lower[i] = lo;
        if (hi > upper[i]) upper[i] = hi;
    }
}

void Cube::divide(Cube* children) const {
    vec mid = (lower + upper) * 0.5f;
    for (int k = 0; k < 8; k++) {
        Cube& c = children[k];
        for (int j = 0; j < 3; j++) {
            bool high = (k >> j) & 1;
            c.lower[j] = high ? mid[j] : lower[j];
            c.upper[j] = high ? upper[j] : mid[j];
        }
    }
}

void Cube::dropDim(int i, box2d* out) const {
    vec2d lo, hi;
    lower.dropDim(i, &lo);
    upper.dropDim(i, &hi);
    if (i < 0 || i > 2) return;
    out->lower = lo;
    out->upper = hi;
}

float Cube::lineIndex(int n, line* out) const {
    // a counts corner-number bits (0: z, 1: y, 2: x), so the edge runs along coordinate 2 - a.
    if (n < 0 || n > 11) return 0.0f;
    int a = n / 4, c1 = (a + 1) % 3, c2 = (a + 2) % 3;
    int start = ((n & 2) ? 1 << c1 : 0) | ((n & 1) ? 1 << c2 : 0);
    int end = start | (1 << a);
    vec p0, p1;
    corner_index(start, &p0);
    corner_index(end, &p1);
    out->origin = p0;
    out->direction = p1 - p0;
    return std::fabs(upper[2 - a] - lower[2 - a]);
}

float Cube::lineIndexLen(int n, line* out) const {
    float len = lineIndex(n, out);
    out->direction.normalize();
    return len;
}

void Cube::addMinBorder(float k) {
    for (int i = 0; i < 3; i++) {
        lower[i] = widenBound(lower[i], k, false);
        upper[i] = widenBound(upper[i], k, true);
    }
}

void Cube::addMinBorderSymetric(float k) {
    for (int i = 0; i < 3; i++) {
        float dl = lower[i] - widenBound(lower[i], k, false);
        float du = widenBound(upper[i], k, true) - upper[i];
        float d = dl > du ? dl : du;
        lower[i] -= d;
        upper[i] += d;
    }
}
