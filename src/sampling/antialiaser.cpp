// Antialiasers: after a one-sample pass, one row-by-row walk over the image on all render
// threads that splats every pixel through the filter and resamples where neighbours differ.
#include "sampling/antialiaser.h"

#include <cmath>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "shapes/ray_root.h"
#include "sampling/image_sampler.h"
#include "render/misc_buffer.h"
#include "shapes/sampler.h"
#include "sampling/sampler_view.h"

// Makes a ring of ringLength rows, dropping an earlier one first. On false the rows made so far
// stay in place, and the caller must call free().
bool EdgeLineBuffer::alloc(int ringLength, int rowWidth, MultiBuffersCounters const& layout) {
    free();
    rows = new (std::nothrow) RgbMulti*[ringLength];
    if (!rows) return false;
    length = ringLength;
    width = rowWidth;
    first = 0;
    // All row pointers are nulled, with length already set, before the first row is allocated, so
    // free() after a failure halfway meets only real rows or nulls.
    for (int i = 0; i < ringLength; i++)
        rows[i] = nullptr;
    for (int i = 0; i < ringLength; i++) {
        rows[i] = new (std::nothrow) RgbMulti[rowWidth > 0 ? rowWidth : 1];
        if (!rows[i]) return false;
        for (int x = 0; x < rowWidth; x++)
            rows[i][x].h = layout;
    }
    return true;
}

void EdgeLineBuffer::free() {
    if (rows) {
        for (int i = 0; i < length; i++)
            delete[] rows[i];
        delete[] rows;
    }
    rows = nullptr;
    length = 0;
}

void EdgeLineBuffer::readRow(BitmapMultiChannel const* bitmap, int imageRow, RgbMulti* into) const {
    for (int x = 0; x < width; x++)
        bitmap->getcol(x, imageRow, &into[x]);
}

// Slides the window one image row down by rotating the row pointers and refilling the oldest row's
// storage, so nothing is allocated. With 3 rows over an image of height 5 it reads rows 3 and 4,
// then returns false with first at 2, and the window stays on the last rows.
bool EdgeLineBuffer::nextline(BitmapMultiChannel const* bitmap) {
    if (first + length >= bitmap->Bitmap::height()) return false;
    RgbMulti* oldest = rows[0];
    for (int i = 1; i < length; i++)
        rows[i - 1] = rows[i];
    rows[length - 1] = oldest;
    readRow(bitmap, first + length, oldest);
    first++;
    return true;
}

// Every pixel of a screen row set to a cleared colour.
static void clearScreenRow(BitmapMultiChannel* screen, int row, MultiBuffersCounters const& layout) {
    RgbMulti c;
    c.h = layout;
    c.clear();
    int w = screen->Bitmap::width();
    for (int x = 0; x < w; x++)
        screen->putcol(x, row, c);
}

// The pixel server covers a single row, and f_drop_next_element() resets it for each new one.
// Without a screen it is 0 wide, and sample_image() returns before using it.
Antialiaser::Antialiaser(ImageSampler const* s)
    : sampler(s), rowServer(s->view.screen() ? s->view.screen()->Bitmap::width() : 0, 1) {}

Antialiaser::~Antialiaser() {
    ring.free();
    freeShares();
}

// Gives each thread a square of cells in which the samples of one pixel add up before they are
// queued. A footprint of 4 gives a margin of 2 and a side of 6, so 36 cells; a footprint of 1
// still gets a margin of 1 and a side of 4.
bool Antialiaser::allocShares(int threads) {
    freeShares();
    // A sample lies within its pixel, borders included, so its splat reaches at most a pixels
    // (half the footprint, at least 1) to the left and above and a + 1 to the right and below.
    int a = sampler->miscBuffer->filters.holder->footprint / 2;
    if (a < 1) a = 1;
    shareMargin = a;
    shareSide = 2 * a + 2;
    size_t cells = static_cast<size_t>(shareSide) * shareSide;
    shares = new (std::nothrow) Shares[threads];
    if (!shares) return false;
    for (int t = 0; t < threads; t++)
        shares[t] = Shares{nullptr, nullptr, nullptr, 0, 0};
    // freeShares() walks this many entries, so the count is set only once all of them hold nulls.
    shareThreads = threads;
    for (int t = 0; t < threads; t++) {
        Shares& s = shares[t];
        s.cells = new (std::nothrow) RgbMulti[cells];
        s.weights = new (std::nothrow) float[cells];
        s.touched = new (std::nothrow) uint8_t[cells];
        if (!s.cells || !s.weights || !s.touched) {
            freeShares();
            return false;
        }
        // Only the touched flags need a starting value: splat() clears a cell and its weight when
        // it first touches them.
        for (size_t i = 0; i < cells; i++)
            s.touched[i] = 0;
    }
    return true;
}

