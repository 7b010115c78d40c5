// Surfaces that show the result of the finite-element energy pass: each render object may carry
// an energy grid, and these return its value at the hit (plain, interpolated, or with the lights'
// direct light added), plus a diagnostic that builds a test pattern into the grid itself.
#pragma once

#include "surfaces/surface.h"

// The grid's value at the hit. The division size is the edge of the grid's elements; the two
// textures are kept for the energy pass.
class SurfaceRadiosityBase : public Surface {
public:
    SurfaceRadiosityBase(float size, Texture const* first, Texture const* second)
        : divisionSize(size), texture1(first), texture2(second) {}
    void getcol(Ray const& r, rgb& c) const override;
    float radiositySize() const override { return divisionSize; }
    int usesMap(ShapeObject const*) const override { return USES_ENERGY_GRID; }
    int nrgHandle(NrgHandleInfo& info) override { return nrgHandleDefaultIo(info); }

    float divisionSize;
    Texture const* texture1;
    Texture const* texture2;
};

class SurfaceRadiosityDirect : public SurfaceRadiosityBase {
public:
    using SurfaceRadiosityBase::SurfaceRadiosityBase;
};

// Bilinear between the grid's cell centres.
class SurfaceRadiosityDirectSmooth : public SurfaceRadiosityBase {
public:
    using SurfaceRadiosityBase::SurfaceRadiosityBase;
    void getcol(Ray const& r, rgb& c) const override;
};

// The interpolated energy colour plus the lights' direct light times the diffuse texture (the
// second texture slot).
class SurfaceNrgShaded : public SurfaceRadiosityBase {
public:
    SurfaceNrgShaded(float size, Texture const* diffuse) : SurfaceRadiosityBase(size, nullptr, diffuse) {}
    void getcol(Ray const& r, rgb& c) const override;
    Texture const* surfaceDiffuseTexture() const override { return texture2; }
};

// Builds a test pattern into the object's energy grid when the object is added and shows the
// grid, its cell centres, areas or normals by mode.
class SurfaceNrgTest : public Surface {
public:
    SurfaceNrgTest(float size, float v, int m) : divisionSize(size), value(v), mode(m) {}
    void getcol(Ray const& r, rgb& c) const override;
    int usesMap(ShapeObject const*) const override { return USES_ENERGY_GRID; }
    // Mode 0 builds the grid (-1 for a division size not above 0); the others do nothing.
    int nrgHandle(NrgHandleInfo& info) override;

    float divisionSize;
    float value;
    int mode;
};
