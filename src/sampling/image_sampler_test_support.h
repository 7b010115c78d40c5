// A view over a synthetic scene for the image sampler's tests: a function of the film position
// gives the colour (and optionally depth and normal) in place of a traced camera ray.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/threads.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "sampling/edge_detector.h"
#include "sampling/image_sampler.h"
#include "sampling/pixel_server_mode.h"
#include "sampling/sampler_view.h"

// White below the line y = 0.7 x + 2.3 (image y grows downwards), black above.
inline rgb diagonalEdge(float x, float y) {
    // On the line itself the comparison fails and the result is black. At x = 1 the edge lies at y
    // = 3, so (1, 3.5) is white and (1, 2.5) black.
    return y > 0.7f * x + 2.3f ? rgb(1.0f, 1.0f, 1.0f) : rgb(0.0f, 0.0f, 0.0f);
}

// The share of pixel (px, py) below that line, integrated column by column.
inline double diagonalCoverage(int px, int py) {
    // Midpoint rule over 2000 columns. For pixel (0, 2) the white height falls linearly from 0.7
    // at the left side to 0 at the right, so the result is 0.35.
    int steps = 2000;
    double sum = 0.0;
    for (int i = 0; i < steps; i++) {
        double x = px + (i + 0.5) / steps;
        double inside = (py + 1.0) - (0.7 * x + 2.3); // height of the white part of this column
        // A column that the line passes above or below is wholly white or wholly black, hence the
        // limits 0 and 1.
        sum += inside < 0.0 ? 0.0 : (inside > 1.0 ? 1.0 : inside);
    }
    return sum / steps;
}

// Tests set the public members before sampling and read the counters and lists afterwards. Sampler
// threads call the view concurrently, so the counters are atomic and the lists are changed under
// the lock; reading them without it is only sound once the strategy has returned.
class SyntheticView : public SamplerView {
public:
    using SceneFunction = std::function<rgb(float x, float y)>;
    using GeometryFunction = std::function<bool(float x, float y, float* depth, vec* normal)>;

    // The window covers the whole image until a test narrows it. A thread group exists only for
    // more than one thread; otherwise threadGroup() returns null.
    SyntheticView(int width, int height, SceneFunction f, int threadCount = 1)
        : scene(std::move(f)), threadCount(threadCount), win{0, width, 0, height} {
        screenMap.allocBuffersFromFlags(1);
        screenMap.alloc(width, height);
        record.set(1, 1, 0.0f);
        if (threadCount > 1) group = new ez_group_implementation();
    }
    ~SyntheticView() override { delete group; }

