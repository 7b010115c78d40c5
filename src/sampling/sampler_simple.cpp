// The workers of the sampling strategies: one traced sample per pixel, every pixel oversampled in
// one pass, and one sample per pixel in whole-image passes.
#include "sampling/sampler_simple.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "core/prand.h"
#include "shapes/ray_root.h"
#include "sampling/antialiaser.h"
#include "sampling/image_oversampler.h"
#include "sampling/image_sampler.h"
#include "render/misc_buffer.h"
#include "core/interruptable.h"
#include "sampling/pixel_orders.h"
#include "sampling/pixel_server.h"
#include "sampling/pixel_server_mode.h"
#include "sampling/sampler_view.h"

SamplerSimple::SamplerSimple(int n, ImageSampler* s, int st) : step(st), threads(n), sampler(s) {
    fillMutex.init();
    ok = init(n, st);
}

bool SamplerSimple::init(int n, int st) {
    running.store(1);
    pixelsSinceReport = 0;
    threads = n < 1 ? 1 : n;
    step = st < 1 ? 1 : st;
    SamplerView& view = sampler->view;
    BitmapMultiChannel* screen = view.screen();
    if (!screen || !sampler->pixelServer || !sampler->miscBuffer) return false;
    double pixels = static_cast<double>(screen->Bitmap::width()) * screen->Bitmap::height() / step / step;
    if (!sampler->miscBuffer->init(threads, view.miscBufferBits(threads, pixels), 250)) return false;
    if (!farm.init(sampler->pixelServer, threads, view.farmBits(threads, pixels))) return false;
    view.donePercent(-1.0f, 0, 0);
    sampler->miscBuffer->reset();
    farm.reset();
    lastFillLevel.store(-1);
    return true;
}

bool SamplerSimple::setFarmBatchBits(int bits) {
    ok = ok && farm.setBufferBits(bits);
    if (ok) farm.reset();
    return ok;
}

void SamplerSimple::reset_progress() {
    running.store(1);
    sampler->miscBuffer->reset();
    farm.reset();
    lastFillLevel.store(-1);
}

void SamplerSimple::set_last_fill_now(int delay) {
    lastFillTime = sampler->view.clock() + static_cast<uint32_t>(delay);
}

bool SamplerSimple::set_preview_fill(bool on) {
    progressive = nullptr;
    if (!on) return true;
    PixelServer* server = sampler->pixelServer ? sampler->pixelServer->is_progressive() : nullptr;
    // Only the progressive order answers with itself.
    PixelServerProgressive* p = static_cast<PixelServerProgressive*>(server);
    if (!p || !p->alloc_need_fill(threads)) return false;
    progressive = p;
    return true;
}

void SamplerSimple::progress_refresh(int fillStep) {
    lastFillLevel.store(fillStep);
    sampler->view.progressiveFill(fillStep, true);
}

void SamplerSimple::queueFill(int thread, int fillStep) {
    lastFillLevel.store(fillStep);
    BitmapMultiChannel* screen = sampler->view.screen();
    BitmapFloatRGB* colours = screen ? screen->colourBuffer(mbc_rgb) : nullptr;
    if (!colours) return;
    // The fill goes through the thread's queue, after the pixels the thread queued before it, so
    // that it reaches the window under the queues' mutex like every other preview write.
    sampler->miscBuffer->addProgressiveFill(thread, fillStep, colours, nullptr,
                                            screen->floatBuffer(BitmapMultiChannel::alphaSlot));
    sampler->miscBuffer->flush(thread);
}

void SamplerSimple::fillOnNewLevel(int level, int thread) {
    // The first pass draws every point of the grid a fill at its level would show: that grid is
    // complete only once a finer level has begun everywhere.
    if (level > highestFillLevel || level >= progressive->firstBlockSize) return;
    // The order's marks belong to the farm's mutex.
    farm.mutex.lock();
    bool last = progressive->thread_needs_fill(level, thread);
    farm.mutex.unlock();
    if (!last) return;
    uint32_t now = sampler->view.clock();
    if (static_cast<int32_t>(now - lastFillTime.load()) <= fillInterval) return;
    if (!fillMutex.trylock()) return;
    lastFillTime = now;
    // Every thread has moved past the coarser level: its grid is complete.
    if (level > 0) queueFill(thread, 2 * level);
    fillMutex.unlock();
}

