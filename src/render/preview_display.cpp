// What the preview window shows: render buffers reduced to the window by block averages,
// progressive passes as gradient cells, depth, hit-position and alpha images, edge marks, lines,
// and photons, light-map samples and vertex maps splatted into an accumulation buffer.
//
// Drawing goes into the window image first; whole-window operations then copy it to the
// window's raster in one piece.
#include "render/preview.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_accumulation.h"
#include "bitmap/bitmap_pixels.h"
#include "bitmap/bitmap_types.h"
#include "scene/vertex_map.h"
#include "platform/mult_base.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/px_base.h"
#include "render/render_view.h"
#include "sampling/view_window.h"
#include "sampling/camera.h"
#include "sampling/image_filters_rgbawz.h"
#include "sampling/meta_camera.h"

namespace {

// A colour already scaled for display as a window pixel: the tone mapper's bytes (each channel
// clamped to 0..1), alpha in the top byte.
inline pgColor displayPixel(ToneMapper const* toneMapper, rgba const& c) {
    CharRGBA b;
    if (toneMapper) {
        toneMapper->map(c, &b);
    } else {
        // Without a tone mapper a plain linear one is used, made on first use and shared by later
        // calls.
        static ToneMapperLinear const linear;
        linear.map(c, &b);
    }
    return (uint32_t(b.a) << 24) | (uint32_t(b.r) << 16) | (uint32_t(b.g) << 8) | uint32_t(b.b);
}

// Division rounding down, where the language rounds towards zero: -5 by 4 gives -2 instead of -1.
// The progressive cells need this when the window starts at negative image coordinates.
int floorDiv(int a, int b) {
    int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Walks the blocks of a window rectangle: for each window pixel, the source pixels of its block
// that lie on the pass grid (every 2^shift pixels), within the source rectangle and the limits.
// add(x, y) reads one source pixel and returns its weight; done(column, row, weightSum) ends a
// window pixel.
template <class Add, class Done>
void forEachBlock(pgRect const& windowRect, pgRect const& sourceRect, int scale, int shift, int limitX,
                  int limitY, Add add, Done done) {
    if (scale < 1) scale = 1;
    const int step = 1 << shift;
    // The limits are the sizes of the bitmaps that add() reads, so no visited pixel lies past
    // their ends.
    const int bottom = std::min(sourceRect.y + sourceRect.height, limitY);
    const int right = std::min(sourceRect.x + sourceRect.width, limitX);
    for (int row = 0; row < windowRect.height; ++row) {
        const int r = sourceRect.y + row * scale;
        int y0 = (r >> shift) << shift;
        const int y1 = std::min(bottom, ((r + scale) >> shift) << shift);
        // Zero is itself on the pass grid, so the walk stays aligned after clamping.
        if (y0 < 0) y0 = 0;
        for (int column = 0; column < windowRect.width; ++column) {
            const int c = sourceRect.x + column * scale;
            int x0 = (c >> shift) << shift;
            const int x1 = std::min(right, ((c + scale) >> shift) << shift);
            if (x0 < 0) x0 = 0;
            float weightSum = 0.0f;
            for (int y = y0; y < y1; y += step)
                for (int x = x0; x < x1; x += step)
                    weightSum += add(x, y);
            // Called for empty blocks too, with a sum of 0, so that the caller can reset its
            // running sums for each window pixel.
            done(column, row, weightSum);
        }
    }
}

// Callers pass INT32_MAX for a missing bitmap, which then does not narrow the minimum it takes
// part in.
int widthOf(Bitmap const* b, int otherwise) {
    return b ? b->width() : otherwise;
}
int heightOf(Bitmap const* b, int otherwise) {
    return b ? b->height() : otherwise;
}

// Pixel-for-pixel copy of a float colour image (and its alpha, when given) to a raster.
void copyToRaster(BitmapFloatRGB const* colours, BitmapFloatGray const* alpha, PGRaster* image,
                  ToneMapper const* toneMapper, float factor, BitmapFloatGray const* weights,
                  pgRect const* rect) {
    if (!colours || !colours->ok() || !image) return;
    PGImage* target = image->getImage();
    if (!target) return;
    pgRect r = rect ? *rect : pgRect{0, 0, target->width(), target->height()};
    // The rectangle is cut to the target and to each bitmap that is read, so a rectangle reaching
    // outside them is allowed.
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min({r.x + r.width, target->width(), colours->width(), widthOf(weights, INT32_MAX),
                       widthOf(alpha, INT32_MAX)});
    int y1 = std::min({r.y + r.height, target->height(), colours->height(), heightOf(weights, INT32_MAX),
                       heightOf(alpha, INT32_MAX)});
    pgRasterPlotCache<1024> plots(*image);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            rgb const& s = colours->at(x, y);
            float k = factor;
            if (weights) {
                float w = weights->at(x, y).v;
                // The colours are sums of weighted samples and the weight turns them into
                // averages: factor 1 and weight 4 give 0.25. A weight of 0 gives black instead of
                // a division by zero.
                k = w > 0.0f ? factor / w : 0.0f;
            }
            // Alpha is taken as stored; neither the factor nor the weight is applied to it.
            rgba c(s.r * k, s.g * k, s.b * k, alpha ? alpha->at(x, y).v : 1.0f);
            plots.add(x, y, displayPixel(toneMapper, c));
        }
}

} // namespace

