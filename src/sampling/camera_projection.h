// Cameras outside the perspective family: orthographic, latitude-longitude over the full sphere,
// the angular full-sphere map (a disc on the film), and a wrapper that multiplies what any camera
// traces by a texture. All are immutable once built and read by every render thread at once.
#pragma once

#include "sampling/camera.h"

class Texture;

// Orthographic projection: every ray runs along the viewing row from a point of the film plane.
// The plane size is the film height in world units; the width follows the image's proportions.
class CameraParallel : public Camera {
public:
    CameraParallel(vec const& centre, axis const& orientation, int width, int height, float planeSize,
                   float aspect);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void pos2pix(vec const& p, cam_pix* out) const override;
    vec const* position(vec2d const& film) const override {
        (void)film;
        return &centre;
    }

    axis ori;    // rows normalised
    axis invOri; // inverse of ori (exact for skewed axes)
    vec centre;
    float planeSize;
    float aspect;
    float extentX, extentY; // film extent in world units, negative when mirrored
    float area;             // world area of the film: the inverse of every ray's weight
    int32_t halfWidth, halfHeight;
};

// The cameras that look out from one eye in every direction the map holds.
class CameraEyeMap : public Camera {
public:
    CameraEyeMap(int width, int height, vec const& eyeAt, axis const& orientation)
        : Camera(width, height), eye(eyeAt), ori(orientation) {}

    vec const* position(vec2d const& film) const override {
        (void)film;
        return &eye;
    }

    vec eye;
    axis ori;

protected:
    ~CameraEyeMap() = default;
};

// Full sphere of directions: film x is the longitude, film y runs from minus the y row (row 0) to
// plus the y row (last row); a quarter of the width at half the height looks along the viewing row.
class CameraSphereMap : public CameraEyeMap {
public:
    using CameraEyeMap::CameraEyeMap;
    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void pos2pix(vec const& p, cam_pix* out) const override;
};

// Angular map: the image's inscribed disc holds every direction; its centre looks along the first
// orientation row and its rim straight back. Film x runs against the third row, film y along the
// second.
class CameraLightMap : public CameraEyeMap {
public:
    using CameraEyeMap::CameraEyeMap;
    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override;
    void pos2pix(vec const& p, cam_pix* out) const override;
};

// Passes everything on to an inner camera; subclasses change what it does with the traced colour.
class CameraFilter : public Camera {
public:
    explicit CameraFilter(Camera* innerCamera)
        : Camera(innerCamera->width, innerCamera->height), inner(innerCamera) {}

    void free() override { inner->free(); }
    int initPosToPixel() override { return inner->initPosToPixel(); }
    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override { return inner->pix2ray(r, ray); }
    void pos2pix(vec const& p, cam_pix* out) const override { inner->pos2pix(p, out); }
    void pos2pix_delta(vec const& p, vec const& delta, vec2d* out) const override {
        inner->pos2pix_delta(p, delta, out);
    }
    lens_filter const* lens() const override { return inner->lens(); }
    vec const* position(vec2d const& film) const override { return inner->position(film); }
    float pixToLine(cam_pix_ray const& r, line* out) const override { return inner->pixToLine(r, out); }

    Camera* inner;
};

// Multiplies the colour traced along every ray by a texture's colour for that ray (alpha ignored).
class CameraFilterTexture : public CameraFilter {
public:
    CameraFilterTexture(Camera* innerCamera, Texture const* tex) : CameraFilter(innerCamera), texture(tex) {}

    void filter(rgb* colour, RayCore const& ray) const override;

    Texture const* texture;
};
