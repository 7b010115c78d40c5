// What the image sampler needs of the view it renders: the frame's buffers and window, the
// render settings it reads, the thread group, the text stream and the preview, and the one
// operation that turns a film position into a traced colour. The render view implements it; the
// sampler reaches the scene only through this interface.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_types.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/rgb_multi.h"
#include "sampling/view_window.h"
#include "shapes/adaptive_variance.h"
#include "sampling/bitmap_filter_settings.h"

class BitmapMultiChannel;
class EasyThreadsGroup;
class EdgeDetector;
class ToneMapper;
class lens_filter;
class RenderView;
struct RayRoot;
class ImageSampler;
class PixelServerMeta;
class ImageOversampler;
class Antialiaser;

// Ray flag words of image samples: a plain first sample, a further sample of the same pixel
// (secondary image sample), and a sample of the irradiance pre-pass.
enum : uint32_t { sampleFlagsFirst = 0x30000, sampleFlagsSecondary = 0x30020, sampleFlagsPrepass = 0x30002 };

// A colour whose first channel is -FLT_MAX is "not set": the camera gave no ray.
inline bool sampleIsSet(RgbMulti const& c) {
    return c.c[0].r != -3.40282347e+38f;
}
inline void sampleUnset(RgbMulti& c) {
    c.c[0].r = -3.40282347e+38f;
}

// What the preview shows of a sample: its colour and alpha, or, when the screen keeps no colour,
// the alpha as grey.
inline rgba previewColour(RgbMulti const& c) {
    for (int i = 0; i < c.h.rgbCount; i++)
        if (c.h.rgbSlots[i] == mbc_rgb) return rgba(c.c[0].r, c.c[0].g, c.c[0].b, c.alpha);
    return rgba(c.alpha, c.alpha, c.alpha, 1.0f);
}

// One worker thread's share in the upkeep that all workers of a run perform together (the
// scene's octree memory): polled between work items; when need() answers true the worker calls
// doAll(), which returns once every thread of the run has taken part. Destroying it ends the
// thread's share: it keeps taking part until every thread of the run has finished.
class WorkerUpkeep {
public:
    virtual ~WorkerUpkeep() = default;
    virtual bool need() = 0;
    virtual void doAll() = 0;
};

// Where a worker's upkeep share is built: in the worker's own frame, never on the heap. Every
// thread of a run is counted in the upkeep's meetings from the start, so a thread that went
// without its share for want of memory would leave the others waiting for it.
struct WorkerUpkeepRoom {
    alignas(16) unsigned char bytes[64];
};

class SamplerView {
public:
    virtual ~SamplerView() = default;

    // The frame: the render buffer, its full size and the render window.
    virtual BitmapMultiChannel* screen() = 0;
    virtual ScreenWindow window() const = 0;
    // The extra buffers of the first pass (null when absent): the edge and undersampling mask
    // (one byte a pixel), the per-pixel edge-slot bytes (values 0 to 15), the shading normals
    // and the hit depths. allocXtras makes them for the scene's flags, plus the mask when asked.
    virtual bool allocXtras(bool edgeMask) = 0;
    virtual BitmapCharGray* edgeMask() = 0;
    // Releases the mask alone (the irradiance pre-pass borrows it). Nothing by default.
    virtual void freeEdgeMask() {}
    // Whether the irradiance pre-pass runs through the progressive undersampler.
    virtual bool undersamplePrerender() const { return false; }
    virtual uint8_t const* edgeSlots() = 0;
    virtual BitmapFloatRGB* normalBuffer() = 0;
    virtual BitmapFloatGray* depthBuffer() = 0;

    // Settings of the frame.
    virtual BitmapFilterSettings bitmapFilter() const = 0;
    virtual int samplerKind() const = 0;
    virtual AdaptiveVarianceInfo samplerRecord() const = 0;
    virtual float motionBlur() const = 0;
    virtual EdgeDetector& edgeDetector() = 0;
    // The compiled edge tone mapper; null maps nothing.
    virtual ToneMapper const* edgeToneMapper() = 0;
    // Ring bits of the deferred-write queues and of the pixel farm for n elements.
    // The scene's pixel order (used by the pre-pass).
    virtual PixelServerMeta const& pixelOrder() const = 0;
    virtual int miscBufferBits(int threads, double n) const = 0;
    virtual int farmBits(int threads, double n) const = 0;

