// Surfaces of a scalar field: the iso-surface found by root solving and the marched distance field.
#include "shapes/shape_implicit.h"

#include <algorithm>
#include <cmath>

#include "shapes/ray_root.h"
#include "shapes/shape_fractal.h"

namespace {

// A ray without a root counts as time 0, so a field that uses t is then sampled at its start.
float rayTime(OctTravers const* r) {
    return r->root ? r->root->time : 0.0f;
}

} // namespace

// Opposite signs at the ends are enough. Otherwise a dip towards zero needs slopes of opposite
// sign at the ends, and without them the search gives up. For t*t - 4t + 3 on [0, 5], the ends
// give 3 and 8 with slopes of about -4 and 6; find_step places the turning point near 2, where the
// field is about -1, and b moves there.
template <class Field> bool solver<Field>::init() {
    if (g(b) * fa < 0.0f) return true;
    if (slope(a) * slope(b) >= 0.0f) return false;
    for (int32_t i = 0; i < n && !(b - a < eps); ++i)
        if (find_step()) return true;
    return false;
}

// Narrows [a, b] around the turning point: a secant on the slopes at a and the middle first, then
// the middle itself. A sample whose sign differs from s ends the search as the new b.
template <class Field> bool solver<Field>::find_step() {
    const float da = slope(a);
    const float sigma = da > 0.0f ? 1.0f : -1.0f;
    const float m = (a + b) * 0.5f;
    const float dm = slope(m);
    if (da != dm) {
        float o = a + (m - a) * da / (da - dm);
        if (a < o && o < b) {
            if (float(s) * g(o) < 0.0f) {
                b = o;
                return true;
            }
            if (sigma * slope(o) > 0.0f)
                a = o;
            else
                b = o;
        }
    }
    if (sigma * dm > 0.0f) {
        // The secant may already have moved a past the middle; going back would widen the bracket.
        if (m > a) {
            if (float(s) * g(m) < 0.0f) {
                b = m;
                return true;
            }
            a = m;
        }
    } else {
        b = std::min(m, b);
    }
    return g(b) * fa < 0.0f;
}

// A secant through a and the middle, then a bisection, so each step at least halves the bracket.
// For 3 - t on [0, 4], the middle gives 1 and the secant lands on 3, the root, which closes the
// bracket.
template <class Field> void solver<Field>::solve_step() {
    const float a0 = a;
    const float m = (a + b) * 0.5f;
    const float gm = g(m);
    if (gm != fa) {
        float o = a + (m - a) * fa / (fa - gm);
        if (a < o && o < b) {
            float go = g(o);
            if (go == 0.0f) a = b = o;
            if (float(s) * go > 0.0f)
                a = o;
            else
                b = o;
        }
    }
    if (float(s) * gm > 0.0f)
        a = std::max(m, a);
    else
        b = std::min(m, b);
    if (a != a0) fa = g(a);
}

void ShpFieldExpression::normal(OctTravers* r) const {
    r->obj = object;
    const float time = rayTime(r);
    vec n = fieldNormal([&](vec const& p) { return evaluate(p, time); }, r->hitPoint);
    r->Ng = n;
    r->N = n;
    nDerrive(r);
}

void sh_userexp_isosurface::collide(OctTravers* r) const {
    const float time = rayTime(r);
    const vec o = r->origin, d = r->direction;
    auto g = [&](float t) { return evaluate(o + d * t, time); };
    solver<decltype(g)> s(g, r->minDist + 2e-5f, std::min(1e6f, r->dist), 64, 1e-5f, 1e-4f);
    // The first test is true only for NaN, which would otherwise pass as a negative start.
    if (s.fa != s.fa || !s.init()) return;
    for (int32_t i = 0; i < s.n; ++i) {
        s.solve_step();
        if (s.b - s.a < s.eps) {
            float t = (s.a + s.b) * 0.5f;
            if (!(r->minDist < t && t < r->dist)) return;
            r->dist = t;
            r->hitShape = const_cast<sh_userexp_isosurface*>(this);
            return;
        }
    }
}

void sh_userexp_distance_field::collide(OctTravers* r) const {
    const float time = rayTime(r);
    const vec o = r->origin, d = r->direction;
    // Starting two epsilons past the minimum distance keeps a ray that leaves the surface from
    // meeting it again at once.
    const float start = 2.0f * epsilon + r->minDist, end = r->dist;
    if (!(start < end)) return;
    float t;
    bool outOfSteps = false;
    if (marchDistanceField([&](float s) { return evaluate(o + d * s, time); }, maxSteps, epsilon, start, end,
                           d.length(), &t, &outOfSteps)) {
        r->dist = t;
        r->hitShape = const_cast<sh_userexp_distance_field*>(this);
    } else if (outOfSteps && unfinishedMarches && !unfinishedMarches->load(std::memory_order_relaxed)) {
        // Relaxed order is enough, as the flag publishes no other data.
        unfinishedMarches->store(true, std::memory_order_relaxed);
    }
}
