// Test helper: a pixel base whose windows draw into memory only, so that previews open without a
// display. Its root keeps the time of the input counters; here a clock that does not move.
#pragma once

#include "platform/px_base.h"
#include "render/test_support/render_instance.h"

struct MemoryPixelsRoot {
    ManualClockRoot frameRoot;
};

// The root comes first (a base made before the pixel base) and goes last.
class MemoryPixels : private MemoryPixelsRoot, public PXBase {
public:
    MemoryPixels() : PXBase(&frameRoot) {}
    PXFrame* createFrame() override { return new PXFrame(this); }
};
