// The ray-cast preview mode: the view's camera rays go through the compute engines' ray-cast
// task, and the window shows the hit distances (flags without 1) or the shaded hit positions
// (flags with 1). Stage 0 makes the camera rays, stage 1 casts them, stage 2 shows the result.
#pragma once

#include "render/previewer.h"

class RaytraceTask;
class BitmapFloatGray;
class BitmapFloatRGB;

class PvRayCast : public PvMode {
public:
    explicit PvRayCast(uint32_t flags) : PvMode(flags) {}
    ~PvRayCast() override;

    // 1 while casting, 3 once the result is shown.
    int status() override { return level < 2 ? 1 : 3; }
    const char* name() override { return "raycast"; }
    void setView(RenderView* v) override;
    // One preview thread drives the task; the task spreads its work over threads of its own.
    int myThreads() override { return 1; }
    bool initStart() override;
    bool run(RayRoot& root) override;
    bool initNextStage() override;

    RaytraceTask* task = nullptr;
    // The last result shown: distances, or hit positions.
    BitmapFloatGray* depths = nullptr;
    BitmapFloatRGB* hits = nullptr;

private:
    bool raysWanted = true;
    bool cast = false;
};
