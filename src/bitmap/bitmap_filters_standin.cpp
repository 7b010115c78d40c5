// Stand-in for the bitmap filters the image output and its post effects use, until the bitmap
// filter work is merged: straightforward versions of the convolutions, the dynamic-range clamps,
// the colour sum, the direction-map test and a reduced dithering.
#include <cmath>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "core/prand.h"

namespace {

// Positions past an edge read the edge pixel, so borders repeat instead of fading to black: with n
// = 4, -2 gives 0 and 5 gives 3. n has to be at least 1, which the callers ensure by leaving early
// or by looping over existing pixels.
int clampIndex(int v, int n) {
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// Pixel (x, y) of the result reads source (x + c - 2, y + r - 2) with weight kernel[5r + c].
template <class P, class Sum>
void convolve5x5(P* pixels, int width, int height, float const* kernel, int x0, int y0, int x1, int y1, Sum sum) {
    if (!pixels || width < 1 || height < 1) return;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width) x1 = width;
    if (y1 > height) y1 = height;
    if (x0 >= x1 || y0 >= y1) return;
    // The loop writes its results into pixels, so it reads from this copy; otherwise pixels
    // already filtered would feed into their right and lower neighbours. The whole image is copied
    // because taps near the rectangle's border reach outside it.
    std::vector<P> source(pixels, pixels + static_cast<size_t>(width) * height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            P out{};
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c) {
                    float k = kernel[5 * r + c];
                    // Skipping a zero weight also keeps an infinite pixel out of the sum, since
                    // zero times infinity is not a number.
                    if (k == 0.0f) continue;
                    sum(out, source[static_cast<size_t>(clampIndex(y + r - 2, height)) * width +
                                    clampIndex(x + c - 2, width)],
                        k);
                }
            pixels[static_cast<size_t>(y) * width + x] = out;
        }
}

void addRgb(rgb& out, rgb const& s, float k) {
    out.r += k * s.r;
    out.g += k * s.g;
    out.b += k * s.b;
}

// One line of n pixels, step apart, convolved with 2 * half + 1 taps.
void convolveLine(rgb* first, int n, size_t step, float const* kernel, int half, std::vector<rgb>& copy) {
    copy.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        copy[i] = first[i * step];
    // With half = 1, pixel i sums pixels i - 1, i and i + 1 with weights 0, 1 and 2. Reads go to
    // the copy because first is overwritten as the loop moves on.
    for (int i = 0; i < n; ++i) {
        rgb out{0.0f, 0.0f, 0.0f};
        if (half >= 0)
            for (int t = 0; t <= 2 * half; ++t)
                addRgb(out, copy[clampIndex(i + t - half, n)], kernel[t]);
        first[i * step] = out;
    }
}

} // namespace

void BitmapFloatGray::convolution(float const* kernel) {
    convolve5x5(&at(0, 0), width(), height(), kernel, 0, 0, width(), height(),
                [](FloatGray& out, FloatGray const& s, float k) { out.v += k * s.v; });
}

// The rectangle is half-open and convolve5x5 cuts it to the image. The ok() test has to come first
// because at(0, 0) needs a pixel.
void BitmapFloatRGB::convolution(float const* kernel, int x0, int y0, int x1, int y1) {
    if (!ok()) return;
    convolve5x5(&at(0, 0), width(), height(), kernel, x0, y0, x1, y1, addRgb);
}

// An odd size uses all its weights: 5 gives half = 2 and taps 0 to 4. An even one drops the last:
// 4 gives half = 1 and taps 0 to 2. The copy buffer is shared by all rows to avoid an allocation
// for each.
void BitmapFloatRGB::convolutionH(float* kernel, int size) {
    if (!ok()) return;
    std::vector<rgb> copy;
    for (int y = 0; y < height(); ++y)
        convolveLine(&at(0, y), width(), 1, kernel, (size - 1) / 2, copy);
}

