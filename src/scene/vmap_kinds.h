// The stored kinds of vertex map, each for one use:
//   VmapNDim      compact static float table (VertexMap3Dim: its 3-D form);
//   VmapMbNDim    the same table with a fixed number of time samples per entry;
//   VmapUniversal growable table, each entry with its own number of samples;
//   VmapMb3Dim    motion-blurred positions, one sample run per entry;
//   VertexIdMap   exact 64-bit identifiers;
//   VmapFilter    read-only view of another vector map (transforming forms
//                 are the derived maps).
#pragma once

#include "core/multi_allocator.h"
#include "scene/vertex_map.h"

struct uv_data2d;

class VmapNDim : public VertexVecMap {
public:
    VmapNDim() = default;
    ~VmapNDim() override;

    using VertexVecMap::getSample;
    using VertexVecMap::isAnimated;
    using VertexVecMap::isNDimMap;
    using VertexVecMap::isVecMap;
    using VertexVecMap::storeSample;

    // Builds the bump-row cache when asked for bump data (0x200) and the map allows it.
    int raytraceInit(int flags) override;
    int ok() const override { return values != nullptr; }
    bool isAnimated() const override { return samples > 1; }
    VertexMap* allocClone() const override { return new VmapNDim; }
    // rows x samples x dimension zeroed floats; drops the bump cache.
    void resize(int dim, uint64_t n) override;
    int getNSamples(uint64_t) const override { return samples; }
    void getSample(uint64_t index, int sample, double* out) const override;
    bool isAnimated(uint64_t) const override { return samples > 1; }
    void storeSample(uint64_t index, int sample, const double* in) override;
    // Sample 0 (a static map ignores the time).
    void getTime(float time, uint64_t index, float* out) const override;
    void getVecTime(float time, uint64_t index, vec* out) const override;
    VmapNDim* isNDimMap() override { return this; }
    const VmapNDim* isNDimMap() const override { return this; }
    VertexVecMap* isVecMap() override { return dimension == 3 ? this : nullptr; }
    const VertexVecMap* isVecMap() const override { return dimension == 3 ? this : nullptr; }

    // Writes the value into every stored float.
    void set(float value);
    // Bump row of triangle k: the cached one, or computed on the spot; zeros beyond the
    // triangles.
    void getBumpRowSafe(uv_data2d* row, uint64_t k) const;
    // Triangles read from the map: entries of dimension 6, or triples of dimension-2 entries.
    uint64_t bumpTriangles() const;

    // The floats of sample s of entry p (null beyond the rows).
    const float* row(uint64_t p, int s) const {
        return p < rows && values ? values + (p * samples + s) * static_cast<uint64_t>(dimension) : nullptr;
    }

    // Floats per entry (0 for a malformed shape).
    uint64_t entryLength() const {
        return dimension > 0 && samples > 0
                   ? static_cast<uint64_t>(dimension) * static_cast<uint64_t>(samples)
                   : 0;
    }
    // The first sample of entry i; i must be below rows.
    const float* entry(uint64_t i) const { return values + i * entryLength(); }

    uint64_t rows = 0;
    float* values = nullptr;
    int samples = 1;
    float* bump = nullptr; // four floats per triangle

protected:
    void computeBumpRow(uint64_t k, float* out) const;
    void freeBump();
};

class VertexMap3Dim : public VmapNDim {
public:
    VertexMap3Dim() { dimension = 3; }
};

class VmapMbNDim : public VmapNDim {
public:
    explicit VmapMbNDim(int sampleCount) { samples = sampleCount > 0 ? sampleCount : 1; }
    using VmapNDim::isNDimMap;
    // Interpolated over the entry's samples.
    void getTime(float time, uint64_t index, float* out) const override;
    void getVecTime(float time, uint64_t index, vec* out) const override;
    VmapNDim* isNDimMap() override { return nullptr; }
    const VmapNDim* isNDimMap() const override { return nullptr; }
};

class VmapUniversal : public VertexVecMap {
public:
    explicit VmapUniversal(int dim);
    ~VmapUniversal() override;

    using VertexVecMap::getSample;
    using VertexVecMap::storeSample;

    VertexMap* allocClone() const override;
    void resize(int dim, uint64_t n) override;
    // The entry's own sample count (1 for an entry never written).
    int getNSamples(uint64_t index) const override;
    void getSample(uint64_t index, int sample, double* out) const override;
    void storeSetNSamples(uint64_t index, int n) override;
    void storeSample(uint64_t index, int sample, const double* in) override;
    void getTime(float time, uint64_t index, float* out) const override;
    void getVecTime(float time, uint64_t index, vec* out) const override;
    bool growable() const override { return true; }

    struct Record {
        double* values; // samples x dimension, sample-major
        int32_t samples;
        int32_t capacity;
    };
    enum { pageShift = 8, pageSize = 1 << pageShift };

    const Record* record(uint64_t p) const {
        uint64_t page = p >> pageShift;
        if (page >= pageCount || !pages[page]) return nullptr;
        const Record* r = &pages[page][p & (pageSize - 1)];
        return r->values ? r : nullptr;
    }

private:
    Record** pages = nullptr;
    uint64_t pageCount = 0;
    MultiAllocator<double> valueAllocator;
    void freePages();
};

