// The perspective family: a pinhole camera, the same with a finite aperture focused on a plane,
// and a stereo camera that renders several horizontally offset views side by side.
#include "sampling/camera_perspective.h"

#include <cmath>
#include <cstdlib>

#include "shapes/p_ver.h"
#include "shapes/fast_normalize.h"

namespace {

// The pinhole weight of a unit direction of depth dz: s / (cos * N) written as
// (f / dz)^2 / (dz * N). It is both the ray's weight and the solid-angle density of the
// direction when film points are chosen uniformly (one pixel's solid angle is cos^3 / f^2).
float pinholeWeight(float dz, float f, float pixelCount) {
    float q = f / dz;
    return q * q / (dz * pixelCount);
}

// Normalises v (squared length s) in place and returns its pinhole weight.
float normaliseAndWeigh(vec& v, float s, float f, float pixelCount) {
    v *= fastInvSqrt(s);
    return pinholeWeight(v.z, f, pixelCount);
}

} // namespace

CameraPerspective::CameraPerspective(int w, int h, vec const& eyeAt, axis const& orientation, float focal,
                                     float pixelAspect)
    : Camera(w, h), eye(eyeAt), ori(orientation), f(focal), aspect(pixelAspect) {
    pixelCount = std::fabs(static_cast<float>(w) * static_cast<float>(h));
    halfWidth = std::abs(w) / 2;
    halfHeight = std::abs(h) / 2;
    signX = w <= -2 ? -1 : 1;
    signY = h <= -2 ? -1 : 1;
}

// The film-plane differentials take the direction at the film plane's scale: the ray's unit
// direction times L, the length of eye-to-film-point. With the unit direction alone the
// component along the ray would be divided by L^2 too often and the differentials would not
// match the neighbouring pixels' rays.
void CameraPerspective::filmDifferentials(RayCore* ray, float L) const {
    ray->rd.initPerspective(ori.r[0], ori.r[1], ray->direction * L, L);
}

float CameraPerspective::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    ray->origin = eye;
    vec d = filmVector(r.x, r.y, halfWidth, 1.0f, f);
    float s = d.length2();
    float w = normaliseAndWeigh(d, s, f, pixelCount);
    ray->direction = d * ori;
    if (ray->flags & RAYF_DIFFERENTIALS) filmDifferentials(ray, s > 0.0f ? fastSqrt(s) : 0.0f);
    return w;
}

void CameraPerspective::pos2pix(vec const& p, cam_pix* out) const {
    vec v = p - eye;
    out->direction = v;
    float l2 = v.length2();
    out->distance = l2 > 0.0f ? fastSqrt(l2) : 0.0f;
    float z = dot(v, ori.r[2]);
    float t = f / z;
    // Behind the eye, or in the eye's own plane (where f / z is infinite and every later value
    // would be no number): no projection.
    if (!(t >= 0.0f) || std::isinf(t)) {
        out->weight = 0.0f;
        return;
    }
    vec w = v * t;
    out->x = static_cast<float>(halfWidth) + dot(w, ori.r[0]) / aspect;
    out->y = static_cast<float>(halfHeight) + dot(w, ori.r[1]);
    // A mirrored film flips about the centre its rays are made around (the truncated half size):
    // for an odd size the full width would put every point one pixel off its ray.
    if (width < 0) out->x = static_cast<float>(2 * halfWidth) - out->x;
    if (height < 0) out->y = static_cast<float>(2 * halfHeight) - out->y;
    float wl2 = w.length2();
    float wl = wl2 > 0.0f ? fastSqrt(wl2) : 0.0f;
    out->weight = wl * wl * wl / (dot(w, ori.r[2]) * pixelCount);
}

void CameraPerspective::pos2pix_delta(vec const& p, vec const& delta, vec2d* out) const {
    vec c = p - eye;
    c /= ori;
    vec d = delta;
    d /= ori;
    float z2 = c.z * c.z;
    out->x = f / (static_cast<float>(signX) * aspect) * (d.x / c.z - d.z * c.x / z2);
    out->y = f / static_cast<float>(signY) * (d.y / c.z - d.z * c.y / z2);
}

float CameraPerspective::pathPick(p_ver* v) const {
    v->ray.origin = eye;
    v->el = const_cast<CameraPerspective*>(this);
    v->ray.Ng = ori.r[2];
    v->ray.N = ori.r[2];
    v->ray.Ns = ori.r[2];
    v->ray.bump = 0.0f;
    return 1.0f;
}

