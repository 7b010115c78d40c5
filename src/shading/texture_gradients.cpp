// Gradient textures: one scalar measured at the hit, looked up in a four-channel key curve.
#include "shading/texture_gradients.h"

#include <cfloat>
#include <cmath>

#include "shapes/ray_root.h"

void t_incidence_gradient::getcol(rgba* out, RayCore const& r) const {
    // x follows the cosine and not the angle itself: a ray 60 degrees off the normal gives 90 *
    // 0.5 = 45. The absolute value makes both sides of a surface read alike.
    keys->evalEnvelope(90.0f * std::fabs(dot(r.direction, r.Ns)), *out);
}

float t_incidence_gradient::getBump(vec_bump* out, RayCore const& r, vec const& dir, float x) const {
    float a = keys->evalChannel(0, x);
    vec const& n = r.Ns;
    // Removing the part of dir along n needs n to be of unit length. A dir parallel to n leaves
    // nothing, so the bend vanishes there.
    out->v = (dir - n * dot(dir, n)) * a;
    out->value = 0.0f;
    return keys->evalChannel(3, x);
}

float t_incidence_gradient::getBump(vec_bump* out, RayCore const& r) const {
    // A ray meeting the front of the surface has D.N below 0, so x is positive there. Seen from
    // behind, x is negative.
    return getBump(out, r, r.direction, -90.0f * dot(r.direction, r.Ns));
}

void t_bump_gradient::getcol(rgba* out, vec const&) const {
    *out = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

void t_bump_gradient::getcol(rgba* out, RayCore const& r) const {
    keys->evalEnvelope(r.bump, *out);
}

void t_slope_gradient::getcol(rgba* out, RayCore const& r) const {
    keys->evalEnvelope(1.0f - dot(r.Ns, A), *out);
}

float t_slope_gradient::getBump(vec_bump* out, RayCore const& r) const {
    return getBump(out, r, A, 1.0f - dot(r.Ns, A));
}

void t_pos_incidence_gradient::getcol(rgba* out, RayCore const& r) const {
    vec u = normalized(C - r.hitPoint);
    keys->evalEnvelope(90.0f * dot(r.Ns, u), *out);
}

float t_pos_incidence_gradient::getBump(vec_bump* out, RayCore const& r) const {
    vec u = normalized(C - r.hitPoint);
    return getBump(out, r, u, 90.0f * dot(r.Ns, u));
}

void t_dir_incidence_gradient::getcol(rgba* out, RayCore const& r) const {
    keys->evalEnvelope(-90.0f * dot(r.Ns, A), *out);
}

float t_dir_incidence_gradient::getBump(vec_bump* out, RayCore const& r) const {
    return getBump(out, r, A, -90.0f * dot(r.Ns, A));
}

void t_axis_distance_gradient::getcol(rgba* out, vec const& p) const {
    keys->evalEnvelope(std::fabs(dot(A, p) + w), *out);
}

void t_axis_distance_gradient::getcol(rgba* out, RayCore const& r) const {
    getcol(out, r.hitPoint);
}

float t_axis_distance_gradient::getBump(vec_bump* out, RayCore const& r) const {
    return getBump(out, r, A, std::fabs(dot(A, r.hitPoint) + w));
}

void t_distance_gradient::getcol(rgba* out, vec const& p) const {
    keys->evalEnvelope((C - p).length(), *out);
}

void t_distance_gradient::getcol(rgba* out, RayCore const& r) const {
    getcol(out, r.hitPoint);
}

float t_distance_gradient::getBump(vec_bump* out, RayCore const& r) const {
    vec d = C - r.hitPoint;
    // The length is taken before the direction is normalised, as it is the curve's input.
    float x = d.length();
    return getBump(out, r, normalized(d), x);
}

void t_weight_gradient::getcol(rgba* out, RayCore const& r) const {
    // A null map counts as one with no rows, so the test below handles both before anything is
    // read.
    uint64_t n = map ? map->rows : 0;
    if (n == 0 || !map->values || map->entryLength() == 0) {
        *out = rgba(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    // Reducing before and after the multiplication still gives entry (3T + k) mod n, so an index
    // past the map wraps around. With 6 rows, triangle 1 starts at entry 3.
    uint64_t first = (r.uvIndex % n) * 3;
    // The weights sum to 1: u belongs to the first corner, v to the second and the rest to the
    // third.
    float w[3] = {r.u, r.v, 1.0f - r.u - r.v};
    float x = 0.0f;
    for (int k = 0; k < 3; k++)
        x += w[k] * map->entry((first + k) % n)[0];
    keys->evalEnvelope(x, *out);
}

void t_prevlayer_gradient::getcol(rgba* out, vec const&) const {
    // The grey is computed before the curve writes to the same colour, so the caller must pass in
    // an initialised one.
    keys->evalEnvelope((out->r + out->g + out->b) / 3.0f, *out);
}

void t_prevlayer_gradient::getcol(rgba* out, RayCore const&) const {
    keys->evalEnvelope((out->r + out->g + out->b) / 3.0f, *out);
}

float t_prevlayer_gradient::getBump(vec_bump* out, RayCore const&) const {
    float l = out->v.length();
    if (l > 0.0f) {
        // Dividing by l makes the new length the curve's value at l. A zero perturbation skips
        // this, which avoids 0 / 0.
        float k = keys->evalChannel(0, l) / l;
        out->v *= k;
        out->value *= k;
    }
    // The weight is looked up at the length before rescaling.
    return keys->evalChannel(3, l);
}

void t_surface_thickness_gradient::getcol(rgba* out, RayCore const& r) const {
    float t = r.dist;
    float x = 0.0f;
    if (r.root) {
        RayCore inside = r;
        vec const& o = inside.origin;
        float m = std::fabs(o.x);
        if (std::fabs(o.y) > m) m = std::fabs(o.y);
        if (std::fabs(o.z) > m) m = std::fabs(o.z);
        // The shift grows with the largest coordinate, as the spacing of floats does. It moves the
        // origin, so the whole ray shifts sideways with it.
        inside.origin = o + r.N * (m * 6.10351562e-5f);
        // The trace starts at the current hit, and distances still count from the origin, which is
        // why t is subtracted from the result.
        inside.minDist = t;
        inside.hitShape = nullptr;
        x = inside.tracez(FLT_MAX) - t;
    }
    keys->evalEnvelope(x, *out);
}
