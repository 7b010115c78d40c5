// Blends: how much light passes an object that a shadow ray crosses. The shadow walk calls the
// blend of each crossed object with the ray at that hit (normals set, minimum distance at the
// hit, distance field at the segment end, flag 0x800000) and the start s of the stretch; a blend
// multiplies or replaces the filter colour, and false stops the walk (the light is blocked).
// The interface sits with the scene store, whose shadow walk calls it; the kinds are built above
// (shading/blend.h). Blends live in their object group's allocator and are read-only while
// rendering.
#pragma once

#include "shapes/oct_travers.h"

// The plain blend passes the light unchanged ("none"). Blends are never deleted through this
// interface.
class Blend {
public:
    virtual bool smodifycol(OctTraversBlend& b, float s) const;
};