// The density must be the one pathTrace returns for the same direction, or the engine's
// weights of camera sub-paths are off by a factor that changes across the film: both give the
// true solid-angle density f^2 / (cos^3 N). A direction in or behind the eye's plane is never
// chosen.
float CameraPerspective::pathTraceChance(p_ver const* v) const {
    vec d = v->ray.direction;
    d /= ori;
    if (!(d.z > 0.0f)) return 0.0f;
    return pinholeWeight(d.z, f, pixelCount);
}

float CameraPerspective::pathTrace(p_ver* v) const {
    float u1 = rand(v->ray.root);
    float u2 = rand(v->ray.root);
    vec d = filmVector(std::fabs(static_cast<float>(width)) * u1, std::fabs(static_cast<float>(height)) * u2,
                       halfWidth, 1.0f, f);
    float w = normaliseAndWeigh(d, d.length2(), f, pixelCount);
    v->ray.direction = d * ori;
    return w;
}

void CameraPerspective::pathBrdf(p_ver* v) const {
    v->brdf = rgb(0.0f, 0.0f, 0.0f);
    if (!v->prev) return;
    cam_pix c;
    pos2pix(v->prev->seenFrom(v->ray.origin), &c);
    // Film x and y are only written for a point that projects.
    if (!(c.weight > 0.0f)) return;
    if (!(c.x > 0.0f && c.x < std::fabs(static_cast<float>(width)) && c.y > 0.0f &&
          c.y < std::fabs(static_cast<float>(height))))
        return;
    // A path's geometry factor at the eye holds the cosine between the edge and the viewing
    // direction, which the ray weight f^2 / (cos^3 N) does not undo: the importance is
    // f^2 / (cos^4 N), so that a path's pixel gets the radiance arriving there, as a traced ray's
    // does, without darkening toward the film's edges.
    float z = dot(c.direction, ori.r[2]);
    float w = z > 0.0f && c.distance > 0.0f ? c.weight * c.distance / z : 0.0f;
    v->brdf = rgb(w, w, w);
}

CameraPerspectiveDOF::CameraPerspectiveDOF(int w, int h, vec const& eyeAt, axis const& orientation,
                                           float focal, float pixelAspect, float radius, float focusDistance,
                                           lens_filter const* lens)
    : CameraPerspective(w, h, eyeAt, orientation, focal, pixelAspect), R(radius), D(focusDistance),
      ratio(focusDistance / focal), lensFilter(lens) {}

float CameraPerspectiveDOF::apertureRay(cam_pix_ray const& r, vec const& eyeAt, int halfW,
                                        RayCore* ray) const {
    vec o(r.lensU * R, r.lensV * R, 0.0f);
    // Film point scaled onto the focus plane: every ray of one film point meets the others there.
    vec d = filmVector(r.x, r.y, halfW, ratio, D) - o;
    float s = d.length2();
    float w = normaliseAndWeigh(d, s, f, pixelCount);
    ray->direction = d * ori;
    ray->origin = eyeAt + o * ori;
    if (ray->flags & RAYF_DIFFERENTIALS) filmDifferentials(ray, s > 0.0f ? fastSqrt(s) * f / D : 0.0f);
    return w;
}

float CameraPerspectiveDOF::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    return apertureRay(r, eye, halfWidth, ray);
}

CameraPerspectiveStereo::CameraPerspectiveStereo(int w, int h, vec const& eyeAt, axis const& orientation,
                                                 float focal, float pixelAspect, float radius,
                                                 float focusDistance, lens_filter const* lens,
                                                 float eyeSeparation, int stripeCount)
    : CameraPerspectiveDOF(w, h, eyeAt, orientation, focal, pixelAspect, radius, focusDistance, lens),
      separation(eyeSeparation), firstEyeOffset(-0.5f * eyeSeparation * static_cast<float>(stripeCount - 1)),
      stripes(stripeCount), stripeWidth(static_cast<float>(w) / static_cast<float>(stripeCount)),
      stripeHalfWidth(halfWidth / stripeCount) {}

float CameraPerspectiveStereo::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    int k = static_cast<int>(r.x / stripeWidth);
    cam_pix_ray local = r;
    local.x = r.x - stripeWidth * static_cast<float>(k);
    vec eyeAt = eye + ori.r[0] * (static_cast<float>(k) * separation + firstEyeOffset);
    return apertureRay(local, eyeAt, stripeHalfWidth, ray);
}