// ---------------------------------------------------------------- window image

PGImageRGBAWithClipping* Preview::refreshImage() {
    // The image is made on first use and kept until dropWindowBuffers. It takes the window's size
    // at that moment, so the size has to be set before the first drawing.
    if (image_) return image_;
    if (!frame_) return nullptr;
    MultBase* root = frame_->root();
    PGImageRGBAWithClipping* made = root ? root->createImageRGBAWithClipping() : nullptr;
    if (!made) return nullptr;
    pgReplace(image_, made);
    image_->setSize(pgSize{width_, height_});
    // The clipping layer always answers ok: the pixels themselves tell whether there is room.
    if (!image_->image().ok()) {
        // The member is cleared when there is no room, so callers see null and a later call tries
        // again.
        PGImageRGBAWithClipping* failed = image_;
        image_ = nullptr;
        pgDrop(failed);
    }
    return image_;
}

bool Preview::checkRefreshBuffer() {
    return refreshImage() != nullptr;
}

void Preview::updateRefreshBufferSafe(pgRect const& rect) {
    if (!opened()) return;
    PGImageRGBAWithClipping* image = refreshImage();
    PGRaster* raster = frameRaster();
    if (!image || !raster) return;
    PGImageRGBA& pixels = image->image();
    const int w = pixels.width(), h = pixels.height();
    // Cut to the image, so callers may pass rectangles that reach over its edges; nothing is
    // copied when nothing is left.
    const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int x1 = std::min(rect.x + rect.width, w), y1 = std::min(rect.y + rect.height, h);
    if (x1 <= x0 || y1 <= y0) return;
    // Address of the first pixel in rows of w pixels: x0 10 and y0 2 in an image 640 wide is pixel
    // 1290. The product is formed in size_t, so a large image does not overflow an int.
    raster->copyPixels(pixels.pixels() + size_t(y0) * size_t(w) + size_t(x0), w,
                       pgRect{x0, y0, x1 - x0, y1 - y0});
}

void Preview::showRefreshBuffer() {
    updateRefreshBufferSafe(pgRect{0, 0, width_, height_});
}

// ---------------------------------------------------------------- copying images

void Preview::bitmapNiceCopy(Bitmap const* source, Bitmap* target, PGRaster* image, pgRect const& windowRect,
                             pgRect const& sourceRect, int scale, float factor, int shift,
                             BitmapFloatGray const* weights, BitmapFloatGray const* alpha,
                             ToneMapper const* toneMapper) {
    if (!source || !source->ok()) return;
    // The common area of the source, the weights and the alpha, so that one pair of limits is
    // valid for the three reads in add().
    const int limitX = std::min({source->width(), widthOf(weights, INT32_MAX), widthOf(alpha, INT32_MAX)});
    const int limitY = std::min({source->height(), heightOf(weights, INT32_MAX), heightOf(alpha, INT32_MAX)});
    // Shared by the two lambdas: add() collects one block here, done() takes the total and clears
    // it for the next.
    rgba sum(0.0f, 0.0f, 0.0f, 0.0f);
    auto add = [&](int x, int y) {
        rgba c;
        source->getcol(x, y, &c);
        if (alpha) c.a = alpha->at(x, y).v;
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum.a += c.a;
        // The weight is returned for the block's total but not multiplied into the colour, which
        // already contains it. Colours 2 and 6 with weights 1 and 3 give 8 / 4 = 2. Without
        // weights each pixel counts 1 and the result is the plain mean.
        return weights ? weights->at(x, y).v : 1.0f;
    };
    // The plot step is a parameter, so the same reduction serves with a raster and, through an
    // empty lambda, with a target bitmap alone.
    auto reduce = [&](auto plot) {
        auto done = [&](int column, int row, float weightSum) {
            rgba s = sum;
            // Cleared before the early return below; otherwise the colour of a block without
            // weight would leak into the next window pixel.
            sum = rgba(0.0f, 0.0f, 0.0f, 0.0f);
            // A block without rendered pixels or weight keeps what the window showed.
            if (!(weightSum > 0.0f)) return;
            const float k = factor / weightSum;
            // The factor is a brightness and applies to the colour channels; alpha is only
            // averaged.
            rgba c(s.r * k, s.g * k, s.b * k, s.a / weightSum);
            const int wx = windowRect.x + column, wy = windowRect.y + row;
            if (target && wx >= 0 && wy >= 0 && wx < target->width() && wy < target->height())
                target->putcol(wx, wy, c);
            plot(wx, wy, c);
        };
        forEachBlock(windowRect, sourceRect, scale, shift, limitX, limitY, add, done);
    };
    if (image) {
        pgRasterPlotCache<1024> plots(*image);
        reduce([&](int x, int y, rgba const& c) { plots.add(x, y, displayPixel(toneMapper, c)); });
    } else {
        // Without an image the walk still runs, because done() writes the target bitmap.
        reduce([](int, int, rgba const&) {});
    }
}

