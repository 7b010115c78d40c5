// Vertex maps: per-entry values of one fixed dimension belonging to a mesh
// (positions, normals, UVs, colours, weights, identifiers). An entry is a mesh
// point or a polygon corner; it may hold several time samples, and the map
// answers any shutter time by interpolation.
//
// Time samples: with n >= 4 samples, sample k belongs to time (k - 1)/(n - 3),
// so samples 1..n-2 span the shutter and the outer two only shape its ends;
// three samples or fewer mean a static value (sample 0).
#pragma once

#include <cstdint>
#include <cstring>

#include "bitmap/bitmap.h" // RaytraceInitable
#include "core/cube.h"
#include "core/vec.h"
#include "script/vertex_map_base.h"
#include "shapes/timed_points.h"

class cext_object;
class VmapNDim;
class VertexVecMap;
class VertexIdMap;

// Scratch room for one sample: inline up to the common dimensions, on the
// heap only for maps wider than that (the generic operations, never the
// per-ray reads).
template <class T> class VmapSampleBuffer {
public:
    // n zeroed values.
    explicit VmapSampleBuffer(int n) : data(n > inlineRoom ? new T[n] : room) {
        if (n > 0) std::memset(data, 0, sizeof(T) * static_cast<size_t>(n));
    }
    ~VmapSampleBuffer() {
        if (data != room) delete[] data;
    }
    VmapSampleBuffer(const VmapSampleBuffer&) = delete;
    VmapSampleBuffer& operator=(const VmapSampleBuffer&) = delete;
    T* get() { return data; }
    T& operator[](int i) { return data[i]; }

private:
    enum { inlineRoom = 32 };
    T room[inlineRoom];
    T* data;
};

// The four keys and Hermite weights of a time over n samples: position
// x = (n - 3) t + 1, keys floor(x) - 1 .. floor(x) + 2, each clamped into the
// samples.
struct VmapTimeSpan {
    int k0, k1, k2, k3;
    float h00, h01, h10, h11;

    VmapTimeSpan(float t, int n) {
        float x = static_cast<float>(n - 3) * t + 1.0f;
        int i = static_cast<int>(x);
        float f = x - static_cast<float>(i);
        k0 = clampKey(i - 1, n);
        k1 = clampKey(i, n);
        k2 = clampKey(i + 1, n);
        k3 = clampKey(i + 2, n);
        h01 = (3.0f - 2.0f * f) * f * f;
        h00 = 1.0f - h01;
        h10 = f * f * f - 2.0f * f * f + f;
        h11 = f * f * f - f * f;
    }
    static int clampKey(int k, int n) { return k < 0 ? 0 : (k > n - 1 ? n - 1 : k); }

    // Cubic Hermite between keys 1 and 2 with half-difference tangents, a
    // tangent being 0 where its key is a local extremum (no overshoot).
    template <class T> T value(T a, T b, T c, T d) const {
        T m1 = (b - c) * (b - a) >= 0 ? T(0) : (c - a) / 2;
        T m2 = (c - d) * (c - b) >= 0 ? T(0) : (d - b) / 2;
        return T(h00) * b + T(h10) * m1 + T(h01) * c + T(h11) * m2;
    }
};

// A value as an identifier: negative and NaN values give 0, values past the range the
// largest identifier (a plain conversion is undefined there).
inline uint64_t vmapToIdentifier(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return ~uint64_t(0);
    return static_cast<uint64_t>(v);
}

// The time of sample i of s: (i - 1)/(s - 3) for s >= 4, else 0.5.
inline float vmapSampleTime(int i, int s) {
    return s >= 4 ? static_cast<float>(i - 1) / static_cast<float>(s - 3) : 0.5f;
}

class VertexMap : public VertexMapBase, public RaytraceInitable {
public:
    enum : uint32_t {
        indexKindMask = 0x3,
        indexPerPoint = 1,
        indexPerCorner = 2,
        indexPerTriangleCorner = 3,
        sideMask = 0xC,
        sidesBackAfterFront = 0x4, // side layout 1
        sidesInterleaved = 0x8,    // side layout 2
        flagNoBumpCache = 0x10,
    };

    VertexMap() = default;
    ~VertexMap() override {}

