// Point, inverse-square, directional point, spot and parallel lights.
#include "lights/point_lights.h"

#include <cmath>

#include "core/direction_gen.h"
#include "shapes/p_ver.h"
#include "lights/light_anim.h"
#include "shapes/ray_root.h"
#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

namespace {

float mean(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

void scale(rgb& c, float k) {
    c.r *= k;
    c.g *= k;
    c.b *= k;
}

float rayTime(RayCore const& ray) {
    return ray.root ? ray.root->time : 0.5f;
}

// The receiver's response to the light toward the pushed-off point's direction; sets up the
// shadow ray and returns the light's position for the ray's time in it.
vec towardPoint(Light const& light, RayCore const& ray, LightRDF const& rdf, RayCore* shadow, rgb& out) {
    vec p;
    light.placedPosition(ray, &p);
    Light::shadowRayTo(ray, p, shadow);
    rdf.incomingRdf(ray, shadow->direction, out);
    return p;
}

// The stored position of a light that casts shadows and does not move.
bool fixedPoint(LightPos const& light, vec* out) {
    if ((light.flags & LIGHTF_ANIMATED) || !(light.flags & LIGHTF_SHADOWS)) return false;
    *out = light.position;
    return true;
}

// Colour of the light along the shadow ray: a textured light reads its texture at the shading
// point through the shadow ray.
void colourAlong(Light const& light, RayCore const& ray, RayCore& shadow, rgb& c) {
    if (light.flags & LIGHTF_TEXTURED) {
        shadow.hitPoint = ray.hitPoint;
        shadow.Ng = ray.Ng;
        shadow.N = ray.N;
        shadow.Ns = ray.Ns;
    }
    light.modColor(&shadow, &c);
}

// 1/d^2 with a light that coincides with the shading point giving nothing: there the direction is
// undefined and the law has no finite value.
float inverseSquare(float d) {
    float d2 = d * d;
    if (!(d2 >= 1e-30f)) return 0.0f;
    return 1.0f / d2;
}

// The emission normal of a directional point at a time: channel 2 as interpolated, of unit
// length (the samples are, a curve between them need not be), or the stored normal of a light
// that keeps still. The direct light and the photons and paths read it alike, so that every road
// turns the light the same way at the same time.
vec normalAt(LightPos const& l, vec const& stored, float time) {
    if (!(l.flags & LIGHTF_ANIMATED)) return stored;
    vec n;
    l.motion->channel(2)->get(time, &n);
    // A curve through opposite samples may pass through zero: that instant emits nothing.
    return normalized(n);
}

// The emission normal at the ray's time, in the ray's frame.
vec emissionNormal(LightPos const& l, vec const& stored, RayCore const& ray) {
    vec n = normalAt(l, stored, rayTime(ray));
    if (OsetRenderInfo const* f = ray.lightFrame()) n = f->toWorld_normal(n);
    return n;
}

// The plane emitter's cosine toward the receiver, L pointing from the receiver to the light.
float planeCosine(uint32_t flags, vec const& n, vec const& L) {
    float c = dot(n, L);
    if (flags & LIGHTF_TWO_SIDED) return std::fabs(c);
    return c < 0.0f ? -c : 0.0f;
}

float vertexTime(p_ver const* v) {
    return v->pathTime();
}

// Places a path's first vertex on the light's point.
void pickPoint(Light const* light, p_ver* v) {
    light->getPosition(&v->ray.origin, vertexTime(v));
    v->el = const_cast<Light*>(light);
}

// The light's emission normal where the path's first vertex sees it: turned by the placement of
// the instance that started the path there.
vec placedNormal(p_ver const* v, vec const& n) {
    OsetRenderInfo const* f = v->placement();
    return f ? f->toWorld_normal(n) : n;
}

// The response of a light's first vertex: the normals follow the outgoing direction; strength
// times the light's colour.
void emitterResponse(Light const* light, p_ver* v, float strength) {
    v->ray.Ng = v->ray.N = v->ray.Ns = v->ray.direction;
    v->brdf = rgb(strength, strength, strength);
    light->modColor(v);
}

} // namespace

bool LightFarPoint::fixedShadowPoint(vec* out) const {
    return fixedPoint(*this, out);
}

bool LightFarPointOnPlane::fixedShadowPoint(vec* out) const {
    return fixedPoint(*this, out);
}

bool l_fadedpoint::fixedShadowPoint(vec* out) const {
    return fixedPoint(*this, out);
}

bool LightSpot::fixedShadowPoint(vec* out) const {
    return fixedPoint(*this, out);
}

LightFarPoint* LightFarPoint::init(vec const& p, rgb const& colour) {
    initPlacement(p, colour);
    return this;
}

float LightFarPoint::_irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    OctTravers shadow;
    vec const p = towardPoint(*this, ray, rdf, &shadow, out);
    colourAlong(*this, ray, shadow, out);
    applyShadowToward(shadow, &out, p);
    return shadow.dist;
}

