// What the image sampler sees of a render view: the view's screen, extra buffers, camera and
// preview, the scene's settings, edge detector and threads, and the traced colour of a film
// position. Each view owns one; the sampler and the deferred-write queues work through it.
//
// getcol, getcolPixel and getznormal are called by all render threads at once: each builds its
// camera ray on the stack around the thread's root and only writes the sample it is given (and
// one pixel of the extra buffers).
#pragma once

#include "sampling/sampler_view.h"

class RenderView;

class RenderSamplerView : public SamplerView {
public:
    explicit RenderSamplerView(RenderView& view) : view(view) {}

    BitmapMultiChannel* screen() override;
    ScreenWindow window() const override;
    bool allocXtras(bool edgeMask) override;
    BitmapCharGray* edgeMask() override;
    void freeEdgeMask() override;
    bool undersamplePrerender() const override;
    uint8_t const* edgeSlots() override;
    BitmapFloatRGB* normalBuffer() override;
    BitmapFloatGray* depthBuffer() override;

    BitmapFilterSettings bitmapFilter() const override;
    int samplerKind() const override;
    AdaptiveVarianceInfo samplerRecord() const override;
    float motionBlur() const override;
    EdgeDetector& edgeDetector() override;
    ToneMapper const* edgeToneMapper() override;
    PixelServerMeta const& pixelOrder() const override;
    int miscBufferBits(int threads, double n) const override;
    int farmBits(int threads, double n) const override;

    int threads() const override;
    EasyThreadsGroup* threadGroup() override;

    void printLine(char const* text) override;
    bool checkKeys() override;
    void donePercent(float fraction, int pass, int passes) override;

    void previewPixel(int x, int y, rgba const& colour, int size) override;
    void refreshPreview(float scale) override;
    void drawEdges() override;
    void progressiveFill(int step, bool withAlpha = false) override;
    uint32_t clock() override;

    uint32_t randomSeed() override;
    void initRoot(RayRoot& root, int thread) override;
    int getcol(vec2d const& film, vec2d const& lens, RgbMulti* out, RayRoot& root, float weight,
               uint32_t flags) override;
    int getcolPixel(int x, int y, vec2d const& film, RgbMulti* out, RayRoot& root, uint32_t flags) override;
    bool getznormal(vec2d const& film, RayRoot& root, float* depth, vec* normal) override;
    lens_filter const* lens() override;
    RenderView* renderView() override { return &view; }
    // The scene's octree upkeep keeper of the worker thread.
    WorkerUpkeep* newUpkeep(int thread, WorkerUpkeepRoom& room) override;

    // The scene's factories, which read the same settings.
    ImageOversampler* create_imagesampler() override;
    Antialiaser* create_antialiaser(ImageSampler const* sampler) override;

private:
    RenderView& view;
};