// Can be called repeatedly. A null shares pointer also tells splat() that no pass is running.
void Antialiaser::freeShares() {
    for (int t = 0; t < shareThreads; t++) {
        delete[] shares[t].cells;
        delete[] shares[t].weights;
        delete[] shares[t].touched;
    }
    delete[] shares;
    shares = nullptr;
    shareThreads = 0;
}

// Places the square around the pixel. With margin 2 and side 6, pixel column 10 gets columns 8 to
// 13. It must run before the pixel's first splat, which finds its cells from this corner.
void Antialiaser::beginShares(int thread, int x, int y) {
    shares[thread].ox = x - shareMargin;
    shares[thread].oy = y - shareMargin;
}

// Sends each touched cell to the queue once, however many samples fell on it, and resets its flag
// so that the next pixel starts empty. Cells are stored row by row: with side 6, index 20 is
// column 2, row 3 of the square.
void Antialiaser::queueShares(int thread, int x, int y) {
    Shares& s = shares[thread];
    MiscBuffer* misc = sampler->miscBuffer;
    BitmapMultiChannel* target = sampler->splatTarget();
    for (int i = 0; i < shareSide * shareSide; i++) {
        if (!s.touched[i]) continue;
        s.touched[i] = 0;
        misc->addPixelShare(thread, s.ox + i % shareSide, s.oy + i / shareSide, x, y, s.cells[i],
                            s.weights[i], target, sampler->weightMap);
    }
}

MultiBuffersCounters const& Antialiaser::layout() const {
    return sampler->view.screen()->counters;
}

// Runs the whole pass: fills the ring with the top rows, sets up the queues and shares, lets the
// threads empty the farm, then applies the shares left for neighbours. Returns 1 when the walk ran
// to its end, and 0 when it was stopped by a key, there is no screen or buffer, or an allocation
// failed.
int Antialiaser::sample_image() {
    SamplerView& view = sampler->view;
    BitmapMultiChannel* screen = view.screen();
    running.store(1);
    progress = 0;
    if (!screen || !sampler->miscBuffer) return 0;
    int width = screen->Bitmap::width();
    height = screen->Bitmap::height();
    // The current row plus half the filter's range below it: a range of 4 gives 3 rows.
    int ringLength = sampler->filters.holder->range() / 2 + 1;
    if (!ring.alloc(ringLength, width, layout())) {
        ring.free();
        return 0;
    }
    ring.first = 0;
    // A picture with fewer rows than the ring fills only part of it, and nextline() then returns
    // false from the start.
    int held = ringLength < height ? ringLength : height;
    for (int r = 0; r < held; r++) {
        // Copy first, clear second: after the clear, the ring holds the only copy of this row's
        // first-pass colours that the walk reads.
        ring.readRow(screen, r, ring.rows[r]);
        clearScreenRow(screen, r, layout());
    }
    int threads = view.threads();
    if (threads < 1) threads = 1;
    double n = static_cast<double>(width) * height;
    // Evaluated left to right, so the shares are allocated only after both other steps succeed.
    // allocShares() releases its own partial arrays, which leaves just the ring to free.
    if (!sampler->miscBuffer->init(threads, view.miscBufferBits(threads, n), 1000) ||
        !farm.init(this, threads, view.farmBits(threads, n)) || !allocShares(threads)) {
        ring.free();
        return 0;
    }
    farm.reset();
    view.donePercent(-1.0f, 0, 0);
    // Without a group the same run() calls are made one after another on this thread. The first
    // normally empties the farm, and the later ones still flush the queues of their thread
    // numbers.
    EasyThreadsGroup* group = view.threadGroup();
    if (group)
        group->start(*this, threads);
    else
        for (int t = 0; t < threads; t++)
            run(t);
    // Has to wait until every run() has flushed, and the ring and shares may be freed only then,
    // since the workers use both.
    sampler->miscBuffer->applyNeighbourShares();
    ring.free();
    freeShares();
    return running.load();
}

void Antialiaser::f_reset_elements() {
    currentRow.store(0, std::memory_order_relaxed);
    rowServer.reset();
}