    virtual void flushCaches() {}
    // Nonzero when usable.
    virtual int ok() const { return dimension > 0; }
    // Whether any entry moves in time.
    virtual bool isAnimated() const;
    virtual void copy(const VertexMap& source);
    // A new empty map of the most compact kind that can hold this map's values; null when the
    // kind cannot be cloned.
    virtual VertexMap* allocClone() const { return nullptr; }
    virtual VertexMap* clone() const;
    virtual void resize(int dim, uint64_t n) {
        dimension = dim;
        size = n;
    }
    virtual void copyRow(uint64_t target, const VertexMap* source, uint64_t sourceIndex);
    virtual int getNSamples(uint64_t index) const {
        (void)index;
        return 1;
    }
    // dimension values of sample k of an entry.
    virtual void getSample(uint64_t index, int sample, double* values) const;
    virtual bool isAnimated(uint64_t index) const { return getNSamples(index) > 1; }
    // Integer form of sample 0.
    virtual void getSample(uint64_t index, uint64_t* values) const;
    virtual void storeSetNSamples(uint64_t index, int n) {
        (void)index;
        (void)n;
    }
    virtual void storeSample(uint64_t index, int sample, const double* values) {
        (void)index;
        (void)sample;
        (void)values;
    }
    virtual void storeSample(uint64_t index, const uint64_t* values);
    // n samples one after the other; equal samples are stored as one where the kind allows.
    virtual void storeSamples(uint64_t index, int n, const double* values);
    virtual void multiplyIndex(uint64_t index, double factor);
    // The entry's value at a time: dimension floats.
    virtual void getTime(float time, uint64_t index, float* values) const = 0;
    virtual VmapNDim* isNDimMap() { return nullptr; }
    virtual const VmapNDim* isNDimMap() const { return nullptr; }
    virtual VertexVecMap* isVecMap() { return nullptr; }
    virtual const VertexVecMap* isVecMap() const { return nullptr; }
    virtual VertexIdMap* isIdMap() { return nullptr; }
    virtual const VertexIdMap* isIdMap() const { return nullptr; }
    // True for kinds that take entries past their size (they grow); the others hold exactly
    // size entries and drop writes beyond them.
    virtual bool growable() const { return false; }

    uint32_t indexKind() const { return flags & indexKindMask; }
    void setIndexKind(uint32_t kind) { flags = (flags & ~indexKindMask) | (kind & indexKindMask); }

    // -1, 0 or 1: fewer samples first, then sample by sample; with a positive tolerance,
    // samples within that distance count as equal, otherwise the first differing component
    // decides.
    int compareIndices(uint64_t a, uint64_t b, double tolerance) const;
    // For every entry the index of the entry that stands for it (new array of size entries,
    // deleted by the caller with delete[]); null for an empty map.
    uint64_t* createDuplicatesReindexer(double tolerance) const;

    // The map as script text (header and data lines) under a variable name; returns 1.
    int saveScript(cext_object* stream, const char* name, char) const;
    // Every entry's value at a time, one line each, after the entry count when asked.
    void save(cext_object* stream, float time, char withCount) const;
};

// Maps whose values are 3-D vectors (positions, normals, directions). Motion-blurred shapes read
// their moving points through the TimedPoints side.
class VertexVecMap : public VertexMap, public TimedPoints {
public:
    // A start and an end time.
    struct Range {
        float start, end;
    };

    using VertexMap::getSample;
    using VertexMap::isVecMap;

    VertexVecMap* isVecMap() override { return this; }
    const VertexVecMap* isVecMap() const override { return this; }
    // Three components of getVecTime.
    void getTime(float time, uint64_t index, float* values) const override;
    // The first three values of getTime (0 for those a narrower map lacks).
    void getVecTime(float time, uint64_t index, vec* value) const override;
    void pathBox(uint64_t index, float start, float end, Cube* box) const override {
        getRange(index, Range{start, end}, box);
    }
    bool pointAnimated(uint64_t index) const override { return isAnimated(index); }

    // Sample k narrowed to a vector.
    void getVecSample(uint64_t index, int sample, vec* out) const;
    // Stores n vector samples (one when all are equal and the kind takes one); returns 0.
    int storeVecSamples(uint64_t index, int n, const vec* values);
    // 1 when n < 2 or every vector equals the first.
    static int checkSamplesEqual(int n, const vec* values);
    // Box around the entry's path over a time range: both ends and every stored sample
    // that lies inside the range.
    void getRange(uint64_t index, const Range& range, Cube* box) const;
};

// A counted link to a bare map (the map's own use count).
inline void vmapLinkTo(VmapLink& link, VertexMap* map) {
    if (map)
        link.assign(SharedHolderLinkBase(map, 0));
    else
        link.release();
}
// The map a link holds.
inline VertexMap* vmapOf(const VmapLink& link) {
    return static_cast<VertexMap*>(static_cast<VertexMapBase*>(link.linkedPointer()));
}