void BitmapFloatRGB::convolutionV(float* kernel, int size) {
    if (!ok()) return;
    std::vector<rgb> copy;
    // A step of one width moves down the column, so the same line routine serves both directions.
    for (int x = 0; x < width(); ++x)
        convolveLine(&at(x, 0), height(), static_cast<size_t>(width()), kernel, (size - 1) / 2, copy);
}

namespace {

// Every channel of the rectangle's pixels through the clamp.
template <class Clamp> void clampRectangle(BitmapFloatRGB& b, int x0, int y0, int x1, int y1, Clamp clamp) {
    if (!b.ok()) return;
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < b.height(); ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < b.width(); ++x) {
            rgb& p = b.at(x, y);
            for (float* c : {&p.r, &p.g, &p.b})
                clamp(*c);
        }
}

} // namespace

void BitmapFloatRGB::limitdr(int x0, int y0, int x1, int y1, float limit) {
    clampRectangle(*this, x0, y0, x1, y1, [limit](float& c) {
        // The limit is a ceiling here and a floor in limitdrl. In both, a channel that is not a
        // number fails the comparison and stays as it is.
        if (limit < c) c = limit;
    });
}

void BitmapFloatRGB::limitdrl(int x0, int y0, int x1, int y1, float limit) {
    clampRectangle(*this, x0, y0, x1, y1, [limit](float& c) {
        if (limit > c) c = limit;
    });
}

void BitmapFloatRGB::remap(int mode, float amount) {
    if (!ok()) return;
    float g = amount * 0.00390625f;
    prand_ctx generator;
    // The seeds are constant and the pixels are visited in a fixed order, so repeated calls draw
    // the same noise.
    generator.init(35, 155, 24, 80);
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
            rgb& p = at(x, y);
            if (mode == 1) {
                // One draw serves all three channels, which shifts brightness but keeps the
                // differences between them.
                float n = rand(&generator) * g;
                p.r += n;
                p.g += n;
                p.b += n;
            } else {
                // Rounds toward zero to a multiple of g. With amount = 8, g is 0.03125 and a
                // channel of 0.1 becomes 3 * 0.03125 = 0.09375.
                for (float* c : {&p.r, &p.g, &p.b})
                    *c = std::trunc(*c * (1.0f / g)) * g;
            }
        }
}

// Pictures of different sizes are left unchanged. Only the colours are summed; the alpha written
// back is the one this bitmap already had.
void Bitmap::add(Bitmap& other) {
    if (width() != other.width() || height() != other.height()) return;
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
            rgba a, b;
            getcol(x, y, &a);
            other.getcol(x, y, &b);
            a.r += b.r;
            a.g += b.g;
            a.b += b.b;
            putcol(x, y, a);
        }
}

// Both answers start at 1 and a single pixel can clear either. Since s is never negative, plain
// falls only when s exceeds 2.01, and packed only when d exceeds 1.01. For example, (1, 1, 1) has
// s = 3 and d = 0.75 and clears plain, while (-1, 0, 0) has s = 1 and d = 2.75 and clears packed.
void Bitmap::directionMapFormat(char& plain, char& packed) const {
    plain = 1;
    packed = 1;
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x) {
            rgb v;
            getcol(x, y, &v);
            float s = v.r * v.r + v.g * v.g + v.b * v.b;
            // Black pixels say nothing about the format, so an all-black picture keeps both
            // answers at 1.
            if (s == 0.0f) continue;
            if (plain && std::fabs(s - 1.0f) > 1.01f) {
                plain = 0;
                if (!packed) return;
            }
            if (packed) {
                float dr = v.r - 0.5f, dg = v.g - 0.5f, db = v.b - 0.5f;
                float d = dr * dr + dg * dg + db * db;
                if (d != 0.0f && std::fabs(d - 0.5f) > 0.51f) {
                    packed = 0;
                    if (!plain) return;
                }
            }
        }
}
