// Post-processors that need more than the plain colour: depth of field and glow stamp every pixel
// through a shape bitmap, erode grows rendered pixels into empty ones by depth, two effects work
// on the alpha channel, two save the depth or normal map, the chromatic-aberration blur resamples
// the image per wavelength on the instance's threads, and the stereogram repeats a pattern.
//
// On a multi-channel image the colour is the first RGB channel of type 0, the normals the first
// of type 11, alpha the first float channel of type 0 and depth the first of type 1; the render's
// extra buffers may carry a depth and a normal map as well. An effect that lacks what it needs
// leaves the image as it is.
#pragma once

#include <cstdint>

#include "render/post_processors.h"

class EasyThreadsGroup;

// Depth of field: every lit pixel is spread over a circle of confusion of (depth - distance) x
// depthFactor pixels (at most maxSize / 2 - 1), shaped by the iris bitmap (mirrored in front of
// the focus).
class p_dof : public MPostProcessor {
public:
    p_dof(SharedLinkAuto<Bitmap> const& irisImage, float focus, float depthFactor, int largestStamp)
        : iris(irisImage), distance(focus), depth(depthFactor), maxSize(largestStamp) {}
    int postProcessBuffers() const override { return worksOnMultiChannel | readsDepth; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    SharedLinkAuto<Bitmap> iris;
    float distance, depth;
    int32_t maxSize;
};

// Glow: each lit pixel keeps strength of its colour and spreads the rest over the glow bitmap's
// shape of radius size.
class p_glow : public MPostProcessor {
public:
    p_glow(SharedLinkAuto<Bitmap> const& glowImage, float strengthValue, float sizeValue)
        : glow(glowImage), strength(strengthValue), size(sizeValue) {}
    int postProcessBuffers() const override { return worksOnMultiChannel; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    SharedLinkAuto<Bitmap> glow;
    float strength, size;
};

// Grows the rendered pixels (depth above 0) into the empty ones, one pixel a pass.
class p_erode : public MPostProcessor {
public:
    explicit p_erode(int passCount) : passes(passCount) {}
    int postProcessBuffers() const override { return worksOnMultiChannel | readsDepth; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    int32_t passes;
};

// Smooths the alpha channel the given number of steps.
class p_trimAlpha : public MPostProcessor {
public:
    explicit p_trimAlpha(int stepCount) : steps(stepCount) {}
    int postProcessBuffers() const override { return worksOnMultiChannel; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    int32_t steps;
};

// Grows the colour into the pixels whose alpha is below the level.
class p_erodeAlpha : public MPostProcessor {
public:
    p_erodeAlpha(float levelValue, int stepCount) : level(levelValue), steps(stepCount) {}
    int postProcessBuffers() const override { return worksOnMultiChannel; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    float level;
    int32_t steps;
};

// Saves the depth map (the extra buffers' first, else the depth channel) in the options' format
// (Radiance HDR by default). A save that fails is reported and counted as p_saveimage's is.
class p_savez : public MPostProcessor {
public:
    p_savez(char const* name, bmp_save_options const& o, RenderHost* reportTo = nullptr)
        : fileName(name), options(o), instance(reportTo) {}
    int postProcessBuffers() const override { return worksOnMultiChannel | readsDepth; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    t_string fileName;
    bmp_save_options options;
    RenderHost* instance; // not owned
};

// Saves the normal map (the extra buffers' first, else the normal channel) as p_savez saves depth.
class p_savenormal : public MPostProcessor {
public:
    p_savenormal(char const* name, bmp_save_options const& o, RenderHost* reportTo = nullptr)
        : fileName(name), options(o), instance(reportTo) {}
    int postProcessBuffers() const override { return worksOnMultiChannel | readsNormal; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    t_string fileName;
    bmp_save_options options;
    RenderHost* instance; // not owned
};

// The options a map is saved with when its file name gives no format: Radiance HDR.
bmp_save_options mapSaveOptions();

// Chromatic aberration: each pixel is the spectrally weighted mean of samples read further from
// the centre the longer their wavelength (nearer with a negative strength), the shift growing
// with the distance from the centre raised to the exponent.
class p_channelshift : public MPostProcessor {
public:
    // strengthValue's sign chooses the direction; fewer than 3 samples become 3; the exponent is
    // half the command's aberration gamma.
    p_channelshift(EasyThreadsGroup* threadGroup, int threadCount, float strengthValue, float pixelAspect,
                   float aberrationGamma, int sampleCount);
    int postProcessBuffers() const override { return worksOnRgb; }
    void process(BitmapFloatRGB& image) const override;
    EasyThreadsGroup* group;
    int32_t threads;
    float centreX = 0.5f, centreY = 0.5f;
    float strength;
    float pixel_aspect;
    int32_t samples;
    float exponent;
    bool reverse;
};

// A repeating-pattern stereogram built row by row from the pattern bitmap, starting at the
// pattern position.
class p_stereogram : public MPostProcessor {
public:
    p_stereogram(SharedLinkAuto<Bitmap> const& patternImage, int position, int seed)
        : pattern(patternImage), patternPosition(position), randomSeed(seed) {}
    int postProcessBuffers() const override { return worksOnMultiChannel; }
    void process(BitmapMultiChannel& image, extra_buffers const* buffers) const override;
    SharedLinkAuto<Bitmap> pattern;
    int32_t patternPosition;
    int32_t randomSeed;
};
