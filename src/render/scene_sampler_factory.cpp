// The scene's factories of the per-pixel sample pattern and of the edge antialiaser, chosen by
// the image sampler kind of the render settings.
#include "render/scene.h"
#include "sampling/sampler_view.h"

ImageOversampler* Scene::create_imagesampler() const {
    wsettings const& s = sett();
    return makeImageOversampler(s.imageSamplerKind, s.imageSampler, motionBlur() > 0.0f);
}

Antialiaser* Scene::create_antialiaser(ImageSampler const* sampler) const {
    wsettings const& s = sett();
    return makeAntialiaser(s.imageSamplerKind, s.imageSampler, sampler);
}
