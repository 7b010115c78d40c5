// STAND-IN until the image sampler of the sampling library is merged: the operations the frame
// pipeline calls, and records of the per-pixel sample patterns and edge antialiasers the scene's
// factories make. Every sampling strategy here traces one ray through each pixel centre of the
// camera's window with the view's camera, on the instance's threads through the pixel farm;
// undersampling, oversampling, depth of field, passes and antialiasing come with the real one.
#pragma once

#include <cstdint>

#include "sampling/adaptive_variance.h"

class RenderView;
class PixelServer;
class PixelServerMeta;
class AnimSceneLW;
class IrradianceOctree;

class ImageSampler {
public:
    explicit ImageSampler(RenderView& view);
    ImageSampler(ImageSampler const&) = delete;
    ImageSampler& operator=(ImageSampler const&) = delete;
    ~ImageSampler();

    // The frame's pixel server from the scene's pixel-order description.
    void init_pixelserver(PixelServerMeta const& description);
    void freeBuffers() {}
    // The coarse pre-pass that fills the irradiance cache: there is no cache yet, so 0.
    int prerender(float density, int count, float value, IrradianceOctree* tree);

    // Each 0 when interrupted, else 1.
    int sample_simple() { return pixelCentres(); }
    int sample_undersample(int step) {
        (void)step;
        return pixelCentres();
    }
    int sample_dof() { return pixelCentres(); }
    int sample_undersample_dof(int step) {
        (void)step;
        return pixelCentres();
    }
    int sample_multipass_dof(AnimSceneLW* anim) {
        (void)anim;
        return pixelCentres();
    }
    int sample_undersample_multipass_dof(AnimSceneLW* anim, int step) {
        (void)anim;
        (void)step;
        return pixelCentres();
    }
    int sample_random_multipass(AnimSceneLW* anim) {
        (void)anim;
        return pixelCentres();
    }
    void submit_weights() {}
    void filter_undersampled() {}
    void post_submit_weights() {}

    RenderView& view;
    PixelServer* server = nullptr;

private:
    int pixelCentres();
};

// Per-pixel sample patterns (what create_imagesampler makes); each keeps its arguments.
class ImageOversampler {
public:
    virtual ~ImageOversampler() = default;
    const char* pattern = "";
    int samples = 0;
    int variant = 0;
    bool motion = false;
    AdaptiveVarianceInfo adaptive{};
};
class iovs_quasimcadaptive : public ImageOversampler {
public:
    iovs_quasimcadaptive(int minimum, int maximum, float threshold);
};
class iovs_quasimc : public ImageOversampler {
public:
    iovs_quasimc(int n, bool motionBlur);
};
class iovs_random : public ImageOversampler {
public:
    iovs_random(int n, bool motionBlur);
};
class iovs_grid : public ImageOversampler {
public:
    iovs_grid(int n, int gridVariant, bool motionBlur);
};

// Edge antialiasers (what create_antialiaser makes); each keeps its arguments.
class Antialiaser {
public:
    explicit Antialiaser(ImageSampler* s) : sampler(s) {}
    virtual ~Antialiaser() = default;
    ImageSampler* sampler;
    const char* method = "";
    int samples = 0;
    int mode = 0;
    AdaptiveVarianceInfo adaptive{};
};
class AntialiaserGrid : public Antialiaser {
public:
    AntialiaserGrid(ImageSampler* s, int n, int rotated);
};
class AntialiaserAdaptive : public Antialiaser {
public:
    AntialiaserAdaptive(ImageSampler* s, AdaptiveVarianceInfo const& settings, int quasi);
};
class AntialiaserNone : public Antialiaser {
public:
    explicit AntialiaserNone(ImageSampler* s);
};
