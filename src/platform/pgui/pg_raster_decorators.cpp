// Helpers of the raster decorators: gradient corners of a part and taking the modified rectangle.
#include "platform/pgui/pg_raster_decorators.h"

// Each corner is mixed bilinearly, with out ordered top left, top right, bottom left, bottom
// right. The far weights are taken at the part's last pixel, so with whole and part both 2 wide
// tx1 is 1 * 255 / 2 = 127, not 255. The width and height of whole must not be zero, and out must
// not overlap corners, which is read again after out[0] is written.
void pgGradientCornersOfPart(pgRect const& whole, pgColor const* corners, pgRect const& part, pgColor* out) {
    // Weights by integer division, keeping the low 8 bits.
    auto weight = [](int64_t offset, int64_t extent) { return uint32_t((offset * 255 / extent) & 255); };
    const uint32_t tx0 = weight(int64_t(part.x) - whole.x, whole.width);
    const uint32_t tx1 = weight(int64_t(part.x) + part.width - 1 - whole.x, whole.width);
    const uint32_t ty0 = weight(int64_t(part.y) - whole.y, whole.height);
    const uint32_t ty1 = weight(int64_t(part.y) + part.height - 1 - whole.y, whole.height);
    auto left = [&](uint32_t t) { return pgColorMix(corners[0], corners[2], t); };
    auto right = [&](uint32_t t) { return pgColorMix(corners[1], corners[3], t); };
    out[0] = pgColorMix(left(ty0), right(ty0), tx0);
    out[1] = pgColorMix(left(ty0), right(ty0), tx1);
    out[2] = pgColorMix(left(ty1), right(ty1), tx0);
    out[3] = pgColorMix(left(ty1), right(ty1), tx1);
}

bool pgTakeModifiedRect(PGRaster const& raster, pgRect& out) {
    pgModifiedBounds* bounds = raster.modifiedRectangle();
    if (!bounds) return false;
    _c_mutex* mutex = raster.accessMutex();
    if (mutex) mutex->lock();
    // Copy and reset share one lock, so drawing from another thread falls either into this result
    // or into the next one.
    const pgModifiedBounds taken = *bounds;
    bounds->reset();
    if (mutex) mutex->unlock();
    // The bounds are already emptied here, and out keeps its old content.
    if (taken.empty() || taken.minY > taken.maxY) return false;
    out.x = taken.minX;
    out.y = taken.minY;
    out.width = pgSaturate(int64_t(taken.maxX) - taken.minX + 1);
    out.height = pgSaturate(int64_t(taken.maxY) - taken.minY + 1);
    return true;
}
