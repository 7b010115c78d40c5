// The luminous segment and the luminous sphere: soft-shadowed area lights and their path picks.
#include <cmath>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "lights/area_lights.h"
#include "lights/light_anim.h"
#include "shapes/ray_root.h"
#include "scene/group_octree.h"
#include "shapes/sampler.h"
#include "core/math_constants.h"

struct LightLine::ThreadData : AreaLightEvaluation {
    vec c;
    vec dir;  // unit direction of the segment as placed
    vec step; // the segment's offset per unit of its own length, as placed
    float cellLength;
};

namespace {

float rayTime(RayCore const& ray) {
    return ray.root ? ray.root->time : 0.5f;
}

float vertexTime(p_ver const* v) {
    return v->pathTime();
}

void scale(rgb& c, float k) {
    c.r *= k;
    c.g *= k;
    c.b *= k;
}

float meanOf(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// Colour and shadow test of a sample already weighted; every test starts the walk afresh.
void shadeSample(Light const& l, RayCore& shadow, Light::ShadowRayStart const& start, rgb& out) {
    start.restore(shadow);
    l.modColor(&shadow, &out);
    l.applyShadow(shadow, &out);
}

} // namespace

// ------------------------------------------------------------------ line

LightLine* LightLine::init(vec const& centre, vec const& halfAxis, rgb const& colour,
                           LineLightSettings const& settings) {
    direction = normalized(halfAxis);
    length = 2.0f * halfAxis.length();
    initPlacement(centre, colour);
    flags |= LIGHTF_AREA_SHADOWS;
    auto clampLevel = [](int level) {
        return level < 0 ? 0 : (level > maxLevelBound ? maxLevelBound : level);
    };
    minLevel = clampLevel(settings.minRecursionLevel);
    maxLevel = clampLevel(settings.maxRecursionLevel);
    tolerance = settings.errorTolerance;
    return this;
}

vec LightLine::directionAt(float time) const {
    if (!(flags & LIGHTF_ANIMATED)) return direction;
    vec d;
    motion->channel(2)->get(time, &d);
    return normalized(d);
}

vec LightLine::directionAt(p_ver const* v) const {
    vec d = directionAt(vertexTime(v));
    if (OsetRenderInfo const* f = v->placement()) d = f->toWorld_direction(d);
    return d;
}

void LightLine::probe(ThreadData& s, float t, rgb& out) const {
    probeAt(s, t + rand(s.rnd) * s.cellLength, out);
}

void LightLine::probeAt(ThreadData& s, float tt, rgb& out) const {
    RayCore& sh = s.shadow;
    sh.u = tt;
    sh.v = 0.0f;
    vec P = s.c + s.step * tt;
    sh.hitPoint = P;
    aimShadowRay(P, &sh);
    float d2 = sh.dist * sh.dist;
    if (!(d2 > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    s.rdf->incomingRdf(*s.ray, sh.direction, out);
    float sinL = 1.0f;
    if (!(flags & LIGHTF_SPHERICAL)) {
        float c = dot(sh.direction, s.dir);
        float q = 1.0f - c * c;
        sinL = q > 0.0f ? std::sqrt(q) : 0.0f;
    }
    float G = (flags & LIGHTF_AREA_SHADOWS) ? math::fourPi * d2 : 1.0f;
    scale(out, sinL / G);
    if (!(meanOf(out) > 0.0f)) return;
    shadeSample(*this, sh, s.start, out);
}

void LightLine::sample(ThreadData& s, rgb const& c0, rgb const& c1, float a, float b, rgb& out) const {
    int d = s.depth;
    s.depth = d + 1;
    if (d >= s.L) {
        out = rgb((c0.r + c1.r) * 0.5f, (c0.g + c1.g) * 0.5f, (c0.b + c1.b) * 0.5f);
        s.depth = d;
        return;
    }
    float m = (a + b) * 0.5f;
    rgb cL, cR;
    probe(s, m - s.cellLength, cL);
    probe(s, m, cR);
    rgb lo(std::fmin(std::fmin(c0.r, c1.r), std::fmin(cL.r, cR.r)),
           std::fmin(std::fmin(c0.g, c1.g), std::fmin(cL.g, cR.g)),
           std::fmin(std::fmin(c0.b, c1.b), std::fmin(cL.b, cR.b)));
    rgb hi(std::fmax(std::fmax(c0.r, c1.r), std::fmax(cL.r, cR.r)),
           std::fmax(std::fmax(c0.g, c1.g), std::fmax(cL.g, cR.g)),
           std::fmax(std::fmax(c0.b, c1.b), std::fmax(cL.b, cR.b)));
    float spread = std::fmax(hi.r - lo.r, std::fmax(hi.g - lo.g, hi.b - lo.b));
    if (d + 1 >= s.coarse && !(spread > s.threshold)) {
        if (d + 1 >= s.L) {
            // Four cells that make up the whole interval: their mean is its mean.
            out = rgb((c0.r + cL.r + cR.r + c1.r) * 0.25f, (c0.g + cL.g + cR.g + c1.g) * 0.25f,
                      (c0.b + cL.b + cR.b + c1.b) * 0.25f);
        } else {
            // The four cells only sketch a longer interval: a rule that weighs them alone misses
            // how the light bends between them, by up to a few percent of a wall's light when the
            // cut is coarse (a dim ray, or a light drawn from a group). The parabola through the
            // ends and the middle gives the interval's mean, and one point drawn anywhere on the
            // interval adds what the parabola misses there, so that the estimate's mean is the
            // interval's exact mean however coarse the cut.
            float x = a + rand(s.rnd) * (b - a);
            rgb cX;
            probeAt(s, x, cX);
            float u = (b > a) ? (x - m) / (b - m) : 0.0f;
            auto stop = [u](float e0, float l, float r, float e1, float f) {
                float mid = (l + r) * 0.5f;
                float simpson = (e0 + 4.0f * mid + e1) * (1.0f / 6.0f);
                float parabola = mid + u * (e1 - e0) * 0.5f + u * u * ((e0 + e1) * 0.5f - mid);
                return simpson + f - parabola;
            };
            out = rgb(stop(c0.r, cL.r, cR.r, c1.r, cX.r), stop(c0.g, cL.g, cR.g, c1.g, cX.g),
                      stop(c0.b, cL.b, cR.b, c1.b, cX.b));
        }
    } else {
        rgb l, r;
        sample(s, c0, cL, a, m, l);
        sample(s, cR, c1, m, b, r);
        out = rgb((l.r + r.r) * 0.5f, (l.g + r.g) * 0.5f, (l.b + r.b) * 0.5f);
    }
    s.depth = d;
}

namespace {

void beginLine(LightLine const& l, RayCore const& ray, LightRDF const& rdf, LightLine::ThreadData& s) {
    float time = rayTime(ray);
    l.getPosition(&s.c, time);
    s.dir = l.directionAt(time);
    s.step = s.dir;
    if (OsetRenderInfo const* f = ray.lightFrame()) {
        // A segment of an instanced group lies where the instance puts it.
        s.c = f->toWorld_point(s.c);
        s.step = f->toWorld_vector(s.dir);
        s.dir = f->toWorld_direction(s.dir);
    }
    s.begin(ray, rdf);
    s.cellLength = 0.0f;
}

} // namespace

void LightLine::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    ThreadData s;
    beginLine(*this, ray, rdf, s);
    float w = ray.weight;
    float half = length * 0.5f;
    if (!(w > 0.0f)) {
        s.cellLength = length;
        probe(s, -half, out);
        return;
    }
    float x = 2.0f * w < 1.0f ? 2.0f * w : 1.0f;
    int k = static_cast<int>(static_cast<float>(std::log(static_cast<double>(x)) * 0.7213475184623375));
    s.coarse = minLevel + k > 0 ? minLevel + k : 0;
    s.L = maxLevel + k;
    if (s.L < 1) s.L = 0;
    s.threshold = static_cast<float>(tolerance / std::pow(static_cast<double>(x), static_cast<double>(0.4f)));
    s.cellLength = half / static_cast<float>(1 << s.L);
    rgb c0, c1;
    probe(s, -half, c0);
    probe(s, half - s.cellLength, c1);
    sample(s, c0, c1, -half, half, out);
}

void LightLine::irradianceCallback(RayCore const& ray, LightRDF const& rdf,
                                   IrradianceCallbackHandler const& handler) const {
    ThreadData s;
    beginLine(*this, ray, rdf, s);
    int count = s.callbackCount(static_cast<float>((1 << minLevel) + 1));
    float inv = 1.0f / static_cast<float>(count);
    float v = rand(s.rnd);
    for (int i = 0; i < count; i++) {
        v = ray.root->feep2(v);
        rgb c;
        probe(s, (v - 0.5f) * length, c);
        scale(c, inv);
        handler.post(c, s.shadow.direction);
    }
}

void LightLine::powerInfo(LightPowerInfo& info) const {
    // What the segment emits by its irradiance: an isotropic emitter gives the colour over the
    // sphere; otherwise the intensity falls with the sine to the line, sin / (4 pi) per unit
    // solid angle, which integrates to pi / 4.
    info.power = colorPower() * ((flags & LIGHTF_SPHERICAL) ? 1.0f : math::quarterPi);
    // Without its fall-off (flag 8 cleared) the segment lights every distance alike, which no
    // finite power sends: negated, as a point light's, so that it gives direct light only (no
    // photons or paths start on it) unless a law about it bounds its reach.
    if (!(flags & LIGHTF_AREA_SHADOWS)) info.power = -info.power;
}

float LightLine::pathPickChance(p_ver const*) const {
    return length > 0.0f ? 1.0f / length : 0.0f;
}

float LightLine::pathPick(p_ver* v) const {
    float time = vertexTime(v);
    vec c;
    getPosition(&c, time);
    vec d = directionAt(time);
    v->el = const_cast<LightLine*>(this);
    v->ray.origin = c + d * ((rand(v->ray.root) - 0.5f) * length);
    v->ray.Ng = v->ray.N = v->ray.Ns = vec(0.0f, 0.0f, 0.0f);
    v->ray.bump = 0.0f;
    return pathPickChance(v);
}

namespace {

// The unit perpendicular from the line toward dir; false when dir runs along the line.
bool perpendicularToward(vec const& line, vec const& dir, vec* out) {
    vec p = dir - line * dot(dir, line);
    float l2 = p.length2();
    if (!(l2 > 0.0f)) return false;
    *out = p * (1.0f / std::sqrt(l2));
    return true;
}

} // namespace

float LightLine::pathTrace(p_ver* v) const {
    vec Z = directionAt(v);
    if (flags & LIGHTF_SPHERICAL) {
        randomUnitSphereVec(v->ray.root, &v->ray.direction);
        v->ray.Ng = v->ray.N = v->ray.Ns = v->ray.direction;
        return pathTraceChance(v);
    }
    DeterministicVecLauncher frame;
    frame.init(Z, Z);
    float phi = math::twoPi * rand(v->ray.root);
    vec perp = frame.r[0] * std::cos(phi) + frame.r[1] * std::sin(phi);
    float s = math::twoOverPi * std::asin(2.0f * rand(v->ray.root) - 1.0f);
    float q = 1.0f - s * s;
    v->ray.direction = perp * (q > 0.0f ? std::sqrt(q) : 0.0f) + Z * s;
    // The emission cosine against the line is the sine to it: the perpendicular is the normal.
    v->ray.Ng = v->ray.N = v->ray.Ns = perp;
    return pathTraceChance(v);
}

float LightLine::pathTraceChance(p_ver const* v) const {
    if (flags & LIGHTF_SPHERICAL) return math::invFourPi;
    // The density the trace draws with: the cosine to the line is (2/pi) asin(2 r - 1), whose
    // density over the sphere is cos(pi z / 2) / 8.
    float z = dot(v->ray.direction, directionAt(v));
    if (z > 1.0f) z = 1.0f;
    if (z < -1.0f) z = -1.0f;
    return std::cos(math::halfPiBelow * z) * 0.125f;
}

void LightLine::pathBrdf(p_ver* v) const {
    vec toNext = v->next ? v->next->ray.origin - v->ray.origin : v->ray.direction;
    vec n;
    bool ok = (flags & LIGHTF_SPHERICAL) ? (toNext.length2() > 0.0f)
                                         : perpendicularToward(directionAt(v), toNext, &n);
    if (!ok) {
        v->ray.Ng = v->ray.N = v->ray.Ns = vec(0.0f, 0.0f, 0.0f);
        v->ray.bump = 0.0f;
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    if (flags & LIGHTF_SPHERICAL) n = normalized(toNext);
    v->ray.Ng = v->ray.N = v->ray.Ns = n;
    v->ray.bump = 0.0f;
    // The colour is the whole segment's: per unit of length (the density paths are picked with)
    // it is spread over the length.
    float k = length > 0.0f ? 0.25f / length : 0.0f;
    // Without its fall-off the direct light lacks the 1/(4 pi d^2) the path engine gives every
    // edge: the edge then carries the inverse-square light whose direct light at d is the
    // segment's own times 1/d^2, which a law about the light brings to the direct light by d^2,
    // as it does for a point light.
    if (!(flags & LIGHTF_AREA_SHADOWS)) k *= math::fourPi;
    v->brdf = rgb(k, k, k);
    modColor(v);
}

// ------------------------------------------------------------------ sphere

LightSphere* LightSphere::init(vec const& centre, float r, rgb const& colour, AdaptiveVarianceInfo const& s) {
    radius = r;
    area = math::fourPi * r * r;
    sampling = s;
    initPlacement(centre, colour);
    flags |= LIGHTF_AREA_SHADOWS;
    return this;
}

void LightSphere::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    vec c;
    placedPosition(ray, &c);
    // In an instanced group the sphere takes the instance's mean scale (exact for an even one).
    float r = radius;
    if (OsetRenderInfo const* f = ray.lightFrame()) r *= std::sqrt(ShapeNode::countScale(*f));
    vec d = ray.hitPoint - c;
    float D2 = d.length2();
    float R2 = r * r;
    float nd = dot(ray.Ns, d);
    if (D2 < R2 || !(D2 > 0.0f)) return;
    if (nd > 0.0f && D2 > R2 && nd * nd / D2 > R2 / D2) return;
    if (!ray.root) return;
    vec dh = d * (1.0f / std::sqrt(D2));
    DeterministicVecLauncher frame;
    frame.init(dh, dh);
    float q = std::fabs(1.0f - R2 / D2);
    float cosA = q > 0.0f ? std::sqrt(q) : 0.0f;
    if (!(cosA > 0.0f)) return;
    RayCore shadow;
    shadowRayFrom(ray, &shadow);
    ShadowRayStart start;
    start.save(shadow);
    // The cap is drawn with z = sqrt(s2) cos a + 1 - cos a about the direction to the point; per
    // unit area of the sphere that has the density (z - 1 + cos a) / (pi r^2 cos^2 a).
    float rcpCapArea = 1.0f / (math::pi * R2 * cosA * cosA);
    Sampler2dQmc sampler(sampling, ray, true);
    while (sampler.condition()) {
        float s1 = sampler.u, s2 = sampler.v;
        float z = std::sqrt(s2) * cosA + (1.0f - cosA);
        float sz = 1.0f - z * z;
        float phi = math::twoPi * s1;
        vec n = dh * z + (frame.r[0] * std::cos(phi) + frame.r[1] * std::sin(phi)) *
                             (sz > 0.0f ? std::sqrt(sz) : 0.0f);
        vec S = c + n * r;
        shadow.hitPoint = S;
        shadow.Ng = shadow.N = shadow.Ns = n;
        aimShadowRay(S, &shadow);
        float d2 = shadow.dist * shadow.dist;
        float cosL = -dot(n, shadow.direction);
        float p = (z - 1.0f + cosA) * rcpCapArea;
        rgb o(0.0f, 0.0f, 0.0f);
        if (cosL > 0.0f && d2 > 0.0f && p > 0.0f) {
            rdf.incomingRdf(ray, shadow.direction, o);
            float G = (flags & LIGHTF_AREA_SHADOWS) ? math::pi * d2 : 1.0f;
            scale(o, cosL / (G * p));
            if (meanOf(o) > 0.0f) shadeSample(*this, shadow, start, o);
        }
        sampler.step(o);
    }
    sampler.result(&out);
}

void LightSphere::powerInfo(LightPowerInfo& info) const {
    info.power = area * colorPower();
}

float LightSphere::pathPickChance(p_ver const*) const {
    return area > 0.0f ? 1.0f / area : 0.0f;
}

float LightSphere::pathPick(p_ver* v) const {
    vec c;
    getPosition(&c, vertexTime(v));
    vec n;
    randomUnitSphereVec(v->ray.root, &n);
    v->ray.Ng = v->ray.N = v->ray.Ns = n;
    v->ray.bump = 0.0f;
    v->ray.origin = c + n * radius;
    v->el = const_cast<LightSphere*>(this);
    return pathPickChance(v);
}

float LightSphere::pathTrace(p_ver* v) const {
    Wrandomhemivec_001(v->ray.root, v->ray.Ng, &v->ray.direction);
    return pathTraceChance(v);
}

float LightSphere::pathTraceChance(p_ver const* v) const {
    float c = dot(v->ray.Ng, v->ray.direction);
    return c > 0.0f ? c * math::invPi : 0.0f;
}

void LightSphere::pathBrdf(p_ver* v) const {
    // The ball shines outward only, whatever its flags: a way into it crosses it.
    surfaceEmission(v, true);
}
