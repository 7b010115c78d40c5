// Alpha erosion: colour grown from opaque pixels into less opaque neighbours, so that
// semi-transparent edges keep their colour when composited.
#include <algorithm>
#include <cfloat>
#include <memory>
#include <new>

#include "bitmap/bitmap_types.h"

namespace {

// Covered: above 0, or not a number.
bool covered(float q) {
    return !(q <= 0.0f);
}

} // namespace

// Sources are chosen by coverageIn alone and new coverage goes only to coverageOut, so a pixel
// filled in this pass cannot feed the next one in scan order and growth stays at one pixel a
// round. Both arrays hold width times height values, row by row. Entries that are not filled are
// left as they were, so the caller fills coverageOut beforehand.
int BitmapFloatRGB::erode(float const* coverageIn, float* coverageOut) {
    if (!ok()) return 0;
    int const w = width_, h = height_;
    int filled = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t const i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (covered(coverageIn[i])) continue;
            size_t neighbours[4];
            int n = 0;
            if (x > 0) neighbours[n++] = i - 1;
            if (x + 1 < w) neighbours[n++] = i + 1;
            if (y > 0) neighbours[n++] = i - static_cast<size_t>(w);
            if (y + 1 < h) neighbours[n++] = i + static_cast<size_t>(w);
            rgb sum(0.0f, 0.0f, 0.0f);
            double coverage = 0.0;
            int sources = 0;
            for (int k = 0; k < n; ++k) {
                size_t const j = neighbours[k];
                if (!covered(coverageIn[j])) continue;
                // A source is covered in the input, so this round never changed its colour.
                sum.r += bits_[j].r;
                sum.g += bits_[j].g;
                sum.b += bits_[j].b;
                coverage += coverageIn[j];
                ++sources;
            }
            if (sources == 0) continue;
            float const inverse = 1.0f / static_cast<float>(sources);
            bits_[i] = rgb(sum.r * inverse, sum.g * inverse, sum.b * inverse);
            // The sum is kept in double, so adding large floats cannot overflow, and an infinite
            // mean is stored as FLT_MAX.
            coverageOut[i] = static_cast<float>(std::min(coverage / sources, double(FLT_MAX)));
            ++filled;
        }
    return filled;
}

void Bitmap::erodeAlpha(float threshold, int rounds, Bitmap* alphaSource) {
    flushCaches();
    int const w = width(), h = height();
    if (!ok()) return;
    // A smaller alpha source would be read outside its pixels.
    if (alphaSource && (alphaSource->width() < w || alphaSource->height() < h || !alphaSource->ok())) return;
    // The rounds change only this float copy; the bitmap keeps its own colours for the blend at
    // the end.
    BitmapFloatRGB grown;
    grown.copy(*this);
    if (!grown.ok()) return;
    size_t const n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::unique_ptr<float[]> alpha(new (std::nothrow) float[n]);
    std::unique_ptr<float[]> q(new (std::nothrow) float[n]);
    std::unique_ptr<float[]> p(new (std::nothrow) float[n]);
    if (!alpha || !q || !p) return;
    rgba c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t const i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (alphaSource) {
                alpha[i] = alphaSource->getgray(x, y);
            } else {
                getcol(x, y, &c);
                alpha[i] = c.a;
            }
            // With a threshold of 0.5, alpha 0.5 counts as covered and 0.49 does not. An alpha
            // that is not a number fails the comparison and starts uncovered.
            q[i] = alpha[i] >= threshold ? 1.0f : -1.0f;
        }
    // erode reads the snapshot p while it writes q. A round that fills nothing ends the loop,
    // since later rounds would see the same coverage.
    for (int round = 0; round < rounds; ++round) {
        std::copy(q.get(), q.get() + n, p.get());
        if (grown.erode(p.get(), q.get()) == 0) break;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t const i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            float const a = alpha[i];
            // Only pixels below the threshold that some round reached are rewritten; with no
            // rounds the bitmap stays as it is.
            if (!(a < threshold && q[i] > 0.0f)) continue;
            // The share of the pixel's own colour: alpha 0.125 under a threshold of 0.5 gives t =
            // 0.25, so a quarter is its own colour and three quarters the grown one.
            float const t = std::min(std::max(a / threshold, 0.0f), 1.0f);
            getcol(x, y, &c);
            rgb const& g = grown.at(x, y);
            float const s = 1.0f - t;
            putcol(x, y, rgba(c.r * t + g.r * s, c.g * t + g.g * s, c.b * t + g.b * s, a));
            if (alphaSource) alphaSource->putcol(x, y, a);
        }
}
