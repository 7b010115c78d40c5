// The progressive undersampler: the image sampled coarse to fine on power-of-two blocks, blocks
// whose traced corners agree being filled in instead of traced.
#include "sampling/undersampler.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/prand.h"
#include "render/misc_buffer.h"
#include "shapes/ray_root.h"
#include "sampling/antialiaser.h"
#include "sampling/edge_detector.h"
#include "sampling/image_oversampler.h"
#include "sampling/image_sampler.h"
#include "sampling/pixel_server.h"
#include "sampling/sampler_view.h"

namespace {

// Renders an image from coarse blocks down to fine ones, tracing grid points and blending the
// inside of blocks whose traced corners agree. The ImageSampler strategies at the end prepare
// buffers and oversamplers and call undersampleProgressive; its runLevels loop alternates a
// threaded level() with a single-threaded interpolate(), then halves blockSize. The byte mask ties
// the phases together: level() traces and marks empty pixels, interpolate() marks block insides as
// filled, and finer levels skip those. The mask must exist before runLevels, which clears it. The
// shared running value takes all workers out of their loops when the view asks to stop.
enum : uint8_t { maskEmpty = 0, maskTraced = 1, maskFilled = 2 };

// Rounds down: 8 gives 3 and so does 10; anything below 2 gives 0. The argument must stay below 1
// << 30, or the shift overflows; undersampleFirstBlock keeps to that by halving its result.
int log2Of(int s) {
    int k = 0;
    while ((1 << (k + 1)) <= s)
        k++;
    return k;
}

// i with its k low bits in reverse order: the border positions of a block, coarsest first.
int reverseBits(int i, int k) {
    // With k = 3 the inputs 1 to 7 give 4, 2, 6, 1, 5, 3, 7: the middle first, then the quarters,
    // then the odd positions.
    int r = 0;
    for (int b = 0; b < k; b++)
        if (i & (1 << b)) r |= 1 << (k - 1 - b);
    return r;
}

// The window is half-open: x1 and y1 are the first column and row outside it.
bool inside(ScreenWindow const& w, int x, int y) {
    return x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1;
}

// Every channel of a and b differs by less than t.
bool closeTo(rgb const& a, rgb const& b, float t) {
    return std::fabs(a.r - b.r) < t && std::fabs(a.g - b.g) < t && std::fabs(a.b - b.b) < t;
}

// Sets every pixel of the mask to 0.
void clearMask(BitmapCharGray& mask) {
    for (int y = 0; y < mask.height(); y++)
        for (int x = 0; x < mask.width(); x++)
            mask.at(x, y).v = maskEmpty;
}

} // namespace

// Doubles the step until it reaches the smaller image side and returns half of that, so the first
// grid has several points each way. For 640 x 480 and step 16, e goes 32, 64, ... 512 and the
// answer is 256. A step already at or above either side is just halved, which gives 0 for step 1;
// runLevels raises that to 1.
int undersampleFirstBlock(int width, int height, int step) {
    int e = step;
    if (step < width)
        while (e < height) {
            e *= 2;
            if (e >= width) break;
        }
    return e / 2;
}

// ---------------------------------------------------------------- one level

void undersampler_progressive::run(int thread) {
    RayRoot root;
    sampler->view.initRoot(root, thread);
    root.time = sampler->passTime;
    // The scope lives here rather than in level(), so the thread's share in the upkeep ends only
    // after the loop and its final flush.
    WorkerUpkeepScope upkeep(sampler->view, thread);
    level(root, upkeep);
}

