// The ray-traced preview mode: the view's screen is traced progressively, a coarse grid first and
// finer grids between its points after, and the preview shows each finished grid blended between
// its points until every pixel is traced.
#pragma once

#include "render/previewer.h"

class SamplerSimple;
class PixelServerProgressive;
class BitmapMultiChannel;
class ImageSampler;

class PvRaytrace : public PvMode {
public:
    // A maximum pixel size above 0 limits the coarsest block the preview fills to 2^size pixels;
    // else 16.
    PvRaytrace(uint32_t flags, int maxPixelSize);
    ~PvRaytrace() override;

    // 5 once every pixel is traced (or past the first stage), 2 after a coarser fill, 1 before
    // the first.
    int status() override;
    const char* name() override { return "raytrace"; }
    bool initStart() override;
    // One budget of samples (the weight times 2500, at least one); true while work is left.
    bool run(RayRoot& root) override;

    SamplerSimple* sampler = nullptr;
    PixelServerProgressive* server = nullptr; // owned by the view's image sampler
    int32_t startStep;

private:
    // The screen and sampler anew for the view's size; false when they cannot be had.
    bool allocBuffers();

    // What the job was made over: a render of the view replaces them.
    BitmapMultiChannel* screen = nullptr;
    ImageSampler* imageSampler = nullptr;
};
