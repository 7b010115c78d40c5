// Test helper: a point light that presses Control-C on the text stream once, on the first ray it
// lights (from whichever render thread gets there first). Header-only.
#pragma once

#include <atomic>

#include "lights/point_lights.h"
#include "platform/text_stream.h"

class InterruptingLight : public LightFarPoint {
public:
    void irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const override {
        if (!pressed.exchange(true)) stream->interrupt(PGTextStream::si_user);
        LightFarPoint::irradiance(ray, rdf, out);
    }
    PGTextStream* stream = nullptr;
    mutable std::atomic<bool> pressed{false};
};
