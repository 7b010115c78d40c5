// Surfaces that let light through: glass bodies that absorb what travels inside them (by a
// constant colour or by a 3-D texture sampled along the inside path), the invisible boundary of
// an absorbing volume, texture-filtered straight-through transparency, and a filter that lets
// photons pass unchanged while the wrapped surface still receives them.
#pragma once

#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

class Texture;
struct prand_ctx;

// Refracting glass whose body absorbs: over a path of length t inside, each channel keeps
// exp(-t / distance of the channel). Light that leaves the inside without meeting anything is
// lost.
class SurfaceGlassVolumeColor : public SurfaceFlagged {
public:
    SurfaceGlassVolumeColor(int f, float index, rgb const& distance)
        : SurfaceFlagged(f), dr(distance.r), dg(distance.g), db(distance.b), entering(1.0f / index),
          leaving(index) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFRACTION; }

    // The fraction of each channel that survives a path of length t inside.
    rgb transmittance(float t) const;

    float dr, dg, db; // absorption distance per channel
    float entering;   // 1 / index
    float leaving;    // index
};

// Refracting glass whose body absorbs by a 3-D texture: white lets light through, black takes
// the fraction step / falloff per sample; one jittered sample per step length of inside path.
class SurfaceGlassVolumeTexture : public SurfaceFlagged {
public:
    // The most texture samples one inside path takes; a longer path spreads them out.
    enum : int { samplesLimit = 65536 };

    SurfaceGlassVolumeTexture(int f, float index, float falloffDistance, Texture const* t, float stepLength)
        : SurfaceFlagged(f), entering(1.0f / index), leaving(index), step(stepLength), texture(t),
          falloff(falloffDistance) {}
    void getcol(Ray const& r, rgb& c) const override;
    void getcol(Ray const& r, RgbMulti& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_REFRACTION; }

    // Applies the absorption of the segment between the two points to the colour.
    void filter(prand_ctx* rnd, vec const& from, vec const& to, rgb& c) const;

    float entering; // 1 / index
    float leaving;  // index
    float step;     // length of path per texture sample, above 0
    Texture const* texture;
    float falloff; // distance over which a black texture absorbs everything
};

// The invisible boundary of an absorbing volume: the ray goes straight on to the far side of the
// body, attenuated by exp(-t / distance) per channel over the length t inside.
class SurfaceTransparentVolumeColor : public Surface {
public:
    explicit SurfaceTransparentVolumeColor(rgb const& distance)
        : dr(distance.r), dg(distance.g), db(distance.b) {}
    void getcol(Ray const& r, rgb& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_TRANSPARENCY; }

    float dr, dg, db; // absorption distance per channel
};

// Straight-through transparency filtered by a texture's colour at the hit.
class s_stransparent : public Surface {
public:
    explicit s_stransparent(Texture const* t) : texture(t) {}
    void getcol(Ray const& r, rgb& c) const override;
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const*) const override { return USES_TRANSPARENCY; }

    Texture const* texture;
};

// Photons pass the wrapped surface at full power and the wrapped surface receives them as well;
// shading goes to the wrapped surface unchanged.
class s_photontransparent2 : public SurfaceFilter {
public:
    explicit s_photontransparent2(Surface* s, int f = 0) : SurfaceFilter(s), flags(f) {}
    void getRay(Ray* r, rgb& c) const override { Surface::getRay(r, c); }
    void putRay(Ray* r, rgb const& power) const override { Surface::putRay(r, power); }
    void putcol(Ray const& r, rgb const& power) const override;
    int usesMap(ShapeObject const* object) const override {
        return inner->usesMap(object) | USES_TRANSPARENCY;
    }
    int setFlags(int bits, char mode) override {
        inner->setFlags(bits, mode);
        return flags = applyFlags(flags, bits, mode);
    }

    int flags;
};
