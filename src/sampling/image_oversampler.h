// Image oversamplers: every pixel of the image (not only edge pixels) sampled several times, each
// sample at its own sub-pixel and lens position, every sample splatted through the pixel filter.
// Depth of field and whole-image motion-blur passes are rendered this way. One oversampler per
// render thread; a strategy drives it pixel by pixel, or, in multipass mode, picks one sub-pixel
// and lens position per whole-image pass with it.
#pragma once

#include <cstdint>

#include "core/direction_gen.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/rgb_multi.h"

class ImageSampler;
class lens_filter;
struct RayRoot;

class ImageOversampler {
public:
    ImageOversampler() = default;
    ImageOversampler(ImageOversampler const&) = delete;
    ImageOversampler& operator=(ImageOversampler const&) = delete;
    virtual ~ImageOversampler() = default;

    // Stores the pixel; true.
    virtual bool new_pixel(int x, int y) = 0;
    // Moves to the next sub-pixel; false when the pixel (or, in multipass mode, the frame) has
    // all its samples.
    virtual bool new_subpixel(RayRoot& root) = 0;
    // One sample of the current pixel and sub-pixel; out receives the traced colour.
    virtual void sample(RayRoot& root, RgbMulti* out) = 0;
    // The pass number (from 1) and pass count of the current sub-pixel; passes 0 for none.
    virtual void subprogress(int* pass, int* passes) const = 0;
    virtual void init_subpass(RayRoot& root) = 0;
    virtual bool supports_multipass() const = 0;
    // The sub-pixel's time within the motion-blur span, 0 to 1 (0 without motion).
    virtual float motion_pass_time() const = 0;
    // Takes the sub-pixel state of another oversampler of the same kind.
    virtual void clone(ImageOversampler const* source) = 0;
    // False when the memory of its sample records could not be had.
    virtual bool ready() const { return true; }

    void setSampler(ImageSampler* s) { sampler = s; }
    void setLens(lens_filter const* l) { lens = l; }

    ImageSampler* sampler = nullptr;
    lens_filter const* lens = nullptr;
    float weight = 1.0f; // of one sample

    // The time within the exposure that the rays of the current pass see: the pass time when
    // the scene's exposure is spread over the passes (motion on, more than one pass), else
    // mid-exposure, where a scene without motion is seen.
    float exposureTime(bool motion) const {
        int pass = 0, passes = 0;
        subprogress(&pass, &passes);
        return motion && passes > 1 ? motion_pass_time() : 0.5f;
    }

protected:
    // Traces at the position with the lens colour; a set result is filtered by the lens colour,
    // scaled by the sample weight and splatted with that weight. False when the camera gave no
    // ray.
    bool traceAndSplat(RayRoot& root, RgbMulti* out, vec2d const& position, vec2d const& lensPosition,
                       rgb const& lensColour, float countWeight, uint32_t flags);
    // The lens position and colour: a lens pick, or the pinhole (centre, white) without a lens.
    void pickQuasi(RayRoot& root, opvec* state, vec2d* position, rgb* colour) const;
    void pickRandom(RayRoot& root, vec2d* position, rgb* colour) const;
};

// The pixel being sampled.
class iovs_pixel : public ImageOversampler {
public:
    bool new_pixel(int x, int y) override {
        column = x;
        row = y;
        return true;
    }

    int32_t column = 0, row = 0;

protected:
    // A uniform position inside the pixel from two draws.
    vec2d randomPosition(RayRoot& root) const;
};

// Kinds that take n samples of a pixel, counting the remaining ones down.
class iovs_counted : public iovs_pixel {
public:
    iovs_counted(int count, bool motion);

    void subprogress(int* pass, int* passes) const override;
    bool supports_multipass() const override { return true; }
    float motion_pass_time() const override;

    int32_t n;
    int32_t remaining;
    uint8_t motion;
};

class iovs_grid : public iovs_pixel {
public:
    iovs_grid(int n, bool rotated, bool motion);

    bool new_subpixel(RayRoot& root) override;
    void sample(RayRoot& root, RgbMulti* out) override;
    void subprogress(int* pass, int* passes) const override;
    void init_subpass(RayRoot& root) override;
    bool supports_multipass() const override { return true; }
    float motion_pass_time() const override;
    void clone(ImageOversampler const* source) override;

    opvec lensState;
    vec2d lensPosition;
    rgb lensColour;
    int32_t i, j;
    float xOffset, yOffset;
    int32_t index;
    int32_t range; // n - 1
    int32_t count; // n * n
    float a, b;
    uint8_t motion;

private:
    void setOffsets();
};

class iovs_quasimc : public iovs_counted {
public:
    iovs_quasimc(int n, bool motion);

    bool new_subpixel(RayRoot& root) override;
    void sample(RayRoot& root, RgbMulti* out) override;
    void init_subpass(RayRoot& root) override;
    void clone(ImageOversampler const* source) override;

    opvec lensState;
    vec2d lensPosition;
    rgb lensColour;
};

class iovs_random : public iovs_counted {
public:
    iovs_random(int n, bool motion) : iovs_counted(n, motion) {}

    bool new_subpixel(RayRoot& root) override;
    void sample(RayRoot& root, RgbMulti* out) override;
    void init_subpass(RayRoot& root) override;
    void clone(ImageOversampler const* source) override;
};

class iovs_quasimcadaptive : public iovs_pixel {
public:
    struct Record {
        float x, y;
        RgbMulti colour;
    };

    iovs_quasimcadaptive(int minSamples, int maxSamples, float threshold);
    ~iovs_quasimcadaptive() override;

    bool new_subpixel(RayRoot&) override { return false; }
    // The whole adaptive loop of the pixel; out receives the mean.
    void sample(RayRoot& root, RgbMulti* out) override;
    void subprogress(int* pass, int* passes) const override {
        *pass = 0;
        *passes = 0;
    }
    void init_subpass(RayRoot&) override {}
    bool supports_multipass() const override { return false; }
    float motion_pass_time() const override { return 0.0f; }
    void clone(ImageOversampler const*) override {}
    bool ready() const override { return records != nullptr; }

    opvec lensState;
    vec2d lensPosition;
    int32_t minSamples, maxSamples;
    float threshold; // squared
    Record* records; // maxSamples of them
};
