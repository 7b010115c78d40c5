// The projector light: a point light that spreads an image over a pyramid of directions.
#include "lights/projector_light.h"

#include <cmath>

#include "bitmap/bitmap.h"
#include "shapes/p_ver.h"
#include "lights/light_anim.h"
#include "shapes/ray_root.h"
#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

// Projects an image from one point by dividing a direction's sideways parts by its depth along
// axis 2, which gives image coordinates. Shading looks up the direction toward the light and
// multiplies the surface response by the texel before texture and shadow. Path starts run in
// order: place the vertex, draw a direction through the image square, then read the image along
// it.
l_projector_lw* l_projector_lw::initProjection(vec const& p, axis const& a, Bitmap* img, float angle,
                                               rgb const& colour) {
    initPlacement(p, colour);
    axes = a;
    axes.normalize_lengths();
    image = img;
    intensity = colorPower() * static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(angle * 0.5f)));
    // Distance at which the image is a unit square, with angle running from axis to edge: 45
    // degrees gives 0.5, so a slope of 1 lands on u = 0.5 + 0.5 * 1 = 1.
    scale = 0.5f / std::tan(angle);
    return this;
}

void l_projector_lw::powerInfo(LightPowerInfo& info) const {
    info.power = -intensity;
}

void l_projector_lw::lookup(axis const& A, vec const& V, float depth, rgb& out) const {
    out = rgb(0.0f, 0.0f, 0.0f);
    // Directions behind the projector or square to its axis stay black; the negated test also
    // stops NaN before the division.
    if (!(depth > 0.0f)) return;
    float s = scale / depth;
    float u = 0.5f + s * dot(A.r[1], V);
    if (!(u > 0.0f && u < 1.0f)) return;
    float v = 0.5f - s * dot(A.r[0], V);
    if (!(v > 0.0f && v < 1.0f)) return;
    image->getcol(vec2d(v, u), &out);
}

void l_projector_lw::getpnt_rev(vec const& L, rgb& out, float time) const {
    axis A;
    getAxisScaled(1, &A, axes, time);
    // L runs toward the light, against the emission, so its depth is negated to be positive in
    // front.
    lookup(A, L, -dot(A.r[2], L), out);
}

void l_projector_lw::getpnt_fwd(vec const& D, rgb& out, float time) const {
    axis A;
    getAxisScaled(1, &A, axes, time);
    lookup(A, D, dot(A.r[2], D), out);
}

void l_projector_lw::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    float time = ray.root ? ray.root->time : 0.5f;
    vec p;
    placedPosition(ray, &p);
    RayCore shadow;
    shadowRayTo(ray, p, &shadow);
    rdf.incomingRdf(ray, shadow.direction, out);
    // A black or NaN response ends here, sparing the image lookup and the shadow test.
    if (!((out.r + out.g + out.b) * 0.33333334f > 0.0f)) {
        out = rgb(0.0f, 0.0f, 0.0f);
        return;
    }
    // The picture is looked up in the projector's own frame.
    vec toPoint = shadow.direction;
    if (OsetRenderInfo const* f = ray.lightFrame()) toPoint = fastNormalized(f->toLocal_vector(toPoint));
    rgb c;
    getpnt_rev(toPoint, c, time);
    out.r *= c.r;
    out.g *= c.g;
    out.b *= c.b;
    if (flags & LIGHTF_TEXTURED) shadow.hitPoint = ray.hitPoint;
    modColor(&shadow, &out);
    applyShadow(shadow, &out);
}

float l_projector_lw::pathPick(p_ver* v) const {
    getPosition(&v->ray.origin, v->pathTime());
    v->el = const_cast<l_projector_lw*>(this);
    return 1.0f;
}

float l_projector_lw::pathPickChance(p_ver const*) const {
    return 1.0f;
}

float l_projector_lw::pathTrace(p_ver* v) const {
    float x = rand(v->ray.root) - 0.5f;
    float y = rand(v->ray.root) - 0.5f;
    axis A;
    getAxisScaled(1, &A, axes, v->pathTime());
    vec d = A.r[0] * x + A.r[1] * y + A.r[2] * scale;
    v->ray.direction = fastNormalized(d);
    float l = vec(x, y, scale).length();
    // Uniform density 1 on the unit square becomes l^2 / cosine per solid angle, with cosine =
    // scale / l. At the centre with scale 0.5 this is 0.125 / 0.5 = 0.25.
    return l * l * l / scale;
}

float l_projector_lw::pathTraceChance(p_ver const* v) const {
    axis A;
    getAxisScaled(1, &A, axes, v->pathTime());
    float c = dot(A.r[2], v->ray.direction);
    if (!(c > 0.0f)) return 0.0f;
    float k = scale / c;
    // k is the distance l recovered from the cosine, so this equals pathTrace's l^3 / scale.
    return k * k / c;
}

void l_projector_lw::pathBrdf(p_ver* v) const {
    v->ray.Ng = v->ray.N = v->ray.Ns = v->ray.direction;
    rgb c;
    getpnt_fwd(v->ray.direction, c, v->pathTime());
    v->brdf = rgb(math::pi * c.r, math::pi * c.g, math::pi * c.b);
}
