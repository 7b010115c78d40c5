// The scene's choice of pixel order and of how the frame is shared out among render threads, and
// the factories that build the frame's pixel server from it.
#include "sampling/pixel_server_mode.h"

#include <new>

#include "sampling/pixel_orders.h"
#include "sampling/pixel_server_split.h"
#include "sampling/pixel_server_worm.h"

namespace {

// A ripple centre as a fraction of an edge, in pixels; fractions far outside the frame stay
// finite so that the conversion is defined (the order places the centre inside anyway).
int centrePixel(int length, float fraction) {
    float p = static_cast<float>(length) * fraction;
    if (!(p > -1e9f)) return -1;
    if (p > 1e9f) return length;
    return static_cast<int>(p);
}

} // namespace

PixelServer* PixelServerMode::create(int width, int height, int threads, RenderView* view) const {
    switch (kind) {
    case kindScanRow:
        return new (std::nothrow) PixelServerScanColumn(width, height);
    case kindProgressive:
        return new (std::nothrow) PixelServerProgressive(width, height);
    case kindRandom:
    case kindFlood: {
        PixelServerRandom* s =
            kind == kindRandom ? new (std::nothrow) PixelServerRandom(width, height, f[0], 0, nullptr)
                               : new (std::nothrow) PixelServerRandom(width, height, f[0], param, &bitmap);
        if (s && !s->list && s->total > 0) {
            delete s;
            return nullptr;
        }
        return s;
    }
    case kindWorm:
    case kindFrost: {
        PixelServerWorm* s =
            new (std::nothrow) PixelServerWorm(width, height, threads, kind == kindWorm ? 0 : 2, view);
        if (s && !s->valid()) {
            delete s;
            return nullptr;
        }
        return s;
    }
    case kindRipples:
        return new (std::nothrow)
            PixelServerRipples(width, height, centrePixel(width, f[0]), centrePixel(height, f[1]), view);
    default:
        return new (std::nothrow) PixelServerScanLine(width, height);
    }
}

PixelServer* PixelServerMeta::createComplex(int width, int height, int threads, RenderView* view) const {
    if (threads <= 1) return pixelOrder.create(width, height, 1, view);
    switch (splitKind) {
    case splitParts:
    case splitSize: {
        PixelServerBuckets* s = new (std::nothrow) PixelServerBuckets(width, height, view);
        if (s && !s->init(threads, sizx, sizy, cellOrder, pixelOrder, splitKind)) {
            delete s;
            return nullptr;
        }
        return s;
    }
    case splitBetterAuto: {
        PixelServerThreadSplitter* s =
            new (std::nothrow) PixelServerThreadSplitter(width, height, threads, pixelOrder, view);
        if (s && !s->valid()) {
            delete s;
            return nullptr;
        }
        if (s) s->reset();
        return s;
    }
    case splitNone:
        return pixelOrder.create(width, height, threads, view);
    default: {
        PixelServerBuckets* s = new (std::nothrow) PixelServerBuckets(width, height, view);
        long cells = static_cast<long>(threads) * splitsPerThread;
        if (cells > 1 << 24) cells = 1 << 24;
        if (cells < -(1 << 24)) cells = -(1 << 24);
        if (s && !s->init(threads, static_cast<int>(cells), 0, cellOrder, pixelOrder, splitAuto)) {
            delete s;
            return nullptr;
        }
        return s;
    }
    }
}
