// Dithering and quantisation of a float image before it becomes 8-bit, and the border
// equalisation that makes up for the filter weight falling outside the image.
#include <cmath>
#include <initializer_list>

#include "bitmap/bitmap_types.h"
#include "core/prand.h"

namespace {

constexpr float byteToFloat = 0.003921569f;

// Every call dithers with the same sequence.
void seedDither(prand_ctx& generator) {
    generator.init(35, 155, 24, 80);
}

void addToColour(rgb& p, float v) {
    p.r += v;
    p.g += v;
    p.b += v;
}

// At most 1, then at least 0; a value that is not a number ends at 1.
float clampUnit(float c) {
    if (!(c <= 1.0f)) c = 1.0f;
    if (!(c >= 0.0f)) c = 0.0f;
    return c;
}

// The byte level of one channel: step 1 for amounts up to 1, else trunc(amount) levels apart.
float quantiseLevel(float c, int step) {
    int q = static_cast<int>(clampUnit(c + 1.0f / 512.0f) * 255.0f);
    if (step > 1) {
        q += step / 2;
        q -= q % step;
        if (q >= 256) q = 255;
    }
    return static_cast<float>(q) * byteToFloat;
}

// Error diffusion in serpentine order: even rows right to left, odd rows left to right. The
// first and last pixel of a row in scan order pass their error only to the pixel below.
void floydSteinberg(rgb* bits, int w, int h, float amount, float g) {
    size_t const stride = static_cast<size_t>(w);
    for (size_t i = 0, n = stride * static_cast<size_t>(h); i < n; ++i) {
        bits[i].r = clampUnit(bits[i].r);
        bits[i].g = clampUnit(bits[i].g);
        bits[i].b = clampUnit(bits[i].b);
    }
    if (w > 2 && h > 2) {
        prand_ctx generator;
        seedDither(generator);
        for (rgb* p : {&bits[1], &bits[stride + static_cast<size_t>(w - 2)]}) {
            p->r += (rand(&generator) - 0.5f) * g;
            p->g += (rand(&generator) - 0.5f) * g;
            p->b += (rand(&generator) - 0.5f) * g;
        }
    }
    int const step = amount > 1.0f ? static_cast<int>(amount) : 1;
    for (int y = 0; y < h; ++y) {
        bool const leftward = (y & 1) == 0;
        int const dir = leftward ? -1 : 1;
        rgb* row = bits + static_cast<size_t>(y) * stride;
        rgb* below = y + 1 < h ? row + stride : nullptr;
        for (int k = 0; k < w; ++k) {
            int const x = leftward ? w - 1 - k : k;
            float* c = &row[x].r;
            float e[3];
            for (int ch = 0; ch < 3; ++ch) {
                float level = quantiseLevel(c[ch], step);
                e[ch] = c[ch] - level;
                c[ch] = level;
            }
            bool const end = k == 0 || k == w - 1;
            auto spread = [&](rgb* target, float share) {
                target->r += e[0] * share;
                target->g += e[1] * share;
                target->b += e[2] * share;
            };
            if (below) spread(&below[x], 5.0f / 16.0f);
            if (end) continue;
            spread(&row[x + dir], 7.0f / 16.0f);
            if (below) {
                spread(&below[x - dir], 3.0f / 16.0f);
                spread(&below[x + dir], 1.0f / 16.0f);
            }
        }
    }
}

// The next point of the base-2 radical-inverse sequence after m; -1 when the walk fails.
float nextRadicalInverse(float m) {
    float v = 0.99999f - m;
    if (v > 0.5f) return m + 0.5f;
    float h = 0.5f;
    int halvings = 0;
    while (v <= h * 0.5f) {
        if (++halvings > 100) return -1.0f;
        h *= 0.5f;
    }
    return m - 1.0f + 1.5f * h;
}

} // namespace

void BitmapFloatRGB::remap(int mode, float amount) {
    if (!ok()) return;
    rgb* bits = bits_;
    int const w = width_, h = height_;
    size_t const n = static_cast<size_t>(w) * static_cast<size_t>(h);
    float const g = amount * 0.00390625f;
    prand_ctx generator;
    seedDither(generator);
    switch (mode) {
    case 1:
        for (size_t i = 0; i < n; ++i)
            addToColour(bits[i], rand(&generator) * g);
        break;
    case 2:
        floydSteinberg(bits, w, h, amount, g);
        break;
    case 3: {
        float m = 0.27342838f;
        for (size_t i = 0; i < n; ++i) {
            m = nextRadicalInverse(m);
            if (m < 0.0f) m = rand(&generator);
            addToColour(bits[i], m * g);
        }
        break;
    }
    default: {
        // A zero step would turn every value into a NaN (0 times infinity): nothing to quantise.
        if (g == 0.0f) break;
        float const inverse = 1.0f / g;
        for (size_t i = 0; i < n; ++i) {
            bits[i].r = std::trunc(bits[i].r * inverse) * g;
            bits[i].g = std::trunc(bits[i].g * inverse) * g;
            bits[i].b = std::trunc(bits[i].b * inverse) * g;
        }
        break;
    }
    }
}

void BitmapFloatRGB::equalizeBorder(float cornerCoefficient, float edgeCoefficient) {
    if (!ok()) return;
    int const w = width_, h = height_;
    float const corner = 1.0f / cornerCoefficient, edge = 1.0f / edgeCoefficient;
    auto scale = [](rgb& p, float f) {
        p.r *= f;
        p.g *= f;
        p.b *= f;
    };
    for (int y = 0; y < h; ++y) {
        bool const borderRow = y == 0 || y == h - 1;
        for (int x = 0; x < w; ++x) {
            bool const borderColumn = x == 0 || x == w - 1;
            if (borderRow && borderColumn)
                scale(at(x, y), corner);
            else if (borderRow || borderColumn)
                scale(at(x, y), edge);
            if (!borderRow && x == 0 && w > 2) x = w - 2; // skip the interior of the row
        }
    }
}
