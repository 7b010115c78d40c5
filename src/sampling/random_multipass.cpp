// Motion blur by random sub-frames: every pass covers the frame once in a random pixel order,
// split into sub-frames rendered each at its own scene time.
#include "sampling/random_multipass.h"

#include <climits>
#include <cstdio>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "core/prand.h"
#include "shapes/ray_root.h"
#include "sampling/camera.h"
#include "sampling/image_sampler.h"
#include "render/misc_buffer.h"
#include "sampling/pixel_orders.h"
#include "sampling/sampler_view.h"

image_random_mb_oversample::image_random_mb_oversample(ImageSampler* s) : sampler(s) {}

image_random_mb_oversample::~image_random_mb_oversample() {
    delete server;
}

// Both counts are raised to at least 1, since run() divides by passes. A missing screen or queue
// buffer fails before the order is allocated, and an order without a list is accepted only when it
// has no pixels to serve.
bool image_random_mb_oversample::init(int n, int passCount) {
    SamplerView& view = sampler->view;
    BitmapMultiChannel* screen = view.screen();
    threads = n < 1 ? 1 : n;
    passes = passCount < 1 ? 1 : passCount;
    if (!screen || !sampler->miscBuffer) return false;
    int w = screen->Bitmap::width(), h = screen->Bitmap::height();
    total = static_cast<long>(w) * h;
    server = new (std::nothrow) PixelServerRandom(w, h, 1.0f, 0, nullptr);
    if (!server || (!server->list && server->total > 0)) return false;
    double pixels = static_cast<double>(total);
    return sampler->miscBuffer->init(threads, view.miscBufferBits(threads, pixels), 1000);
}

void image_random_mb_oversample::startPass(int p) {
    pass = p;
    doneInPass = 0;
    server->reset();
}

// Sets the bounds and the cursor before the workers start, because run() reads them without a
// lock. With 77 pixels, the counts 25, 25 and -1 give the places [0,25), [25,50) and [50,77).
int image_random_mb_oversample::renderSubframe(long count) {
    long first = doneInPass;
    end = count < 0 || first + count > total ? total : first + count;
    next.store(first);
    EasyThreadsGroup* group = sampler->view.threadGroup();
    if (group)
        group->start(*this, threads);
    else
        for (int t = 0; t < threads; t++)
            run(t);
    // The shares that samples gave their neighbour pixels, in the order of the pixels: the sums
    // do not depend on the threads' timing.
    sampler->miscBuffer->applyNeighbourShares();
    doneInPass = end;
    // Nothing in this class sets the flag back to 1, so a stop in one sub-frame ends the whole
    // job.
    return running.load();
}

void image_random_mb_oversample::run(int thread) {
    SamplerView& view = sampler->view;
    RayRoot root;
    view.initRoot(root, thread);
    root.time = sampler->passTime;
    WorkerUpkeepScope upkeep(view, thread);
    MiscBuffer* misc = sampler->miscBuffer;
    BitmapMultiChannel* target = sampler->splatTarget();
    ScreenWindow win = view.window();
    RgbMulti c;
    c.h = view.screen()->counters;
    float inv = 1.0f / static_cast<float>(passes);
    while (running.load(std::memory_order_relaxed)) {
        // Each fetch hands out a different place, so no pixel is taken twice. A thread that finds
        // the order used up has still moved the cursor, which can therefore run past end.
        long at = next.fetch_add(1, std::memory_order_relaxed);
        if (at >= end) break;
        PixelServed served;
        server->PixelServerRandom::id2Pixel(static_cast<unsigned long>(at), &served);
        int x = served.x, y = served.y;
        // A place outside the window uses up its turn and counts as progress, but traces nothing.
        if (x >= win.x0 && x < win.x1 && y >= win.y0 && y < win.y1) {
            // The pixel's own stream: its sample does not depend on the thread that takes it.
            view.seedPixel(root, x, y, pass);
            // Two statements fix which number goes to x and which to y; as arguments of one call
            // their order would be unspecified.
            float r1 = rand(&root);
            float r2 = rand(&root);
            vec2d position(static_cast<float>(x) + r1, static_cast<float>(y) + r2);
            vec2d lensPosition(0.0f, 0.0f);
            rgb lensColour(1.0f, 1.0f, 1.0f);
            if (lens) lens->pick_random(&root, &lensPosition, &lensColour);
            // The mean of the lens colour, shared among the passes: a lens colour of (1, 0.5, 0)
            // in two passes gives 0.5 * 0.5 = 0.25. Without a lens the colour stays white and the
            // weight is just inv.
            float weight = (lensColour.r + lensColour.g + lensColour.b) / 3.0f * inv;
            if (view.getcol(position, lensPosition, &c, root, weight, sampleFlagsFirst) && sampleIsSet(c)) {
                c.cameraFilter(lensColour);
                // Single samples reach the preview in the first pass only; later passes show
                // through the refresh that sample_random_multipass() makes after each pass.
                if (pass == 0) misc->putPreview(thread, x, y, previewColour(c), 1);
                misc->addFilteredShared(thread, position, c, 1.0f, target, sampler->weightMap);
            }
        }
        // Only thread 0 asks for the keys and reports, so pixelsSinceReport needs no lock. The
        // other threads see the cleared flag before they take their next place.
        if (thread == 0) {
            if (!view.checkKeys()) {
                running.store(0);
                break;
            }
            if (++pixelsSinceReport >= view.screen()->Bitmap::width()) {
                pixelsSinceReport = 0;
                long taken = next.load(std::memory_order_relaxed);
                // Clamped because the cursor may have passed end. Halfway through the second of
                // two passes the report is (1 + 0.5) * 0.5 = 0.75.
                long done = taken < end ? taken : end;
                view.donePercent(
                    (static_cast<float>(pass) + static_cast<float>(done) / static_cast<float>(total)) * inv,
                    0, 0);
            }
        }
        upkeep.poll();
    }
    // Reached after a stop as well, so the previews this thread has queued are still handed on.
    misc->flush(thread);
}

