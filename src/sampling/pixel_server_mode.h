// The scene's choice of pixel order and of how the frame is shared out among render threads, and
// the factories that build the frame's pixel server from it.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"
#include "sampling/pixel_server.h"
#include "script/shared_link.h"

class RenderView;

// One pixel-order choice. The meaning of the two floats depends on the kind: the random range
// ("random", "flood"), the ripple centre as fractions of the frame ("ripples"), the jitter
// ("flood").
class PixelServerMode {
public:
    // Kinds: the 1-based places in the pixel-order keyword table.
    enum : int32_t {
        kindScanLine = 1,
        kindScanRow = 2,
        kindProgressive = 3,
        kindRandom = 4,
        kindWorm = 5,
        kindFrost = 6,
        kindRipples = 7,
        kindFlood = 8,
    };

    PixelServerMode() { defaults(); }

    void defaults() {
        f[0] = f[1] = 0.0f;
        bitmap.release();
        kind = 0;
        param = 0;
    }

    // A new server of this order for a width x height frame; the caller owns it and resets it
    // before the first pixel is taken. Null when memory is exhausted.
    PixelServer* create(int width, int height, int threads, RenderView* view) const;

    float f[2];
    SharedLinkAuto<Bitmap> bitmap; // the "flood" order's image
    int32_t kind;
    int32_t param; // the "flood" flags
};

// The whole choice of a scene: the pixel order, the order in which cells of a split frame are
// handed out, and the split.
class PixelServerMeta {
public:
    // Splits: the 1-based places in the screen-split keyword table.
    enum : int32_t { splitAuto = 1, splitParts = 2, splitSize = 3, splitBetterAuto = 4, splitNone = 5 };

    PixelServerMeta() { defaults(); }

    // Both orders scan lines, split "betterAuto", one split per thread.
    void defaults() {
        pixelOrder.defaults();
        cellOrder.defaults();
        splitKind = splitBetterAuto;
        sizx = sizy = 0;
        splitsPerThread = 1;
    }

    // The frame's pixel server; the caller owns and deletes it. Null when memory is exhausted.
    PixelServer* createComplex(int width, int height, int threads, RenderView* view) const;

    PixelServerMode pixelOrder;
    PixelServerMode cellOrder;
    int32_t splitKind;
    int32_t sizx;
    int32_t sizy;
    int32_t splitsPerThread;
};