int SamplerSimple::start() {
    if (!ok) return 0;
    EasyThreadsGroup* group = sampler->view.threadGroup();
    if (group)
        group->start(*this, threads);
    else
        for (int t = 0; t < threads; t++)
            run(t);
    return running.load();
}

void SamplerSimple::run(int thread) {
    RayRoot root;
    sampler->view.initRoot(root, thread);
    WorkerUpkeepScope upkeep(sampler->view, thread);
    run(root, -1, &upkeep);
}

bool SamplerSimple::poll(int thread, int units, int pass, int passes) {
    if (thread != 0) return running.load(std::memory_order_relaxed) != 0;
    SamplerView& view = sampler->view;
    if (!view.checkKeys()) {
        running.store(0);
        return false;
    }
    pixelsSinceReport += units;
    BitmapMultiChannel* screen = view.screen();
    if (pixelsSinceReport >= screen->Bitmap::width()) {
        pixelsSinceReport = 0;
        view.donePercent(served(), pass, passes);
    }
    return running.load(std::memory_order_relaxed) != 0;
}

float SamplerSimple::served() {
    PixelServer* server = sampler->pixelServer;
    farm.mutex.lock();
    float done = server->total > 0 ? static_cast<float>(server->total - server->remaining) /
                                         static_cast<float>(server->total)
                                   : 1.0f;
    farm.mutex.unlock();
    return done;
}