void Preview::bitmapNiceCopy(BitmapFloatGray const* source, BitmapFloatGray* target, pgRect const& windowRect,
                             pgRect const& sourceRect, int scale, float factor, int shift,
                             BitmapFloatGray const* weights) {
    // The target is required here, since this form has no raster to draw to.
    if (!source || !source->ok() || !target) return;
    const int limitX = std::min(source->width(), widthOf(weights, INT32_MAX));
    const int limitY = std::min(source->height(), heightOf(weights, INT32_MAX));
    float sum = 0.0f;
    auto add = [&](int x, int y) {
        sum += source->at(x, y).v;
        return weights ? weights->at(x, y).v : 1.0f;
    };
    auto done = [&](int column, int row, float weightSum) {
        float s = sum;
        // As in the colour form, the sum is cleared before an empty block returns, and the target
        // keeps its old value there.
        sum = 0.0f;
        if (!(weightSum > 0.0f)) return;
        const int wx = windowRect.x + column, wy = windowRect.y + row;
        if (wx >= 0 && wy >= 0 && wx < target->width() && wy < target->height())
            target->at(wx, wy).v = s * (factor / weightSum);
    };
    forEachBlock(windowRect, sourceRect, scale, shift, limitX, limitY, add, done);
}

void Preview::copyNice(Bitmap const* bitmap, float factor, BitmapFloatGray const* weights,
                       BitmapFloatGray const* alpha, ToneMapper const* toneMapper, int step) {
    if (!opened() || !bitmap) return;
    PGImageRGBAWithClipping* image = refreshImage();
    if (!image) return;
    // For a window without alpha the buffer is left out altogether, so its size does not limit the
    // copied area either.
    if (!hasAlpha()) alpha = nullptr;
    if (!toneMapper) toneMapper = getToneMapper();
    // Finds the largest power of two not above the step: step 8 gives shift 3, and step 6 gives 2,
    // a grid of 4. The bound of 30 keeps the shifted value within an int.
    int shift = 0;
    while (shift < 30 && (2 << shift) <= step)
        ++shift;
    // The source rectangle is the window size times the scale, so window pixel (0, 0) covers the
    // block that starts at the offset and each window pixel has a block of its own.
    bitmapNiceCopy(bitmap, nullptr, image, pgRect{0, 0, width_, height_},
                   pgRect{offsetX_, offsetY_, width_ * scale_, height_ * scale_}, scale_, factor, shift,
                   weights, alpha, toneMapper);
    showRefreshBuffer();
}

void Preview::bitmapPGImageCopy(BitmapFloatRGB const* colours, PGRaster* image, ToneMapper const* toneMapper,
                                float factor, BitmapFloatGray const* weights, pgRect const* rect) {
    copyToRaster(colours, nullptr, image, toneMapper, factor, weights, rect);
}

void Preview::bitmapPGImageCopy(BitmapFloatRGBAWZ const* colours, PGRaster* image,
                                ToneMapper const* toneMapper, float factor, BitmapFloatGray const* weights,
                                pgRect const* rect) {
    if (!colours) return;
    copyToRaster(colours->colour.get(), colours->alpha.get(), image, toneMapper, factor, weights, rect);
}

bool Preview::previewBitmap(Bitmap const* bitmap, float factor, ToneMapper const* toneMapper, char alpha) {
    if (bitmap && maxWidth_ > 0 && maxHeight_ > 0) {
        const int w = bitmap->width(), h = bitmap->height();
        offsetX_ = offsetY_ = 0;
        // Rounded up so that the whole bitmap fits: a width of 1300 with a largest width of 1280
        // gives 2579 / 1280 = 2, and the window becomes 650 wide.
        int s = std::max((w + maxWidth_ - 1) / maxWidth_, (h + maxHeight_ - 1) / maxHeight_);
        scale_ = s > 0 ? s : 1;
        setSize(w / scale_, h / scale_);
    } else {
        // Without a bitmap or a usable largest size there is nothing to fit. open() still
        // recreates the view's shaders, and copyNice returns at once for a null bitmap.
        scale_ = 1;
    }
    open(alpha);
    // Asked after opening, because open() sets the style. It also answers false when there is no
    // frame at all.
    if (alpha && !hasAlpha()) return false;
    copyNice(bitmap, factor, nullptr, nullptr, toneMapper, 1);
    return true;
}

