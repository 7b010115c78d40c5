// Values that texture code hands to bitmap lookups: the mapped position with its ray
// differentials, the options of filtered lookups, and the tone mapper applied to a pixel read.
// They belong to the shader graph, which sits above the bitmaps; the bitmaps only need their
// layout and the mapper's one operation, so they are declared here.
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

// Maps one colour in place.
class ToneMapper {
public:
    virtual ~ToneMapper() = default;
    virtual void map(rgba* colour) const = 0;
};