bool SamplerSimple::run(RayRoot& root, long count, WorkerUpkeepScope* upkeep) {
    SamplerView& view = sampler->view;
    int thread = root.threadNumber;
    BitmapMultiChannel* screen = view.screen();
    ScreenWindow win = view.window();
    MiscBuffer* misc = sampler->miscBuffer;
    uint32_t flags = prepass ? sampleFlagsPrepass : sampleFlagsFirst;
    float fstep = static_cast<float>(step);
    RgbMulti c;
    c.h = screen->counters;
    // Every pixel draws from a stream of its own, so that its colour does not depend on the
    // thread that took it.
    uint32_t seedBase = view.randomSeed();
    int width = screen->Bitmap::width();
    bool finished = false;
    long done = 0;
    // The level (block size) of this thread's previous element of the progressive order.
    int seenLevel = -1;
    while (running.load(std::memory_order_relaxed)) {
        char* element = farm.get(thread);
        if (!element) {
            finished = true;
            break;
        }
        int32_t const* e = reinterpret_cast<int32_t const*>(element);
        int x = step * e[0], y = step * e[1];
        if (x >= win.x0 && x < win.x1 && y >= win.y0 && y < win.y1) {
            root.deferSeed(ThreadInfo::pixelSeed(seedBase, x, y, width));
            vec2d film;
            if (jitter) {
                float r1 = rand(&root);
                float r2 = rand(&root);
                film = vec2d(static_cast<float>(x) + r1 * fstep, static_cast<float>(y) + r2 * fstep);
            } else {
                film = vec2d(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            }
            view.getcolPixel(x, y, film, &c, root, flags);
            if (screenFlag) screen->putcol(x, y, c);
            if (preview && sampleIsSet(c)) misc->putPreview(thread, x, y, previewColour(c), step);
        }
        if (progressive && e[2] != seenLevel) {
            seenLevel = e[2];
            fillOnNewLevel(seenLevel, thread);
        }
        if (interruptable) {
            if (interruptable->interrupted()) break;
        } else if (!poll(thread, 1)) {
            break;
        }
        if (upkeep) upkeep->poll();
        if (count >= 0 && ++done >= count) break;
    }
    if (preview) misc->flush(thread);
    if (finished && progressive) {
        farm.mutex.lock();
        bool last = progressive->thread_needs_fill(0, thread);
        farm.mutex.unlock();
        if (last) {
            fillMutex.lock();
            queueFill(thread, 1);
            fillMutex.unlock();
        }
    }
    return finished;
}

void SamplerPasses::run(int thread) {
    SamplerView& view = sampler->view;
    RayRoot root;
    view.initRoot(root, thread);
    // Every thread of the run takes its share in the upkeep, also one that cannot sample.
    WorkerUpkeepScope upkeep(view, thread);
    ImageOversampler* os = view.create_imagesampler();
    if (!os || !os->ready()) {
        // The caller says so once the workers are done.
        delete os;
        noMemory.store(true);
        running.store(0);
        return;
    }
    os->setSampler(sampler);
    os->setLens(view.lens());
    ScreenWindow win = view.window();
    MiscBuffer* misc = sampler->miscBuffer;
    RgbMulti c;
    c.h = view.screen()->counters;
    while (running.load(std::memory_order_relaxed)) {
        int x, y;
        if (!farm.getpixel(x, y, thread)) break;
        if (x >= win.x0 && x < win.x1 && y >= win.y0 && y < win.y1) {
            view.seedPixel(root, x, y);
            os->new_pixel(x, y);
            os->init_subpass(root);
            rgba sum(0.0f, 0.0f, 0.0f, 0.0f);
            int seen = 0;
            do {
                sampleUnset(c);
                os->sample(root, &c);
                if (sampleIsSet(c)) {
                    rgba p = previewColour(c);
                    sum = rgba(sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a);
                    seen++;
                }
            } while (os->new_subpixel(root));
            if (seen > 0) {
                float inv = 1.0f / static_cast<float>(seen);
                misc->putPreview(thread, x, y, rgba(sum.r * inv, sum.g * inv, sum.b * inv, sum.a * inv), 1);
            }
        }
        if (!poll(thread, 1)) break;
        upkeep.poll();
    }
    misc->flush(thread);
    delete os;
}

void SamplerPass::run(int thread) {
    SamplerView& view = sampler->view;
    RayRoot root;
    view.initRoot(root, thread);
    root.time = sampler->passTime;
    ImageOversampler* os = oversamplers[thread];
    ScreenWindow win = view.window();
    MiscBuffer* misc = sampler->miscBuffer;
    RgbMulti c;
    c.h = view.screen()->counters;
    int passNumber = 0, passes = 0;
    os->subprogress(&passNumber, &passes);
    WorkerUpkeepScope upkeep(view, thread);
    while (running.load(std::memory_order_relaxed)) {
        int x, y;
        if (!farm.getpixel(x, y, thread)) break;
        if (x >= win.x0 && x < win.x1 && y >= win.y0 && y < win.y1) {
            view.seedPixel(root, x, y, pass);
            os->new_pixel(x, y);
            sampleUnset(c);
            os->sample(root, &c);
            if (pass == 1 && sampleIsSet(c)) misc->putPreview(thread, x, y, previewColour(c), 1);
        }
        if (!poll(thread, 1, passNumber, passes)) break;
        upkeep.poll();
    }
    misc->flush(thread);
}

int ImageSampler::sample_simple() {
    Antialiaser* aa = newAntialiaser();
    if (!aa) return 0;
    int r = 0;
    if (view.allocXtras(!aa->is_none())) {
        SamplerSimple job(view.threads(), this, 1);
        if (job.start()) {
            view.refreshPreview(1.0f);
            r = post_classic(aa);
        }
    }
    delete aa;
    return r;
}

int ImageSampler::sample_dof() {
    if (!alloc_weights_only(true)) return 0;
    SamplerPasses job(view.threads(), this, 1);
    int r = job.start();
    if (job.noMemory.load()) reportNoSampleMemory();
    return r;
}

ThreadOversamplers::~ThreadOversamplers() {
    owner = nullptr;
    for (int i = 0; i < count; i++)
        delete list[i];
    delete[] list;
}

bool ThreadOversamplers::make(ImageSampler* sampler, int threads) {
    list = new (std::nothrow) ImageOversampler*[threads];
    if (!list) return false;
    for (; count < threads; count++) {
        list[count] = sampler->newOversampler();
        if (!list[count]) return false;
        list[count]->setSampler(sampler);
        list[count]->setLens(sampler->view.lens());
    }
    owner = list;
    return true;
}

void ThreadOversamplers::cloneFirst() {
    for (int i = 1; i < count; i++)
        list[i]->clone(list[0]);
}

int ImageSampler::sample_multipass_dof(ImageSamplerScene* scene) {
    ImageOversampler* probe = view.create_imagesampler();
    if (!probe) return 0;
    bool multipass = probe->supports_multipass();
    delete probe;
    if (!multipass) {
        int r = sample_dof();
        submit_weights();
        return r;
    }
    BitmapMultiChannel* screen = view.screen();
    if (!alloc_filteredmap()) return 0;
    delete accumulation;
    accumulation = nullptr;
    screen->clear();
    int threads = view.threads() < 1 ? 1 : view.threads();
    ThreadOversamplers os(multipassOversamplers);
    if (!os.make(this, threads)) return 0;
    SamplerPass job(threads, this, 1, os.list);
    if (!job.ok) return 0;
    job.pass = 1;
    RayRoot root;
    view.initRoot(root, 0);
    os.list[0]->init_subpass(root);
    os.cloneFirst();
    float summed = 0.0f;
    float lastTime = os.list[0]->motion_pass_time();
    passTime = os.list[0]->exposureTime(view.motionBlur() > 0.0f);
    for (;;) {
        if (scene && !scene->frameInit()) return 0;
        for (int i = 0; i < threads; i++)
            os.list[i]->setLens(view.lens());
        if (!job.start()) return 0;
        add_weights(os.list[0]->weight);
        summed += os.list[0]->weight;
        if (!os.list[0]->new_subpixel(root)) return 1;
        os.cloneFirst();
        pixelServer->reset();
        if (!job.init(threads, 1)) return 0;
        view.refreshPreview(1.0f / summed);
        if (scene) scene->frameExit();
        job.pass++;
        float t = os.list[0]->motion_pass_time();
        if (t != lastTime) {
            if (!scene || !scene->setTime(t * view.motionBlur())) return 0;
            lastTime = t;
        }
        passTime = os.list[0]->exposureTime(view.motionBlur() > 0.0f);
    }
}

int ImageSampler::sample_prerender_once(int step, bool jitter) {
    // Coarse to fine over the step's grid, with the undersampling mask borrowed for the pass.
    if (view.undersamplePrerender()) {
        if (!view.allocXtras(true)) return 0;
        int r = undersampleProgressive(step, false, true, jitter, false);
        view.freeEdgeMask();
        return r;
    }
    SamplerSimple job(view.threads(), this, step);
    job.screenFlag = 0;
    job.jitter = jitter ? 1 : 0;
    job.prepass = 1;
    // A pre-pass pixel may gather a whole hemisphere: one pixel is worth a lock, and pixels held
    // in a thread's ring at the end of the pass keep the other threads waiting at the pass's end.
    if (!job.setFarmBatchBits(0)) return 0;
    return job.start();
}

namespace {

// The bookkeeping around the pre-pass's passes: the contrast statistics cleared before a pass;
// after it the deferred samples placed, the pass's line, the growth test and the neighbour
// threshold.
struct PrerenderPasses {
    PrerenderPasses(ImageSampler& s, PrerenderCache& c, int passes, float g)
        : sampler(s), cache(c), count(passes), growth(g), startCount(c.sampleCount()) {}

    void begin() {
        cache.clearContrastStatistics();
        before = cache.sampleCount();
    }
    // The end of the current pass, which ran through (done) or was stopped: -1 failed, 0 the
    // pre-pass is complete, 1 the next pass has begun.
    int end(bool done) {
        cache.passDone();
        if (!done) return -1;
        long total = cache.sampleCount();
        long inFrame = total - startCount;
        long inPass = total - before;
        bool enough = false;
        if (count > 1) {
            char line[160];
            int n = std::snprintf(line, sizeof line, "*** FG pass %d/%d samples=%ld frame=%ld new=%ld", pass,
                                  count, total, inFrame, inPass);
            if (pass > 1) {
                long previous = before - startCount;
                long g = previous > 0 ? 100 * inPass / previous : 0;
                std::snprintf(line + n, sizeof line - n, " growth=%ld%%", g);
                enough = static_cast<float>(g) / 100.0f < growth;
            }
            sampler.view.printLine(line);
        }
        sampler.pixelServer->reset();
        cache.set_max_neighbour();
        if (enough || pass >= count) return 0;
        pass++;
        begin();
        return 1;
    }

    ImageSampler& sampler;
    PrerenderCache& cache;
    int count;
    float growth;
    long startCount;
    long before = 0;
    int pass = 1;
};

// Every pass of the pre-pass on one start of the thread group. A pass needs the samples of the
// one before, so the threads meet between passes and the caller's thread (index 0) ends the pass
// alone; starting the group once spares each later pass the threads' creation and the closing
// upkeep cycle. While they wait, the threads keep answering the upkeep, whose cycles need every
// thread of the start.
class SamplerPrepass : public SamplerSimple {
public:
    SamplerPrepass(ImageSampler* sampler, int step, PrerenderPasses& passes)
        : SamplerSimple(sampler->view.threads(), sampler, step), passes(passes) {
        screenFlag = 0;
        prepass = 1;
        jitter = step > 1 ? 1 : 0;
        // A pre-pass pixel may gather a whole hemisphere: one pixel is worth a lock, and pixels
        // held in a thread's ring at the end of a pass would keep the other threads waiting.
        setFarmBatchBits(0);
        members = threads;
    }

    bool fewerThreads(int available) override {
        members = available < 1 ? 1 : available;
        return SamplerSimple::fewerThreads(available);
    }

    // The passes on the thread group, or on the calling thread alone without one; how they
    // ended (as PrerenderPasses::end), -1 when the job could not run.
    int startPasses() {
        if (!ok) return -1;
        if (EasyThreadsGroup* group = sampler->view.threadGroup()) {
            group->start(*this, threads);
        } else {
            fewerThreads(1);
            run(0);
        }
        return outcome;
    }

    void run(int thread) override {
        RayRoot root;
        sampler->view.initRoot(root, thread);
        WorkerUpkeepScope upkeep(sampler->view, thread);
        do {
            SamplerSimple::run(root, -1, &upkeep);
        } while (meet(thread, upkeep));
    }

private:
    // Waits until every thread has finished the pass; thread 0 then ends it. True when another
    // pass follows.
    bool meet(int thread, WorkerUpkeepScope& upkeep) {
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t const round = rounds;
        arrived++;
        if (thread == 0) {
            waitWhile(lock, upkeep, [&] { return arrived < members; });
            lock.unlock();
            // The others wait: the job's state is thread 0's alone until the round moves on.
            int const r = passes.end(running.load() != 0);
            if (r > 0) {
                jitter = 1;
                reset_progress();
                pixelsSinceReport = 0;
                sampler->view.donePercent(-1.0f, 0, 0);
            }
            lock.lock();
            outcome = r;
            arrived = 0;
            rounds++;
            lock.unlock();
            woken.notify_all();
            return r > 0;
        }
        if (arrived == members) woken.notify_all();
        waitWhile(lock, upkeep, [&] { return rounds == round; });
        return outcome > 0;
    }

    // Waits under the lock while the condition holds, answering the upkeep between short waits.
    template <class Condition>
    void waitWhile(std::unique_lock<std::mutex>& lock, WorkerUpkeepScope& upkeep, Condition condition) {
        while (condition()) {
            lock.unlock();
            upkeep.poll();
            lock.lock();
            if (condition()) woken.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    PrerenderPasses& passes;
    std::mutex mutex;
    std::condition_variable woken;
    int members;
    int arrived = 0;
    uint64_t rounds = 0;
    int outcome = -1;
};

} // namespace

int ImageSampler::prerender(float density, int count, float growth, PrerenderCache& cache) {
    if (!(density > 0.0f)) return 1;
    BitmapMultiChannel* screen = view.screen();
    if (!screen) return 0;
    int step = static_cast<int>(std::ceil(std::sqrt(1.0 / density)));
    int w = (screen->Bitmap::width() - 1) / step + 1;
    int h = (screen->Bitmap::height() - 1) / step + 1;
    char line[160];
    std::snprintf(line, sizeof line, "*** Prerendering in progress div=%d (%dx%d)", step, w, h);
    view.printLine(line);
    setPixelServer(view.pixelOrder().createComplex(w, h, view.threads(), view.renderView()));
    if (!pixelServer) return 0;
    cache.setNeighbourThreshold(FLT_MAX);
    if (count <= 0) return 1;
    PrerenderPasses passes(*this, cache, count, growth);
    passes.begin();
    if (view.undersamplePrerender()) {
        for (;;) {
            int const r = passes.end(sample_prerender_once(step, step > 1 || passes.pass > 1) != 0);
            if (r <= 0) return r == 0 ? 1 : 0;
        }
    }
    SamplerPrepass job(this, step, passes);
    int const r = job.startPasses();
    // A job that could not start still places what its cache holds back.
    if (r < 0 && !job.ok) passes.end(false);
    return r == 0 ? 1 : 0;
}