vec2d Preview::previewZBitmap(Bitmap const* bitmap) {
    vec2d range(0.0f, 1.0f);
    if (bitmap) {
        rgb lo = bitmap->rgbMin(), hi = bitmap->rgbMax(1);
        // The channels are taken together, so a grey depth bitmap and a coloured one both give a
        // single range.
        float mx = std::max({hi.r, hi.g, hi.b});
        // Nothing set: the plain unit range.
        if (mx != -FLT_MAX) range = vec2d(std::min({lo.r, lo.g, lo.b}), mx);
    }
    tm_z toneMapper;
    // Linear, the nearest depth white.
    toneMapper.z.set(-2, range.x, range.y, 1.0f, 0.0f);
    previewBitmap(bitmap, 1.0f, &toneMapper, 0);
    return range;
}

void Preview::previewHitBitmap(Bitmap const* bitmap, int type, vec const* point) {
    if (!bitmap || !bitmap->ok()) return;
    // Distances and shading are measured from this point, the camera position unless the caller
    // gives another.
    const vec ref = point ? *point : view.cd.pos;
    const int w = bitmap->width(), h = bitmap->height();
    if (type == 2) {
        BitmapFloatGray distances(w, h);
        if (!distances.ok()) return;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgb p;
                bitmap->getcol(x, y, &p);
                // A channel at FLT_MAX marks a pixel without a hit. Its distance stays FLT_MAX, so
                // the mark survives into the depth display instead of becoming a huge computed
                // length.
                distances.at(x, y).v =
                    std::max({p.r, p.g, p.b}) >= FLT_MAX ? FLT_MAX : (vec(p.r, p.g, p.b) - ref).length();
            }
        previewZBitmap(&distances);
        return;
    }
    BitmapFloatRGBA normals;
    normals.computeNormalMap(*bitmap);
    if (!normals.ok()) return;
    if (type == 1) {
        // Normal components can be negative and window bytes are clamped to 0..1, so the normals
        // are filtered before they are shown.
        normals.filter(rgba(0.5f, 0.5f, 0.5f, 1.0f), rgba(0.5f, 0.5f, 0.5f, 1.0f));
        previewBitmap(&normals, 1.0f, getToneMapper(), 0);
        return;
    }
    // The surface shaded by the angle to the reference point and its distance; unset pixels stay
    // unset for the depth range.
    BitmapFloatRGB shaded;
    shaded.alloc(w, h);
    if (!shaded.ok()) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb p;
            bitmap->getcol(x, y, &p);
            rgba n;
            normals.getcol(x, y, &n);
            if (std::max({p.r, p.g, p.b}) >= FLT_MAX) {
                shaded.at(x, y) = rgb(FLT_MAX, FLT_MAX, FLT_MAX);
                continue;
            }
            vec d = vec(p.r, p.g, p.b) - ref;
            float dd = d.x * d.x + d.y * d.y + d.z * d.z;
            // For a unit normal this is minus the cosine of the viewing angle divided by the
            // distance. It is negative because previewZBitmap shows the smallest value white, so
            // near surfaces that face the point come out bright. With normal (0, 0, 1) and d (0,
            // 0, 2), k is -2 / 4 = -0.5. A hit exactly at the reference point gets 0 instead of a
            // division by zero.
            float k = dd > 0.0f ? -std::fabs(n.r * d.x + n.g * d.y + n.b * d.z) / dd : 0.0f;
            // Adding 1 keeps the factors of a unit normal from going negative, and it tints the
            // surface by its direction. For the normal (0, 0, 1) and k -0.5 the pixel is (-0.5,
            // -0.5, -1).
            shaded.at(x, y) = rgb((n.r + 1.0f) * k, (n.g + 1.0f) * k, (n.b + 1.0f) * k);
        }
    previewZBitmap(&shaded);
}

void Preview::previewAlphaBitmap(Bitmap const* bitmap, int mode, float factor, ToneMapper const* toneMapper) {
    if (!bitmap || !bitmap->ok()) return;
    if (mode == 1) {
        previewBitmap(bitmap, factor, toneMapper, 1);
        return;
    }
    const int w = bitmap->width(), h = bitmap->height();
    if (mode >= 2 && mode <= 6) {
        // The two greys of the board for modes 2 to 6. Modes 2 and 3 have equal levels, so they
        // give a plain black and a plain white background; mode 4 gives 0 and 0.4.
        static float const levels[5][2] = {
            {0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.4f}, {0.6f, 1.0f}, {0.7f, 0.3f}};
        float const* g = levels[mode - 2];
        BitmapFloatRGBA board;
        board.createCheckBoard(w, h, 30, rgba(g[0], g[0], g[0], 1.0f), rgba(g[1], g[1], g[1], 1.0f));
        if (!board.ok()) return;
        // The board has to be complete before the bitmap is laid over it; the result is then shown
        // as an ordinary opaque bitmap.
        board.blitBitmap(*bitmap, 0, 0, 1);
        previewBitmap(&board, factor, toneMapper, 0);
        return;
    }
    BitmapFloatRGB grey;
    grey.alloc(w, h);
    if (!grey.ok()) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgba c;
            bitmap->getcol(x, y, &c);
            // Alpha copied into the three channels passes through the factor and the tone mapper
            // like any colour, so both change the grey that is seen.
            grey.at(x, y) = rgb(c.a, c.a, c.a);
        }
    previewBitmap(&grey, factor, toneMapper, 0);
}

