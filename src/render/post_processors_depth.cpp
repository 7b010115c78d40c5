// Post-processors that need more than the plain colour: depth of field, glow, erode, alpha
// effects, depth and normal map saves, chromatic aberration and the stereogram.
#include "render/post_processors_depth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/threads.h"
#include "render/extra_buffers.h"
#include "scene/render_host.h"

namespace {

enum : int { colourType = 0, normalType = 11 };

bool covers(Bitmap const* map, Bitmap const& image) {
    return map && map->ok() && map->width() >= image.width() && map->height() >= image.height();
}

// The depth channel of the image, else the extra buffers' depth map; null when neither covers
// the image.
BitmapFloatGray* depthOf(BitmapMultiChannel const& image, extra_buffers const* buffers) {
    BitmapFloatGray* z = image.floatBuffer(BitmapMultiChannel::depthSlot);
    if (covers(z, image)) return z;
    if (buffers && covers(&buffers->depth, image)) return const_cast<BitmapFloatGray*>(&buffers->depth);
    return nullptr;
}

// The colour buffers black; the float channels (alpha, depth) keep their values, since the
// stamping effects still read the depth.
void clearColours(BitmapMultiChannel& image) {
    rgba const black(0.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < image.counters.rgbCount; ++i)
        if (image.colour[i]) image.colour[i]->set(black);
}

// Copies the colour channel into source, then clears the image's colours: the stamps of every
// pixel are then added to black. Null when the image has no colour channel or memory runs out.
BitmapFloatRGB* takeColours(BitmapMultiChannel& image, BitmapFloatRGB& source) {
    BitmapFloatRGB* colour = image.colourBuffer(colourType);
    if (!colour || !colour->ok()) return nullptr;
    source.copy(*colour);
    if (!source.ok()) return nullptr;
    clearColours(image);
    return colour;
}

// Room for the footprint of one stamp of radius at most (side - 1) / 2, clipped to the image;
// a stamp never covers less than 3 x 3 pixels before clipping.
rgb* stampScratch(int side, Bitmap const& image) {
    side = std::max(side, 3);
    size_t const w = static_cast<size_t>(std::min(side, image.width()));
    size_t const h = static_cast<size_t>(std::min(side, image.height()));
    return new (std::nothrow) rgb[w * h];
}

AnisotropicBitmapFilterOptions const stampFilter{0.0f, 30};

} // namespace

void p_dof::process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
    Bitmap* shape = iris.get();
    BitmapFloatGray* z = depthOf(image, buffers);
    if (!shape || !shape->ok() || !z) return;
    rgb* scratch = stampScratch(maxSize, image);
    if (!scratch) return;
    shape->initMipMap();
    BitmapFloatRGB source;
    BitmapFloatRGB* colour = takeColours(image, source);
    if (colour) {
        float const hmax = static_cast<float>(maxSize - 2) * 0.5f;
        int const w = source.width(), h = source.height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float const d = z->at(x, y).v;
                float const circle = d < 0.0f ? 0.0f : (d - distance) * depth;
                rgb const& c = source.at(x, y);
                if (!((c.r + c.g + c.b) / 3.0f > 0.0f)) continue;
                float const radius = std::min(std::fabs(circle), hmax);
                // In front of the focus the iris is seen mirrored.
                bool const front = circle < 0.0f;
                colour->stretchAdd(*shape, stampFilter, x, y, radius, radius, c, scratch, front ? 1.0f : 0.0f,
                                   front ? -1.0f : 1.0f);
            }
    }
    delete[] scratch;
}

void p_glow::process(BitmapMultiChannel& image, extra_buffers const*) const {
    Bitmap* shape = glow.get();
    if (!shape || !shape->ok()) return;
    int const reach = static_cast<int>(size);
    rgb* scratch = stampScratch(2 * reach + 2, image);
    if (!scratch) return;
    shape->initMipMap();
    BitmapFloatRGB source;
    BitmapFloatRGB* colour = takeColours(image, source);
    if (colour) {
        int const w = source.width(), h = source.height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgb const& c = source.at(x, y);
                if (!((c.r + c.g + c.b) / 3.0f > 0.0f)) continue;
                rgb& p = colour->at(x, y);
                p.r += c.r * strength;
                p.g += c.g * strength;
                p.b += c.b * strength;
                float const rest = 1.0f - strength;
                colour->stretchAdd(*shape, stampFilter, x, y, size, size,
                                   rgb(c.r * rest, c.g * rest, c.b * rest), scratch, 0.0f, 1.0f);
            }
    }
    delete[] scratch;
}

