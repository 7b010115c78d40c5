// Surfaces made of entry surfaces, and the two that choose between a front and a back surface by
// the side from which a ray meets the hit.
#pragma once

#include <cstdint>

#include "surfaces/surface.h"

// What every surface made of entries keeps: how many, which entry has a diffuse texture (the
// one energy and photon storage go to) and which reads the global photon map.
class SurfaceHybridBase : public Surface {
public:
    enum : uint16_t { noEntry = 0xFFFF };

    // Entry count n; no diffuse entry yet (0), no map entry.
    void initEntries(int n) {
        count = static_cast<uint16_t>(n);
        diffuseEntry = 0;
        mapEntry = noEntry;
    }
    // Entry i holding s: the diffuse entry when s has a diffuse texture, and the map entry when
    // it also reads the global photon map.
    void preprocessEntry(int i, Surface* s) {
        if (!s || !s->surfaceDiffuseTexture()) return;
        diffuseEntry = static_cast<uint16_t>(i);
        if (s->usesMap(nullptr) & USES_GLOBAL_MAP) mapEntry = static_cast<uint16_t>(i);
    }

    uint16_t count = 0;
    uint16_t diffuseEntry = 0;
    uint16_t mapEntry = noEntry;
    uint16_t causticsCauses = 0;
};

struct SurfaceHybridEntry {
    Surface* surface;
};

// The entry data with a fixed number of entries: the slots that do not shade go to the entries.
template <class Entry, int N> class SurfaceHybridDataFixedSize : public SurfaceHybridBase {
public:
    float radiositySize() const override { return diffuse()->radiositySize(); }
    void getRadiosity(Scene const& scene, ThreadInfoPtr thread, ShapeObject* object, EnergySubFace const* face,
                      EnergySubFaceSurface* out) const override {
        diffuse()->getRadiosity(scene, thread, object, face, out);
    }
    void storePhoton(Ray const& r, rgb const& power) const override { diffuse()->storePhoton(r, power); }
    Texture const* surfaceDiffuseTexture() const override { return diffuse()->surfaceDiffuseTexture(); }
    float scatteringMfp() const override {
        for (int i = 0; i < count; i++)
            if (entries[i].surface->scatteringMfp() > 0.0f) return entries[i].surface->scatteringMfp();
        return 0.0f;
    }
    void const* sssFace() const override {
        for (int i = 0; i < count; i++)
            if (entries[i].surface->sssFace()) return entries[i].surface->sssFace();
        return nullptr;
    }
    int setFlags(int bits, char mode) override {
        for (int i = 0; i < count; i++)
            entries[i].surface->setFlags(bits, mode);
        return 0;
    }
    int usesMap(ShapeObject const* object) const override {
        int m = 0;
        for (int i = 0; i < count; i++)
            m |= entries[i].surface->usesMap(object);
        return m;
    }
    LemSurfaceInfo* isLight() override {
        for (int i = 0; i < count; i++)
            if (LemSurfaceInfo* l = entries[i].surface->isLight()) return l;
        return nullptr;
    }
    int nesting() const override {
        int deepest = 0;
        for (int i = 0; i < count; i++)
            if (entries[i].surface->nesting() > deepest) deepest = entries[i].surface->nesting();
        return deepest + 1;
    }

    Entry entries[N];

protected:
    Surface* diffuse() const { return entries[diffuseEntry].surface; }
};

using SurfaceHybrid2 = SurfaceHybridDataFixedSize<SurfaceHybridEntry, 2>;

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

    // Turns the hit round; applying it twice restores it.
    static void flip(RayCore& r) {
        r.Ng = -r.Ng;
        r.N = -r.N;
        r.Ns = -r.Ns;
        r.bump = 1.0f - r.bump;
        r.flags ^= RAYF_SIDE_A;
    }
};