// Called by thread 0 alone, once per grid point taken, which is why pixelsSinceReport needs no
// lock. A false answer ends thread 0's loop.
bool undersampler_progressive::pollLevel() {
    SamplerView& view = sampler->view;
    if (!view.checkKeys()) {
        // Workers go on only while running is above 0, so -1 stops them all; runLevels turns it
        // into 0 once they are done.
        running.store(-1);
        return false;
    }
    BitmapMultiChannel* screen = view.screen();
    if (++pixelsSinceReport >= screen->Bitmap::width()) {
        pixelsSinceReport = 0;
        float s = static_cast<float>(blockSize);
        // Weights the level by its share of the pixels, so progress joins up between levels: with
        // served() going from 0 to 1, s = 4 runs from 1/64 to 1/16, s = 2 from 1/16 to 1/4, and s
        // = 1 ends at 1.
        float fraction = (0.75f * served() + 0.25f) / (s * s);
        int pass = 0, passes = 0;
        if (sampler->multipassOversamplers) sampler->multipassOversamplers[0]->subprogress(&pass, &passes);
        view.donePercent(fraction, pass, passes);
    }
    return running.load(std::memory_order_relaxed) > 0;
}

// One worker's share of a level. A block writes only mask pixels of its own square, right and
// bottom edges excluded, so blocks taken by different threads do not mark the same pixel.
void undersampler_progressive::level(RayRoot& root, WorkerUpkeepScope& upkeep) {
    SamplerView& view = sampler->view;
    int thread = root.threadNumber;
    ScreenWindow win = view.window();
    BitmapCharGray& mask = *view.edgeMask();
    int s = blockSize;
    int k = log2Of(s);
    float jitterAmount = jitter ? static_cast<float>(step) : 0.0f;
    // Matches the condition under which runLevels interpolates: undersampleCheckCondition2 and
    // underSampleBorder read all four edges of a block, so these must be traced by the end of the
    // level. In the pre-pass baseStep is 0, which turns borders off.
    bool borders = edgeFlag && s >= 2 && s <= baseStep;
    // Border positions at or past the window's longer side lie outside it; up to twice that the
    // plain bit-reversed walk costs little.
    int windowSide = std::max(win.x1 - win.x0, win.y1 - win.y0);
    // Doubled only while the product fits an int.
    int borderReach = windowSide < (1 << 29) ? 2 * windowSide : windowSide;
    while (running.load(std::memory_order_relaxed) > 0) {
        int px, py;
        if (!farm.getpixel(px, py, thread)) break;
        int x = s * px, y = s * py;
        if (inside(win, x, y)) {
            // The centre is interior to the block, so a coarser fill that covered this block has
            // marked it, whereas the grid point may lie on that fill's edge and be unmarked. At s
            // = 1 there is no centre test, and edge pixels still empty get traced then.
            int cx = x + s / 2, cy = y + s / 2;
            // A block that a coarser level filled needs nothing more.
            bool filled = s >= 2 && inside(win, cx, cy) && mask.at(cx, cy).v == maskFilled;
            if (!filled) {
                if (mask.at(x, y).v == maskEmpty) {
                    // The grid point stands for its whole block in the preview until finer
                    // levels refine it.
                    sampler->getUnderSample(x, y, root, jitterAmount, prepass != 0, screenFlag != 0,
                                            s > step ? s : step);
                    mask.at(x, y).v = maskTraced;
                }
                if (borders) {
                    // Traces the pixel h along the top edge and the one h down the left edge. The
                    // right and bottom edges are the top and left edges of the neighbouring
                    // blocks, which trace them.
                    auto border = [&](int h) {
                        if (inside(win, x + h, y) && mask.at(x + h, y).v == maskEmpty) {
                            sampler->getUnderSample(x + h, y, root, jitterAmount, prepass != 0,
                                                    screenFlag != 0, step);
                            mask.at(x + h, y).v = maskTraced;
                        }
                        if (inside(win, x, y + h) && mask.at(x, y + h).v == maskEmpty) {
                            sampler->getUnderSample(x, y + h, root, jitterAmount, prepass != 0,
                                                    screenFlag != 0, step);
                            mask.at(x, y + h).v = maskTraced;
                        }
                    };
                    if (s <= borderReach) {
                        for (int i = 1; i < s; i++)
                            border(reverseBits(i, k));
                    } else {
                        // A block far larger than the window (a huge undersampling step): only
                        // the border positions inside the window are visited, coarsest first.
                        for (int g = s / 2; g >= 1; g /= 2)
                            for (int h = g; h < windowSide; h += 2 * g)
                                border(h);
                    }
                }
            }
        }
        upkeep.poll();
        if (thread == 0 && !pollLevel()) break;
    }
    // Reached by every way out of the loop, so a stopped level flushes its thread's queue too.
    sampler->miscBuffer->flush(thread);
}