void LightFarPoint::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    _irradiance(ray, rdf, out);
}

void LightFarPoint::powerInfo(LightPowerInfo& info) const {
    info.power = -colorPower();
}

char const* LightFarPoint::kindName() const {
    return (flags & LIGHTF_TEXTURED) ? "pointTextured" : "point";
}

char const* LightFarPointOnPlane::kindName() const {
    return (flags & LIGHTF_TEXTURED) ? "dirPointTextured" : "dirPoint";
}

char const* LightSpot::kindName() const {
    return (flags & LIGHTF_TEXTURED) ? "spotTextured" : "spot";
}

void l_fadepoint::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float d = _irradiance(ray, rdf, out);
    scale(out, math::invFourPi * inverseSquare(d)); // 1/(4 pi d^2)
}

void l_fadepoint::powerInfo(LightPowerInfo& info) const {
    info.power = colorPower();
}

void LightFarPointOnPlane::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    OctTravers shadow;
    vec const p = towardPoint(*this, ray, rdf, &shadow, out);
    scale(out, planeCosine(flags, emissionNormal(*this, normal, ray), shadow.direction));
    colourAlong(*this, ray, shadow, out);
    applyShadowToward(shadow, &out, p);
}

void LightFarPointOnPlane::powerInfo(LightPowerInfo& info) const {
    info.power = -0.25f * colorPower();
}

void l_fadedpoint::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    OctTravers shadow;
    vec const p = towardPoint(*this, ray, rdf, &shadow, out);
    float c = planeCosine(flags, emissionNormal(*this, normal, ray), shadow.direction);
    scale(out, c * inverseSquare(shadow.dist) * math::invFourPi);
    colourAlong(*this, ray, shadow, out);
    applyShadowToward(shadow, &out, p);
}

void l_fadedpoint::powerInfo(LightPowerInfo& info) const {
    float p = colorPower();
    info.power = (flags & LIGHTF_TWO_SIDED) ? 0.5f * p : 0.25f * p;
}

LightSpot* LightSpot::init(vec const& p, vec const& dir, rgb const& colour, float innerAngle,
                           float outerAngle) {
    direction = normalized(dir);
    cosInner = std::cos(innerAngle);
    cosOuter = std::cos(outerAngle);
    initPlacement(p, colour);
    return this;
}

float LightSpot::edge(float cosTheta) const {
    if (cosInner < cosTheta) return 1.0f;
    if (cosTheta < cosOuter) return 0.0f;
    float w = cosInner - cosOuter;
    // Equal angles leave no soft edge: a point exactly on the cone gets nothing.
    if (!(w > 0.0f)) return 0.0f;
    float t = (cosInner - cosTheta) / w;
    return 1.0f - t * t;
}

void LightSpot::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    OctTravers shadow;
    vec const p = towardPoint(*this, ray, rdf, &shadow, out);
    if (!(mean(out) > 0.0f)) return;
    vec axisNow = axisAt(rayTime(ray));
    if (OsetRenderInfo const* f = ray.lightFrame()) axisNow = f->toWorld_direction(axisNow);
    scale(out, edge(-dot(axisNow, shadow.direction)));
    if ((flags & LIGHTF_TEXTURED) && (ray.flags & RAYF_DIFFERENTIALS)) {
        shadow.rd = ray.rd;
        shadow.flags |= RAYF_DIFFERENTIALS;
    }
    colourAlong(*this, ray, shadow, out);
    applyShadowToward(shadow, &out, p);
}