    // Threads: the render thread count and the group they run on (null: run inline).
    virtual int threads() const = 0;
    virtual EasyThreadsGroup* threadGroup() = 0;

    // Messages and progress. printLine writes one line on the instance's text stream;
    // checkKeys is false when rendering is to stop; donePercent reports a fraction (below 0 starts
    // a task), with a pass and a pass count when passes > 0.
    virtual void printLine(char const* text) = 0;
    virtual bool checkKeys() = 0;
    virtual void donePercent(float fraction, int pass, int passes) = 0;

    // Preview: one pixel (or a size x size block) drawn, the whole screen shown again (scaled),
    // the edge mask drawn.
    virtual void previewPixel(int x, int y, rgba const& colour, int size) = 0;
    virtual void refreshPreview(float scale) = 0;
    virtual void drawEdges() = 0;
    // A level of the progressive undersampler is done: the preview may show the screen as cells
    // of step pixels blended between their corners, with the screen's alpha when asked. Nothing
    // by default.
    virtual void progressiveFill(int step, bool withAlpha = false) {
        (void)step;
        (void)withAlpha;
    }
    // The instance clock in milliseconds (what spaces the progressive fills); 0 without one.
    virtual uint32_t clock() { return 0; }
    // The frame's random seed, from which per-pixel random streams are seeded; 0 by default.
    virtual uint32_t randomSeed() { return 0; }
    // Gives the root the random stream of pixel (x, y) in the given pass, so that what the pixel
    // draws does not depend on the thread that took it or on the pixels it took before.
    void seedPixel(RayRoot& root, int x, int y, int pass = 0);

    // Samples. initRoot prepares a worker's ray root (generator seeded from the thread and the
    // scene, linked to the scene); getcol traces the camera ray through the film position with
    // the lens position and weight, writing a set colour and answering 1, or leaving out unset
    // (first channel -FLT_MAX) and answering 0; getcolPixel does the same for the first sample
    // of a pixel and also stores the pixel's extra buffers; getznormal gives the hit distance
    // and normal of a camera ray (false when it has none).
    virtual void initRoot(RayRoot& root, int thread) = 0;
    virtual int getcol(vec2d const& film, vec2d const& lens, RgbMulti* out, RayRoot& root, float weight,
                       uint32_t flags) = 0;
    virtual int getcolPixel(int x, int y, vec2d const& film, RgbMulti* out, RayRoot& root,
                            uint32_t flags) = 0;
    virtual bool getznormal(vec2d const& film, RayRoot& root, float* depth, vec* normal) = 0;
    // The camera's lens (null without depth of field).
    virtual lens_filter const* lens() = 0;
    // The view object for factories that read it (pixel orders); may be null.
    virtual RenderView* renderView() { return nullptr; }
    // The upkeep share of a worker thread of the thread group's start in progress, built in the
    // room (the caller destroys it, it is not deleted); null when there is nothing to keep up.
    virtual WorkerUpkeep* newUpkeep(int thread, WorkerUpkeepRoom& room) {
        (void)thread;
        (void)room;
        return nullptr;
    }

    // Factories of the sampler kind. The defaults follow the kind tables; the scene may answer
    // with its own.
    virtual ImageOversampler* create_imagesampler();
    virtual Antialiaser* create_antialiaser(ImageSampler const* sampler);
};

// A worker loop's upkeep share for its lifetime, in the loop's frame: poll() between work items.
// The host is anything that builds shares (newUpkeep(thread, room)).
class WorkerUpkeepScope {
public:
    template <class Host> WorkerUpkeepScope(Host& host, int thread) : upkeep(host.newUpkeep(thread, room)) {}
    ~WorkerUpkeepScope() {
        if (upkeep) upkeep->~WorkerUpkeep();
    }
    WorkerUpkeepScope(WorkerUpkeepScope const&) = delete;
    WorkerUpkeepScope& operator=(WorkerUpkeepScope const&) = delete;
    void poll() {
        if (upkeep && upkeep->need()) upkeep->doAll();
    }

private:
    WorkerUpkeepRoom room;
    WorkerUpkeep* upkeep;
};

// The factory tables of the sampler kinds: the per-pixel sample pattern (null for kind 106, the
// random sub-frames, which need none) and the edge antialiaser.
ImageOversampler* makeImageOversampler(int kind, AdaptiveVarianceInfo const& record, bool motion);
Antialiaser* makeAntialiaser(int kind, AdaptiveVarianceInfo const& record, ImageSampler const* sampler);
