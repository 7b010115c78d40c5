// A surface seen as a background: an escaping ray looks the inner surface up in its own
// direction, as if it had hit it there (hit point and normals become the direction). Photons that
// reach it go nowhere.
#pragma once

#include "surfaces/surface_filter.h"

class BackgroundFromSurfaceFilter : public SurfaceFilter {
public:
    explicit BackgroundFromSurfaceFilter(Surface* s) : SurfaceFilter(s) {}

    // Keeps the ray's distance in the sample's distance channel, then looks the direction up.
    void getRay(Ray* r, RgbMulti& c) const override;
    void getRay(Ray* r, rgb& c) const override;
    void putRay(Ray*, rgb const&) const override {}
};