// Hands out the next pixel with its first-pass colour and, after the last pixel of a row, moves on
// to the next row. Row number, row server and ring change together without a lock here, so calls
// must not overlap.
void Antialiaser::f_drop_next_element(char* destination, int thread) {
    PixelAAServed* e = reinterpret_cast<PixelAAServed*>(destination);
    PixelServed p;
    rowServer.getPixel(&p, thread);
    int row = currentRow.load(std::memory_order_relaxed);
    e->x = p.x;
    e->y = row;
    // The colour is copied out, so the worker keeps it when the ring later reuses this row's
    // storage.
    e->colour = ring.row(row)[p.x];
    if (rowServer.f_has_elements()) return;
    currentRow.store(++row, std::memory_order_relaxed);
    // After the last row the row server is left empty, which ends the walk.
    if (row < height) {
        BitmapMultiChannel* screen = sampler->view.screen();
        // nextline() has already advanced first, so this is the row it has just read: with 3 rows
        // and first going from 0 to 1, screen row 3 is cleared. When it returns false, the
        // remaining rows were cleared earlier.
        if (ring.nextline(screen)) clearScreenRow(screen, ring.first + ring.length - 1, layout());
        rowServer.reset();
    }
}

// Adds one sample with weight w to the cells its filter reaches. The caller's sample is scaled in
// place, so it must not be used afterwards as an unweighted colour.
void Antialiaser::splat(int thread, float x, float y, RgbMulti& sample, float w) {
    sample *= w;
    if (!shares || thread < 0 || thread >= shareThreads) {
        // Outside a pass (a pixel sampled on its own): straight through the queue.
        sampler->miscBuffer->addFiltered(thread, vec2d(x, y), sample, w, sampler->splatTarget(),
                                         sampler->weightMap);
        return;
    }
    // Like a filtered point splat, a position not above 0 adds nothing.
    if (!(x > 0.0f) || !(y > 0.0f)) return;
    Shares& s = shares[thread];
    BitmapMultiChannel* target = sampler->splatTarget();
    MultiBuffersCounters const& h = layout();
    splatCells(*sampler->miscBuffer->filters.holder, vec2d(x, y), target->Bitmap::width(),
               target->Bitmap::height(), [&](int tx, int ty, float k) {
                   int cx = tx - s.ox, cy = ty - s.oy;
                   if (cx < 0 || cy < 0 || cx >= shareSide || cy >= shareSide) {
                       // Only a sample outside its pixel gets here: its share goes on its own.
                       RgbMulti one;
                       // Works on a copy, because the other cells of this splat still need the
                       // sample without this cell's k.
                       one = sample;
                       one *= k;
                       // Adding the margin back to the square's corner gives the pixel being
                       // sampled, the same source position that queueShares() passes.
                       sampler->miscBuffer->addPixelShare(thread, tx, ty, s.ox + shareMargin,
                                                          s.oy + shareMargin, one, w * k, target,
                                                          sampler->weightMap);
                       return;
                   }
                   int i = cy * shareSide + cx;
                   RgbMulti& c = s.cells[i];
                   // Clearing on first touch spares wiping the whole square for each pixel;
                   // whatever an earlier pixel left in the cell is dropped here.
                   if (!s.touched[i]) {
                       s.touched[i] = 1;
                       c.h = h;
                       c.clear();
                       s.weights[i] = 0.0f;
                   }
                   // Only channels in the screen's layout are summed. The sample already carries
                   // w, so k alone is applied here.
                   for (int j = 0; j < h.rgbCount; ++j) {
                       rgb& d = c.c[h.rgbSlots[j]];
                       rgb const& v = sample.c[h.rgbSlots[j]];
                       d.r += v.r * k;
                       d.g += v.g * k;
                       d.b += v.b * k;
                   }
                   for (int j = 0; j < h.floatCount; ++j)
                       c.floatChannel(h.floatSlots[j]) += sample.floatChannel(h.floatSlots[j]) * k;
                   // Uses w * k, the same factor the colour received in total, so colour sum and
                   // weight sum stay in proportion.
                   s.weights[i] += w * k;
               });
}

