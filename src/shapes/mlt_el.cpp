// The default answers of a path element: no BRDF, pick or trace (zero chance), and the plain
// connection and visibility test between two vertices.
#include "shapes/mlt_el.h"

#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"

void mlt_el::pathBrdf(p_ver* v) const {
    v->brdf = rgb(0.0f, 0.0f, 0.0f);
}

float mlt_el::pathPickChance(p_ver const*) const {
    return 0.0f;
}

// The call is virtual, so an element that overrides only the one-argument pick is still reached
// from here.
float mlt_el::pathPick(p_ver* v, float const*) const {
    return pathPick(v);
}

float mlt_el::pathPickChance(p_ver const*, float*) const {
    return 0.0f;
}

float mlt_el::pathPick(p_ver*) const {
    return 0.0f;
}

float mlt_el::pathConnect(p_ver* v) const {
    vec d = v->next->ray.origin - v->ray.origin;
    float l2 = d.length2();
    // The negated test also sends a NaN length down this branch, which a plain l2 <= 0 would let
    // through.
    if (!(l2 > 0.0f)) {
        v->ray.direction = vec(0.0f, 0.0f, 0.0f);
        return 0.0f;
    }
    float r = fastInvSqrt(l2);
    v->ray.direction = d * r;
    // Squared length times inverse length gives the length without another root: for d = (3, 0,
    // 4), 25 * 0.2 is about 5.
    return l2 * r;
}

float mlt_el::pathIsVisible(p_ver* a, p_ver* b) const {
    if (!b->isVisible(a)) return 0.0f;
    float l2 = (b->ray.origin - a->ray.origin).length2();
    return l2 > 0.0f ? fastSqrt(l2) : 0.0f;
}

float mlt_el::pathTraceChance(p_ver const*) const {
    return 0.0f;
}

float mlt_el::pathTrace(p_ver*) const {
    return 0.0f;
}

float mlt_el::pathTrace(p_ver* v, float const*) const {
    return pathTrace(v);
}

// With neither PATHF_EMITTER nor PATHF_CAMERA set, count_brdf_safe evaluates the response only
// when the vertex has both neighbours.
int mlt_el::pathFlags() const {
    return PATHF_CONTINUES | PATHF_REACHABLE | PATHF_STARTS | PATHF_CONNECTABLE;
}

float mlt_el::pathTraceChance(p_ver const*, vec const&) const {
    return 0.0f;
}

float mlt_el::pathTrace(p_ver const*, vec*) const {
    return 0.0f;
}

float mlt_el::pathTrace(p_ver const*, vec*, float const*) const {
    return 0.0f;
}

float mlt_el::pathPickOnPathPickRnd(p_ver* v) const {
    float u[2];
    // Separate statements fix the order of the draws; both advance the generator even where
    // pathPick ignores u.
    u[0] = rand(v->ray.root);
    u[1] = rand(v->ray.root);
    return pathPick(v, u);
}
