// Post-processors: shader nodes that change a finished image (filter, grade, blur, tone-map,
// overlay or save it).
#include "render/post_processors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "scene/render_host.h"
#include "shading/scene_nodes.h"

namespace {

// Writes the colour of the worked copy back into the image, keeping the image's alpha.
void copyBackRgb(Bitmap& image, BitmapFloatRGB const& work) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            rgba c;
            // The pixel is read first only for its alpha; putcol writes all four channels, so
            // skipping the read would lose it.
            image.getcol(x, y, &c);
            rgb const& p = work.at(x, y);
            c.r = p.r;
            c.g = p.g;
            c.b = p.b;
            image.putcol(x, y, c);
        }
}

// Hands f a reference to each pixel, row by row on the calling thread, so f may change the pixel
// in place or gather counts without a lock. An image that is not ok is skipped.
template <class F> void eachPixel(BitmapFloatRGB& image, F f) {
    if (!image.ok()) return;
    int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f(image.at(x, y));
}

} // namespace

// ---- the common frame ----

int MPostProcessor::postProcess(Bitmap* image, extra_buffers const* buffers) const {
    // Every path returns 1, even for a null image or a failed allocation, so the result does not
    // tell whether the effect ran.
    if (!image) return 1;
    int flags = postProcessBuffers();
    BitmapMultiChannel* multi = image->is_bmp_multibuffers();
    // The order of these tests matters: p_filter sets both the multi-channel and the RGB flag, and
    // a multi-channel image must take this branch for its alpha to be convolved too.
    if ((flags & worksOnMultiChannel) && multi) {
        process(*multi, buffers);
        return 1;
    }
    if (flags & worksOnRgba)
        if (BitmapFloatRGBA* rgbaImage = image->is_bmp_fp_rgba()) {
            process(*rgbaImage);
            return 1;
        }
    if (flags & worksOnRgb) {
        if (BitmapFloatRGB* rgbImage = image->is_bmp_fp_rgb()) {
            process(*rgbImage);
            return 1;
        }
        // An effect that works on plain RGB sees only colour buffer 0 here; the other channels
        // stay as they are.
        if (multi)
            if (BitmapFloatRGB* colour = multi->colourBuffer(0)) {
                process(*colour);
                return 1;
            }
    }

    // A temporary of the preferred form, copied back after the work.
    int w = image->width(), h = image->height();
    // The temporary carries one colour and one alpha channel but no depth, so an effect that needs
    // depth must find it in the extra buffers.
    if (flags & worksOnMultiChannel) {
        MultiBuffersCounters counters{};
        counters.rgbCount = 1;
        counters.floatCount = 1;
        counters.rgbSlots[0] = 0;
        counters.floatSlots[0] = BitmapMultiChannel::alphaSlot;
        BitmapMultiChannelExternal work(counters);
        work.counters.rgbSlots[0] = 0;
        work.counters.floatSlots[0] = BitmapMultiChannel::alphaSlot;
        work.alloc(w, h);
        BitmapFloatRGB* colour = work.colourBuffer(0);
        BitmapFloatGray* alpha = work.floatBuffer(BitmapMultiChannel::alphaSlot);
        if (!work.ok() || !colour || !alpha || !colour->ok() || !alpha->ok()) return 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgba c;
                image->getcol(x, y, &c);
                work.putcol(x, y, c);
            }
        process(work, buffers);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Alpha comes from the worked copy, unlike in copyBackRgb, because a multi-channel
                // effect may have changed it.
                rgb const& p = colour->at(x, y);
                image->putcol(x, y, rgba{p.r, p.g, p.b, alpha->at(x, y).v});
            }
        return 1;
    }
    if (flags & worksOnRgba) {
        BitmapFloatRGBA work;
        work.copy(*image);
        if (!work.ok()) return 1;
        process(work);
        image->copy(work);
        return 1;
    }
    // The RGB temporary has no alpha to give back, hence copyBackRgb instead of a whole copy as in
    // the RGBA case.
    BitmapFloatRGB work;
    work.copy(*image);
    if (!work.ok()) return 1;
    process(work);
    copyBackRgb(*image, work);
    return 1;
}

// ---- the effects ----

bool p_filter::setMask(float const* weights, int count) {
    int side;
    switch (count) {
    case 1:
        side = 1;
        break;
    case 4:
        side = 2;
        break;
    case 9:
        side = 3;
        break;
    case 16:
        side = 4;
        break;
    default:
        // Refused before the kernel is cleared, so the previous mask stays in place.
        return false;
    }
    for (float& k : kernel)
        k = 0.0f;
    // Sides 1, 2, 3 and 4 start at 2, 1, 1 and 0. Even masks have no middle entry and so reach one
    // entry further up and left of the kernel's centre than down and right. With 9 weights,
    // weights[0], [4] and [8] land in kernel[6], [12] and [18].
    int corner = 2 - side / 2;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            kernel[5 * (corner + r) + corner + c] = weights[side * r + c];
    return true;
}

