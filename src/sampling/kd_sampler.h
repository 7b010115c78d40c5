// Measures a function on regular grids over a box of parameter space and offers the statistics and
// split searches from which the presamplers decide where the function is flat enough to make one
// leaf of a kd distribution and where to cut. Boxes have two dimensions in this program; the code
// takes up to three.
#pragma once

#include <cstdint>
#include <vector>

#include "core/threads.h"
#include "core/vec.h"
#include "shapes/kd_space_distribution.h"

class KdBitmapCache;

// A cell of an integer grid.
struct vec2di {
    int x, y;
};

class KdSamplerBase {
public:
    struct MinMaxAvgVar {
        float minimum;
        float maximum;
        double sum;
        double sum2;
    };
    struct MinMaxSatEntry {
        float prefixMin, prefixMax; // over samples 0..i
        float suffixMin, suffixMax; // over samples i..n-1
        double value;
    };
    struct SplitResult {
        float score;
        float side; // +1: the lower part is the flatter one
        uint64_t index;
        void update(uint64_t i, float s, float sd) {
            if (s > score) {
                score = s;
                side = sd;
                index = i;
            }
        }
    };
    struct MinMaxResult {
        SplitResult split;
    };

    KdSamplerBase() = default;
    KdSamplerBase(KdSamplerBase const&) = delete;
    KdSamplerBase& operator=(KdSamplerBase const&) = delete;
    virtual ~KdSamplerBase() = default;

    // Appends a sample of dims coordinates; returns it (value first, then the coordinates).
    float* allocSample(int dims);
    void clearSamples();
    uint64_t sampleCount() const { return index.size(); }
    // Sample i of the set in its current order.
    float* sample(uint64_t i) { return reinterpret_cast<float*>(storage.data() + index[i]); }
    float const* sample(uint64_t i) const {
        return reinterpret_cast<float const*>(storage.data() + index[i]);
    }

    void computeStats(MinMaxAvgVar& stats, uint64_t first, uint64_t end) const;

    // Advances a grid index, axis 0 fastest; false once the last axis wraps.
    static bool counterStep(int dims, uint64_t* idx, uint64_t const* counts);
    // Grid counts for about n cubic cells over the box.
    static void splitSamplesUniformly(KdOrtoSpace const& box, uint64_t n, uint64_t* counts);

    // Keeps the set's values as the cache's grid over box; false for a null cache.
    bool copyUniformSamplesToBitmap(KdBitmapCache* cache, KdOrtoSpace const& box) const;
    // Appends counts[0] x counts[1] cells of the cache from corner on, rows outer.
    void addSamplesFromBitmap(KdBitmapCache const* cache, vec2di const& corner, uint64_t const* counts);

    // The split of a grid-ordered set: its position, the axis into axis. The samples end ordered
    // with that axis slowest.
    float findGridMinMaxSplit(int dims, uint64_t const* counts, int& axis, float bias);
    void findXSplit(MinMaxResult& result, uint64_t stride);
    void createXGram(MinMaxSatEntry* entries) const;
    // Reorders a grid whose slowest axis is axisB so that axisA becomes the slowest.
    void reorderGridConst(int dims, int axisA, int axisB, uint64_t const* counts);

protected:
    static void grow(std::vector<char>& v, size_t needed);

    std::vector<char> storage;
    std::vector<uint64_t> index;
    std::vector<char> scratch;
};

class KdSampler : public KdSamplerBase {
public:
    enum : uint32_t { TriangleMode = 1 };

    // The function at a point, given the size of the cell it stands for. By default the
    // delegate's.
    virtual float doSample(float const* point, float const* cellSize, int mode);

    // Samples the centre of every cell of the grid over the box, axis 0 fastest.
    void addUniformSamples(KdOrtoSpace const& box, uint64_t const* counts);

    // Triangle mode: the function lives on u + v <= 1 of the unit square.
    static bool triangleModeMoreSplitIsOutTest(Kd2OrtoSpace const& box, int axis, float position);
    static float triangleModeBoxAcrossArea(Kd2OrtoSpace const& box);
    // Sets the lower (side 0) or upper (side 1) bound of axis; in triangle mode then clips the box
    // to the triangle.
    void triangleModeSplit(Kd2OrtoSpace& box, int axis, float position, int side) const;

    uint32_t flags = 0;
    KdSampler* delegate = nullptr;
};

// A grid of sample values that boxes inside it reuse instead of sampling again; shared by use
// count between the threads that split the same region.
class KdBitmapCache {
public:
    static KdBitmapCache* alloc(uint64_t const* counts);
    // Use count + 1.
    void used();
    // Use count - 1; deletes the cache when it was 1 or less.
    void free();
    float& at(uint64_t x, uint64_t y) { return values[x + y * width]; }
    float at(uint64_t x, uint64_t y) const { return values[x + y * width]; }

    _c_mutex* mutex = nullptr;
    float lower[3];
    float upper[3];
    int dims = 2;
    int useCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float* values = nullptr;

private:
    KdBitmapCache() = default;
    ~KdBitmapCache() { delete[] values; }
};