// The worker loop. A pixel the mask leaves at 0 sends its first-pass colour through the filter; a
// marked one is sampled again by the subclass. With is_none() or without a mask, all pixels take
// the first way.
void Antialiaser::run(int thread) {
    SamplerView& view = sampler->view;
    RayRoot root;
    view.initRoot(root, thread);
    WorkerUpkeepScope upkeep(view, thread);
    BitmapCharGray* mask = view.edgeMask();
    bool none = is_none();
    MiscBuffer* misc = sampler->miscBuffer;
    BitmapMultiChannel* target = sampler->splatTarget();
    int width = target->Bitmap::width();
    uint32_t seedBase = view.randomSeed();
    PixelAAServed e;
    e.colour.h = layout();
    // A stop is noticed between pixels, so a pixel already begun is finished and its shares are
    // queued.
    while (running.load(std::memory_order_relaxed)) {
        if (!farm.getpixel(&e, thread)) break;
        int unit;
        if (none || !mask || mask->at(e.x, e.y).v == 0) {
            // A pixel for which the camera gave no ray adds neither colour nor weight.
            if (sampleIsSet(e.colour))
                misc->addFiltered(thread, e.x, e.y, e.colour, target, sampler->weightMap);
            unit = 1;
        } else {
            // The seed comes from the pixel's position, not from the thread number, so it does not
            // matter which worker draws the pixel.
            root.deferSeed(ThreadInfo::pixelSeed(seedBase, e.x, e.y, width));
            // These three calls belong together in this order: place the square, let
            // sample_pixel() splat into it, then queue and empty it.
            beginShares(thread, e.x, e.y);
            sample_pixel(e.x, e.y, e.colour, root);
            queueShares(thread, e.x, e.y);
            misc->setPreviewFromBitmap(thread, e.x, e.y, target, sampler->weightMap);
            unit = 20;
        }
        // Only thread 0 counts progress and looks at the keys, so the counter needs no
        // synchronisation.
        if (thread == 0) {
            progress += unit;
            if (!view.checkKeys()) {
                running.store(0);
                break;
            }
            // Reports about once per image width of work units, a resampled pixel counting as 20.
            // At width 100 that is after 101 plain pixels or 6 resampled ones.
            if (progress > width) {
                progress = 0;
                view.donePercent(static_cast<float>(currentRow.load(std::memory_order_relaxed)) / height, 0,
                                 0);
            }
        }
        upkeep.poll();
    }
    // Reached from every way out of the loop, a stop by key included, so shares still queued by
    // this thread are not lost.
    misc->flush(thread);
}

// Gives the half-step vector (a, b) of an n by n grid in a unit pixel; the other axis is (-b, a).
// Unrotated with n = 4, a is 0.125, and the odd multiples -3 to 3 put samples at 0.125, 0.375,
// 0.625 and 0.875.
void gridBasis(int n, bool rotated, float* a, float* b) {
    float h = 0.5f / static_cast<float>(n);
    *a = h;
    *b = 0.0f;
    if (!rotated) return;
    // The left side is the distance from the centre to the grid's corner. Up to n = 3 it stays
    // within half a pixel, so a turn of 30 degrees fits; from n = 4 on, the angle has to be
    // chosen.
    if (std::sqrt(2.0f) * h * static_cast<float>(n - 1) > 0.5f) {
        // Keeps the step length h but picks the angle at which the corners just meet the pixel's
        // border: a + b = c / 2. For n = 4, a is about 0.054 and b about 0.113, and 3 * (a + b) =
        // 0.5. The branch condition also keeps the square root's argument positive.
        float c = 1.0f / static_cast<float>(n - 1);
        *a = (c - std::sqrt(8.0f * h * h - c * c)) / 4.0f;
        *b = c / 2.0f - *a;
    } else {
        *a = 0.8660254f * h;
        *b = 0.5f * h;
    }
}

static float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

AntialiaserGrid::AntialiaserGrid(ImageSampler const* s, int n, bool rotated) : Antialiaser(s) {
    if (n < 1) n = 1;
    range = n - 1;
    // The centre sample comes from the first pass. An odd grid already contains the centre, an
    // even one gets it as an extra: n = 3 gives 9 samples, n = 4 gives 17.
    count = n * n + (n % 2 == 0 ? 1 : 0);
    gridBasis(n, rotated, &a, &b);
    grid = new (std::nothrow) vec2d[static_cast<size_t>(n) * n];
    if (!grid) return;
    for (int i = -range; i <= range; i += 2)
        for (int j = -range; j <= range; j += 2) {
            // Reached only for odd n, where the steps pass through 0; sample_pixel() takes the
            // centre from the first pass instead of tracing it again.
            if (i == 0 && j == 0) continue;
            float fi = static_cast<float>(i), fj = static_cast<float>(j);
            // Rotated corners lie right on the border, and rounding could push them out of the
            // pixel, beyond what the share square is sized for.
            grid[gridCount++] = vec2d(clamp01(a * fj - b * fi + 0.5f), clamp01(a * fi + b * fj + 0.5f));
        }
}

