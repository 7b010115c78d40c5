// Cameras outside the perspective family: orthographic, latitude-longitude, the angular
// full-sphere map, and a wrapper that multiplies what any camera gives.
#include "sampling/camera_projection.h"

#include <cmath>
#include <cstdlib>

#include "shading/texture.h"
#include "shapes/fast_normalize.h"
#include "core/math_constants.h"

namespace {

// A film coordinate measured from the other edge when the film is mirrored.
float unmirror(float v, int32_t signedSize) {
    // With size -640 a value of 100 becomes 540, and a second pass gives 100 again, so one helper
    // serves both directions.
    float size = static_cast<float>(std::abs(signedSize));
    return signedSize < 0 ? size - v : v;
}

} // namespace

// ---------------------------------------------------------------- parallel

CameraParallel::CameraParallel(vec const& centreAt, axis const& orientation, int w, int h, float plane,
                               float pixelAspect)
    : Camera(w, h), ori(orientation), centre(centreAt), planeSize(plane), aspect(pixelAspect) {
    ori.normalize_lengths();
    ori.reverse(&invOri);
    extentX = pixelAspect * plane;
    extentY = plane;
    area = extentX * extentY;
    // The mirror moves from the size to the extent: later code divides by a positive width, while
    // the changed sign of extentX reverses the ray offsets.
    if (width < 0) {
        width = -width;
        extentX = -extentX;
    }
    if (height < 0) {
        height = -height;
        extentY = -extentY;
    }
    // A plane of 2 with aspect 1 on 640 by 480 gives extentX 2.667; a zero height skips the
    // division.
    if (height != 0) extentX = extentX * static_cast<float>(width) / static_cast<float>(height);
    // Integer halves put the centre on a whole pixel, 2 for a width of 5; pix2ray and pos2pix must
    // share them to stay inverse.
    halfWidth = width / 2;
    halfHeight = height / 2;
}

float CameraParallel::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    float W = static_cast<float>(width), H = static_cast<float>(height);
    ray->origin = centre + ori.r[0] * ((r.x - static_cast<float>(halfWidth)) / W * extentX) +
                  ori.r[1] * ((r.y - static_cast<float>(halfHeight)) / H * extentY);
    ray->direction = ori.r[2];
    if (ray->flags & RAYF_DIFFERENTIALS) {
        // The rays are parallel, so only the origin moves between pixels, by a constant step.
        ray->rd.dDdx = ray->rd.dDdy = vec(0.0f, 0.0f, 0.0f);
        ray->rd.dPdx = ori.r[0] * (extentX / W);
        ray->rd.dPdy = ori.r[1] * (extentY / H);
    }
    return 1.0f / area;
}

void CameraParallel::pos2pix(vec const& p, cam_pix* out) const {
    vec v = p - centre;
    out->direction = -ori.r[2];
    // This is depth along the view axis, not the length of v; it is negative for points behind the
    // plane, and the film position is still written.
    out->distance = dot(v, ori.r[2]);
    vec l = v * invOri;
    out->weight = 1.0f / area;
    out->x = static_cast<float>(halfWidth) + l.x * static_cast<float>(width) / extentX;
    out->y = static_cast<float>(halfHeight) + l.y * static_cast<float>(height) / extentY;
}

// ---------------------------------------------------------------- sphere map

float CameraSphereMap::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    float W = static_cast<float>(width), H = static_cast<float>(height);
    // The signed W needs no correction: with a negative width, phi differs from its mirrored value
    // by just a full turn.
    float phi = r.x * math::twoPi / W;
    float theta = r.y * math::pi / H;
    // theta has no such period to rely on, so the half turn is added: height -100 and y 25 give
    // 3/4 pi, the same as y 75 unmirrored.
    if (height < 0) theta += math::pi;
    float st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi);
    float cp = static_cast<float>(std::cos(static_cast<double>(phi)));
    ray->origin = eye;
    ray->direction = vec(-cp * st, -ct, sp * st) * ori;
    if (ray->flags & RAYF_DIFFERENTIALS) {
        // The exact derivatives of the direction above per film pixel.
        ray->rd.dPdx = ray->rd.dPdy = vec(0.0f, 0.0f, 0.0f);
        float kx = math::twoPi / W, ky = math::pi / H;
        ray->rd.dDdx = vec(sp * st * kx, 0.0f, cp * st * kx) * ori;
        ray->rd.dDdy = vec(-cp * ct * ky, st * ky, sp * ct * ky) * ori;
    }
    // Rows shrink towards the poles, so the weight falls with sin(theta) to about 0 there.
    return st;
}

void CameraSphereMap::pos2pix(vec const& p, cam_pix* out) const {
    vec v = p - eye;
    out->direction = v;
    float l2 = v.length2();
    out->distance = l2 > 0.0f ? std::sqrt(l2) : 0.0f;
    vec d = l2 > 0.0f ? v * (1.0f / out->distance) : v;
    d /= ori;
    float u = 0.25f + std::atan2(d.x, d.z) * math::invTwoPi;
    // The sum above lies between -0.25 and 0.75, so the negative part wraps: -0.125 becomes 0.875.
    if (u < 0.0f) u += 1.0f;
    // Rounding can push d.y just past 1 in size, where asin has no result, so the poles are set
    // directly.
    float t = d.y >= 1.0f ? 1.0f : (d.y <= -1.0f ? 0.0f : std::asin(d.y) * math::invPi + 0.5f);
    out->x = unmirror(static_cast<float>(std::abs(width)) * u, width);
    out->y = unmirror(static_cast<float>(std::abs(height)) * t, height);
    // The same weight pix2ray gives the ray through that film point: sin(theta) = sqrt(1 - y^2).
    float s = 1.0f - d.y * d.y;
    out->weight = s > 0.0f ? std::sqrt(s) : 0.0f;
}