void Preview::previewEdges(BitmapCharGray const* edges) {
    if (!opened() || !edges || !edges->ok()) return;
    // The marks go straight to the window's raster and not into the window image, so the next
    // showRefreshBuffer draws over them.
    PGRaster* raster = frameRaster();
    if (!raster) return;
    pgRasterPlotCache<1024> plots(*raster);
    const int w = edges->width(), h = edges->height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = edges->at(x, y).v;
            if (!v) continue;
            pgPoint p{x, y};
            // The result is ignored on purpose of coverage: a mark off the block grid is still
            // drawn in the window pixel of its block. At scale 2 the marks at x 4 and x 5 both
            // land on window x 2.
            imageToFrameCoordsGrid(p);
            plots.add(p.x, p.y, v == 1 ? 0xffffffffu : 0xff7f7f7fu);
        }
}

// The end points are in image pixels and are converted here. Like the edge marks, the line is
// drawn on the raster itself and lasts until the window image is copied over it.
void Preview::drawLine(vec2d const& a, vec2d const& b, rgba const& colour) {
    if (!opened()) return;
    PGRaster* raster = frameRaster();
    if (!raster) return;
    const float k = 1.0f / float(scale_);
    pgPoint p{int((a.x - float(offsetX_)) * k), int((a.y - float(offsetY_)) * k)};
    pgPoint q{int((b.x - float(offsetX_)) * k), int((b.y - float(offsetY_)) * k)};
    raster->line(p, q, mapColor(colour));
}

// ---------------------------------------------------------------- progressive passes

void Preview::fillProgressive(int step, Bitmap const* colours, BitmapFloatGray const* weights,
                              BitmapFloatGray const* alpha) {
    if (step <= 0 || !opened() || !colours || !colours->ok()) return;
    if (!refreshImage()) return;
    // With the scale at or above the step, window pixels are at least as coarse as the rendered
    // ones and block averages suffice. Below it several window pixels lie between two rendered
    // ones, and these are filled by gradients.
    if (scale_ >= step) {
        copyNice(colours, 1.0f, weights, alpha, getToneMapper(), step);
        return;
    }
    const int bw = std::min({colours->width(), widthOf(weights, INT32_MAX), widthOf(alpha, INT32_MAX)});
    const int bh = std::min({colours->height(), heightOf(weights, INT32_MAX), heightOf(alpha, INT32_MAX)});
    // Reads one rendered pixel as a finished colour: divided by its weight, or black where no
    // weight has arrived.
    auto corner = [&](int x, int y) {
        rgba c;
        colours->getcol(x, y, &c);
        if (weights) {
            float w = weights->at(x, y).v;
            if (w > 0.0f)
                c = rgba(c.r / w, c.g / w, c.b / w, c.a);
            else
                c = rgba(0.0f, 0.0f, 0.0f, c.a);
        }
        // Replaces the alpha of the colour bitmap in either case; without an alpha buffer the cell
        // is opaque.
        c.a = alpha ? alpha->at(x, y).v : 1.0f;
        return c;
    };
    // The cells that cover the window, and the one past its end when the bitmap still has a
    // rendered pixel there.
    auto cells = [&](int offset, int size, int bitmapSize, int& first, int& last) {
        // Cells are counted in steps from image coordinate 0, not from the window's edge. For
        // offset 0, size 100, scale 1 and step 8, end is 100 and the last whole cell is 11. The
        // cell at 8 * 12 = 96 is added if the bitmap is wider than 96, which fills the remaining
        // window pixels 96 to 99.
        const int end = offset + scale_ * size;
        first = floorDiv(offset, step);
        last = floorDiv(end, step) - 1;
        if (step * floorDiv(end, step) < bitmapSize) ++last;
    };
    int ky0, ky1, kx0, kx1;
    cells(offsetY_, height_, bh, ky0, ky1);
    cells(offsetX_, width_, bw, kx0, kx1);
    rgba corners[4];
    for (int ky = ky0; ky <= ky1; ++ky) {
        const int y = step * ky;
        // The first cell can start before the image when the offset is negative; it has no
        // rendered pixel at its corner and is left out.
        if (y < 0 || y >= bh) continue;
        const int y2 = y + step < bh ? y + step : y;
        for (int kx = kx0; kx <= kx1; ++kx) {
            const int x = step * kx;
            if (x < 0 || x >= bw) continue;
            const int x2 = x + step < bw ? x + step : x;
            // Neighbouring cells read the same pixels at their common edge, so the gradients join
            // without a visible step.
            corners[0] = corner(x, y);
            corners[1] = corner(x2, y);
            corners[2] = corner(x, y2);
            corners[3] = corner(x2, y2);
            fillProgressivePixel(pgRect{x, y, step, step}, corners);
        }
    }
    // The cells were drawn into the window image; one copy at the end shows the finished pass in
    // one piece.
    showRefreshBuffer();
}