void LightSpot::powerInfo(LightPowerInfo& info) const {
    info.power = -0.5f * colorPower() * (1.0f - cosOuter);
}

bool LightParallel::getPosition(vec*, float) const {
    return false;
}

bool LightParallel::getDirection(vec const&, vec* out, float time) const {
    if (flags & LIGHTF_ANIMATED) {
        motion->channel(0)->get(time, out);
        *out = fastNormalized(*out);
    } else {
        *out = position;
    }
    return true;
}

void LightParallel::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    vec L;
    getDirection(ray.hitPoint, &L, rayTime(ray));
    if (OsetRenderInfo const* f = ray.lightFrame()) L = f->toWorld_direction(L);
    rdf.incomingRdf(ray, L, out);
    if (!(mean(out) > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    OctTravers shadow;
    shadowRayAlong(ray, L, &shadow);
    colourAlong(*this, ray, shadow, out);
    if ((flags & LIGHTF_SHADOWS) && (shadow.flags & RAYF_SHADOW_TESTS) && shadow.root && shadow.root->octree)
        shadow.root->octree->shadowBlendingInPlace(shadow, &out, shadow.root->shadowBlockers.of(this));
}

float sphereEmissionPick(Light const* light, p_ver* v) {
    pickPoint(light, v);
    vec d;
    randomUnitSphereVec(v->ray.root, &d);
    v->ray.Ng = v->ray.N = v->ray.Ns = d;
    return 1.0f;
}

float sphereEmissionTrace(p_ver* v) {
    // A fresh direction each time. The normals hold the direction of the pick only until the
    // vertex's response turns them to its edge; a mutation that keeps the light and traces on
    // from it would otherwise walk the old edge again while counting the uniform density, which
    // favours points far from the light.
    // The normals follow the new direction, as the response turns them, so that the edge's
    // geometry factor sees the light facing it.
    vec d;
    randomUnitSphereVec(v->ray.root, &d);
    v->ray.direction = v->ray.Ng = v->ray.N = v->ray.Ns = d;
    return math::invFourPi;
}

void sphereEmissionResponse(Light const* light, p_ver* v) {
    // The colour per unit solid angle, as a fall-off wrapper's m / d^2 turns it into direct light:
    // with the uniform density 1/(4 pi) each start then carries 4 pi times the colour.
    emitterResponse(light, v, math::pi);
}

float LightFarPoint::pathPick(p_ver* v) const {
    return sphereEmissionPick(this, v);
}

float LightFarPoint::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float LightFarPoint::pathTrace(p_ver* v) const {
    return sphereEmissionTrace(v);
}

float LightFarPoint::pathTraceChance(p_ver const*) const {
    return math::invFourPi; // 1/(4 pi)
}

void LightFarPoint::pathBrdf(p_ver* v) const {
    sphereEmissionResponse(this, v);
}

void l_fadepoint::pathBrdf(p_ver* v) const {
    // The colour is the whole power: 1/(4 pi) of it per unit solid angle.
    emitterResponse(this, v, 0.25f);
}

namespace {

// The path operations of the two directional points: a cosine lobe about the emission normal at
// the vertex's time (turned by the vertex's placement), mirrored through the plane half the time
// when two-sided.
vec vertexNormal(LightPos const& l, vec const& stored, p_ver const* v) {
    return placedNormal(v, normalAt(l, stored, vertexTime(v)));
}

void planePathTrace(uint32_t flags, vec const& n, p_ver* v) {
    vec d;
    Wrandomhemivec_001(v->ray.root, n, &d);
    if ((flags & LIGHTF_TWO_SIDED) && rand(v->ray.root) < 0.5f) d -= n * (2.0f * dot(n, d));
    // The normals follow the direction, as the response turns them: the point has no normals of
    // its own, and the path engine weighs the edge leaving it (its geometry factor, the density
    // of the next vertex) by them before it asks for the response.
    v->ray.direction = v->ray.Ng = v->ray.N = v->ray.Ns = d;
}

float planePathTraceChance(uint32_t flags, vec const& n, p_ver const* v) {
    float c = dot(n, v->ray.direction);
    // Two-sided the cosine lobe is split between both half spaces, so each side has half the
    // one-sided density and the whole still integrates to 1.
    if (flags & LIGHTF_TWO_SIDED) return std::fabs(c) * math::invTwoPi; // |cos| / (2 pi)
    return c > 0.0f ? c * math::invPi : 0.0f;                           // cos / pi
}

// The emission plane's cosine toward the vertex's direction: it belongs to the response, as the
// spot's edge does, since the response turns the normals to the outgoing direction and a path
// could not take it from them.
float planeEmissionCosine(uint32_t flags, vec const& n, p_ver const* v) {
    float c = dot(n, v->ray.direction);
    if (flags & LIGHTF_TWO_SIDED) c = std::fabs(c);
    return c > 0.0f ? c : 0.0f;
}

} // namespace

float LightFarPointOnPlane::pathPick(p_ver* v) const {
    pickPoint(this, v);
    return 1.0f;
}

float LightFarPointOnPlane::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float LightFarPointOnPlane::pathTrace(p_ver* v) const {
    planePathTrace(flags, vertexNormal(*this, normal, v), v);
    return pathTraceChance(v);
}

float LightFarPointOnPlane::pathTraceChance(p_ver const* v) const {
    return planePathTraceChance(flags, vertexNormal(*this, normal, v), v);
}

void LightFarPointOnPlane::pathBrdf(p_ver* v) const {
    // The colour times the cosine per unit solid angle, as a fall-off wrapper's m / d^2 turns it
    // into direct light.
    emitterResponse(this, v, math::pi * planeEmissionCosine(flags, vertexNormal(*this, normal, v), v));
}

float l_fadedpoint::pathPick(p_ver* v) const {
    pickPoint(this, v);
    return 1.0f;
}

float l_fadedpoint::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float l_fadedpoint::pathTrace(p_ver* v) const {
    planePathTrace(flags, vertexNormal(*this, normal, v), v);
    return pathTraceChance(v);
}

float l_fadedpoint::pathTraceChance(p_ver const* v) const {
    return planePathTraceChance(flags, vertexNormal(*this, normal, v), v);
}

void l_fadedpoint::pathBrdf(p_ver* v) const {
    emitterResponse(this, v, 0.25f * planeEmissionCosine(flags, vertexNormal(*this, normal, v), v));
}

vec LightSpot::axisAt(float time) const {
    if (!(flags & LIGHTF_ANIMATED)) return direction;
    vec a;
    motion->channel(2)->get(time, &a);
    return fastNormalized(a);
}

float LightSpot::pathPick(p_ver* v) const {
    pickPoint(this, v);
    return 1.0f;
}

float LightSpot::pathPickChance(p_ver const*) const {
    return 1.0f;
}

vec LightSpot::placedAxis(p_ver const* v) const {
    vec a = axisAt(vertexTime(v));
    OsetRenderInfo const* f = v->placement();
    return f ? f->toWorld_direction(a) : a;
}

float LightSpot::pathTrace(p_ver* v) const {
    float c = 1.0f - rand(v->ray.root) * (1.0f - cosOuter);
    vec d;
    randomVecCosineAngle(v->ray.root, placedAxis(v), c, &d);
    // The normals follow the direction, as the response turns them: the point has no normals of
    // its own, and the path engine weighs the edge leaving it by them before it asks for the
    // response.
    v->ray.direction = v->ray.Ng = v->ray.N = v->ray.Ns = d;
    return pathTraceChance(v);
}

float LightSpot::pathTraceChance(p_ver const*) const {
    // 1/(2 pi) over the cone's solid angle; a cone without width has no density to give.
    float w = 1.0f - cosOuter;
    return w > 0.0f ? math::invTwoPi / w : 0.0f;
}

void LightSpot::pathBrdf(p_ver* v) const {
    // pi s: with the cone's uniform direction density the photons then carry what the spot's
    // direct light delivers (m s colour per unit solid angle once a fall-off wrapper adds m / d^2).
    float s = edge(dot(v->ray.direction, placedAxis(v)));
    emitterResponse(this, v, math::pi * s);
}