void p_erode::process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
    BitmapFloatRGB* colour = image.colourBuffer(colourType);
    BitmapFloatGray* z = depthOf(image, buffers);
    if (passes <= 0 || !colour || !colour->ok() || !z) return;
    int const w = colour->width(), h = colour->height();
    // Two copies of the depths at the colour's size: the map itself stays as it is.
    BitmapFloatGray before(w, h), after(w, h);
    if (!before.ok() || !after.ok()) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            before.at(x, y) = z->at(x, y);
    after.copy(before);
    if (!after.ok()) return;
    for (int pass = 0; pass < passes; ++pass) {
        if (colour->erode(&before.bits()->v, &after.bits()->v) == 0) break;
        before.copy(after);
    }
}

void p_trimAlpha::process(BitmapMultiChannel& image, extra_buffers const*) const {
    if (BitmapFloatGray* alpha = image.floatBuffer(BitmapMultiChannel::alphaSlot)) alpha->trim(steps);
}

void p_erodeAlpha::process(BitmapMultiChannel& image, extra_buffers const*) const {
    BitmapFloatGray* alpha = image.floatBuffer(BitmapMultiChannel::alphaSlot);
    BitmapFloatRGB* colour = image.colourBuffer(colourType);
    if (alpha && colour) colour->erodeAlpha(level, steps, alpha);
}

bmp_save_options mapSaveOptions() {
    bmp_save_options options;
    options.defaults();
    options.format.flags = image_format_info::flagColor;
    options.format.setFormat(image_format_hdr);
    options.quality = 95;
    return options;
}

namespace {

// A map that is not written leaves the user without the file asked for: said and counted as a
// picture not saved (the program then fails).
void saveMap(Bitmap const& map, t_string const& name, bmp_save_options const& options, RenderHost* instance) {
    errno = 0;
    if (map.save(name.c_str(), options) != 0 || !instance) return;
    reportSaveFailure(instance->out(), name.c_str(), errno);
    instance->failedSaves++;
}

} // namespace

void p_savez::process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
    if (buffers && buffers->depth.ok())
        saveMap(buffers->depth, fileName, options, instance);
    else if (BitmapFloatGray* z = image.floatBuffer(BitmapMultiChannel::depthSlot))
        saveMap(*z, fileName, options, instance);
}

void p_savenormal::process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
    if (buffers && buffers->normal.ok())
        saveMap(buffers->normal, fileName, options, instance);
    else if (BitmapFloatRGB* n = image.colourBuffer(normalType))
        saveMap(*n, fileName, options, instance);
}

// ---- chromatic aberration ----

p_channelshift::p_channelshift(EasyThreadsGroup* threadGroup, int threadCount, float strengthValue,
                               float pixelAspect, float aberrationGamma, int sampleCount)
    : group(threadGroup), threads(threadCount < 1 ? 1 : threadCount), strength(std::fabs(strengthValue)),
      pixel_aspect(pixelAspect), samples(sampleCount < 3 ? 3 : sampleCount), exponent(aberrationGamma * 0.5f),
      reverse(strengthValue < 0.0f) {}

namespace {

// One application: every thread resamples its own rows of the destination from the shared copy.
struct ChannelShiftRunable : ez_runable {
    p_channelshift const& node;
    BitmapFloatRGB const& source;
    BitmapFloatRGB& destination;
    rgb const* weights; // the spectral weight of each sample
    rgb sums;           // the weights' channel sums
    int threads;

    ChannelShiftRunable(p_channelshift const& n, BitmapFloatRGB const& s, BitmapFloatRGB& d, rgb const* w,
                        rgb t, int count)
        : node(n), source(s), destination(d), weights(w), sums(t), threads(count) {}