void p_filter::process(BitmapMultiChannel& image, extra_buffers const*) const {
    if (BitmapFloatRGB* colour = image.colourBuffer(0)) process(*colour);
    if (BitmapFloatGray* alpha = image.floatBuffer(BitmapMultiChannel::alphaSlot))
        if (alpha->ok()) alpha->convolution(kernel);
}

void p_filter::process(BitmapFloatRGB& image) const {
    image.convolution(kernel, 0, 0, image.width(), image.height());
}

void p_add::process(BitmapFloatRGB& image) const {
    rgb const a = colour;
    eachPixel(image, [a](rgb& p) {
        // Sums are not clamped: 0.75 plus 0.5 stays 1.25 for the effects that follow.
        p.r += a.r;
        p.g += a.g;
        p.b += a.b;
    });
}

void p_mult::process(BitmapFloatRGB& image) const {
    rgb const m = colour;
    eachPixel(image, [m](rgb& p) {
        p.r *= m.r;
        p.g *= m.g;
        p.b *= m.b;
    });
}

void p_gamma::process(BitmapFloatRGB& image) const {
    // The value is the exponent itself, not its inverse: 0.5 brightens 0.25 to 0.5, while 2
    // darkens it to 0.0625.
    double const e = value;
    eachPixel(image, [e](rgb& p) {
        p.r = static_cast<float>(std::pow(static_cast<double>(p.r), e));
        p.g = static_cast<float>(std::pow(static_cast<double>(p.g), e));
        p.b = static_cast<float>(std::pow(static_cast<double>(p.b), e));
    });
}

void p_desaturate::process(BitmapFloatRGB& image) const {
    float const a = value;
    eachPixel(image, [a](rgb& p) {
        // The mean is taken before any channel changes. With amount 0.5, (0.9, 0.3, 0) has mean
        // 0.4 and becomes (0.65, 0.35, 0.2).
        float m = (p.r + p.g + p.b) / 3.0f;
        p.r = p.r * (1.0f - a) + m * a;
        p.g = p.g * (1.0f - a) + m * a;
        p.b = p.b * (1.0f - a) + m * a;
    });
}

void p_autoexposure::process(BitmapFloatRGB& image) const {
    if (!image.ok()) return;
    vec s = image.sum();
    float mean =
        (s.x + s.y + s.z) / 3.0f / (static_cast<float>(image.width()) * static_cast<float>(image.height()));
    // Blend 0 gives divisor 1 and no change. For a mean of 0.25, blend 1 gives factor 4 and mean
    // 1; blend 0.5 gives divisor 0.625, factor 1.6 and mean 0.4.
    float divisor = mean * blend + 1.0f - blend;
    // A black image brought to mean 1 has no finite factor: it stays as it is.
    if (!(divisor != 0.0f) || !std::isfinite(divisor)) return;
    float const f = 1.0f / divisor;
    eachPixel(image, [f](rgb& p) {
        p.r *= f;
        p.g *= f;
        p.b *= f;
    });
}

