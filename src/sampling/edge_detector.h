// Edge detection after a one-sample pass: every pixel is compared with its left and upper
// neighbour in colour, surface normal and depth, and the pixels of every pair that differs are
// marked in the view's byte mask for the antialiasers. Up to sixteen test slots; a per-pixel slot
// byte chooses the slot of each pixel. The geometric tests can be repeated at sub-pixel
// resolution (upsampling), which finds thin geometry the one-sample pass missed.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/rgb.h"
#include "core/job_split.h"
#include "core/threads.h"

class SamplerView;
class ToneMapper;

struct EdgeDetectorSettings {
    float absolutePixel;      // largest channel difference
    float relativePixel;      // largest relative channel difference
    float normal;             // 0.5 - 0.5 n1.n2
    float zBuffer;            // |z1 - z2| / (z1 + z2)
    float maxPixelBrightness; // two pixels brighter than this in every channel are no colour edge
    uint8_t geometry;         // the normal and depth tests run for this slot

    void off() {
        absolutePixel = relativePixel = normal = zBuffer = maxPixelBrightness = FLT_MAX;
        geometry = 1;
    }
    // After reading from a script: 0 turns a test off, the brightness is taken as its absolute
    // value (0: off) and the geometric tests are on.
    void normalize();

    // The colour test of two pixels as stored; the brightness limit and the zero test read the
    // tone-mapped colours (null maps nothing).
    bool is_edge(ToneMapper const* toneMapper, rgb const& a, rgb const& b) const;
    // 0.5 - 0.5 n1.n2 above the threshold; exactly one zero normal is an edge, two are none.
    bool normalEdge(rgb const& n1, rgb const& n2) const;
    // Both depths at least 0 and their relative difference above the threshold.
    bool depthEdge(float z1, float z2) const;
};

class EdgeDetector {
public:
    enum { slotCount = 16 };
    // The largest upsampling the settings take: (2 * 16 + 1)^2 = 1089 sub-samples per pixel.
    enum : int { upsampleLimit = 16 };

    EdgeDetector() { defaults(); }
    // Every slot off but slot 0's absolute colour test (0.1); one widening step; no upsampling.
    void defaults();
    // Extra buffers the tests need: bit 0 depth, bit 1 normals.
    uint32_t needBuffers() const;

    // Builds the edge mask of the view; false only when the upsampling pass was stopped.
    bool markEdgesInternal(SamplerView& view);
    // Widens the mask by one pixel in all eight directions: newly marked pixels get 3.
    static void coneMarkEdgesInternal(SamplerView& view);
    // The geometric tests at d = 2 upsample + 1 sub-samples per pixel side; 1 when done (or
    // nothing to do), 0 when stopped.
    int oversample_edges(SamplerView& view);

    EdgeDetectorSettings slots[slotCount];
    int32_t enhancedAA;
    int32_t upsample;
    float undersampleThreshold;
    uint8_t undersampleEdge;
};

// The sub-pixel pass: workers take the columns of one sub-row, shoot a camera ray per sub-sample
// (the centre one reads the pixel's own buffers), meet at a barrier, and the last to arrive
// compares the finished sub-row with its left neighbours and the previous sub-row.
class EdgeUpSampler : public ez_runable {
public:
    EdgeUpSampler(SamplerView& view, EdgeDetector& detector, int threads);
    ~EdgeUpSampler() override;

    enum : int { noMemory = -2 };
    // Runs the pass: -1 finished, 0 stopped, noMemory without memory for the sub-rows; 1 when
    // there is nothing to compare.
    int start();
    void run(int thread) override;
    bool fewerThreads(int available) override;

private:
    // The last worker of a sub-row: compares it, advances, and releases the others.
    void finishSubRow();
    // Waits until every worker arrived; the last one runs finishSubRow first.
    void meet();

    SamplerView& view;
    EdgeDetector& detector;
    int threads;
    int column = 0;
    int row = 0;
    int subRow = 0;
    int state = 1; // 1 running, 0 stopped, -1 finished
    bool stopRequested = false;
    ez_onethread barrier;
    _c_mutex mutex;
    int rows = 0;
    int d = 1;
    int rowLength = 0;
    float* normals[2] = {nullptr, nullptr}; // previous, current: three floats a sub-sample
    float* depths[2] = {nullptr, nullptr};
};