    void run(int thread) override {
        int const W = destination.width(), H = destination.height();
        int const y0 = static_cast<int>(static_cast<double>(H) * thread / threads);
        int const y1 =
            thread == threads - 1 ? H : static_cast<int>(static_cast<double>(H) * (thread + 1) / threads);
        float const fw = static_cast<float>(W), fh = static_cast<float>(H);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < W; ++x) {
                float const xc = ((static_cast<float>(x) + 0.5f) / fw - node.centreX) * fw / fh;
                float const yc = (static_cast<float>(y) + 0.5f) / fh - node.centreY;
                float const e = std::pow(xc * xc + yc * yc, node.exponent);
                rgb sum(0.0f, 0.0f, 0.0f);
                for (int j = 0; j < node.samples; ++j) {
                    float const wj = static_cast<float>(j + 2) / static_cast<float>(node.samples + 3);
                    float const k = wj * e * node.strength;
                    float const u =
                        std::min(std::max(xc / (node.pixel_aspect * k + 1.0f) * fh / fw + 0.5f, 0.0f), 1.0f);
                    float const v = std::min(std::max(yc / (k + 1.0f) + 0.5f, 0.0f), 1.0f);
                    rgb c;
                    source.getcol(vec2d(u, v), &c);
                    sum.r += c.r * weights[j].r;
                    sum.g += c.g * weights[j].g;
                    sum.b += c.b * weights[j].b;
                }
                destination.at(x, y) = rgb(sum.r / sums.r, sum.g / sums.g, sum.b / sums.b);
            }
    }
};

} // namespace

void p_channelshift::process(BitmapFloatRGB& image) const {
    if (!image.ok()) return;
    BitmapFloatRGB source;
    source.copy(image);
    rgb* weights = new (std::nothrow) rgb[static_cast<size_t>(samples)];
    if (!source.ok() || !weights) {
        delete[] weights;
        return;
    }
    rgb sums(0.0f, 0.0f, 0.0f);
    for (int j = 0; j < samples; ++j) {
        float const wj = static_cast<float>(j + 2) / static_cast<float>(samples + 3);
        weights[j].spectrum(reverse ? 1.0f - wj : wj);
        sums.r += weights[j].r;
        sums.g += weights[j].g;
        sums.b += weights[j].b;
    }
    int const count = group ? threads : 1;
    ChannelShiftRunable job(*this, source, image, weights, sums, count);
    if (group)
        group->start(job, count);
    else
        job.run(0);
    delete[] weights;
}

// ---- stereogram ----

namespace {

// The line's colour at a pixel position, linear between the neighbouring pixels and clamped to
// the line.
rgb lineAt(BitmapFloatRGB const& line, float position) {
    int const last = line.width() - 1;
    float const p = std::min(std::max(position, 0.0f), static_cast<float>(last));
    int const i = static_cast<int>(p);
    int const j = std::min(i + 1, last);
    float const t = p - static_cast<float>(i);
    rgb const& a = line.at(i, 0);
    rgb const& b = line.at(j, 0);
    return rgb(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t);
}

} // namespace

void p_stereogram::process(BitmapMultiChannel& image, extra_buffers const* buffers) const {
    Bitmap const* tile = pattern.get();
    BitmapFloatRGB* colour = image.colourBuffer(colourType);
    if (!tile || !tile->ok() || !colour || !colour->ok() || !depthOf(image, buffers)) return;
    int const W = colour->width(), H = colour->height();
    // A pattern wider than the image repeats only its first W columns.
    int const pw = std::min(tile->width(), W), ph = tile->height();
    int start = patternPosition;
    if (start + pw > W) start = W - pw;
    if (start < 0) start = 0;
    BitmapFloatRGB line;
    line.alloc(W, 1);
    if (!line.ok()) return;
    float const fpw = static_cast<float>(pw);
    for (int y = 0; y < H; ++y) {
        for (int i = 0; i < pw; ++i) {
            rgb c;
            tile->getcol(i, y % ph, &c);
            line.at(start + i, 0) = c;
        }
        auto shift = [&](int x, int centre) {
            float const dx = static_cast<float>(x - centre), dy = static_cast<float>(y - 100);
            return dx * dx + dy * dy < 2048.0f ? fpw * 0.84f : fpw;
        };
        float previous = fpw;
        for (int x = start - 1; x >= 0; --x) {
            float const s = shift(x, 100);
            line.at(x, 0) = s > previous ? line.at(x + 1, 0) : lineAt(line, static_cast<float>(x) + s);
            previous = s;
        }
        previous = fpw;
        for (int x = start + pw; x < W; ++x) {
            float const s = shift(x, pw + 100);
            line.at(x, 0) = s > previous ? line.at(x - 1, 0) : lineAt(line, static_cast<float>(x) - s);
            previous = s;
        }
        for (int x = 0; x < W; ++x)
            colour->at(x, y) = line.at(x, 0);
    }
}
