// The two surfaces that choose between a front and a back surface by the side from which a ray
// meets the hit.
#pragma once

#include <cstdint>

#include "shapes/p_ver.h"
#include "surfaces/surface_hybrid_data.h"

// The back surface (entry 1) where the ray meets the back of the geometric normal (D.Ng > 0),
// else the front surface (entry 0).
class SurfaceSideSwitch : public SurfaceHybrid2 {
public:
    void getRay(Ray* r, RgbMulti& c) const override { side(*r)->getRay(r, c); }
    void getRay(Ray* r, rgb& c) const override { side(*r)->getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { side(*r)->putRay(r, power); }
    void getcol(Ray const& r, rgb& c) const override { side(r)->getcol(r, c); }
    void getcol(Ray const& r, RgbMulti& c) const override { side(r)->getcol(r, c); }
    void putcol(Ray const& r, rgb const& power) const override { side(r)->putcol(r, power); }
    // A path vertex lies on the surface of the side its ray met.
    void pathSurface(p_ver* v) const override { side(v->ray)->pathSurface(v); }

private:
    Surface* side(RayCore const& r) const { return entries[dot(r.direction, r.Ng) > 0.0f ? 1 : 0].surface; }
};

// As SurfaceSideSwitch, but the back surface sees the hit turned round (normals negated, bump
// value 1 - b, side flag 0x4 toggled), so that it shades the back as a front. A hit exactly
// edge-on counts as the back.
class SurfaceSideFlipSwitch : public SurfaceHybrid2 {
public:
    void getRay(Ray* r, RgbMulti& c) const override;
    void getRay(Ray* r, rgb& c) const override;
    void putRay(Ray* r, rgb const& power) const override;
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    // A path vertex met from the back is turned round for good (its normals negated), so that
    // the back surface answers for that side as for a front.
    void pathSurface(p_ver* v) const override;

    // Turns the hit round; applying it twice restores it.
    static void flip(RayCore& r) {
        r.Ng = -r.Ng;
        r.N = -r.N;
        r.Ns = -r.Ns;
        r.bump = 1.0f - r.bump;
        r.flags ^= RAYF_SIDE_A;
    }
};
