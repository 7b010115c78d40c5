#include "sampling/sampler_view.h"

#include <new>

#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"

ImageOversampler* SamplerView::create_imagesampler() {
    AdaptiveVarianceInfo r = samplerRecord();
    bool motion = motionBlur() > 0.0f;
    switch (samplerKind()) {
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

Antialiaser* SamplerView::create_antialiaser(ImageSampler const* sampler) {
    AdaptiveVarianceInfo r = samplerRecord();
    switch (samplerKind()) {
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
