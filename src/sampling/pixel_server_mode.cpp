#include "sampling/pixel_server_mode.h"

#include <new>

// Only the scan-line order exists so far; every other order is served in scan lines, which hands
// out the same pixels, each once, in another sequence.
PixelServer* PixelServerMode::create(int width, int height, int threads, RenderView* view) const {
    (void)threads;
    (void)view;
    return new (std::nothrow) PixelServerScanLine(width, height);
}

// The cell-based splits ("auto", "parts", "size") and the per-thread ranges of "betterAuto" are
// not built yet; until they are, every split hands the whole frame to the pixel order, which the
// farm already shares out among the threads.
PixelServer* PixelServerMeta::createComplex(int width, int height, int threads, RenderView* view) const {
    if (threads <= 1) return pixelOrder.create(width, height, 1, view);
    if (splitKind == splitBetterAuto) {
        PixelServer* s = pixelOrder.create(width, height, 1, view);
        if (s) s->reset();
        return s;
    }
    return pixelOrder.create(width, height, threads, view);
}
