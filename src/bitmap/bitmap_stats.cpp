// Statistics over a bitmap's pixels (sums, sums of squares, colour minimum and maximum) and
// the bitmap's description on a text stream.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bitmap/bitmap.h"
#include "platform/text_stream.h"
#include "script/shared_link.h"

namespace {

// Hands every pixel's colour to f, row by row.
template <class F> void forEachColour(Bitmap const& b, F f) {
    // With no pixels f is not called, so a caller's starting value is its result.
    int w = b.width(), h = b.height();
    rgb c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            b.getcol(x, y, &c);
            f(c);
        }
}

} // namespace

vec Bitmap::sum() const {
    vec s(0.0f, 0.0f, 0.0f);
    forEachColour(*this, [&](rgb const& c) {
        s.x += c.r;
        s.y += c.g;
        s.z += c.b;
    });
    return s;
}

vec Bitmap::qSum() const {
    vec s(0.0f, 0.0f, 0.0f);
    forEachColour(*this, [&](rgb const& c) {
        s.x += c.r * c.r;
        s.y += c.g * c.g;
        s.z += c.b * c.b;
    });
    return s;
}

// Each channel is minimised on its own, so the result may be a colour that no pixel has: (1, 5, 0)
// and (2, 3, 4) give (1, 3, 0). A NaN channel loses the comparison and leaves m as it was.
rgb Bitmap::rgbMin() const {
    rgb m(FLT_MAX, FLT_MAX, FLT_MAX);
    forEachColour(*this, [&](rgb const& c) {
        m.r = std::min(m.r, c.r);
        m.g = std::min(m.g, c.g);
        m.b = std::min(m.b, c.b);
    });
    return m;
}

rgb Bitmap::rgbMax(char skipUnhit) const {
    rgb m(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    forEachColour(*this, [&](rgb const& c) {
        // One channel at FLT_MAX or above drops the whole pixel. Depths FLT_MAX, 7.5 and 2 give
        // 7.5 with skipUnhit set and FLT_MAX without it.
        if (skipUnhit && std::max(c.r, std::max(c.g, c.b)) >= FLT_MAX) return;
        m.r = std::max(m.r, c.r);
        m.g = std::max(m.g, c.g);
        m.b = std::max(m.b, c.b);
    });
    return m;
}

void Bitmap::display(PGTextStream& stream, SharedHolderEntry const* entry, int flags) {
    if (entry) stream << "     " << entry->entryName() << " uc:" << long(entry->useCount) << pgtsEndLine;
    stream << "      x:" << width() << " y:" << height() << " ";
    // At most one letter is printed; a displacement map hides a shadow map.
    if (getDisplaceMap())
        stream << "d ";
    else if (getShadowMap())
        stream << "s ";
    stream << "pf:" << int(pixelFormat());
    // Bit 0 asks for the statistics, which cost a full pass over the pixels for each of sum and
    // qSum.
    if (flags & 1) {
        BitmapLimitsInfo info;
        uint32_t cached = getLimitsInfoCached(info);
        vec s = sum(), q = qSum();
        float n = float(width() * height());
        // The mean runs over all 3n channel values. Pixels (1, 0, 0) and (0, 0, 0) give avg 1/6
        // and a mean square of 1/6, so sDev is sqrt(1/6 - 1/36), about 0.373.
        float avg = (s.x + s.y + s.z) / n * third;
        float meanSquare = (q.x + q.y + q.z) / n * third;
        double sDev = std::sqrt(double(meanSquare) - double(avg) * double(avg));
        stream << " sPF:" << (unsigned long)createFlagsOf(pixelFormat())
               << " rPF:" << 8 * hasColor() + 4 * hasHdr() + hasAlpha() << " nan:" << hasNan()
               << " avg:" << avg << " sDev:" << sDev << " cFlags:" << (unsigned long)cached;
    }
    stream << pgtsEndLine;
}
