// Convolutions of the float images in place: separable one-dimensional passes over rows and
// columns, and 5 x 5 kernels over a rectangle that sum only the kernel's non-zero box.
#include <algorithm>
#include <memory>
#include <new>

#include "bitmap/bitmap_types.h"

namespace {

// Channel arithmetic of the two pixel types the convolutions work on.
inline void clear(rgb& p) {
    p = rgb(0.0f, 0.0f, 0.0f);
}
inline void clear(FloatGray& p) {
    p.v = 0.0f;
}
inline void addScaled(rgb& sum, float k, rgb const& p) {
    sum.r += k * p.r;
    sum.g += k * p.g;
    sum.b += k * p.b;
}
inline void addScaled(FloatGray& sum, float k, FloatGray const& p) {
    sum.v += k * p.v;
}

// n pixels from `from` (stride apart) into line[pad .. pad + n - 1], the first and the last
// pixel repeated `pad` times on either side.
template <class P> void loadPadded(P* line, P const* from, size_t stride, int n, int pad) {
    for (int i = 0; i < n; ++i)
        line[pad + i] = from[static_cast<size_t>(i) * stride];
    for (int i = 0; i < pad; ++i) {
        line[i] = line[pad];
        line[pad + n + i] = line[pad + n - 1];
    }
}

// One-dimensional convolution of `lines` lines of n pixels; pixel i of line l is at
// bits[l * lineStride + i * stride].
template <class P>
void convolveLines(P* bits, int lines, size_t lineStride, int n, size_t stride, float const* kernel,
                   int size) {
    int const half = (size - 1) / 2;
    if (half < 0) {
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < n; ++i)
                clear(bits[static_cast<size_t>(l) * lineStride + static_cast<size_t>(i) * stride]);
        return;
    }
    int const taps = 2 * half + 1;
    std::unique_ptr<P[]> line(new (std::nothrow) P[static_cast<size_t>(n) + 2 * static_cast<size_t>(half)]);
    if (!line) return;
    for (int l = 0; l < lines; ++l) {
        P* target = bits + static_cast<size_t>(l) * lineStride;
        loadPadded(line.get(), target, stride, n, half);
        for (int i = 0; i < n; ++i) {
            P sum;
            clear(sum);
            P const* source = line.get() + i;
            for (int t = 0; t < taps; ++t)
                addScaled(sum, kernel[t], source[t]);
            target[static_cast<size_t>(i) * stride] = sum;
        }
    }
}

// 5 x 5 convolution of columns x0..x1-1 and rows y0..y1-1 (clipped to the bitmap). A ring of
// five source rows, each padded by two pixels, keeps the rows as they were before this call
// wrote them.
template <class P>
void convolve5x5(P* bits, int w, int h, float const* kernel, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w);
    y1 = std::min(y1, h);
    if (!bits || x0 >= x1 || y0 >= y1) return;
    size_t const stride = static_cast<size_t>(w);

    int r0 = 5, r1 = -1, c0 = 5, c1 = -1;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (kernel[5 * r + c] != 0.0f) {
                r0 = std::min(r0, r);
                r1 = std::max(r1, r);
            }
    for (int r = r0; r <= r1; ++r)
        for (int c = 0; c < 5; ++c)
            if (kernel[5 * r + c] != 0.0f) {
                c0 = std::min(c0, c);
                c1 = std::max(c1, c);
            }
    if (r1 < 0) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                clear(bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]);
        return;
    }

    size_t const padded = stride + 4;
    std::unique_ptr<P[]> ring(new (std::nothrow) P[5 * padded]);
    if (!ring) return;
    auto slot = [&](int row) { return ring.get() + static_cast<size_t>((row % 5 + 5) % 5) * padded; };
    auto load = [&](int row) {
        int const source = std::min(std::max(row, 0), h - 1);
        loadPadded(slot(row), bits + static_cast<size_t>(source) * stride, 1, w, 2);
    };
    for (int row = y0 - 2; row < y0 + 2; ++row)
        load(row);
    for (int y = y0; y < y1; ++y) {
        load(y + 2);
        P const* rows[5];
        for (int r = 0; r < 5; ++r)
            rows[r] = slot(y + r - 2);
        P* out = bits + static_cast<size_t>(y) * stride;
        for (int x = x0; x < x1; ++x) {
            P sum;
            clear(sum);
            // Padded index x + c - 2 + 2 = x + c.
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    addScaled(sum, kernel[5 * r + c], rows[r][x + c]);
            out[x] = sum;
        }
    }
}

// The fixed kernel of trim: the centre and its edge neighbours 10/78, the diagonals 7/78.
constexpr float trimKernel[25] = {
    0.0f, 0.0f,         0.0f,        0.0f,         0.0f, //
    0.0f, 0.089743584f, 0.12820512f, 0.089743584f, 0.0f, //
    0.0f, 0.12820512f,  0.12820512f, 0.12820512f,  0.0f, //
    0.0f, 0.089743584f, 0.12820512f, 0.089743584f, 0.0f, //
    0.0f, 0.0f,         0.0f,        0.0f,         0.0f,
};

} // namespace

void BitmapFloatRGB::convolutionH(float const* kernel, int size) {
    if (!ok()) return;
    convolveLines(bits_, height_, static_cast<size_t>(width_), width_, 1, kernel, size);
}

void BitmapFloatRGB::convolutionV(float const* kernel, int size) {
    if (!ok()) return;
    convolveLines(bits_, width_, 1, height_, static_cast<size_t>(width_), kernel, size);
}

void BitmapFloatRGB::convolution(float const* kernel, int x0, int y0, int x1, int y1) {
    convolve5x5(bits_, width_, height_, kernel, x0, y0, x1, y1);
}

void BitmapFloatGray::convolution(float const* kernel) {
    convolve5x5(bits_, width_, height_, kernel, 0, 0, width_, height_);
}

void BitmapFloatGray::trim(int rounds) {
    if (rounds <= 0 || !ok()) return;
    BitmapFloatGray before(width_, height_);
    if (!before.ok()) return;
    size_t const n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    for (int round = 0; round < rounds; ++round) {
        std::copy(bits_, bits_ + n, before.bits());
        convolution(trimKernel);
        FloatGray const* old = before.bits();
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            bits_[i].v = std::min(bits_[i].v, old[i].v);
            changed = changed || bits_[i].v != old[i].v;
        }
        // A round that changed nothing leaves every later round the same picture.
        if (!changed) break;
    }
}
