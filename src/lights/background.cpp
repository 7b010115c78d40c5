// Background surfaces (what a ray that leaves the scene meets) and the sky textures they draw.
#include "lights/background.h"

#include <cfloat>
#include <cmath>

#include "gi/photon_map.h"
#include "lights/background_lights.h"
#include "lights/light.h"
#include "lights/phy_sky.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"

namespace {

inline void addTo(rgb& c, rgb const& a) {
    c.r += a.r;
    c.g += a.g;
    c.b += a.b;
}

// c = c x t + l, channel by channel.
inline void attenuate(rgb& c, rgb const& t, rgb const& l) {
    c.r = c.r * t.r + l.r;
    c.g = c.g * t.g + l.g;
    c.b = c.b * t.b + l.b;
}

} // namespace

// ---------------------------------------------------------------- black background

void BackgroundSurfaceBase::getRay(Ray* r, rgb& c) const {
    (void)r;
    c = rgb(0.0f, 0.0f, 0.0f);
}

void BackgroundSurfaceBase::getRay(Ray* r, RgbMulti& c) const {
    c.clear();
    c.distance = r->dist;
}

void BackgroundSurfaceBase::putRay(Ray* r, rgb const& power) const {
    (void)r;
    (void)power;
}

float BackgroundSurfaceBase::pathConnect(p_ver* v) const {
    v->ray.direction = -v->ray.origin;
    return 1.0f;
}

// The background the rays meet is the one the scene's background light sends: a point of it is
// also a point that light picks, with the light's density for its direction. A path that ends
// there is one path whichever end made that point.
float BackgroundSurfaceBase::pathPickChance(p_ver const* v) const {
    Light const* light = v->ray.root ? v->ray.root->backgroundLight : nullptr;
    return light && v->atInfinity ? light->pathPickChance(v) : 0.0f;
}

float BackgroundSurfaceBase::pathIsVisible(p_ver* a, p_ver* b) const {
    return LightBackground::pathIsVisibleStatic(a, b);
}

// ---------------------------------------------------------------- emitting background

// A ray that a surface drew as one of its samples, where the scene's background light also
// lights that surface, shares the background's light with that light: the ray keeps
// A / (N p + A) of it, A being the count-weighted density of its direction, p the light's
// density for it and N the light's sample count for the surface's quality (the balance
// heuristic; the light keeps the rest). A gather ray that went on through a specular surface
// sees none of it when the gathering surface adds the caustics map's light itself, the map holds
// photons and a background light sends them: that light comes as caustics, as an emitter's does
// (the floor round a clear ball under a sky light showed 1.08 times the path trace wherever
// gathers beside the ball saw through it). A surface that adds no caustics sees it through its
// gathers, whatever other surfaces of the scene ask for the map (a floor without the caustics
// flag under the ball showed 0.75 of the path trace once a small ball elsewhere made the map).
// Any other ray (camera rays, and what mirrors and glass send on from them) sees the plain
// texture colour.
float SurfaceBackgroundEmission::sampledShare(Ray const& r) const {
    RayRoot const* root = r.root;
    if ((r.flags & RAYF_SPECULAR_PATH) && (r.flags & RAYF_FINAL_GATHER) && root && root->gatherAddsCaustics &&
        root->backgroundLight && root->causticsMap && !root->causticsMap->empty())
        return 0.0f;
    RayLinkSampleWeightBase const* link = sampledBy(r);
    Light const* light = link ? r.root->backgroundLight : nullptr;
    if (!light) return 1.0f;
    p_ver v{};
    v.ray = r;
    v.ray.flags = p_ver::freshRayFlags;
    float Np = light->pairedChance(&v, link->weight);
    float A = link->sampleDensity;
    return Np > 0.0f ? A / (Np + A) : 1.0f;
}

void SurfaceBackgroundEmission::getRay(Ray* r, rgb& c) const {
    rgba e;
    emission(r, &e);
    float w = sampledShare(*r);
    c = rgb(e.r * w, e.g * w, e.b * w);
}

void SurfaceBackgroundEmission::getRay(Ray* r, RgbMulti& c) const {
    rgba e;
    emission(r, &e);
    float w = sampledShare(*r);
    c.fillSingleChannel(*r, rgb(e.r * w, e.g * w, e.b * w), mbc_other, 1.0f);
    c.alpha = alphaScale * e.a + alphaOffset;
}

// The colour where the vertex stands: along its position field, the direction toward the
// background. Its ray points back into the scene once it is connected, and keeps its normals.
void SurfaceBackgroundEmission::pathBrdf(p_ver* v) const {
    rgba e;
    RayCore r = v->ray;
    r.direction = v->ray.origin;
    setupBackgroundRay(&r);
    lem.texture->getcol(&e, r);
    v->brdf = e;
}

// ---------------------------------------------------------------- physical sky

void TexturePhySky::getcol(rgba* out, vec const& p) const {
    sky->getBackground(p, out);
    out->a = alpha;
}