// ---------------------------------------------------------------- between levels

bool undersampler_progressive::resizeServer() {
    BitmapMultiChannel* screen = sampler->view.screen();
    int w = screen->Bitmap::width(), h = screen->Bitmap::height();
    int s = blockSize;
    // Rounds up so that the last partial block keeps its grid point: 640 pixels at s = 256 give
    // 639 / 256 + 1 = 3 points, at 0, 256 and 512.
    sampler->pixelServer->resize((w - 1) / s + 1, (h - 1) / s + 1);
    // Finer levels hand out more grid points: the batches grow by 4 with every halving.
    int bits = sampler->view.farmBits(threads, static_cast<double>(w) * h) - 2 * log2Of(s);
    if (!farm.setBufferBits(bits < 0 ? 0 : bits)) return false;
    farm.reset();
    return true;
}

// Runs between levels, with no worker active, because it reads pixels of neighbouring blocks and
// writes screen and mask without locks. It shares the pixel server with the farm, so runLevels
// must call resizeServer before the next level.
void undersampler_progressive::interpolate() {
    SamplerView& view = sampler->view;
    ScreenWindow win = view.window();
    BitmapCharGray& mask = *view.edgeMask();
    PixelServer* server = sampler->pixelServer;
    int s = blockSize;
    RgbMulti corners[4];
    rgb mean;
    server->reset();
    // Bounded by the count as well: an order that answers by thread need not drain for one.
    for (int64_t n = server->total; n > 0 && server->remaining > 0; n--) {
        PixelServed p;
        server->getPixel(&p, 0);
        int x = s * p.x, y = s * p.y;
        // All four corners must be pixels of the window. With x1 = 640 and s = 16 the block at 624
        // is left out, since its right corners would be at 640; finer levels refine it.
        if (x < win.x0 || x + s >= win.x1 || y < win.y0 || y + s >= win.y1) continue;
        if (mask.at(x + s / 2, y + s / 2).v == maskFilled) continue;
        if (!sampler->undersampleCheckCondition1(x, y, s, &mean)) continue;
        // Needs the mean that the first condition has just written, so the order of the two tests
        // matters.
        if (edgeFlag && !sampler->undersampleCheckCondition2(x, y, s, mean)) continue;
        if (edgeFlag)
            sampler->underSampleBorder(x, y, s);
        else
            sampler->undersamplehere_corner(x, y, s, corners);
    }
}

// Answers above 0 when all levels ran, and 0 when the mask or server is missing, a resize failed
// or the view asked to stop.
int undersampler_progressive::runLevels(int undersampleStep) {
    SamplerView& view = sampler->view;
    if (!ok || !view.edgeMask() || !sampler->pixelServer) return 0;
    BitmapMultiChannel* screen = view.screen();
    clearMask(*view.edgeMask());
    edgeFlag = view.edgeDetector().undersampleEdge;
    blockSize = undersampleFirstBlock(screen->Bitmap::width(), screen->Bitmap::height(), undersampleStep);
    if (blockSize < 1) blockSize = 1;
    if (!resizeServer()) return 0;
    for (;;) {
        start();
        // The workers are done: what follows runs alone.
        if (running.load() < 0) running.store(0);
        int done = blockSize;
        // After the level of single pixels blockSize becomes 0, by which resizeServer would
        // divide; the test against step below then ends the loop.
        if (blockSize < 2) {
            blockSize /= 2;
        } else {
            if (baseStep >= blockSize && running.load() > 0) interpolate();
            blockSize /= 2;
            if (!resizeServer()) running.store(0);
        }
        // Tested after the level, so at least one level runs even when the first block is already
        // smaller than step.
        if (blockSize < step || running.load() == 0) break;
        if (fill && screenFlag) {
            // Thread 0's queue carries the fill of the level just done to the preview.
            MiscBuffer* misc = sampler->miscBuffer;
            if (BitmapFloatRGB* colours = screen->colourBuffer(mbc_rgb)) {
                misc->addProgressiveFill(0, done, colours, nullptr);
                misc->flush(0);
            }
        }
        if (!view.checkKeys()) {
            running.store(0);
            break;
        }
    }
    return running.load();
}

