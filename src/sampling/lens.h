// Aperture samplers of the depth-of-field cameras: a uniform disc, and an aperture shaped by an
// image (bokeh), whose points are accepted in proportion to the image's brightness.
#pragma once

#include "bitmap/bitmap.h"
#include "sampling/camera.h"

class lens_circle : public lens_filter {
public:
    void pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const override;
    void pick_quasi_random(ThreadInfoPtr thread, opvec* sequence, vec2d* offset, rgb* weight) const override;
};

class lens_bitmap : public lens_filter {
public:
    static constexpr int tableSize = 32768;

    // The image stays owned by its link in the camera description.
    explicit lens_bitmap(Bitmap* image);

    void pick_random(ThreadInfoPtr thread, vec2d* offset, rgb* weight) const override;
    void pick_quasi_random(ThreadInfoPtr thread, opvec* sequence, vec2d* offset, rgb* weight) const override;

    float table[tableSize]; // fixed uniform numbers for the quasi-random acceptance test
    float m;                // largest channel value of the image, at most 1
    Bitmap* bitmap;

private:
    // Acceptance probability and weight of the aperture point (u, v); false when the point may
    // not be taken at any threshold.
    bool brightness(float u, float v, float* p, rgb* c) const;
};

// The next value of the quasi-random sequences the lenses draw from (base 2 or 3) after x; when
// the sequence runs out, a fresh uniform number from the thread's generator.
float lensQuasiStep(float x, int base, ThreadInfoPtr thread);
