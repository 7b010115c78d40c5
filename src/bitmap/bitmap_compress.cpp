// Pixel-format compression of loaded images: the smallest class that keeps what the content
// needs, optionally combined with halvings so that a large image is never converted at full size.
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_compression_settings.h"
#include "bitmap/bmp_create_options.h"

namespace {

// One creation flag under a policy: 0 keep, 1 as the content test says, 2 clear, 3 set.
uint32_t applyPolicy(uint32_t flags, uint32_t bit, int policy, Bitmap const& bitmap,
                     int (Bitmap::*test)() const) {
    switch (policy) {
    case 1:
        return (bitmap.*test)() ? flags | bit : flags & ~bit;
    case 2:
        return flags & ~bit;
    case 3:
        return flags | bit;
    default:
        return flags;
    }
}

} // namespace

Bitmap* Bitmap::compress(BitmapCompressionSettings const& settings) {
    uint32_t const current = createFlagsOf(pixelFormat());
    uint32_t wanted = current;
    wanted = applyPolicy(wanted, 0x4, settings.hdr, *this, &Bitmap::hasHdr);
    wanted = applyPolicy(wanted, 0x8, settings.color, *this, &Bitmap::hasColor);
    wanted = applyPolicy(wanted, 0x1, settings.alpha, *this, &Bitmap::hasAlpha);

    bmp_create_options options;
    options.flags = wanted;
    if (settings.halfSizeSteps == 0) {
        if (wanted == current) return this;
        std::unique_ptr<Bitmap> converted(create(options));
        if (!converted) return nullptr;
        converted->copy(*this);
        return converted->ok() ? converted.release() : nullptr;
    }
    if (settings.halfSizeSteps < 0) return nullptr;

    Bitmap* previous = this;
    for (int step = 0; step < settings.halfSizeSteps; ++step) {
        // Halving a converted single pixel gives it back unchanged: a huge count ends here.
        if (previous != this && previous->width() <= 1 && previous->height() <= 1) break;
        std::unique_ptr<Bitmap> half(create(options));
        if (half) half->copyHalve(*previous);
        if (previous != this) delete previous;
        if (!half || !half->ok()) return nullptr;
        previous = half.release();
    }
    return previous;
}

Bitmap* Bitmap::compressOrClone(BitmapCompressionSettings const& settings) {
    Bitmap* result = compress(settings);
    return result == this ? clone() : result;
}
