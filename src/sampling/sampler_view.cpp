// What the image sampler needs of the view it renders, and the factories of the antialiaser and
// oversampler chosen by the view's settings.
#include "sampling/sampler_view.h"

#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "shapes/ray_root.h"
#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"
#include "sampling/image_sampler.h"

namespace {

// The record held to the bounds the settings enforce, so that a record filled another way (or
// a minimum of 0 left by the path-engine mode) never overflows a grid or a record array.
AdaptiveVarianceInfo bounded(int kind, AdaptiveVarianceInfo r) {
    bool grid = kind == 1 || kind == 3 || (kind > 99 && (kind < 102 || kind > 104) && kind != 106);
    int most = grid ? ImageSampler::gridSideLimit : ImageSampler::samplesLimit;
    if (r.minSamples < 1) r.minSamples = 1;
    if (r.minSamples > most) r.minSamples = most;
    if (r.maxSamples > ImageSampler::samplesLimit) r.maxSamples = ImageSampler::samplesLimit;
    return r;
}

} // namespace

ImageOversampler* makeImageOversampler(int kind, AdaptiveVarianceInfo const& record, bool motion) {
    AdaptiveVarianceInfo r = bounded(kind, record);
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

Antialiaser* makeAntialiaser(int kind, AdaptiveVarianceInfo const& record, ImageSampler const* sampler) {
    AdaptiveVarianceInfo r = bounded(kind, record);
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

void SamplerView::seedPixel(RayRoot& root, int x, int y, int pass) {
    BitmapMultiChannel* s = screen();
    int width = s ? s->Bitmap::width() : 0;
    root.deferSeed(
        ThreadInfo::pixelSeed(randomSeed() + 0x632BE5ABu * static_cast<uint32_t>(pass), x, y, width));
}