// Shared by the motion-blurred kinds: Self supplies sampleVec(p, k) and getNSamples.
template <class Self> class VertexMbMapBase : public VertexVecMap {
public:
    using VertexVecMap::isAnimated;
    // False with one sample; otherwise whether any sample differs from sample 0.
    bool isAnimated(uint64_t p) const override {
        const Self* self = static_cast<const Self*>(this);
        const int n = self->getNSamples(p);
        if (n <= 1) return false;
        vec first, v;
        self->sampleVec(p, 0, &first);
        for (int k = 1; k < n; ++k) {
            self->sampleVec(p, k, &v);
            if (v != first) return true;
        }
        return false;
    }
    void getVecTime(float t, uint64_t p, vec* out) const override {
        const Self* self = static_cast<const Self*>(this);
        const int n = self->getNSamples(p);
        if (n <= 3 || !isAnimated(p)) {
            self->sampleVec(p, 0, out);
            return;
        }
        VmapTimeSpan s(t, n);
        vec a, b, c, d;
        self->sampleVec(p, s.k0, &a);
        self->sampleVec(p, s.k1, &b);
        self->sampleVec(p, s.k2, &c);
        self->sampleVec(p, s.k3, &d);
        *out = vec(s.value(a.x, b.x, c.x, d.x), s.value(a.y, b.y, c.y, d.y), s.value(a.z, b.z, c.z, d.z));
    }
};

class VmapMb3Dim : public VertexMbMapBase<VmapMb3Dim> {
public:
    VmapMb3Dim() : VmapMb3Dim(1) {}
    explicit VmapMb3Dim(uint64_t points);
    ~VmapMb3Dim() override;

    using VertexVecMap::getSample;
    using VertexVecMap::storeSample;

    VertexMap* allocClone() const override { return new VmapMb3Dim; }
    // Dimension 3 whatever is asked; all runs dropped.
    void resize(int dim, uint64_t n) override;
    int getNSamples(uint64_t index) const override;
    void getSample(uint64_t index, int sample, double* out) const override;
    // Gives the entry a run of n samples (entries get their runs once each, in order).
    void storeSetNSamples(uint64_t index, int n) override;
    void storeSample(uint64_t index, int sample, const double* in) override;

    void sampleVec(uint64_t p, int k, vec* out) const {
        const char* run = p < runCount ? runs[p] : nullptr;
        int32_t n;
        if (run) std::memcpy(&n, run, sizeof n);
        if (!run || k < 0 || k >= n) {
            *out = vec(0, 0, 0);
            return;
        }
        std::memcpy(out, run + sizeof(int32_t) + sizeof(vec) * static_cast<size_t>(k), sizeof(vec));
    }

private:
    MultiAllocator<char> runAllocator;
    char** runs = nullptr;
    uint64_t runCount = 0;
    uint64_t runCapacity = 0;
    void reserveRuns(uint64_t n);
};

class VertexIdMap : public VertexMap {
public:
    VertexIdMap() = default;
    ~VertexIdMap() override { delete[] ids; }

    using VertexMap::isAnimated;
    using VertexMap::isIdMap;

    bool isAnimated() const override { return false; }
    VertexMap* allocClone() const override { return new VertexIdMap; }
    // Keeps the leading identifiers that fit; new ones are 0.
    void resize(int dim, uint64_t n) override;
    // Copies the identifiers exactly (never through floating point).
    void copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex) override;
    void getSample(uint64_t index, int sample, double* out) const override;
    void getSample(uint64_t index, uint64_t* out) const override;
    void storeSample(uint64_t index, int sample, const double* in) override;
    void storeSample(uint64_t index, const uint64_t* in) override;
    void getTime(float time, uint64_t index, float* out) const override;
    VertexIdMap* isIdMap() override { return this; }
    const VertexIdMap* isIdMap() const override { return this; }

    // Row p (null beyond the rows).
    const uint64_t* row(uint64_t p) const {
        return p < size && ids ? ids + p * static_cast<uint64_t>(dimension) : nullptr;
    }
    uint64_t* row(uint64_t p) {
        return p < size && ids ? ids + p * static_cast<uint64_t>(dimension) : nullptr;
    }

private:
    uint64_t* ids = nullptr;
    uint64_t length = 0;
};

// A view of another vector map: sample operations forward to it; the
// transforming forms override getSample.
class VmapFilter : public VertexMbMapBase<VmapFilter> {
public:
    // Takes one use of the wrapped map and copies its size, dimension and flags.
    explicit VmapFilter(VertexVecMap* wrapped);
    ~VmapFilter() override {}

    using VertexVecMap::getSample;
    using VertexVecMap::storeSample;

    VertexMap* allocClone() const override;
    // Sets the view's dimension and size, and the wrapped map's size (dimension 3).
    void resize(int dim, uint64_t n) override;
    int getNSamples(uint64_t index) const override;
    void getSample(uint64_t index, int sample, double* out) const override;
    void storeSetNSamples(uint64_t index, int n) override;
    void storeSample(uint64_t index, int sample, const double* in) override;

    void sampleVec(uint64_t p, int k, vec* out) const { getVecSample(p, k, out); }
    VertexVecMap* wrapped() const;

protected:
    VmapLink link;
};