// ---------------------------------------------------------------- angular map

float CameraLightMap::pix2ray(cam_pix_ray const& r, RayCore* ray) const {
    float W = static_cast<float>(std::abs(width)), H = static_cast<float>(std::abs(height));
    // A mirrored film reads its coordinates from the other edge, as pos2pix writes them.
    float x = unmirror(r.x, width) / W - 0.5f, y = unmirror(r.y, height) / H - 0.5f;
    float rho = 2.0f * std::sqrt(x * x + y * y);
    // rho is 1 at the middle of each film edge, so the corners, at about 1.41, return weight 0
    // with the ray unwritten.
    if (rho > 1.05f) return 0.0f;
    // Past half a turn the sine changes sign and would throw the ray to the opposite side, so the
    // thin rim is held just inside.
    if (rho > 0.999999f) {
        x *= 1.0000011f;
        y *= 1.0000011f;
        rho = 0.999999f;
    }
    // The angle from the view axis grows linearly with film radius: x 0.25 and y 0 give rho 0.5, a
    // quarter turn and the direction -ori.r[2].
    float a = math::pi * rho;
    float sa = std::sin(a), ca = std::cos(a);
    vec q = ori.r[1] * y - ori.r[2] * x;
    float q2 = q.length2();
    ray->origin = eye;
    ray->direction = q2 > 0.0f ? ori.r[0] * ca + q * (sa * fastInvSqrt(q2)) : ori.r[0];
    if (ray->flags & RAYF_DIFFERENTIALS) {
        ray->rd.dPdx = ray->rd.dPdy = vec(0.0f, 0.0f, 0.0f);
        double R = 0.5 * rho;
        if (R > 0.0) {
            // Local direction (cos a, y sin a / R, -x sin a / R) with a = 2 math::pi R, differentiated
            // per film pixel; a mirrored axis turns its derivative round.
            double S = std::sin(static_cast<double>(a)), C = std::cos(static_cast<double>(a));
            double X = x, Y = y, R2 = R * R, R3 = R2 * R, tp = 2.0 * math::piD;
            double sx = (width < 0 ? -1.0 : 1.0) / W, sy = (height < 0 ? -1.0 : 1.0) / H;
            vec ddx(static_cast<float>(-tp * X * S / R * sx),
                    static_cast<float>((tp * X * Y * C / R2 - X * Y * S / R3) * sx),
                    static_cast<float>(-(S / R + tp * X * X * C / R2 - X * X * S / R3) * sx));
            vec ddy(static_cast<float>(-tp * Y * S / R * sy),
                    static_cast<float>((S / R + tp * Y * Y * C / R2 - Y * Y * S / R3) * sy),
                    static_cast<float>(-(tp * X * Y * C / R2 - X * Y * S / R3) * sy));
            ray->rd.dDdx = ddx * ori;
            ray->rd.dDdy = ddy * ori;
        } else {
            // At the centre the map is locally a plane of angle 2 math::pi per film width.
            ray->rd.dDdx = ori.r[2] * static_cast<float>(-math::twoPi / W * (width < 0 ? -1.0f : 1.0f));
            ray->rd.dDdy = ori.r[1] * static_cast<float>(math::twoPi / H * (height < 0 ? -1.0f : 1.0f));
        }
    }
    return 1.0f;
}

void CameraLightMap::pos2pix(vec const& p, cam_pix* out) const {
    vec v = p - eye;
    out->direction = v;
    float L2 = v.length2();
    float L = L2 > 0.0f ? std::sqrt(L2) : 0.0f;
    out->distance = L;
    // A point at the eye has no direction: x and y stay unwritten, so the weight must be checked
    // before they are read.
    if (!(L > 0.0f)) {
        out->weight = 0.0f;
        return;
    }
    vec d = v * (1.0f / L);
    float c = dot(d, ori.r[0]);
    // As a fraction of a full turn this equals the film radius: along -ori.r[2] it is 0.25, which
    // puts x at 300 on a film 400 wide.
    float angle = c >= 1.0f ? 0.0f : (c <= -1.0f ? 0.5f : std::acos(c) * math::invTwoPi);
    vec e = d - ori.r[0] * c;
    float ex = -dot(e, ori.r[2]), ey = dot(e, ori.r[1]);
    float m = std::sqrt(ex * ex + ey * ey);
    // Dividing by m leaves only the direction of (ex, ey); straight ahead m is 0 and the point
    // lands at the film centre.
    angle = m != 0.0f ? angle / m : 0.0f;
    out->x = unmirror(static_cast<float>(std::abs(width)) * (ex * angle + 0.5f), width);
    out->y = unmirror(static_cast<float>(std::abs(height)) * (ey * angle + 0.5f), height);
    out->weight = 1.0f;
}

// ---------------------------------------------------------------- texture filter

void CameraFilterTexture::filter(rgb* colour, RayCore const& ray) const {
    // The inner filter runs first, since it may mix channels, and the texture then scales each
    // result; t.a plays no part.
    inner->filter(colour, ray);
    rgba t;
    texture->getcol(&t, ray);
    colour->r *= t.r;
    colour->g *= t.g;
    colour->b *= t.b;
}
