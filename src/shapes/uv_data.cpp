// Gradients of a triangle's barycentric weights, in space and in the texture plane.
#include "shapes/uv_data.h"

#include "shapes/fast_normalize.h"

void uv_data::init(vec const* p) {
    init(p, fastNormalized(cross(p[0] - p[2], p[1] - p[2])));
}

// Needs a unit n square to the triangle: U . (p[0] - p[2]) comes out as 1 / |n|^2, which is 1 only
// then.
void uv_data::init(vec const* p, vec const& n) {
    vec e1 = p[2] - p[1], e2 = p[0] - p[2];
    // Each gradient is perpendicular to the edge opposite its corner, scaled so that it gives 1
    // across the triangle's height.
    vec a = cross(fastNormalized(e1), n);
    float m = dot(a, e2);
    vec ma = a * m;
    // As a has unit length, a * m / m^2 is a / m, so the sign of m cancels and the winding does
    // not matter.
    U = ma / ma.length2();
    vec b = cross(fastNormalized(e2), n);
    float g = dot(b, p[1] - p[0]);
    vec gb = b * g;
    V = gb / gb.length2();
}

namespace {
float dot2(vec2d const& a, vec2d const& b) {
    return a.x * b.x + a.y * b.y;
}
vec2d div2(vec2d const& a, float s) {
    return vec2d(a.x / s, a.y / s);
}
float sign(float x) {
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}
} // namespace

bool uv_data2d::init(vec2d const* t) {
    vec2d e1 = t[2] - t[1];
    float l1 = dot2(e1, e1);
    if (!(l1 > 0.0f)) return false;
    float r1 = std::sqrt(l1);
    vec2d a(-e1.y / r1, e1.x / r1);
    vec2d e2 = t[0] - t[2];
    float l2 = dot2(e2, e2);
    if (!(l2 > 0.0f)) return false;
    float r2 = std::sqrt(l2);
    vec2d b(-e2.y / r2, e2.x / r2);
    float m = dot2(e2, a);
    float mm = m * m;
    U = div2(a * m, mm);
    // Also catches an m so small that its square underflows; U already holds the quotient by zero,
    // so a false return leaves it unusable.
    if (mm == 0.0f) return false;
    float g = dot2(t[1] - t[0], b);
    float gg = g * g;
    V = div2(b * g, gg);
    if (gg == 0.0f) return false;
    return true;
}

void uv_data2d_safe::init(vec2d const* t) {
    if (uv_data2d::init(t)) {
        mode = MODE_REGULAR;
        return;
    }
    // Edge i runs from corner i to corner (i + 1) % 3; reconstruct relies on this order when it
    // reads k.
    vec2d edges[3] = {t[1] - t[0], t[2] - t[1], t[0] - t[2]};
    int best = 0;
    float bestLen = dot2(edges[0], edges[0]);
    for (int i = 1; i < 3; i++) {
        float l = dot2(edges[i], edges[i]);
        // Strictly longer, so a tie keeps the lower index: squared lengths 0, 25, 25 give edge 1.
        if (l > bestLen) {
            best = i;
            bestLen = l;
        }
    }
    // Negated so that a NaN length also ends in point mode.
    if (!(bestLen > 0.0f)) {
        mode = MODE_POINT;
        U = t[1];
        return;
    }
    mode = MODE_LINE;
    k = (unsigned char)best;
    vec2d d = edges[best];
    // Dividing by the squared length makes U . d equal 1: d = (3, 4) gives (0.12, 0.16).
    U = div2(d, bestLen);
    float len = std::sqrt(bestLen);
    V = vec2d(-d.y / len, d.x / len);
    offset = dot2(V, t[best]);
}

// Outside regular mode w.y counts only by its sign; w.x is the fraction along the edge in line
// mode.
void uv_data2d_safe::reconstruct(vec2d const& w, vec const* p, vec* out) const {
    if (mode == MODE_REGULAR) {
        *out = p[0] * w.x + p[1] * w.y + p[2] * (1.0f - w.x - w.y);
        return;
    }
    vec n = cross(p[0] - p[2], p[1] - p[2]);
    if (mode == MODE_LINE) {
        vec e = p[(k + 1) % 3] - p[k];
        *out = p[k] + e * w.x + fastNormalized(cross(e, n)) * ((sign(w.y) + offset) * 4.2949673e11f);
        return;
    }
    vec f = p[2] - p[1];
    vec g = cross(f, n);
    // Crossing with n twice turns f half round, so h points from p[2] towards p[1] within the
    // plane.
    vec h = cross(g, n);
    *out = p[1] + fastNormalized(h) * ((U.x - sign(w.y)) * 42949672.0f) -
           fastNormalized(g) * ((U.y + sign(w.x)) * 42949672.0f);
}
