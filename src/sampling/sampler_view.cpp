#include "sampling/sampler_view.h"

#include <new>

#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"

ImageOversampler* makeImageOversampler(int kind, AdaptiveVarianceInfo const& r, bool motion) {
    switch (kind) {
    case 102:
        return new (std::nothrow) iovs_quasimcadaptive(r.minSamples, r.maxSamples, r.varianceThreshold);
    case 103:
        return new (std::nothrow) iovs_quasimc(r.minSamples, motion);
    case 104:
        return new (std::nothrow) iovs_random(r.minSamples, motion);
    case 105:
        return new (std::nothrow) iovs_grid(r.minSamples, true, motion);
    case 106:
        return nullptr;
    default:
        return new (std::nothrow) iovs_grid(r.minSamples, false, motion);
    }
}

Antialiaser* makeAntialiaser(int kind, AdaptiveVarianceInfo const& r, ImageSampler const* sampler) {
    switch (kind) {
    case 1:
        return new (std::nothrow) AntialiaserGrid(sampler, r.minSamples, false);
    case 2:
        return new (std::nothrow) AntialiaserAdaptive(sampler, r, true);
    case 3:
        return new (std::nothrow) AntialiaserGrid(sampler, r.minSamples, true);
    case 4:
        return new (std::nothrow) AntialiaserAdaptive(sampler, r, false);
    default:
        return new (std::nothrow) AntialiaserNone(sampler);
    }
}

ImageOversampler* SamplerView::create_imagesampler() {
    return makeImageOversampler(samplerKind(), samplerRecord(), motionBlur() > 0.0f);
}

Antialiaser* SamplerView::create_antialiaser(ImageSampler const* sampler) {
    return makeAntialiaser(samplerKind(), samplerRecord(), sampler);
}
