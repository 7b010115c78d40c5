// Fall-off wrappers that add a distance law to another light.
#include "lights/fade_wrappers.h"

#include <cfloat>
#include <cmath>

#include "shapes/oset_render_info.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"

namespace {

// Squared distance from the ray's hit to the inner light at the ray's time.
float innerDistance2(Light const* inner, RayCore const& ray) {
    vec p;
    inner->placedPosition(ray, &p);
    return (ray.hitPoint - p).length2();
}

// The inner light's irradiance with the ray's weight and flags kept as they were.
void innerIrradiance(Light const* inner, RayCore const& ray, LightRDF const& rdf, rgb& out) {
    RayCore& r = const_cast<RayCore&>(ray); // the calling thread's own ray
    float weight = r.weight;
    uint32_t flagsWord = r.flags;
    inner->irradiance(r, rdf, out);
    r.weight = weight;
    r.flags = flagsWord;
}

void scale(rgb& c, float k) {
    c.r *= k;
    c.g *= k;
    c.b *= k;
}

// A point at the light gets nothing from the laws that grow without bound there.
bool atTheLight(float d2) {
    return !(d2 >= 1e-30f);
}

} // namespace

void l_fadedist::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float d2 = innerDistance2(inner, ray);
    if (atTheLight(d2)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    innerIrradiance(inner, ray, rdf, out);
    scale(out, multiplier / d2);
}

void l_fadedist::powerInfo(LightPowerInfo& info) const {
    inner->powerInfo(info);
    info.power = std::fabs(info.power) * multiplier;
}

float l_fadedist::pathPick(p_ver* v) const {
    float density = inner->pathPick(v);
    v->el = const_cast<l_fadedist*>(this);
    return density;
}

float l_fadedist::pathPick(p_ver* v, float const* u) const {
    float density = inner->pathPick(v, u);
    v->el = const_cast<l_fadedist*>(this);
    return density;
}

void l_fadedist::wrap(Light* light) {
    LightFilterTemplate<Light>::wrap(light);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    light->pathStartPowerInfo(info);
    innerFallsOff = !(info.power < 0.0f);
}

float lightEdgeDistance2(Light const* light, p_ver const* v) {
    p_ver const* to = v->next;
    if (!to) return -1.0f;
    if (to->atInfinity) return FLT_MAX;
    if (light->pickSpread() == Light::PickSpread::point) return (to->ray.origin - v->ray.origin).length2();
    // The same distance as the direct light's: from the light's position where the instance that
    // started the path places it, at the vertex's time.
    vec p;
    light->getPosition(&p, v->pathTime());
    if (OsetRenderInfo const* f = v->placement()) p = f->toWorld_point(p);
    return (to->ray.origin - p).length2();
}

float pickedEdgeDistance2(p_ver const* v) {
    p_ver const* to = v->next;
    if (!to) return -1.0f;
    if (to->atInfinity) return FLT_MAX;
    return (to->ray.origin - v->ray.origin).length2();
}

namespace {

// For a light without fall-off of its own, whose paths' response is the inverse-square light of
// the direct light it gives: the squared distance by which an edge's response is brought back to
// that direct light. The edge's own length from the picked point for a light spread along a
// line (whose light reaches every distance alike from each of its points); for the point-like
// kinds the distance from the light's position, where they pick, which the laws take.
float noFallOffDistance2(Light const* inner, p_ver const* v, float centre2) {
    return inner->pickSpread() == Light::PickSpread::length ? pickedEdgeDistance2(v) : centre2;
}

} // namespace

float l_fadedist::edgeFactor(p_ver const* v) const {
    if (!v->next) return multiplier;
    if (!innerFallsOff) {
        // multiplier / d^2 on the direct light: the response brought to the direct light, over
        // the squared distance from the light's position.
        if (inner->pickSpread() != Light::PickSpread::length) return multiplier;
        if (v->next->atInfinity) return 0.0f;
        float centre = lightEdgeDistance2(inner, v);
        return centre > 0.0f ? multiplier * noFallOffDistance2(inner, v, centre) / centre : 0.0f;
    }
    // Nothing of an inverse-square light reaches as far as the background.
    if (v->next->atInfinity) return 0.0f;
    return multiplier / lightEdgeDistance2(inner, v);
}

void l_fadedist::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    scale(v->brdf, edgeFactor(v));
    // At the inner light's position, or right beside it, the factor carries the response past the
    // largest float (or to 0 / 0): such a photon or path has no finite power and carries none.
    if (!(std::fabs(v->brdf.r) + std::fabs(v->brdf.g) + std::fabs(v->brdf.b) < FLT_MAX))
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
}

void l_fadelinear::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float d2 = innerDistance2(inner, ray);
    if (d2 >= range * range) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    innerIrradiance(inner, ray, rdf, out);
    scale(out, 1.0f - std::sqrt(d2) / range);
}

void l_fadereverse::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float d2 = innerDistance2(inner, ray);
    if (atTheLight(d2)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    innerIrradiance(inner, ray, rdf, out);
    scale(out, range / std::sqrt(d2));
}

float l_fadelaw::pathPick(p_ver* v) const {
    float density = inner->pathPick(v);
    v->el = const_cast<l_fadelaw*>(this);
    return density;
}

float l_fadelaw::pathPick(p_ver* v, float const* u) const {
    float density = inner->pathPick(v, u);
    v->el = const_cast<l_fadelaw*>(this);
    return density;
}

void l_fadelaw::wrap(Light* light) {
    LightFilterTemplate<Light>::wrap(light);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    light->pathStartPowerInfo(info);
    innerFallsOff = !(info.power < 0.0f);
}

void l_fadelaw::powerInfo(LightPowerInfo& info) const {
    inner->powerInfo(info);
    info.power = 0.0f;
}

void l_fadelaw::pathStartPowerInfo(LightPowerInfo& info) const {
    inner->pathStartPowerInfo(info);
    float p = std::fabs(info.power);
    if (innerFallsOff)
        info.power = p; // neither law brightens a light that falls off by itself beyond the range
    else if (linear)
        info.power = p * range * range * (4.0f / 27.0f); // d^2 (1 - d/range) at d = 2/3 range
    else
        info.power = p * range * range; // d^2 range / d at the range
    if (!(info.power < FLT_MAX)) info.power = 0.0f;
}

void l_fadelaw::pathBrdf(p_ver* v) const {
    inner->pathBrdf(v);
    float d2 = lightEdgeDistance2(inner, v);
    // Without an edge there is no distance: the response toward no neighbour stays the inner one.
    if (d2 < 0.0f) return;
    // At the light there is no direction, and the background lies beyond every law's reach but
    // the inverse one's, which gives nothing there either (the light arrives from infinitely far).
    float k = 0.0f;
    if (d2 >= 1e-30f && d2 < FLT_MAX) {
        float d = std::sqrt(d2);
        k = law(d) * (innerFallsOff ? 1.0f : noFallOffDistance2(inner, v, d2));
    }
    scale(v->brdf, k);
    if (!(std::fabs(v->brdf.r) + std::fabs(v->brdf.g) + std::fabs(v->brdf.b) < FLT_MAX))
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
}