// Splats the first-pass colour at the centre and one traced sample per grid point, each with
// weight 1 / count. Samples without a ray are left out, and the others keep their weight.
void AntialiaserGrid::sample_pixel(int x, int y, RgbMulti const& colour, RayRoot& root) {
    SamplerView& view = sampler->view;
    int thread = root.threadNumber;
    float w = 1.0f / static_cast<float>(count);
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    RgbMulti s;
    if (sampleIsSet(colour)) {
        s = colour;
        splat(thread, fx + 0.5f, fy + 0.5f, s, w);
    }
    // Needed when the centre had no colour and s was therefore never assigned.
    s.h = layout();
    float weight = root.ungammizedWeightOfSampleNumber(static_cast<float>(count));
    for (int k = 0; k < gridCount; k++) {
        float px = fx + grid[k].x, py = fy + grid[k].y;
        if (view.getcol(vec2d(px, py), vec2d(0.0f, 0.0f), &s, root, weight, sampleFlagsSecondary) &&
            sampleIsSet(s))
            splat(thread, px, py, s, w);
    }
}

AntialiaserAdaptive::AntialiaserAdaptive(ImageSampler const* s, AdaptiveVarianceInfo const& record, bool q)
    : Antialiaser(s), info(record), quasi(q) {
    int threads = s->view.threads();
    if (threads < 1) threads = 1;
    // Room for the larger of the two limits, and at least one record, since the first-pass colour
    // always takes record 0.
    capacity = info.maxSamples > info.minSamples ? info.maxSamples : info.minSamples;
    if (capacity < 1) capacity = 1;
    records = new (std::nothrow) Record*[threads];
    if (!records) return;
    threadCount = threads;
    for (int t = 0; t < threads; t++) {
        records[t] = new (std::nothrow) Record[capacity];
        if (records[t] && s->view.screen())
            for (int k = 0; k < capacity; k++)
                records[t][k].colour.h = s->view.screen()->counters;
    }
}

// The constructor cannot return a failure, so a missing array shows up here; sample_pixel() adds
// nothing for a thread without records.
bool AntialiaserAdaptive::ready() const {
    if (!records) return false;
    for (int t = 0; t < threadCount; t++)
        if (!records[t]) return false;
    return true;
}

AntialiaserAdaptive::~AntialiaserAdaptive() {
    for (int t = 0; t < threadCount; t++)
        delete[] records[t];
    delete[] records;
}

// The colour a sample adds to the variance test: black when the camera gave no ray.
static rgb testColour(RgbMulti const& c) {
    // Only the first colour channel steers the number of samples; the other channels follow it.
    return sampleIsSet(c) ? c.c[0] : rgb(0.0f, 0.0f, 0.0f);
}

// Samples until the variance test is satisfied, keeping every sample in the thread's records.
// Nothing can be splatted earlier, because the weight 1 / n is known only when the loop ends.
void AntialiaserAdaptive::sample_pixel(int x, int y, RgbMulti const& colour, RayRoot& root) {
    int thread = root.threadNumber;
    if (thread >= threadCount || !records[thread]) return;
    Record* rec = records[thread];
    SamplerView& view = sampler->view;
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    Sampler2dQmc smp(info, root.vnh, 1.0f, &root, quasi);
    // The first-pass colour counts as the first sample, placed at the pixel's centre, so it enters
    // the variance test without a new ray.
    rec[0].x = fx + 0.5f;
    rec[0].y = fy + 0.5f;
    rec[0].colour = colour;
    int n = 1;
    smp.step(testColour(colour));
    // Based on minSamples because the final number of samples is not known yet.
    float weight = root.ungammizedWeightOfSampleNumber(static_cast<float>(info.minSamples));
    // The capacity check keeps n within the record array whatever the sampler's own condition
    // says.
    while (smp.condition() && n < capacity) {
        Record& r = rec[n++];
        r.x = fx + smp.u;
        r.y = fy + smp.v;
        r.colour.h = layout();
        view.getcol(vec2d(r.x, r.y), vec2d(0.0f, 0.0f), &r.colour, root, weight, sampleFlagsSecondary);
        smp.step(testColour(r.colour));
    }
    // Samples without a ray count in n but are not splatted: with 8 taken and 2 of them empty, the
    // other 6 still weigh 1/8 each.
    float w = 1.0f / static_cast<float>(n);
    for (int k = 0; k < n; k++)
        if (sampleIsSet(rec[k].colour)) splat(thread, rec[k].x, rec[k].y, rec[k].colour, w);
}