// ---------------------------------------------------------------- the sampler's side

int ImageSampler::undersampleProgressive(int step, bool fill, bool prepass, bool jitter, bool screen) {
    // Level 31 of the setting overflows into a negative step: as coarse as a step can be.
    if (step < 1 || step > (1 << 30)) step = 1 << 30;
    int threads = view.threads() < 1 ? 1 : view.threads();
    // The last argument is the finest block size to trace: single pixels for an image, but only
    // every step-th pixel for the pre-pass.
    undersampler_progressive job(threads, this, prepass ? step : 1);
    job.screenFlag = screen ? 1 : 0;
    job.jitter = jitter ? 1 : 0;
    job.prepass = prepass ? 1 : 0;
    job.fill = fill ? 1 : 0;
    // Blocks up to this size may be filled by interpolation. 0 is below every block size, so the
    // pre-pass traces its grid points and fills nothing.
    job.baseStep = prepass ? 0 : step;
    return job.runLevels(step);
}

// Samples one pixel in one of three ways: the average of a whole oversampler pattern, a single
// sample of the current multipass sub-pass, or a plain camera ray. The strategy chooses by which
// oversampler pointer it leaves set.
void ImageSampler::getUnderSample(int x, int y, RayRoot& root, float jitter, bool prepass, bool toScreen,
                                  int previewSize) {
    BitmapMultiChannel* screen = view.screen();
    int thread = root.threadNumber;
    // Must come before anything below draws a random number, so that the pixel looks the same
    // whichever thread takes it.
    view.seedPixel(root, x, y);
    RgbMulti c;
    c.h = screen->counters;
    if (dofOversamplers) {
        ImageOversampler* os = dofOversamplers[thread];
        os->new_pixel(x, y);
        os->init_subpass(root);
        RgbMulti sum;
        sum.h = screen->counters;
        sum.clear();
        int seen = 0;
        do {
            sampleUnset(c);
            os->sample(root, &c);
            if (sampleIsSet(c)) {
                sum += c;
                seen++;
            }
        } while (os->new_subpixel(root));
        // Only samples that had a ray count: with 3 set out of 4 the sum is divided by 3. With
        // none set, c keeps the unset mark of the last sample.
        if (seen > 0) {
            sum *= 1.0f / static_cast<float>(seen);
            c = sum;
        }
    } else if (multipassOversamplers) {
        ImageOversampler* os = multipassOversamplers[thread];
        os->new_pixel(x, y);
        sampleUnset(c);
        os->sample(root, &c);
    } else {
        vec2d film(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        if (jitter > 0.0f) {
            // Drawn into separate variables because the order in which function arguments are
            // evaluated is not fixed, and x must get the first number. The position then falls
            // anywhere in a square of side jitter starting at the pixel.
            float r1 = rand(&root);
            float r2 = rand(&root);
            film = vec2d(static_cast<float>(x) + r1 * jitter, static_cast<float>(y) + r2 * jitter);
        }
        view.getcolPixel(x, y, film, &c, root, prepass ? sampleFlagsPrepass : sampleFlagsFirst);
    }
    // An unset colour is stored as well: undersampleCheckCondition1 recognises by it a corner
    // without a ray.
    if (toScreen) screen->putcol(x, y, c);
    if (sampleIsSet(c)) miscBuffer->putPreview(thread, x, y, previewColour(c), previewSize);
}

void ImageSampler::putPixelUndersample(int x, int y, RgbMulti const& colour) {
    BitmapMultiChannel* screen = view.screen();
    if (multipassOversamplers) {
        // A filled pixel has to enter the weighted sum of the passes as a traced one does, so its
        // colour is scaled by the pass weight. The screen below gets the unscaled colour, since
        // finer levels compare and blend it.
        float w = multipassOversamplers[0]->weight;
        RgbMulti scaled;
        scaled = colour;
        scaled *= w;
        vec2d p(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        splatTarget()->addPointFiltered(filters, p, scaled);
        if (weightMap) filters.addGray(*weightMap, p, w);
    }
    screen->putcol(x, y, colour);
}

// Tells whether the corners are alike enough to blend. A threshold that is zero, negative or not a
// number turns filling off. Agreement is judged on colour buffer 0 alone, though the fill blends
// every channel.
bool ImageSampler::undersampleCheckCondition1(int x, int y, int s, rgb* mean) {
    BitmapMultiChannel* screen = view.screen();
    BitmapFloatRGB* rgbMap = screen->colourBuffer(0);
    float t = view.edgeDetector().undersampleThreshold;
    if (!rgbMap || !(t > 0.0f)) return false;
    RgbMulti probe;
    probe.h = screen->counters;
    int const cx[4] = {x, x + s, x, x + s}, cy[4] = {y, y, y + s, y + s};
    rgb c[4];
    for (int i = 0; i < 4; i++) {
        // A corner without a ray has no colour to blend.
        screen->getcol(cx[i], cy[i], &probe);
        if (!sampleIsSet(probe)) return false;
        rgbMap->getcol(cx[i], cy[i], &c[i]);
    }
    *mean = rgb((c[0].r + c[1].r + c[2].r + c[3].r) * 0.25f, (c[0].g + c[1].g + c[2].g + c[3].g) * 0.25f,
                (c[0].b + c[1].b + c[2].b + c[3].b) * 0.25f);
    // All six pairs are compared, as closeness to one corner is not enough: with t = 0.1, reds of
    // 0.42 and 0.58 are both close to 0.50 but 0.16 apart.
    return closeTo(c[0], c[1], t) && closeTo(c[0], c[2], t) && closeTo(c[0], c[3], t) &&
           closeTo(c[1], c[2], t) && closeTo(c[1], c[3], t) && closeTo(c[2], c[3], t);
}

// Walks the four edges between the corners, so that a detail crossing the border stops the fill
// even when the corners agree.
bool ImageSampler::undersampleCheckCondition2(int x, int y, int s, rgb const& mean) {
    if (s < 2) return true;
    BitmapFloatRGB* rgbMap = view.screen()->colourBuffer(0);
    float t = view.edgeDetector().undersampleThreshold;
    if (!rgbMap) return false;
    rgb c;
    for (int i = 1; i < s; i++) {
        int const px[4] = {x + i, x, x + i, x + s}, py[4] = {y, y + i, y + s, y + i};
        for (int j = 0; j < 4; j++) {
            rgbMap->getcol(px[j], py[j], &c);
            if (!closeTo(c, mean, t)) return false;
        }
    }
    return true;
}

// Fills the inside from the four traced edges. It writes only interior pixels, so the edges it
// reads stay unchanged throughout. s must be even and at least 2, or h no longer marks the middle
// and norm can become 0.
void ImageSampler::underSampleBorder(int x, int y, int s) {
    BitmapMultiChannel* screen = view.screen();
    BitmapCharGray& mask = *view.edgeMask();
    ScreenWindow win = view.window();
    RgbMulti l, r, t, b, part;
    l.h = r.h = t.h = b.h = screen->counters;
    float fs = static_cast<float>(s);
    float h = static_cast<float>(s / 2);
    for (int d = 1; d < s; d++) {
        float fy = static_cast<float>(d) / fs;
        float ey = (static_cast<float>(d) - h) / h;
        // Runs from near -1 to near 1 across the block, so gy is 1 in the middle row and falls
        // towards the top and bottom; gx does the same for columns.
        float gy = 1.0f - ey * ey;
        screen->getcol(x, y + d, &l);
        screen->getcol(x + s, y + d, &r);
        for (int j = 1; j < s; j++) {
            if (!inside(win, x + j, y + d)) continue;
            float fx = static_cast<float>(j) / fs;
            float ex = (static_cast<float>(j) - h) / h;
            float gx = 1.0f - ex * ex;
            screen->getcol(x + j, y, &t);
            screen->getcol(x + j, y + s, &b);
            float norm = gy + gx;
            RgbMulti colour;
            colour = l;
            // The left-right blend weighs gy and the top-bottom blend gx, so a pixel takes mostly
            // after its nearest edge. For s = 8, d = 1, j = 4: gy = 0.4375, gx = 1, giving top
            // 0.61, left and right 0.15 each and bottom 0.09, which sum to 1.
            colour *= (1.0f - fx) * gy / norm;
            part = r;
            part *= fx * gy / norm;
            colour += part;
            part = t;
            part *= gx * (1.0f - fy) / norm;
            colour += part;
            part = b;
            part *= gx * fy / norm;
            colour += part;
            putPixelUndersample(x + j, y + d, colour);
            mask.at(x + j, y + d).v = maskFilled;
        }
    }
}

// Fills the block by bilinear blending when the edges were not traced. The corners are read before
// any pixel is written.
void ImageSampler::undersamplehere_corner(int x, int y, int s, RgbMulti corners[4]) {
    BitmapMultiChannel* screen = view.screen();
    BitmapCharGray& mask = *view.edgeMask();
    ScreenWindow win = view.window();
    int const cx[4] = {x, x + s, x, x + s}, cy[4] = {y, y, y + s, y + s};
    for (int i = 0; i < 4; i++) {
        corners[i].h = screen->counters;
        screen->getcol(cx[i], cy[i], &corners[i]);
    }
    float fs = static_cast<float>(s);
    RgbMulti colour, part;
    for (int c = 0; c <= s; c++)
        for (int k = 0; k <= s; k++) {
            // The loops include the block's edges, so pixels that were traced or filled earlier
            // must be left alone; the corners themselves are kept by this test.
            if (!inside(win, x + k, y + c) || mask.at(x + k, y + c).v != maskEmpty) continue;
            float fx = static_cast<float>(k) / fs, fy = static_cast<float>(c) / fs;
            // For s = 4, k = 1, c = 2: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375, 0.125.
            float const w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
            colour = corners[0];
            colour *= w[0];
            for (int i = 1; i < 4; i++) {
                part = corners[i];
                part *= w[i];
                colour += part;
            }
            putPixelUndersample(x + k, y + c, colour);
        }
    // The block's own edge pixels keep their mark: finer levels still trace those left empty.
    for (int c = 1; c < s; c++)
        for (int k = 1; k < s; k++)
            if (inside(win, x + k, y + c)) mask.at(x + k, y + c).v = maskFilled;
}

// ---------------------------------------------------------------- strategies

namespace {
// Takes size and channel layout from the target, so the source must cover at least the target's
// area.
void copyPixels(BitmapMultiChannel const& from, BitmapMultiChannel& to) {
    RgbMulti c;
    c.h = to.counters;
    for (int y = 0; y < to.Bitmap::height(); y++)
        for (int x = 0; x < to.Bitmap::width(); x++) {
            from.getcol(x, y, &c);
            to.putcol(x, y, c);
        }
}

int renderThreads(SamplerView& view) {
    return view.threads() < 1 ? 1 : view.threads();
}
} // namespace

// Both pointers are cleared so that getUnderSample takes its plain camera ray. post_classic runs
// only when every level finished, because a stopped run answers 0.
int ImageSampler::sample_undersample(int step) {
    dofOversamplers = nullptr;
    multipassOversamplers = nullptr;
    Antialiaser* aa = newAntialiaser();
    if (!aa) return 0;
    int r = 0;
    if (view.allocXtras(true) && alloc_weights_only(true) &&
        undersampleProgressive(step, true, false, false, true))
        r = post_classic(aa);
    delete aa;
    return r;
}

// Sets up dofOversamplers, so getUnderSample averages a full lens pattern at each traced pixel.
int ImageSampler::sample_undersample_dof(int step) {
    ThreadOversamplers os(dofOversamplers);
    if (!os.make(this, renderThreads(view))) return 0;
    if (!view.allocXtras(true) || !alloc_filteredmap()) return 0;
    return undersampleProgressive(step, true, false, false, true);
}

int ImageSampler::sample_undersample_multipass_dof(ImageSamplerScene* scene, int step) {
    // Made only to ask whether the pattern can be split into passes; if it cannot, all its samples
    // are taken in a single pass.
    ImageOversampler* probe = view.create_imagesampler();
    if (!probe) return 0;
    bool multipass = probe->supports_multipass();
    delete probe;
    if (!multipass) return sample_undersample_dof(step);
    int threads = renderThreads(view);
    ThreadOversamplers os(multipassOversamplers);
    if (!os.make(this, threads)) return 0;
    RayRoot root;
    view.initRoot(root, 0);
    // The first oversampler alone advances through the passes. cloneFirst must follow each
    // advance, so that all threads sample the same sub-pass.
    os.list[0]->init_subpass(root);
    os.cloneFirst();
    if (!view.allocXtras(true) || !alloc_filteredmap()) return 0;
    BitmapMultiChannel* screen = view.screen();
    // A run that returned early leaves its accumulation behind; it is freed here.
    delete accumulation;
    accumulation = new (std::nothrow) BitmapMultiChannel(*filteredMap);
    if (!accumulation || !accumulation->ok()) return 0;
    accumulation->clear();
    float summed = 0.0f;
    float lastTime = os.list[0]->motion_pass_time();
    passTime = os.list[0]->exposureTime(view.motionBlur() > 0.0f);
    for (int pass = 1;; pass++) {
        // The previous pass released what the frame held for it.
        if (pass > 1 && scene && !scene->frameInit()) return 0;
        if (!undersampleProgressive(step, pass == 1, false, false, true)) return 0;
        add_weights(os.list[0]->weight);
        summed += os.list[0]->weight;
        // Leaves before frameExit, so the frame set up for the last pass is not released here.
        if (!os.list[0]->new_subpixel(root)) break;
        os.cloneFirst();
        // The preview shows the passes so far; the next pass writes every pixel of the window
        // again before it reads any.
        copyPixels(*accumulation, *screen);
        view.refreshPreview(1.0f / summed);
        if (scene) scene->frameExit();
        pixelServer->reset();
        float t = os.list[0]->motion_pass_time();
        // The scene moves only when the pass time changes, after frameExit has released the old
        // frame and before frameInit prepares the next. Without a scene a changed time cannot be
        // honoured and the render fails.
        if (t != lastTime) {
            if (!scene || !scene->setTime(t * view.motionBlur())) return 0;
            lastTime = t;
        }
        passTime = os.list[0]->exposureTime(view.motionBlur() > 0.0f);
        for (int i = 0; i < threads; i++)
            os.list[i]->setLens(view.lens());
    }
    // The sum of the passes becomes the image.
    screen->reconnect(accumulation);
    delete accumulation;
    accumulation = nullptr;
    return 1;
}