// The record's minSamples is the number of passes and maxSamples the number of sub-frames in each.
// Returns 0 on a stop or failure; scene may be null only when there is a single sub-frame in all.
int ImageSampler::sample_random_multipass(ImageSamplerScene* scene) {
    AdaptiveVarianceInfo record = view.samplerRecord();
    int p = record.minSamples < 1 ? 1 : record.minSamples;
    int s = record.maxSamples < 1 ? 1 : record.maxSamples;
    BitmapMultiChannel* screen = view.screen();
    if (!alloc_filteredmap()) return 0;
    delete accumulation;
    accumulation = nullptr;
    screen->clear();
    image_random_mb_oversample job(this);
    if (!job.init(view.threads(), p)) return 0;
    int frames = p * s;
    // Lies outside the range 0 to 1 of the sub-frame times, so the first sub-frame also sets the
    // scene time.
    float lastTime = -1.0f;
    char line[64];
    for (int pass = 0; pass < p; pass++) {
        job.startPass(pass);
        for (int sub = 0; sub < s; sub++) {
            int k = pass * s + sub;
            // A lone sub-frame leaves the scene and passTime alone, which also keeps the division
            // below from dividing by zero. Six frames get the times 0, 0.2, 0.4, 0.6, 0.8 and 1.
            if (frames > 1) {
                float time = static_cast<float>(k) / static_cast<float>(frames - 1);
                if (time != lastTime) {
                    if (!scene) return 0;
                    std::snprintf(line, sizeof line, "*** Subframe %d/%d", k + 1, frames);
                    view.printLine(line);
                    // Moving the animated scene moves geometry: the frame is prepared again
                    // around the move, as between the passes of the other strategies.
                    bool moves = view.motionBlur() > 0.0f;
                    if (moves) scene->frameExit();
                    if (!scene->setTime(time * view.motionBlur())) return 0;
                    if (moves && !scene->frameInit()) return 0;
                    lastTime = time;
                }
                // The sub-frame's rays see its time of the exposure: moving geometry is met
                // where it is then.
                passTime = time;
            }
            // The last sub-frame takes whatever the pass has left.
            long share = job.total / s;
            // Leftovers of the integer division go to the last sub-frame. With more sub-frames
            // than pixels the share is 0 and the last one renders the whole pass.
            long count = sub == s - 1 ? -1 : share;
            job.lens = view.lens();
            if (!job.renderSubframe(count)) return 0;
        }
        add_weights(1.0f / static_cast<float>(p));
        // The factor is the inverse of the weight summed so far: after the first of two passes the
        // sums hold half, so they are scaled by 2.
        view.refreshPreview(static_cast<float>(p) / static_cast<float>(pass + 1));
    }
    passTime = 0.5f;
    return 1;
}