void TexturePhySky::getcol(rgba* out, RayCore const& r) const {
    sky->getBackground(r.direction, out);
    out->a = alpha;
}

float TexturePhySky::scaleDirectionForAnisoFiltering(vec* out, Ray const& ray) const {
    vec const& d = ray.direction;
    *out = d;
    if (!(ray.flags & RAYF_DIFFERENTIALS)) return 1.0f;
    vec const& dx = ray.rd.dDdx;
    vec const& dy = ray.rd.dDdy;
    bool xLonger = dx.length2() > dy.length2();
    vec const& L = xLonger ? dx : dy;
    vec const& M = xLonger ? dy : dx;
    vec const& S = sky->sunDir;
    vec X = cross(L, S);
    if (!(X.length2() > 0.0f)) return 1.0f;
    X.normalize();
    vec Y = cross(S, X);
    float t0 = std::fabs(dot(X, M));
    float t1 = std::fabs(dot(Y, L));
    float s2 = 1.0f - sky->sunCos * sky->sunCos;
    float sigma = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
    float wy = 0.5f * sigma / (t1 + sigma);
    float wx = 0.5f * sigma / (t0 + sigma);
    vec local(dot(d, X) * wx, dot(d, Y) * wy, dot(d, S));
    *out = normalized(X * local.x + Y * local.y + S * local.z);
    return wx * wy;
}

bool BackgroundPhysky::sun(Ray const& r, rgb* out) const {
    if (!(texture.sky->flags & PhySky::flagBackgroundSun) || (r.flags & RAYF_FINAL_GATHER)) return false;
    vec d;
    float s = texture.scaleDirectionForAnisoFiltering(&d, r);
    texture.sky->getSun(d, out);
    out->r *= s;
    out->g *= s;
    out->b *= s;
    return true;
}

void BackgroundPhysky::getRay(Ray* r, rgb& c) const {
    SurfaceBackgroundEmission::getRay(r, c);
    rgb s;
    if (sun(*r, &s)) addTo(c, s);
}

void BackgroundPhysky::getRay(Ray* r, RgbMulti& c) const {
    SurfaceBackgroundEmission::getRay(r, c);
    c.alpha = texture.alpha;
    rgb s;
    if (sun(*r, &s)) {
        addTo(c.c[mbc_rgb], s);
        c.c[mbc_luminosity] = s;
    }
}

void BackgroundPhyskyWithEnvironment::perspective(Ray const& r, rgb* attenuation, rgb* inscatter) const {
    // Skies without aerial perspective write neither output: the neutral pair changes nothing.
    *attenuation = rgb(1.0f, 1.0f, 1.0f);
    *inscatter = rgb(0.0f, 0.0f, 0.0f);
    texture.sky->modVolumetric(attenuation, inscatter, line(r.origin, r.direction), FLT_MAX);
}

void BackgroundPhyskyWithEnvironment::getRay(Ray* r, rgb& c) const {
    BackgroundPhysky::getRay(r, c);
    rgb t, l;
    perspective(*r, &t, &l);
    attenuate(c, t, l);
}

void BackgroundPhyskyWithEnvironment::getRay(Ray* r, RgbMulti& c) const {
    BackgroundPhysky::getRay(r, c);
    rgb t, l;
    perspective(*r, &t, &l);
    attenuate(c.c[mbc_rgb], t, l);
    attenuate(c.c[mbc_luminosity], t, rgb(0.0f, 0.0f, 0.0f));
    addTo(c.c[mbc_other], l);
}

// ---------------------------------------------------------------- gradients

namespace {

inline void mix(rgba const& a, float fa, rgba const& b, float fb, rgba* out) {
    *out = rgba(fa * a.r + fb * b.r, fa * a.g + fb * b.g, fa * a.b + fb * b.b, fa * a.a + fb * b.a);
}

} // namespace

void BackgroundSky::cola(vec const& d, rgba* out) const {
    float t = dot(up, d);
    if (t > 0.0f)
        mix(horizon, 1.0f - t, zenith, t, out);
    else
        mix(lowerHorizon, 1.0f + t, nadir, -t, out);
}

void BackgroundSkyExt::cola(vec const& d, rgba* out) const {
    float t = dot(up, d);
    if (t > 0.0f) {
        float f =
            static_cast<float>(std::pow(1.0 - static_cast<double>(t), static_cast<double>(skyExponent)));
        mix(horizon, f, zenith, 1.0f - f, out);
    } else {
        float f =
            static_cast<float>(std::pow(1.0 + static_cast<double>(t), static_cast<double>(groundExponent)));
        mix(lowerHorizon, f, nadir, 1.0f - f, out);
    }
}

void BackgroundDirectionsMap::getcol(rgba* out, vec const& p) const {
    *out = rgba(p.x * 0.5f + 0.5f, p.y * 0.5f + 0.5f, p.z * 0.5f + 0.5f, 1.0f);
}

void BackgroundDirectionsMap::getcol(rgba* out, RayCore const& r) const {
    getcol(out, r.direction);
}
