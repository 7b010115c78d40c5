// Path vertices: picks through an instance's placement, the BRDF, geometry and cached terms of
// a vertex, visibility between two vertices, and copying.
#include "shapes/p_ver.h"

#include <cfloat>
#include <cmath>

#include "shapes/oset_render_info.h"
#include "shapes/shape_object.h"
#include "shapes/fast_normalize.h"
#include "shapes/surface_interface.h"

namespace {

vec scaled(vec const& v, vec const& s) {
    return vec(v.x * s.x, v.y * s.y, v.z * s.z);
}

// 1 / (|x'| |y'|) for the tangent rows x, y of the frame around the unit normal n, scaled.
float tangentAreaFactor(vec const& n, vec const& scale) {
    axis f;
    f.r[2] = n;
    f.fromvecz();
    float lx = scaled(f.r[0], scale).length2();
    float ly = scaled(f.r[1], scale).length2();
    return 1.0f / (fastSqrt(lx) * fastSqrt(ly));
}

} // namespace

float p_ver::instancePickTransform(OsetRenderInfo const& t) {
    bool surface = ray.Ng.length2() > 0.0f;
    float factor = surface ? tangentAreaFactor(ray.Ng, t.scale) : 1.0f;
    ray.origin = scaled(ray.origin, t.scale) * t.axes + t.position;
    // A zero normal (a point's or a segment's pick) would come out of the normalisation as NaN
    // and poison everything the path computes from it.
    for (vec* n : {&ray.Ng, &ray.N, &ray.Ns})
        if (n->length2() > 0.0f) *n = t.toWorld_normal(*n);
    return factor;
}

float p_ver::instancePickTransformChance(OsetRenderInfo const& t) const {
    vec n = ray.Ng;
    if (!(n.length2() > 0.0f)) return 1.0f;
    n /= t.axes;
    n = fastNormalized(scaled(n, t.scale));
    return tangentAreaFactor(n, t.scale);
}

void p_ver::count_brdf_safe() {
    int f = el->pathFlags();
    bool evaluate;
    if (f & PATHF_CAMERA)
        evaluate = prev != nullptr;
    else if (f & PATHF_EMITTER)
        evaluate = next != nullptr;
    else
        evaluate = prev && next;
    if (!evaluate) {
        brdf = rgb(1.0f, 1.0f, 1.0f);
        return;
    }
    count_brdf();
}

void p_ver::count_brdf() {
    el->pathBrdf(this);
    brdf.r *= elWeight;
    brdf.g *= elWeight;
    brdf.b *= elWeight;
}

void p_ver::count_geom(float d) {
    if (d > 0.0f) {
        float c = dot(ray.direction, ray.Ng) * dot(ray.direction, next->ray.Ng);
        geom = std::fabs(c) / (d * d);
    } else {
        geom = 0.0f;
    }
}

namespace {

// The area density at the far end of an edge from v, given the solid-angle density chance of its
// direction: chance times the edge's geom over the cosine at v. The cosine is taken whole: glass
// sends paths into the back of its normal, and a negative density would make every way of
// making the run count against the others. An edge along the surface has no density.
float areaChance(float chance, float geom, p_ver const* v) {
    float c = std::fabs(dot(v->ray.direction, v->ray.Ng));
    return c > 0.0f ? chance * geom / c : 0.0f;
}

} // namespace

void p_ver::count_cache() {
    flags = pathFlags();
    chanceFwd = 0.0f;
    chanceBwd = 0.0f;
    // A vertex reached by tracing had its element chosen when it was hit (a layered surface picks
    // one layer): that choice belongs to this vertex's density from either end, whichever
    // neighbour the trace left.
    if (!prev) {
        chanceFwd = el->pathPickChance(this) * lightPick;
    } else if (flags & PATHF_REACHABLE) {
        p_ver const* p = prev;
        chanceFwd = areaChance(p->el->pathTraceChance(p), p->geom, p) * elChance;
    }
    if (!next) {
        chanceBwd = el->pathPickChance(this) * lightPick;
    } else if (flags & PATHF_REACHABLE) {
        p_ver* n = next;
        vec saved = n->ray.direction;
        n->ray.direction = -ray.direction;
        chanceBwd = areaChance(n->el->pathTraceChance(n), geom, n) * elChance;
        n->ray.direction = saved;
    }
}

// An emitter that the rays meet and the light that picks points on it are one emitter under two
// names, a camera subpath meeting the one and a light subpath starting on the other: the
// background and the scene's background light, an object and the shape light that emits through
// it. Each name answers for both, so that a path there is one path whichever end made it. An
// emitter met from the camera starts paths and takes connections where its light picks it (its
// element answers that light's density); a background light's vertex is reached by the rays only
// when the background they meet is that light's (a distant sphere light is not).
int p_ver::pathFlags() const {
    int f = el->pathFlags();
    if (prev) return f;
    // A light group's vertex lies where the light it chose put it: on an emitting object that rays
    // meet when that light's emitters are objects of the scene.
    if (picked && !cutAway) f |= picked->pathFlags() & PATHF_REACHABLE;
    mlt_el const* sky = atInfinity && ray.root ? ray.root->backgroundLightElement : nullptr;
    if (f & PATHF_EMITTER) {
        if ((sky || !atInfinity) && el->pathPickChance(this) * lightPick > 0.0f)
            f |= PATHF_STARTS | PATHF_CONNECTABLE;
    } else if (atInfinity && el != sky) {
        f &= ~PATHF_REACHABLE;
    }
    return f;
}

