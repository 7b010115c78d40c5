// The rasterised preview mode: each round of the previewer draws every shape into per-thread
// depth buffers (stage 0), then shades the nearest hit of each pixel once (stage 1), and the
// window shows the result (stage 2).
#pragma once

#include "render/previewer.h"

class RasterizeData;

class PvRasterize : public PvMode {
public:
    // Flags 1 or 2 prepare the frame's full shading stages; others only what shading needs.
    explicit PvRasterize(uint32_t flags) : PvMode(flags) {}
    ~PvRasterize() override;

    // 1 while drawing and shading, 3 once the picture is shown.
    int status() override { return level < 2 ? 1 : 3; }
    const char* name() override { return "rasterize"; }
    // The buffers for the myThreads threads of the view.
    void setView(RenderView* v) override;
    bool initStart() override;
    // One pass of the current stage on this thread; there is never more work in a round.
    bool run(RayRoot& root) override;
    bool initNextStage() override;

    RasterizeData* data = nullptr;
};