void p_histogramfix::process(BitmapFloatRGB& image) const {
    if (!image.ok() || bins < 1) return;
    int const n = bins;
    std::vector<long long> counts(static_cast<size_t>(n), 0);
    eachPixel(image, [&counts, n](rgb& p) {
        float m = (p.r + p.g + p.b) / 3.0f;
        float scaled = static_cast<float>(n) * m;
        // The range is tested before the cast, as converting an out-of-range float to int is
        // undefined. Negative means and NaN go to bin 0, means of 1 and above to the last bin.
        int bin = scaled > 0.0f ? (scaled < static_cast<float>(n) ? static_cast<int>(scaled) : n - 1) : 0;
        ++counts[static_cast<size_t>(bin)];
    });
    float const w = static_cast<float>(image.width()), h = static_cast<float>(image.height());
    // The pixel counts of the two fractions. Only where they fall among 0 .. all pixels matters,
    // so fractions below 0 or above 1 (or too large for a count) are held just outside it.
    auto pixelCount = [w, h](float fraction) {
        double const all = static_cast<double>(w) * static_cast<double>(h);
        double const count = static_cast<double>(w * fraction * h);
        if (!(count > -1.0)) return -1LL;
        if (count > all + 1.0) return static_cast<long long>(all) + 1;
        return static_cast<long long>(count);
    };
    long long const lowCount = pixelCount(low);
    long long const highCount = pixelCount(high);
    int lo = 0, hi = -1;
    long long running = 0;
    // hi ends at the last bin with fewer than highCount pixels below it, lo at the last bin whose
    // running total, itself included, is under lowCount. Four bins of 5, 5, 80 and 10 pixels with
    // fractions 0.2 and 0.8 give lo 1, hi 2 and top 3, so 0.25 to 0.75 is stretched to 0 to 1.
    for (int i = 0; i < n; ++i) {
        if (running < highCount) hi = i;
        running += counts[static_cast<size_t>(i)];
        if (running < lowCount) lo = i;
    }
    // hi is still -1 only when highCount is 0 or less; the top bin then serves as the upper end.
    if (hi < 0) hi = n - 1;
    int top = hi + 1 < n ? hi + 1 : n - 1;
    // No bins above the low one: nothing to stretch.
    if (top <= lo) return;
    float const offset = static_cast<float>(lo) / static_cast<float>(n);
    float const range = static_cast<float>(top - lo) / static_cast<float>(n);
    eachPixel(image, [offset, range](rgb& p) {
        for (float* c : {&p.r, &p.g, &p.b}) {
            float v = (*c - offset) / range;
            *c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
    });
}

void p_gblur::process(BitmapFloatRGB& image) const {
    if (!image.ok()) return;
    // Sizes up to 2 (and sizes that are no number) give one tap: the blurred copy is the image.
    if (!(size > 2.0f)) return;
    // Absurd sizes are bounded so that the kernel stays small enough to allocate.
    double const b = std::min(std::ceil(static_cast<double>(size)), 1.0e6);
    // The tap count is always odd, so the kernel has a centre: size 5 gives half 2 and 5 taps, and
    // 5.5, rounded up to 6, gives the same.
    int const half = (static_cast<int>(b) - 1) / 2;
    int const taps = 2 * half + 1;
    std::vector<float> kernel(static_cast<size_t>(taps));
    float total = 0.0f;
    for (int k = -half; k <= half; ++k) {
        // A larger cutOff makes the weights fall faster and the blur narrower. For size 5 and
        // cutOff 2, the outermost tap has a = 0.8 and weight exp(-0.64), about 0.53 before
        // normalising.
        float a = static_cast<float>(k) * cutOff / size;
        kernel[static_cast<size_t>(k + half)] = std::exp(-(a * a));
        total += kernel[static_cast<size_t>(k + half)];
    }
    // Weights that sum to 1 keep the overall brightness.
    for (float& k : kernel)
        k /= total;

    Bitmap* copy = image.clone();
    BitmapFloatRGB* blurred = copy ? copy->is_bmp_fp_rgb() : nullptr;
    if (!blurred) {
        delete copy;
        return;
    }
    // Two one-dimensional passes on the same copy cost 2 x taps per pixel instead of taps squared.
    // The image itself must stay unblurred until the mix below.
    blurred->convolutionV(kernel.data(), taps);
    blurred->convolutionH(kernel.data(), taps);
    image.filter(rgba{keep, keep, keep, keep}, rgba{0.0f, 0.0f, 0.0f, 0.0f});
    float const rest = 1.0f - keep;
    blurred->filter(rgba{rest, rest, rest, rest}, rgba{0.0f, 0.0f, 0.0f, 0.0f});
    image.add(*blurred);
    delete copy;
}

void p_bitmapoverlay::process(BitmapFloatRGB& image) const {
    if (Bitmap* overlay = bitmap.get()) image.blitBitmap(*overlay, x, y, 1);
}

void p_saveimage::process(BitmapFloatRGB& image) const {
    // Cleared first so that a reported reason cannot be left over from an earlier call.
    errno = 0;
    if (image.save(fileName.c_str(), options) != 0 || !instance) return;
    reportSaveFailure(instance->out(), fileName.c_str(), errno);
    instance->failedSaves++;
}

void p_compressDirectionMap::process(BitmapMultiChannel& image, extra_buffers const*) const {
    if (BitmapFloatRGB* normals = image.colourBuffer(11)) process(*normals);
}

void p_compressDirectionMap::process(BitmapFloatRGB& image) const {
    if (check) {
        // Neither flag set means the pixels look like no direction map, and they are left alone.
        // An image already in the wanted form is left too, since a second packing would turn 0.5
        // into 0.75.
        char plain = 0, packed = 0;
        image.directionMapFormat(plain, packed);
        if (!plain && !packed) return;
        if (packed && compress) return;
        if (plain && !compress) return;
    }
    if (compress)
        eachPixel(image, [](rgb& p) {
            for (float* c : {&p.r, &p.g, &p.b})
                *c = 0.5f * *c + 0.5f;
        });
    else
        eachPixel(image, [](rgb& p) {
            for (float* c : {&p.r, &p.g, &p.b})
                *c = 2.0f * *c - 1.0f;
        });
}

p_tonemap::p_tonemap(MShaderNode* toneMapperNode) : node(toneMapperNode) {
    // The node's use is counted for this object's lifetime and given back in the destructor; a
    // null node is allowed and makes process do nothing.
    if (node) node->addUse();
}

p_tonemap::~p_tonemap() {
    if (node) node->dropUse();
}

void p_tonemap::process(BitmapFloatRGB& image) const {
    if (node) toneMapBitmap(*node, image);
}
