// What every surface made of entry surfaces keeps, and the operations that go to its entries
// rather than shade: energy and photon storage go to the entry with a diffuse texture, flags and
// map-use queries reach every entry. The entries are not owned.
#pragma once

#include <cstdint>

#include "surfaces/surface.h"

// How many entries, which entry has a diffuse texture (the one energy and photon storage go to),
// which reads the global photon map, and how many entries at the front cause caustics.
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
    // nesting() once asked (0 before): entries may share a surface, and a chain of such hybrids
    // would otherwise be walked once per path through it.
    mutable int32_t knownNesting = 0;
};

struct SurfaceHybridEntry {
    Surface* surface;
};

// The entry operations over an entry array of count entries.
template <class Base, class Entry> class SurfaceHybridData : public Base {
public:
    Surface const* heldSurface(int i) const override {
        return i >= 0 && i < this->count ? entries[i].surface : nullptr;
    }
    float radiositySize() const override { return diffuse() ? diffuse()->radiositySize() : 0.0f; }
    void getRadiosity(Scene const& scene, ThreadInfoPtr thread, ShapeObject* object,
                      EnergySubFace const* face, EnergySubFaceSurface* out) const override {
        if (diffuse()) diffuse()->getRadiosity(scene, thread, object, face, out);
    }
    void storePhoton(Ray const& r, rgb const& power) const override {
        if (diffuse()) diffuse()->storePhoton(r, power);
    }
    Texture const* surfaceDiffuseTexture() const override {
        return diffuse() ? diffuse()->surfaceDiffuseTexture() : nullptr;
    }
    // The walks over the entries ask a surface that fills several entries in a row once (a
    // two-sided switch over one surface holds it twice): asking it again would give the same
    // answer, and a chain of such switches would be walked once per path through it.
    float scatteringMfp() const override {
        for (int i = 0; i < this->count; i++) {
            if (repeated(i)) continue;
            float mfp = entries[i].surface->scatteringMfp();
            if (mfp > 0.0f) return mfp;
        }
        return 0.0f;
    }
    void const* sssFace() const override {
        for (int i = 0; i < this->count; i++)
            if (!repeated(i))
                if (void const* face = entries[i].surface->sssFace()) return face;
        return nullptr;
    }
    // Every mode gives the same word when applied twice.
    int setFlags(int bits, char mode) override {
        for (int i = 0; i < this->count; i++)
            if (!repeated(i)) entries[i].surface->setFlags(bits, mode);
        return 0;
    }
    int usesMap(ShapeObject const* object) const override {
        int m = 0;
        for (int i = 0; i < this->count; i++)
            if (!repeated(i)) m |= entries[i].surface->usesMap(object);
        return m;
    }
    LemSurfaceInfo* isLight() override {
        for (int i = 0; i < this->count; i++)
            if (!repeated(i))
                if (LemSurfaceInfo* l = entries[i].surface->isLight()) return l;
        return nullptr;
    }
    // Asked once the entries are in place (while the scene is built); each level counted once.
    int nesting() const override {
        if (this->knownNesting > 0) return this->knownNesting;
        int deepest = 0;
        for (int i = 0; i < this->count; i++) {
            if (repeated(i)) continue;
            int n = entries[i].surface->nesting();
            if (n > deepest) deepest = n;
        }
        this->knownNesting = deepest + 1;
        return this->knownNesting;
    }

    Entry* entries = nullptr; // count entries, in the allocator the hybrid lives in

protected:
    // Entry i holds the surface of the entry before it.
    bool repeated(int i) const { return i > 0 && entries[i].surface == entries[i - 1].surface; }
    Surface* diffuse() const { return this->count ? entries[this->diffuseEntry].surface : nullptr; }
};

// The entry data with a fixed number of entries held in the record itself.
template <class Entry, int N>
class SurfaceHybridDataFixedSize : public SurfaceHybridData<SurfaceHybridBase, Entry> {
    using Data = SurfaceHybridData<SurfaceHybridBase, Entry>;

public:
    SurfaceHybridDataFixedSize() { this->entries = fixed; }
    // A copy points at its own entries.
    SurfaceHybridDataFixedSize(SurfaceHybridDataFixedSize const& o) : Data(o) {
        for (int i = 0; i < N; i++)
            fixed[i] = o.fixed[i];
        this->entries = fixed;
    }
    SurfaceHybridDataFixedSize& operator=(SurfaceHybridDataFixedSize const& o) {
        Data::operator=(o);
        for (int i = 0; i < N; i++)
            fixed[i] = o.fixed[i];
        this->entries = fixed;
        return *this;
    }

    Entry fixed[N] = {};
};

using SurfaceHybrid2 = SurfaceHybridDataFixedSize<SurfaceHybridEntry, 2>;