void Preview::fillProgressivePixel(pgRect const& rect, rgba const* corners) {
    PGImageRGBAWithClipping* image = refreshImage();
    if (!image) return;
    pgColor c[4];
    // The corners are tone mapped first, so the gradient runs between window colours and not
    // between the original float values.
    for (int i = 0; i < 4; ++i)
        c[i] = mapColor(corners[i]);
    pgRect r = rect;
    // The rectangle arrives in image pixels, while the window image is addressed in window pixels.
    imageToFrameCoords(r);
    image->gradientFill(r, c);
}

// ---------------------------------------------------------------- photons and light maps

void Preview::initPhotonPreview(int photons) {
    // Photons are scaled by their mean brightness on display and need no weights. Light-map
    // samples are averaged, so their buffer also gets the weight that refreshLightmap divides by.
    if (photons)
        allocCumulativeBuffer(BitmapFloatRGBAW::createColour | BitmapFloatRGBAW::createDepth, 0.01f);
    else
        allocCumulativeBuffer(BitmapFloatRGBAW::createColour | BitmapFloatRGBAW::createWeight |
                                  BitmapFloatRGBAW::createDepth,
                              0.0f);
    // A countdown of 0 makes the first checkPhotonRefresh draw at once.
    photonCountdown_ = 0;
    photonPeriod_ = 1000;
}

void Preview::allocCumulativeBuffer(int flags, float depthScale) {
    // The old pair goes first, so a call may follow an earlier one without freeBuffers, and the
    // old and new buffers are never held together.
    delete cumulative_;
    cumulative_ = nullptr;
    delete filters_;
    filters_ = nullptr;
    BitmapFilterSettings settings;
    settings.type = BitmapFilterSettings::typeBox;
    settings.size = 0.5f;
    filters_ = new (std::nothrow) ImageFiltersRGBAGrayRGBAWZ(settings);
    // The buffer gets the present window size, so the window has to be sized first; a later
    // setSize to another size drops the buffer again.
    cumulative_ = new (std::nothrow) BitmapFloatRGBAWZ(width_, height_, depthScale, flags);
    // A buffer without its filters could not be splatted into.
    if (!cumulative_ || !cumulative_->ok() || !filters_ || !filters_->ok()) {
        // Either both objects exist afterwards or neither does. previewVertexMap3d relies on this
        // when it tests the buffer and then uses the filters.
        delete cumulative_;
        cumulative_ = nullptr;
        delete filters_;
        filters_ = nullptr;
    }
}

bool Preview::getPhotonData(MetaCamera const& camera, vec const& position, rgba const& colour,
                            vec const* normal, PreviewPhotonPixel* pixel) {
    if (!opened() || !pixel) return false;
    Camera const* projector = view.camera();
    if (!projector) return false;
    cam_pix p;
    projector->pos2pix(position, &p);
    // The start is included and the end is not, so adjoining render windows do not both accept a
    // sample on their border.
    auto inside = [&](float x, float y) {
        return x >= float(camera.xStart) && x < float(camera.xEnd) && y >= float(camera.yStart) &&
               y < float(camera.yEnd);
    };
    // Written as negated comparisons, so values that are not numbers are refused as well.
    if (!(p.weight > 0.0f) || !inside(p.x, p.y) || !(p.distance > 0.0f)) return false;
    // The position is tested before and after the camera shift: a sample can be inside at first
    // and be moved out of the window by the shift.
    const float x = p.x - camera.shiftX, y = p.y - camera.shiftY;
    if (!inside(x, y)) return false;
    float weight = 1.0f;
    if (normal) {
        // The negated dot product is positive for a surface that faces the camera. Direction (0,
        // 0, 4) at distance 4 and normal (0, 0, -1) give 4 / 4 = 1. Surfaces seen edge-on or from
        // behind give 0 or less and are dropped.
        weight =
            -(p.direction.x * normal->x + p.direction.y * normal->y + p.direction.z * normal->z) / p.distance;
        if (!(weight > 0.0f)) return false;
    }
    // The colour falls off with the distance as well as the angle: weight 1 at distance 4 leaves a
    // quarter of it. The pixel keeps the weight itself without the distance.
    const float k = weight / p.distance;
    pixel->colour = rgba(colour.r * k, colour.g * k, colour.b * k, colour.a);
    pixel->x = x;
    pixel->y = y;
    pixel->depth = p.distance;
    pixel->weight = weight;
    return true;
}

void Preview::setPhoton(PreviewPhotonPixel const& pixel) {
    // The buffer is missing after a failed allocation, a resize or a close; samples are then
    // ignored and the task can go on.
    if (!cumulative_ || !filters_) return;
    // Image pixels to window pixels: the window starts at the render window's corner.
    const float k = 1.0f / float(scale_);
    vec2d at((pixel.x - float(offsetX_)) * k, (pixel.y - float(offsetY_)) * k);
    cumulative_->addPointFiltered(*filters_, at, pixel.depth, pixel.colour, 1.0f, pixel.weight);
}

