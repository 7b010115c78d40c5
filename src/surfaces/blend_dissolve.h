// The shadow blend of a dissolved object: a fraction d of the light passes the object untouched,
// the rest crosses what the object holds.
#pragma once

#include <cstdint>

#include "shading/blend.h"

// On an instance node, the light is split: d x filter passes by, (1 - d) x filter goes through
// the node's own contents (their blends decide) and the two are added. Anywhere else the inner
// blend decides alone.
class b_dissolve : public Blend {
public:
    b_dissolve(Blend const* b, int usesMaps, float d)
        : inner(b), surfaceUsesMapsFlags(usesMaps), dissolve(d) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    Blend const* inner; // never null
    int surfaceUsesMapsFlags;
    float dissolve;
};
