// The perspective family: a pinhole camera, the same with a finite aperture focused on a plane,
// and a stereo camera that renders several horizontally offset views side by side.
#pragma once

#include "sampling/camera.h"

class CameraPerspective : public Camera {
public:
    // Signed film size (negative when mirrored), eye, orientation (rows: x axis, y axis, viewing
    // direction), focal distance in pixels and pixel aspect.
    CameraPerspective(int w, int h, vec const& eye, axis const& orientation, float focal, float aspect);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void pos2pix(vec const& p, cam_pix* out) const override;
    void pos2pix_delta(vec const& p, vec const& delta, vec2d* out) const override;
    vec const* position(vec2d const& film) const override {
        (void)film;
        return &eye;
    }

    // As the eye of a path: the engine starts camera sub-paths at the eye and shoots them
    // through uniformly chosen film points; light sub-paths connect to it through the film.
    using mlt_el::pathPick;
    using mlt_el::pathPickChance;
    using mlt_el::pathTrace;
    using mlt_el::pathTraceChance;
    // The response toward prev: the projection's importance per unit of the path's geometry
    // factor (the ray weight divided by the cosine at the eye) when prev lands strictly inside
    // the film, else black.
    void pathBrdf(p_ver* v) const override;
    float pathPickChance(p_ver const* v) const override {
        (void)v;
        return 1.0f;
    }
    // Places v at the eye, its normals along the viewing direction. Returns 1.
    float pathPick(p_ver* v) const override;
    // Solid-angle density of v's direction under uniform film sampling.
    float pathTraceChance(p_ver const* v) const override;
    // Direction through a uniform film point (two numbers from v's root); returns its density.
    float pathTrace(p_ver* v) const override;
    int pathFlags() const override { return 45; }

    vec eye;
    axis ori;
    float pixelCount; // |width x height|
    float f;
    float aspect;
    int32_t halfWidth, halfHeight;
    int32_t signX, signY;

protected:
    // Fills the ray's differentials for a film point at distance L from the (aperture) eye.
    void filmDifferentials(RayCore* ray, float L) const;

    // The camera-space direction (before normalisation) through film point (x, y) for a film of
    // the given half width, scaled by scale (D / f puts it on the focus plane) at the given depth.
    vec filmVector(float x, float y, int halfW, float scale, float depth) const {
        return vec(static_cast<float>(signX) * (x - static_cast<float>(halfW)) * scale * aspect,
                   static_cast<float>(signY) * (y - static_cast<float>(halfHeight)) * scale, depth);
    }
};

class CameraPerspectiveDOF : public CameraPerspective {
public:
    CameraPerspectiveDOF(int w, int h, vec const& eye, axis const& orientation, float focal, float aspect,
                         float radius, float focusDistance, lens_filter const* lens);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    lens_filter const* lens() const override { return lensFilter; }

    float R;     // aperture radius
    float D;     // focus distance
    float ratio; // D / f
    lens_filter const* lensFilter;

protected:
    // The aperture ray for an eye and a film half width (the stereo stripes change both).
    float apertureRay(cam_pix_ray const& r, vec const& eyeAt, int halfW, RayCore* ray) const;
};

class CameraPerspectiveStereo : public CameraPerspectiveDOF {
public:
    CameraPerspectiveStereo(int w, int h, vec const& eye, axis const& orientation, float focal, float aspect,
                            float radius, float focusDistance, lens_filter const* lens, float separation,
                            int stripes);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;

    float separation;
    float firstEyeOffset; // -separation * (stripes - 1) / 2
    int32_t stripes;
    float stripeWidth;       // signed width / stripes
    int32_t stripeHalfWidth; // half width / stripes
};
