// The plain surface kinds: flagged, self-coloured and black, and what every surface kind works
// with (the shading ray, the multi-channel colour, the extra buffers).
#pragma once

#include "shapes/extra_buf_flags.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "shapes/surface_interface.h"

// A surface with a flags word; shades black.
class SurfaceFlagged : public Surface {
public:
    explicit SurfaceFlagged(int f = 0) : flags(f) {}
    int setFlags(int bits, char mode) override { return flags = applyFlags(flags, bits, mode); }

    int flags;
};

// Self-coloured: the texture's colour at the hit, whatever the light.
class SurfaceColored : public Surface {
public:
    explicit SurfaceColored(Texture const* t) : texture(t) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;

    Texture const* texture;
};

class s_black : public Surface {
public:
    void getcol(Ray const& r, rgb& c) const override;
    bool isBlack() const override { return true; }
};