    BitmapMultiChannel* screen() override { return &screenMap; }
    ScreenWindow window() const override { return win; }
    // The mask is zeroed on each request, so marks from an earlier run do not survive. Normals and
    // depths are allocated only when a geometry function is set, which therefore has to happen
    // before this call.
    bool allocXtras(bool edgeMask) override {
        int w = screenMap.Bitmap::width(), h = screenMap.Bitmap::height();
        if (edgeMask) {
            mask.alloc(w, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    mask.at(x, y).v = 0;
            hasMask = true;
            maskAllocations++;
        }
        if (geometry) {
            normals.alloc(w, h);
            depths.alloc(w, h);
        }
        return true;
    }
    BitmapCharGray* edgeMask() override { return hasMask ? &mask : nullptr; }
    // Only the flag is dropped. The bitmap keeps its contents, so a test can still inspect mask
    // after the sampler has released it.
    void freeEdgeMask() override { hasMask = false; }
    bool undersamplePrerender() const override { return prerenderUndersampled; }
    uint8_t const* edgeSlots() override { return slots.empty() ? nullptr : slots.data(); }
    // This and depthBuffer() depend on the geometry function alone, not on whether allocXtras()
    // has already given the bitmaps their size.
    BitmapFloatRGB* normalBuffer() override { return geometry ? &normals : nullptr; }
    BitmapFloatGray* depthBuffer() override { return geometry ? &depths : nullptr; }

    BitmapFilterSettings bitmapFilter() const override { return filter; }
    int samplerKind() const override { return kind; }
    AdaptiveVarianceInfo samplerRecord() const override { return record; }
    float motionBlur() const override { return motion; }
    EdgeDetector& edgeDetector() override { return detector; }
    ToneMapper const* edgeToneMapper() override { return nullptr; }
    PixelServerMeta const& pixelOrder() const override { return order; }
    int miscBufferBits(int, double) const override { return queueBits; }
    int farmBits(int, double) const override { return queueBits; }

    int threads() const override { return threadCount; }
    EasyThreadsGroup* threadGroup() override { return group; }

    // The lock is needed because lines may be reported from several threads, and a vector cannot
    // take concurrent insertions.
    void printLine(char const* text) override {
        std::lock_guard<std::mutex> l(lock);
        lines.emplace_back(text);
    }
    // Interrupts a run after a set number of calls: fetch_sub returns the value before the
    // decrement, so keysLeft = 3 answers true three times and false from then on.
    bool checkKeys() override { return keysLeft.fetch_sub(1) > 0; }
    void donePercent(float, int, int) override {}
    void previewPixel(int x, int y, rgba const& colour, int size) override {
        previewPixels++;
        if (recordSamples) {
            std::lock_guard<std::mutex> l(lock);
            previewed.push_back(Previewed{x, y, size, colour});
        }
    }
    void refreshPreview(float) override {}
    void drawEdges() override {}

    // The second argument is the same constant for each root, so roots differ only by thread
    // number and a thread's root starts the same way in every run.
    void initRoot(RayRoot& root, int thread) override { root.ThreadInfo::init(thread, 4711); }
    // Lens position, root and the float argument have no influence on the colour. The counter
    // rises before the noRay test, so a position without a ray still counts as a sample.
    int getcol(vec2d const& film, vec2d const&, RgbMulti* out, RayRoot&, float, uint32_t flags) override {
        samples++;
        if (recordSamples) {
            std::lock_guard<std::mutex> l(lock);
            // Position and flags are appended under one lock, so equal indices in the two lists
            // belong to the same sample. With several threads the order of the samples themselves
            // is not fixed.
            positions.push_back(film);
            sampleFlags.push_back(flags);
        }
        if (noRay && noRay(film.x, film.y)) {
            // A missing ray is marked as unset and reported by 0, which keeps it distinct from a
            // black sample with alpha 1.
            sampleUnset(*out);
            return 0;
        }
        out->clear();
        out->c[0] = scene(film.x, film.y);
        out->alpha = 1.0f;
        return 1;
    }
    // Takes the colour through getcol(), so such a sample raises both samples and firstSamples,
    // while one taken directly through getcol() raises samples alone.
    int getcolPixel(int x, int y, vec2d const& film, RgbMulti* out, RayRoot& root, uint32_t flags) override {
        firstSamples++;
        if (recordSamples) {
            std::lock_guard<std::mutex> l(lock);
            // Pixels are stored as row-major numbers: in an image 4 wide, pixel (3, 2) becomes 2 *
            // 4 + 3 = 11.
            firstPixels.push_back(y * screenMap.Bitmap::width() + x);
        }
        int r = getcol(film, vec2d(0.0f, 0.0f), out, root, 1.0f, flags);
        if (geometry) {
            float z;
            vec n;
            // A geometry function that returns false need not fill its outputs; depth and normal
            // are set here. The buffers are written without a check, so allocXtras() must have run
            // first.
            if (!geometry(film.x, film.y, &z, &n)) {
                z = -1.0f;
                n = vec(0.0f, 0.0f, 0.0f);
            }
            // As the renderer fills its buffers: a miss has no normal, a hit its colour form.
            depths.at(x, y).v = z;
            // The sign of the depth decides what is a miss, so a function that returns true with a
            // negative depth also stores a black normal.
            normals.at(x, y) = z < 0.0f ? rgb(0.0f, 0.0f, 0.0f) : normalToColour(n.x, n.y, n.z);
        }
        return r;
    }
    // Gives the normal as a plain vector, not in the colour form kept in the buffer, and does not
    // count as a sample. Without a geometry function nothing is written.
    bool getznormal(vec2d const& film, RayRoot&, float* depth, vec* normal) override {
        return geometry && geometry(film.x, film.y, depth, normal);
    }
    lens_filter const* lens() override { return nullptr; }

    SceneFunction scene;
    GeometryFunction geometry;
    std::function<bool(float x, float y)> noRay; // where the camera gives no ray
    int threadCount;
    ScreenWindow win;
    BitmapMultiChannel screenMap;
    BitmapCharGray mask;
    bool prerenderUndersampled = false;
    int maskAllocations = 0;
    bool hasMask = false;
    BitmapFloatRGB normals;
    BitmapFloatGray depths;
    std::vector<uint8_t> slots;
    BitmapFilterSettings filter;
    int kind = 0;
    AdaptiveVarianceInfo record;
    float motion = 0.0f;
    EdgeDetector detector;
    PixelServerMeta order;
    int queueBits = 4;
    ez_group_implementation* group = nullptr;
    std::atomic<long> keysLeft{1L << 40};
    std::atomic<long> samples{0};
    std::atomic<long> firstSamples{0};
    std::atomic<long> previewPixels{0};
    // Switches the lists of positions, flags, first pixels and previews; the counters run
    // regardless.
    bool recordSamples = false;
    std::mutex lock;
    std::vector<vec2d> positions;
    std::vector<uint32_t> sampleFlags;
    std::vector<int> firstPixels;
    struct Previewed {
        int x, y, size;
        rgba colour;
    };
    std::vector<Previewed> previewed;
    std::vector<std::string> lines;
};

inline AdaptiveVarianceInfo samplerRecord(int minimum, int maximum, float threshold) {
    AdaptiveVarianceInfo r;
    r.set(minimum, maximum, threshold);
    return r;
}

// A sampler kind checked against the analytic coverage of the diagonal edge.
struct CoverageCase {
    char const* what;
    int kind;
    AdaptiveVarianceInfo record;
    double tolerance;
};
