// The camera interface's shared parts: the plain lens filter, the pinhole default lens, and rays
// from film lines with differentials taken from neighbouring pixels.
#include "sampling/camera.h"
#include "shapes/ray_core.h"

void lens_filter::pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const {
    (void)thread;
    *offset = vec2d(0.0f, 0.0f);
    *weight = rgb(1.0f, 1.0f, 1.0f);
}

void lens_filter::pick_quasi_random(ThreadInfoPtr thread, opvec* sequence, vec2d* offset, rgb* weight) const {
    (void)sequence;
    pick_random(thread, offset, weight);
}

namespace {
class PinholeLens : public lens_filter {};
} // namespace

lens_filter const* Camera::defaultLens() {
    static PinholeLens const _def_lf;
    return &_def_lf;
}

namespace {

// Finds a neighbouring film position with a usable line, one pixel towards the film's middle
// first, else the other way. Returns the step taken (+1 or -1), or 0 when neither side has one.
int neighbourLine(Camera const& cam, cam_pix_ray const& r, bool alongX, line* out) {
    float c = alongX ? r.x : r.y;
    int half = (alongX ? cam.width : cam.height) / 2;
    int step = c < static_cast<float>(half) ? 1 : -1;
    for (int attempt = 0; attempt < 2; attempt++, step = -step) {
        cam_pix_ray n = r;
        (alongX ? n.x : n.y) = c + static_cast<float>(step);
        if (cam.pixToLine(n, out) > 0.0f) return step;
    }
    return 0;
}

} // namespace

float Camera::pixToRayFromLine(cam_pix_ray const& r, RayCore* ray) const {
    line l(ray->origin, ray->direction); // a camera that writes no line leaves the ray as it is
    float w = pixToLine(r, &l);
    ray->origin = l.origin;
    ray->direction = l.direction;
    if (w <= 0.0f) return w;
    if (ray->flags & RAYF_DIFFERENTIALS) {
        line lx, ly;
        int dx = neighbourLine(*this, r, true, &lx);
        int dy = neighbourLine(*this, r, false, &ly);
        vec zero(0.0f, 0.0f, 0.0f);
        // Without a usable neighbour the differential in that direction is zero.
        ray->rd.dDdx = dx ? (lx.direction - l.direction) * static_cast<float>(dx) : zero;
        ray->rd.dPdx = dx ? (lx.origin - l.origin) * static_cast<float>(dx) : zero;
        ray->rd.dDdy = dy ? (ly.direction - l.direction) * static_cast<float>(dy) : zero;
        ray->rd.dPdy = dy ? (ly.origin - l.origin) * static_cast<float>(dy) : zero;
    }
    return w;
}