bool p_ver::passesOn() const {
    if (!el || !(el->pathFlags() & PATHF_PASSES) || !(elChance > 0.0f)) return false;
    return std::fabs(elWeight - elChance) <= 1e-5f * elChance;
}

namespace {

// The clear panes a connection passes at most on its way: panes stacked deeper than that (or a
// pane met again and again at one point) count as an obstacle.
constexpr int panesPassedMost = 32;

// The ray r, blocked before distance l, meets a surface that passes paths on at the first point
// it meets: r then starts just behind that point, with l what is left of the way. False when what
// blocks it is anything else.
bool passPane(RayCore& r, float& l) {
    p_ver probe;
    probe.prev = probe.next = nullptr;
    probe.el = nullptr;
    probe.elChance = probe.elWeight = 1.0f;
    probe.atInfinity = false;
    probe.ray = r;
    RayCore& h = probe.ray;
    h.hitShape = nullptr;
    h.leaf = nullptr;
    float t = h.tracez(l);
    if (!(t < l) || !h.obj || h.obj == r.root->noHit || !h.obj->surface) return false;
    h.origin = h.hitPoint;
    h.obj->surface->pathSurface(&probe);
    if (!probe.passesOn()) return false;
    // Off the pane along the way, on the side away from where the ray came.
    float off = surfaceOffset(h.hitPoint);
    vec n = dot(h.Ng, r.direction) < 0.0f ? -h.Ng : h.Ng;
    r.origin = h.hitPoint + n * off;
    r.leaf = nullptr;
    r.hitShape = nullptr;
    if (l < FLT_MAX) l -= t;
    return true;
}

// The shadow test along r for distance l (the largest float: without an end), through the clear
// panes on the way. The plain test comes first: only a blocked way looks at what blocks it.
bool visibleThroughPanes(RayCore& r, float l) {
    for (int passed = 0;; passed++) {
        if (r.visible(l)) return true;
        if (passed == panesPassedMost || !passPane(r, l)) return false;
    }
}

} // namespace

bool p_ver::isVisible(p_ver const* other) const {
    // A vertex at infinity is met along its direction; the test starts at the other end.
    p_ver const* near = other->atInfinity ? this : other;
    p_ver const* far = other->atInfinity ? other : this;
    vec from = near->ray.origin + near->ray.N * surfaceOffset(near->ray.origin);
    RayCore r{};
    r.origin = from;
    r.leaf = near->ray.leaf;
    r.root = near->ray.root;
    r.weight = near->ray.weight;
    // Tested from other's end, as a shadow ray: never as light from a light (a light-side vertex
    // keeps its trace's flags).
    r.flags = (near->ray.flags & ~uint32_t(RAYF_DIFFERENTIALS | RAYF_FROM_LIGHT)) | 0x2000u;
    if (far->atInfinity) {
        // Two vertices at infinity see nothing of each other.
        if (near->atInfinity) return false;
        r.direction = far->ray.origin;
        return visibleThroughPanes(r, FLT_MAX);
    }
    vec to = far->ray.origin + far->ray.N * surfaceOffset(far->ray.origin);
    vec d = to - from;
    float l2 = d.length2();
    float l = 0.0f;
    if (l2 > 0.0f) {
        float inv = fastInvSqrt(l2);
        r.direction = d * inv;
        l = l2 * inv;
    }
    return visibleThroughPanes(r, l);
}

float p_ver::traceZ(p_ver* other) {
    float t = ray.tracez(FLT_MAX);
    if (t < FLT_MAX) {
        RayCore& o = other->ray;
        o.dist = ray.dist;
        o.obj = ray.obj;
        o.hitShape = ray.hitShape;
        o.u = ray.u;
        o.v = ray.v;
        o.uvIndex = ray.uvIndex;
        o.hitPoint = ray.hitPoint;
        o.Ng = ray.Ng;
        o.N = ray.N;
        o.Ns = ray.Ns;
        o.bump = ray.bump;
        o.origin = ray.hitPoint;
        other->el = ray.obj ? ray.obj->surface : nullptr;
    }
    return t;
}

void p_ver::copyFrom(p_ver const& src) {
    ray.origin = src.ray.origin;
    ray.Ng = src.ray.Ng;
    ray.N = src.ray.N;
    brdf = src.brdf;
    ray.direction = src.ray.direction;
    geom = src.geom;
    el = src.el;
    chance = src.chance;
    elChance = src.elChance;
    elWeight = src.elWeight;
    // A vertex on a light group goes on forwarding to the member picked for it.
    picked = src.picked;
    pickWeight = src.pickWeight;
    groupEntry = src.groupEntry;
    lightPick = src.lightPick;
    cutAway = src.cutAway;
    atInfinity = src.atInfinity;
    ownTime = src.ownTime;
    // The object met: an emitting object answers for the light that emits through it.
    ray.obj = src.ray.obj;
    ray.hitShape = src.ray.hitShape;
    // The placement of the instances the vertex lies in, which its densities read.
    ray.instance = src.ray.instance;
    ray.flags = (ray.flags & ~uint32_t(RAYF_INSTANCE)) | (src.ray.flags & RAYF_INSTANCE);
}

void p_ver::copyFullFrom(p_ver const& src) {
    copyFrom(src);
    chanceFwd = src.chanceFwd;
    chanceBwd = src.chanceBwd;
    flags = src.flags;
}