void Preview::checkPhotonRefresh(int photons) {
    // Meant to be called once per sample. Starting from 0, the first call refreshes and sets the
    // countdown to 1000; the next 1000 calls return here and the one after them refreshes again.
    if (photonCountdown_-- > 0) return;
    if (photons)
        refreshPhotons();
    else
        refreshLightmap();
    photonCountdown_ = photonPeriod_;
    // Each interval is half as long again as the last, plus 1500: 1000, 3000, 6000, 10500.
    // Refreshes come often while the picture is rough and take a shrinking share of the work
    // later.
    photonPeriod_ = (3 * photonPeriod_ + 3000) / 2;
}

void Preview::refreshPhotons() {
    if (!frame_ || !cumulative_) return;
    PGImageRGBAWithClipping* image = refreshImage();
    if (!image) return;
    // Brightness follows the mean of the pixels that hold a sample.
    rgba mean = cumulative_->avgCloserThen(FLT_MAX);
    const float a = mean.r + mean.g + mean.b;
    // Without any light yet there is nothing to scale by, and the window keeps what it shows.
    if (!(a > 0.0f)) return;
    // Scales the mean colour to an average channel of 0.5. A mean of (1, 0.5, 0.5) has the sum 2
    // and the factor 0.75, which turns it into (0.75, 0.375, 0.375).
    bitmapPGImageCopy(cumulative_->colour.get(), image, getToneMapper(), 1.5f / a, nullptr, nullptr);
    showRefreshBuffer();
}

void Preview::refreshLightmap() {
    if (!frame_ || !cumulative_) return;
    PGImageRGBAWithClipping* image = refreshImage();
    if (!image) return;
    // Dividing by the weight gives the average of the samples in each pixel, so unlike photons the
    // brightness does not depend on the other pixels.
    bitmapPGImageCopy(cumulative_->colour.get(), image, getToneMapper(), 1.0f, cumulative_->weight.get(),
                      nullptr);
    showRefreshBuffer();
}

// ---------------------------------------------------------------- vertex maps

