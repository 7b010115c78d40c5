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
};

struct SurfaceHybridEntry {
    Surface* surface;
};

// The entry operations over an entry array of count entries.
template <class Base, class Entry> class SurfaceHybridData : public Base {
public:
    float radiositySize() const override { return diffuse() ? diffuse()->radiositySize() : 0.0f; }
    void getRadiosity(Scene const& scene, ThreadInfoPtr thread, ShapeObject* object, EnergySubFace const* face,
                      EnergySubFaceSurface* out) const override {
        if (diffuse()) diffuse()->getRadiosity(scene, thread, object, face, out);
    }
    void storePhoton(Ray const& r, rgb const& power) const override {
        if (diffuse()) diffuse()->storePhoton(r, power);
    }
    Texture const* surfaceDiffuseTexture() const override {
        return diffuse() ? diffuse()->surfaceDiffuseTexture() : nullptr;
    }
    float scatteringMfp() const override {
        for (int i = 0; i < this->count; i++)
            if (entries[i].surface->scatteringMfp() > 0.0f) return entries[i].surface->scatteringMfp();
        return 0.0f;
    }
    void const* sssFace() const override {
        for (int i = 0; i < this->count; i++)
            if (entries[i].surface->sssFace()) return entries[i].surface->sssFace();
        return nullptr;
    }
    int setFlags(int bits, char mode) override {
        for (int i = 0; i < this->count; i++)
            entries[i].surface->setFlags(bits, mode);
        return 0;
    }
    int usesMap(ShapeObject const* object) const override {
        int m = 0;
        for (int i = 0; i < this->count; i++)
            m |= entries[i].surface->usesMap(object);
        return m;
    }
    LemSurfaceInfo* isLight() override {
        for (int i = 0; i < this->count; i++)
            if (LemSurfaceInfo* l = entries[i].surface->isLight()) return l;
        return nullptr;
    }
    int nesting() const override {
        int deepest = 0;
        for (int i = 0; i < this->count; i++)
            if (entries[i].surface->nesting() > deepest) deepest = entries[i].surface->nesting();
        return deepest + 1;
    }

    Entry* entries = nullptr; // count entries, in the allocator the hybrid lives in

protected:
    Surface* diffuse() const { return this->count ? entries[this->diffuseEntry].surface : nullptr; }
};

// The entry data with a fixed number of entries held in the record itself.
template <class Entry, int N> class SurfaceHybridDataFixedSize : public SurfaceHybridData<SurfaceHybridBase, Entry> {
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
