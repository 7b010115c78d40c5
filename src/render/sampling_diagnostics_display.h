// The sampling diagnostics that draw: the kd importance split of a bitmap shown step by step in a
// view's preview, the effect of importance scaling on the adaptive sampler, and plots of the
// quasi-random sequences, each in pixel frames of its own. They wait for the user to look (a
// frame's close button or the preview's continue ends the wait) and change no scene state.
#pragma once

#include <cstdint>

#include "core/prand.h"
#include "sampling/mss_bitmap.h"

class Bitmap;
class MultBase;
class PGTextStream;
class Preview;
class PXBase;
class PXFrame;

// The bitmap split drawn into a preview: every sampled cell outlined (mode bit 1) and filled with
// its brightness (mode bit 2), the boxes and leaves of the split, and points drawn from the
// finished distribution.
class MSSBitmapDebug : public MSSBitmap {
public:
    enum : char { outlineCells = 1, fillCells = 2 };
    // Shows the bitmap in the preview (weight 1, no tone mapper).
    MSSBitmapDebug(Bitmap const& bitmap, Preview& preview, char mode);

    float doSample(float const* pos, float const* size, int mode) override;
    void draw(KdOrtoSpace const& space, uint32_t colour) override;
    void drawCross(KdOrtoSpace const& space, uint32_t colour) override;
    PGTextStream* poutPtr() const override;
    // n points drawn from the distribution, plotted in the colour.
    void testSamples(unsigned long n, uint32_t colour);

    Preview& preview;
    prand_ctx generator;
    char mode;
};

// Waits up to ticks display refreshes, ending early when a frame's close button is pressed or a
// frame is no longer open.
void waitForFrames(MultBase& root, PXFrame* const* frames, int count, long ticks);

// The bitmap split demonstration: for depths 1 to maxDepth, the split of that depth and 5000
// points drawn from it, with a pause after each (preview's continue). The bitmap is halved until
// it fits 1200 x 600.
void bitmapSplitDemonstration(Bitmap& bitmap, Preview& preview, int maxDepth = 28);

// Importance scaling of the quasi-random adaptive sampler: 800 columns of falling importance,
// each 400 estimates of a cosine lobe, shown as grey in an 800 x 400 frame, with a line of sample
// counts and noise figures every 40 columns. False when no frame could be opened.
bool importanceScaleSamplesTest(PGTextStream& out, PXBase& frames, MultBase& root,
                                long waitTicks = 100000000);

// The base-2/base-3 (Halton) and the Hammersley point sets plotted side by side in two 400 x 400
// frames. False when no frame could be opened.
bool quasiSamplingTest(PGTextStream& out, PXBase& frames, MultBase& root, long waitTicks = 5000);

// One of the sequence plots: 2000 points in the given number of strata (colours by stratum), in
// a new open frame; null when it cannot be opened. The caller releases the frame.
PXFrame* showSequence(PXBase& frames, bool hammersley, int strata, bool random, int x = 0);