bool Preview::previewVertexMap3d(VertexMap const* map, float time, int positionChannel, int normalChannel,
                                 int colourChannel, int weightChannel, rgba const& colour) {
    if (!map || positionChannel < 0) return false;
    const int dimension = map->dimension;
    // Position, normal and colour each take three values in a row, so position channel 3 needs a
    // dimension of at least 6. The weight takes a single value. A negative normal, colour or
    // weight channel means that the map has none.
    if (dimension < positionChannel + 3) return false;
    if (colourChannel >= 0 && dimension < colourChannel + 3) return false;
    if (normalChannel >= 0 && dimension < normalChannel + 3) return false;
    if (weightChannel >= 0 && weightChannel >= dimension) return false;

    MetaCamera const& cd = view.cd;
    // The order is fixed: the window gets its size, then it is opened, and then the image and the
    // buffer are made to that size.
    setWindow(ScreenWindow{cd.xStart, cd.xEnd, cd.yStart, cd.yEnd});
    open(static_cast<char>(view.viewFlags & 1));
    // False is kept for bad channels; a preview that cannot be shown still counts as done.
    if (!opened() || !refreshImage()) return true;
    allocCumulativeBuffer(BitmapFloatRGBAW::createColour | BitmapFloatRGBAW::createWeight |
                              BitmapFloatRGBAW::createAlpha | BitmapFloatRGBAW::createDepth,
                          0.0f);
    BitmapFloatRGBAWZ* buffer = cumulative_;
    Camera const* camera = view.camera();
    if (!buffer || !camera) {
        // Releases the window image too, not just what was allocated here.
        freeBuffers();
        return true;
    }
    const pgRect window{0, 0, width_, height_};
    const pgRect source{offsetX_, offsetY_, width_ * scale_, height_ * scale_};
    // Points behind the rendered surfaces stay hidden: the window's depth is the rendered one.
    if (Bitmap* z = view.screenZ())
        if (BitmapFloatGray* depth = z->is_bmp_fp_mono())
            bitmapNiceCopy(depth, buffer->depth, window, source, scale_, 1.0f, 0, nullptr);

    // Holds the values of one vertex at a time; each getTime call overwrites the ones before.
    VmapSampleBuffer<float> values(dimension);
    float* v = values.get();
    const uint64_t n = map->size;
    float normalLength = 0.0f, largestWeight = 0.0f;
    // The extra pass over the map finds the extent of the points and the largest weight, which
    // have to be known before the first point is drawn. It is skipped when neither normals nor
    // weights are used.
    if (normalChannel >= 0 || weightChannel >= 0) {
        vec lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (uint64_t i = 0; i < n; ++i) {
            map->getTime(time, i, v);
            vec p(v[positionChannel], v[positionChannel + 1], v[positionChannel + 2]);
            lo = vec(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = vec(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
            if (weightChannel >= 0) largestWeight = std::max(largestWeight, v[weightChannel]);
        }
        // Normals are drawn with 5 percent of the longest side of the box around the points: sides
        // of 10, 4 and 2 give 0.5. The lines therefore suit the size of the object.
        if (n) normalLength = 0.05f * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    }

    ImageFiltersRGBAGrayRGBAWZ const& filters = *filters_;
    const float k = 1.0f / float(scale_);
    // A world point as a window position and depth; false when the camera does not see it, or
    // when it lies outside the render window and must be inside.
    auto project = [&](vec const& p, vec2d& at, float& depth, bool inside) {
        cam_pix pix;
        camera->pos2pix(p, &pix);
        if (!(pix.weight > 0.0f) || !(pix.distance > 0.0f)) return false;
        if (inside && !(pix.x >= float(cd.xStart) && pix.x < float(cd.xEnd) && pix.y >= float(cd.yStart) &&
                        pix.y < float(cd.yEnd)))
            return false;
        // The depth is the distance along the ray, as in getPhotonData, and the position may be
        // fractional because the filters spread it over pixels.
        at = vec2d((pix.x - float(offsetX_)) * k, (pix.y - float(offsetY_)) * k);
        depth = pix.distance;
        return true;
    };
    static rgba const green(0.0f, 1.0f, 0.0f, 1.0f), red(1.0f, 0.0f, 0.0f, 1.0f);
    for (uint64_t i = 0; i < n; ++i) {
        map->getTime(time, i, v);
        const vec p(v[positionChannel], v[positionChannel + 1], v[positionChannel + 2]);
        rgba c = colourChannel >= 0
                     ? rgba(v[colourChannel], v[colourChannel + 1], v[colourChannel + 2], colour.a)
                     : colour;
        if (weightChannel >= 0) {
            // Weights are shown relative to the largest: 3 of 4 gives 0.75 of the colour. If no
            // weight is above 0, the points are drawn black instead of being divided by zero.
            const float w = largestWeight > 0.0f ? v[weightChannel] / largestWeight : 0.0f;
            c = rgba(c.r * w, c.g * w, c.b * w, c.a);
        }
        vec2d at;
        float depth;
        // The vertex itself must be inside the render window. The ends of its normal lines below
        // may lie outside.
        if (!project(p, at, depth, true)) continue;
        buffer->addCircleFiltered(filters, at, depth, c, 2.0f, 1.0f);
        vec normal(0.0f, 0.0f, 0.0f);
        if (normalChannel >= 0) normal = vec(v[normalChannel], v[normalChannel + 1], v[normalChannel + 2]);
        const float length = normal.length();
        // Without a usable normal the circle gets a dot at its centre; with one, the two lines
        // start there instead. A zero normal must leave here, since the scaling below divides by
        // its length.
        if (normalChannel < 0 || !(length > 0.0f)) {
            buffer->addPointFiltered(filters, at, depth, c, 1.0f, 1.0f);
            continue;
        }
        // Stored normals of different lengths are drawn equally long: length 2 and a line length
        // of 0.5 give the factor 0.25.
        normal = normal * (normalLength / length);
        vec2d end;
        float endDepth;
        // The lines are clipped to the window where their ends lie outside it.
        // The lines are clipped to the window where their ends lie outside it.
        if (project(p + normal, end, endDepth, false))
            buffer->addLineFiltered(filters, at, depth, green, end, endDepth, green);
        // Green follows the normal and red goes the opposite way, so a flipped normal can be seen.
        // Each line is drawn on its own, because one end may be behind the camera while the other
        // is visible.
        if (project(p - normal, end, endDepth, false))
            buffer->addLineFiltered(filters, at, depth, red, end, endDepth, red);
    }

    // The points over the rendered image, or over what the window showed.
    BitmapFloatRGBA shown;
    // Taken once the splatting is finished; the blend below works on this copy.
    shown.copy(*buffer);
    BitmapFloatRGBA background;
    if (BitmapFloatRGB* screen = view.screenRgb()) {
        background.alloc(width_, height_);
        // The rendered image is reduced to window size without tone mapping. The points are
        // blended in first and the mapping is applied once to the combined picture.
        bitmapNiceCopy(screen, &background, nullptr, window, source, scale_, 1.0f, 0, nullptr, nullptr,
                       nullptr);
    } else {
        background.copyFromPGImage(image_);
    }
    // If the background could not be made, the points are blended over nothing and the preview
    // still appears.
    shown.blendAlpha(background.ok() ? &background : nullptr);
    // Both rectangles are the window and the scale is 1, since the picture already has window
    // size; this step applies the tone mapping and the packing.
    bitmapNiceCopy(&shown, nullptr, image_, window, window, 1, 1.0f, 0, nullptr, nullptr, getToneMapper());
    showRefreshBuffer();
    // The buffer served this one display. With it gone, later setPhoton calls do nothing until a
    // new one is allocated, while the window image stays for redrawing.
    delete cumulative_;
    cumulative_ = nullptr;
    delete filters_;
    filters_ = nullptr;
    return true;
}
