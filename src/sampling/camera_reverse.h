// Projection of world points onto the film for cameras without a closed-form inverse (rays read
// from bitmaps or from a mesh's UV layout). When projections are first needed the camera's own
// rays at every whole film position are kept in a pyramid of averaged levels; a lookup descends
// the pyramid to the film cell whose ray passes closest to the point and interpolates inside it.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"
#include "sampling/camera.h"

class CameraReverseLookup {
public:
    // One pyramid entry; a zero direction stands for a film position without a ray.
    struct PixelValue {
        vec origin;
        vec direction;
        // Becomes the average of the four entries that have a ray: mean origin, normalised summed
        // direction; with none, a far-away origin and no direction.
        void average(PixelValue const** four);
    };
    // A film sample being interpolated.
    struct Pixel {
        float x, y;
        PixelValue value;
    };
    struct Level {
        int32_t width = 0, height = 0;
        PixelValue* entries = nullptr;
        PixelValue const& at(int x, int y) const { return entries[static_cast<int64_t>(y) * width + x]; }
    };
    // The four corner vectors of a film cell: 00, 10, 01, 11.
    struct FinalInterpolator {
        vec const* corner[4];
        // The quad's triangle holding q (projected onto its plane): its quality (positive on
        // success, towards 1 for equilateral triangles), the barycentric pair and the corners.
        float findUvw(vec const& q, vec2d* st, int* corners, int extrapolate) const;
    };

    explicit CameraReverseLookup(Camera const* cam) : camera(cam) {}
    ~CameraReverseLookup() { freeLevels(); }
    CameraReverseLookup(CameraReverseLookup const&) = delete;
    CameraReverseLookup& operator=(CameraReverseLookup const&) = delete;

    // Builds the pyramid; false when memory ran out (nothing is then kept).
    bool init();
    // Projects a point; weight 0 and distance -1 when no ray comes near enough to resolve it.
    void reverse(vec const& p, cam_pix* out) const;
    float finalInterpolate(vec const& p, int col, int row, Pixel* out, int extrapolate) const;
    void freeLevels();

    Camera const* camera;
    Level* levels = nullptr;
    int32_t levelCount = 0;       // 0 lets init choose
    int32_t lastX = 0, lastY = 0; // film width and height minus 1
};

// A camera whose projections go through a reverse lookup built on demand.
class CameraReversible : public Camera {
public:
    int initPosToPixel() override;
    void free() override;
    void pos2pix(vec const& p, cam_pix* out) const override;

    CameraReverseLookup* lookup = nullptr;

protected:
    CameraReversible() = default;
    CameraReversible(int w, int h) : Camera(w, h) {}
    ~CameraReversible() = default;
};

// Rays read pixel by pixel from bitmaps: a directions map (colours 0.5 + 0.5 d, or raw unit
// vectors), a positions map (offsets from the eye) and a weights map (grey); each may be missing.
// The bitmaps stay owned by the camera description's links.
class CameraCastMaps : public CameraReversible {
public:
    CameraCastMaps() = default;
    CameraCastMaps* init(vec const& eye, axis const& orientation, int width, int height, Bitmap* directions,
                         Bitmap* positions, Bitmap* weights);

    float pix2ray(cam_pix_ray const& r, RayCore* ray) const override { return pixToRayFromLine(r, ray); }
    float pixToLine(cam_pix_ray const& r, line* out) const override;
    vec const* position(vec2d const& film) const override {
        (void)film;
        return positionsMap ? nullptr : &eye;
    }

    // Whether every non-zero pixel is a unit vector (within 2 %).
    static bool holdsUnitVectors(Bitmap const& map);

    axis ori = axis::identity();
    vec eye{0.0f, 0.0f, 0.0f};
    Bitmap* directionsMap = nullptr;
    Bitmap* positionsMap = nullptr;
    Bitmap* weightsMap = nullptr;
    char rawDirections = 0;
};
