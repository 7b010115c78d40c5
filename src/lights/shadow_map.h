// The distance to the first surface seen from a light position, for every direction on an
// equirectangular grid (azimuth by elevation, the second coordinate up). Rendered once by the
// render threads, then widened by a one-cell maximum so that lookups err toward light.
#pragma once

#include "bitmap/bitmap_types.h"
#include "core/vec.h"

class Scene;

class ShadowMap : public BitmapFloatGray {
public:
    ShadowMap(Scene const& scene, vec const& position, int width, int height);

    // With flag 0x1000 and no valid pixels yet: render (failing the initialisation when that
    // fails) and widen; then the bitmap's own initialisation.
    int raytraceInit(int flags) override;
    // One ray per cell from the light position into the scene, spread over the scene's render
    // threads; cells whose ray hits nothing hold the largest float. 0 when the size leaves no
    // pixels.
    int render();
    // Each cell becomes the maximum of itself and its right, lower and lower-right neighbours,
    // wrapping at the edges; in place, row by row.
    void preprocess();
    // The stored distance in direction D (any length).
    float posval(vec const& D) const;
    Bitmap* getShadowMap() override { return this; }

    int32_t W;
    int32_t H;
    Scene const* scene;
    vec position;
};
