// The camera interface: a compiled camera turns a film position into a ray (pix2ray), may project
// a world point back onto the film (pos2pix), offers an aperture sampler (lens) and may filter the
// colour traced along its rays. Cameras are built into an arena by the camera description, have
// no destructor, and are only read while rendering, from every thread at once.
#pragma once

#include <cstdint>

#include "core/direction_gen.h"
#include "core/rgb.h"
#include "core/thread_info.h"
#include "core/vec.h"
#include "shapes/mlt_el.h"

struct RayCore;

// A render thread's context; its first member is the thread's random generator.
using ThreadInfoPtr = ThreadInfo*;

// A film position handed to a camera. Pixel (i, j) covers [i, i+1) x [j, j+1); the lens
// coordinates are the aperture sample in [-1, 1] (ignored by cameras without an aperture).
struct cam_pix_ray {
    float x, y;
    float lensU, lensV;
};

// A world point projected onto the film.
struct cam_pix {
    vec direction; // eye to point (the negated viewing direction for parallel cameras)
    float x, y;    // film position, mirroring applied
    float distance;
    float weight; // 0 or less: the point does not project
};

// The aperture sampler of a camera. The base is a pinhole: offset (0, 0), weight white.
class lens_filter {
public:
    virtual void pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const;
    // The same from the caller's quasi-random state, advanced in place.
    virtual void pick_quasi_random(ThreadInfoPtr thread, opvec* sequence, vec2d* offset, rgb* weight) const;

protected:
    ~lens_filter() = default; // lenses live in arenas
};

class Camera : public mlt_el {
public:
    // Releases what the camera allocated on the heap for the frame.
    virtual void free() {}
    // Prepares pos2pix: 1 when the camera can project points now, 0 when it cannot.
    virtual int initPosToPixel() { return 1; }
    // Writes the ray's origin and unit direction (and its differentials when the ray asks for
    // them) and returns the sample weight; 0 or less means the film position has no ray.
    virtual float pix2ray(cam_pix_ray const& r, RayCore* ray) const = 0;
    virtual void pos2pix(vec const& p, cam_pix* out) const = 0;
    // The film position's change when the point moves along delta; the base writes (0, 0).
    virtual void pos2pix_delta(vec const& p, vec const& delta, vec2d* out) const {
        (void)p;
        (void)delta;
        *out = vec2d(0.0f, 0.0f);
    }
    virtual lens_filter const* lens() const { return defaultLens(); }
    // The camera's single eye, or null when it has none.
    virtual vec const* position(vec2d const& film) const {
        (void)film;
        return nullptr;
    }
    // The ray of a film position as a line; returns its weight (the base: 0, no line).
    virtual float pixToLine(cam_pix_ray const& r, line* out) const {
        (void)r;
        (void)out;
        return 0.0f;
    }
    // Post-multiplies the colour traced along a camera ray; the base leaves it.
    virtual void filter(rgb* colour, RayCore const& ray) const {
        (void)colour;
        (void)ray;
    }

    // pix2ray for cameras whose rays come from pixToLine: the ray's differentials are the
    // differences to the neighbouring film positions' lines.
    float pixToRayFromLine(cam_pix_ray const& r, RayCore* ray) const;

    // The process-wide pinhole lens.
    static lens_filter const* defaultLens();

    int32_t width = 0, height = 0; // signed film size; negative when mirrored

protected:
    Camera() = default;
    Camera(int w, int h) : width(w), height(h) {}
    ~Camera() = default;
};
