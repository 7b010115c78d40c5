// Values that texture code hands to bitmap lookups: the mapped position with its ray
// differentials, the options of filtered lookups, and the tone mapper applied to a pixel read.
// They belong to the shader graph, which sits above the bitmaps; the bitmaps need their layout
// and the mapper's interface, so they are declared here.
#pragma once

#include <cstdint>

#include "core/rgb.h"

// The texture point (u, v), then the first and the second derivative vectors (du, dv), all in
// texture units; a mapping without ray differentials leaves both derivative vectors zero.
struct MappingDifferentialPosition {
    float u, v;
    float du1, dv1;
    float du2, dv2;
};

// Added to the mip level computed from the footprint, and the most samples taken along the
// footprint's long axis.
struct AnisotropicBitmapFilterOptions {
    float levelShift;
    int32_t maxSamples;
};

class Bitmap;
struct CharRGBA;

// Maps rendered radiance to display values (map) and back (unmap), in place. The kinds live with
// the shader graph; the bitmaps only apply one to the pixels they read. The rgb forms and the
// inverses change nothing unless a kind overrides them.
class ToneMapper {
public:
    virtual ~ToneMapper() = default;
    virtual void map(rgba* colour) const = 0;
    virtual void unmap(rgba* colour) const { (void)colour; }
    virtual void map(rgb* colour) const { (void)colour; }
    virtual void unmap(rgb* colour) const { (void)colour; }
    virtual bool linear() const { return false; }

    // The mapped colour as display bytes: each component clamped to [0, 1], times 255, truncated.
    void map(rgba const& colour, CharRGBA* out) const;
    // Maps every pixel of the bitmap in place, row by row.
    void map(Bitmap* bitmap) const;
};
