// The blend kinds: opaque, one-sided, absorbing, texture-filtered, Fresnel, two-sided and paired
// (the interface and what a blend is asked: scene/blend_interface.h). Declared with the shading,
// whose nodes build them; their code is with the surfaces (surfaces/blend.cpp), because a blend
// shades through the surfaces beneath it, and the surfaces sit above the shading.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "scene/blend_interface.h"
#include "shapes/oct_travers.h"

class Texture;

// Opaque.
class b_total : public Blend {
public:
    bool smodifycol(OctTraversBlend& b, float s) const override;
};

// Opaque seen from one side (side +1 or -1): light passes where (D.Ng) x side >= 0.
class b_sstotal : public Blend {
public:
    explicit b_sstotal(signed char s) : side(s) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    signed char side;
};

// The gate of the filtering blends over their map-use word: a shadow ray of a surface that takes
// caustics (0x200000) is blocked by refracting objects (0x400), whose light arrives as caustics
// instead; a ray marked 0x800 is blocked unless the object is straight-transparent (0x1000).
// True when the light is blocked (filter then black).
bool blendGateBlocks(OctTraversBlend& b, uint32_t surfaceUsesMapsFlags);

// Exponential absorption along the stretch inside the object: channel i times exp(length / c_i).
class b_partial : public Blend {
public:
    b_partial(int usesMaps, rgb const& c) : surfaceUsesMapsFlags(usesMaps), colour(c) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    int surfaceUsesMapsFlags;
    rgb colour;
};

// The texture's colour at the crossing filters the light.
class b_superficial : public Blend {
public:
    b_superficial(int usesMaps, Texture const* t) : surfaceUsesMapsFlags(usesMaps), texture(t) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    int surfaceUsesMapsFlags;
    Texture const* texture;
};

// As b_superficial, only where (D.Ng) x side < 0; a side of 0 always passes.
class b_sssuperficial : public b_superficial {
public:
    b_sssuperficial(int usesMaps, Texture const* t, signed char s) : b_superficial(usesMaps, t), side(s) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    signed char side;
};

// The Fresnel transmission of a dielectric boundary: filter times F x scale + offset, F the
// unpolarised reflectance at the crossed surface's bumped normal.
class b_fresnel : public Blend {
public:
    b_fresnel(int usesMaps, float sc, float off, float index)
        : surfaceUsesMapsFlags(usesMaps), scale(sc), offset(off), n(index) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    // Unpolarised reflectance for the cosine c = D.Ns against a boundary of index n (the ray
    // enters when c < 0); 1 where nothing is transmitted (total internal reflection).
    static float reflectance(float c, float n);

    int surfaceUsesMapsFlags;
    float scale;
    float offset;
    float n;
};

// The front blend for shadow rays arriving from in front (D.Ng > 0), else the back blend with the
// normals turned round.
class b_dside : public Blend {
public:
    b_dside(Blend const* f, Blend const* bk) : front(f), back(bk) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    Blend const* front;
    Blend const* back;
};

// Two blends in turn; the second runs only when the first lets the light on.
class b_hybrid : public Blend {
public:
    b_hybrid(Blend const* a, Blend const* b2) : first(a), second(b2) {}
    bool smodifycol(OctTraversBlend& b, float s) const override;

    Blend const* first;
    Blend const* second;
};
