// The ray-cast task: buckets, kernel set-up and the control threads.

#include "render/raytrace_task.h"

#include "bitmap/bitmap_types.h"
#include "scene/render_host.h"
#include "platform/text_stream.h"
#include "render/compute_engines.h"
#include "shapes/ray.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"
#include "scene/engines_octrees.h"
#include "scene/scene_holder.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Cuts a grid of rays into buckets, drives the kernels over them and reads the hits back as
// images. setupKernels comes first, because allocBuffers sizes the buckets by the kernel count;
// then rays are written, by cameraInit or through rayAt, and execute casts them. Each control
// thread enters run with its own slot of the kernel table. The threads share an atomic bucket
// counter, a mutex-guarded stack of complement items, a semaphore for threads waiting on that
// stack, and the first failure recorded.
void RaytraceTaskOutScreen::clear() const {
    for (uint64_t i = 0, n = rays(); i < n; i++) {
        RaytraceHit* h = hitAt(i);
        h->object = 0;
        h->distance = FLT_MAX;
        h->unused = 0;
    }
}

// The host is kept by reference and its thread group by pointer, so both must outlive the task.
RaytraceTask::RaytraceTask(RenderHost const& instance, char noMaintenance)
    : group_(instance.threadGroup()), w_(instance), noMaintenance_(noMaintenance) {
    complementMutex_.init();
    errorMutex_.init();
    semaphore_.setup(0, 1 << 30);
}

// Kernels go first, while the buffers and locks they can reach through the task still exist.
RaytraceTask::~RaytraceTask() {
    releaseKernels();
    freeBuffers();
    complementMutex_.destroy();
    errorMutex_.destroy();
    semaphore_.destroy();
}

// Dereferences without a check, so the host must hold a scene before kernels are set up or run.
Scene& RaytraceTask::sc() const {
    return *w_.scene();
}

PGTextStream& RaytraceTask::pout() const {
    return w_.out();
}

// ---------------------------------------------------------------- kernels

void RaytraceTask::releaseKernels() {
    // Gives back the reference addKernel took. The table holds plain copies of the same pointers
    // without references of their own, so it is only cleared.
    for (raytrace_kernel* k : kernels_)
        k->release();
    kernels_.clear();
    table_.clear();
    mt = 0;
}

// The result of init decides: a positive value keeps the kernel, 0 fails the whole set-up with the
// text "init", and a negative value drops this kernel without failing anything. In both rejected
// cases the reference taken here is given back. Nothing is returned, so setupKernels learns of a
// failure through failed_.
void RaytraceTask::addKernel(raytrace_kernel* kernel) {
    if (!kernel) return;
    kernel->addRef();
    int r = kernel->init(*this);
    if (r <= 0) {
        if (r == 0 && failed_.load() < 0) {
            failed_.store(0);
            error_ = "init";
        }
        kernel->release();
        return;
    }
    // run passes this count to the maintenance keepers as the number of threads that meet.
    if (kernel->needMaintanceIndex() >= 0) nmk++;
    if (kernel->complementaryFlags() & raytrace_kernel::flagProduces) ncmpl++;
    kernels_.push_back(kernel);
}

void RaytraceTask::rebuildKernelTable() {
    // CPU kernels take the slot of their thread; the others fill the free slots from the lowest
    // up, the most recently added first. Slots between the CPU threads stay empty: their control
    // threads return at once.
    size_t size = kernels_.size();
    // The table must reach the highest thread index even with fewer kernels than that. With CPU
    // kernels on threads 2 and 3 and one device kernel, size grows from 3 to 4, the device takes
    // slot 0 and slot 1 stays null.
    for (raytrace_kernel* k : kernels_)
        if (k->needMaintanceIndex() >= 0 && size_t(k->needMaintanceIndex()) + 1 > size)
            size = size_t(k->needMaintanceIndex()) + 1;
    table_.assign(size, nullptr);
    for (raytrace_kernel* k : kernels_)
        if (k->needMaintanceIndex() >= 0) table_[size_t(k->needMaintanceIndex())] = k;
    size_t free = 0;
    for (size_t i = kernels_.size(); i-- > 0;) {
        raytrace_kernel* k = kernels_[i];
        if (k->needMaintanceIndex() >= 0) continue;
        while (free < size && table_[free])
            free++;
        if (free == size)
            table_.push_back(k), size++;
        else
            table_[free] = k;
    }
    mt = int(table_.size());
}

// Engines go first: they add their own kernels and raise cpuk and cpucmpl. The CPU kernels are
// then made from those counts, and the slot table is built last, once the set is final.
bool RaytraceTask::setupKernels() {
    errorMutex_.lock();
    error_ = "";
    failed_.store(-1);
    errorMutex_.unlock();
    semaphore_.setup(0, 1 << 30);
    releaseKernels();
    cpuk = cpucmpl = nmk = ncmpl = 0;
    // Taken before the kernels fetch their trees: should preparing the scene below drop them
    // again, the next execution sees the change and sets the kernels up once more.
    engineGeneration_ = sc().sh().engOctrees().generation();
    const int threads = w_.threadsCount() > 0 ? w_.threadsCount() : 1;

    RaytraceTaskSetuper setuper{*this, threads, false};
    if (ComputeEngines* engines = w_.engines()) engines->setup(setuper);
    if (failed_.load() >= 0) return false;

    // The engines' sums may exceed the threads there are, so both are clamped. A complement count
    // of zero or less, or one too large, means every thread.
    if (cpuk > threads) cpuk = threads;
    if (cpuk < 0) cpuk = 0;
    if (cpucmpl <= 0 || cpucmpl > threads) cpucmpl = threads;
    // Without a producing kernel nothing is ever posted, so no thread is reserved for complement
    // work.
    const int complementThreads = ncmpl ? cpucmpl : 0;
    // When the kernels present leave nothing to the CPU, the scene's octree isn't needed and its
    // preparation is skipped.
    if (!kernels_.empty() && cpuk == 0 && ncmpl == 0) {
        rebuildKernelTable();
        return true;
    }
    if (!sc().initRaytraceEarly(0x100)) return false;
    Octree* tree = sc().octree()->tree;
    for (int j = 0; j < threads; j++) {
        // Global work fills the threads from 0 up and complement work from the highest down, so
        // the roles overlap only when they have to. With 4 threads, cpuk 0 and 2 complement
        // threads, j = 2 gives 1 < 2 and j = 3 gives 0 < 2, while threads 0 and 1 get no kernel.
        bool complement = threads - 1 - j < complementThreads;
        raytrace_kernel* k = nullptr;
        if (j < cpuk)
            k = new (std::nothrow) raytrace_cpu(j, tree, true, complement);
        else if (complement)
            k = new (std::nothrow) raytrace_cpu(j, nullptr, false, true);
        if (k) addKernel(k);
    }
    if (failed_.load() >= 0) return false;
    rebuildKernelTable();
    return true;
}

void RaytraceTask::printDebugStats(PGTextStream& out) {
    // mt counts table slots and k counts kernels, so mt is the larger when slots are empty.
    out << "DBG kernels stats mt=" << mt << " k=" << int(kernels_.size()) << " cpuk=" << cpuk
        << " nmk=" << nmk << " ncmpl=" << ncmpl << " cpucmpl=" << cpucmpl << pgtsEndLine;
}

// ---------------------------------------------------------------- buffers

void RaytraceTask::freeBuffers() {
    for (RaytraceTaskInScreen& s : in_)
        std::free(s.data);
    for (RaytraceTaskOutScreen& s : out_)
        std::free(s.data);
    in_.clear();
    out_.clear();
    inPointers_.clear();
    outPointers_.clear();
    complements_.clear();
    complementTop_ = 0;
    for (int a = 0; a < 3; a++)
        bucketSize[a] = buckets[a] = total[a] = range[a] = 0;
    // These hold raw pointers into the two pointer vectors just cleared, so they are reset with
    // them.
    inBuf_ = Vorn::RaytraceInputBuffer{};
    outBuf_ = Vorn::RaytraceOutputBuffer{};
}

// Aims at 16384 rays a bucket, or fewer when the grid would otherwise not give each kernel a
// bucket, and makes the bucket equally long on each axis that has more than one cell. Earlier
// buffers and the rays in them are gone even when the call fails.
bool RaytraceTask::allocBuffers(const unsigned long sizes[3]) {
    freeBuffers();
    uint64_t size[3], n = 1;
    for (int a = 0; a < 3; a++) {
        size[a] = sizes[a] ? sizes[a] : 1;
        // Testing each size before the product keeps both factors within 2^26, so the product
        // stays within 2^52 and cannot wrap.
        if (size[a] > maxRays || n * size[a] > maxRays) {
            pout() << "!!! Ray-cast grid of " << sizes[0] << " x " << sizes[1] << " x " << sizes[2]
                   << " rays is larger than a task holds" << pgtsEndLine;
            return false;
        }
        n *= size[a];
    }
    uint64_t wanted = 16384;
    // 100000 rays on 8 kernels give 12501, hence 8 buckets with 12493 rays in the last.
    if (!kernels_.empty() && n / kernels_.size() + 1 < wanted) wanted = n / kernels_.size() + 1;
    int axes = 0;
    for (uint64_t s : size)
        if (s >= 2) axes++;
    uint64_t side = wanted;
    if (axes > 1) {
        // The floating-point root may land just beside the true integer, so the two loops below
        // settle it exactly. For 64 x 64 x 64 and 16384 wanted rays the side is 25, as 25^3 is
        // 15625 and 26^3 is 17576.
        side = uint64_t(std::pow(double(wanted), 1.0 / axes));
        auto power = [&](uint64_t b) {
            uint64_t p = 1;
            for (int i = 0; i < axes; i++)
                p *= b;
            return p;
        };
        while (power(side + 1) <= wanted)
            side++;
        while (side > 1 && power(side) > wanted)
            side--;
    }
    if (side < 1) side = 1;
    for (int a = 0; a < 3; a++) {
        total[a] = range[a] = size[a];
        bucketSize[a] = size[a] >= 2 ? side : 1;
        // Rounds up, so a partial bucket closes the axis: 1080 rows in steps of 128 make 9
        // buckets, the last with 56 rows.
        buckets[a] = (size[a] + bucketSize[a] - 1) / bucketSize[a];
    }
    uint64_t count = bucketCount();
    // The zeroed records leave data null in buckets not reached yet, so freeBuffers can run from
    // the middle of the loop below.
    in_.assign(count, RaytraceTaskInScreen{});
    out_.assign(count, RaytraceTaskOutScreen{});
    inPointers_.assign(count, nullptr);
    outPointers_.assign(count, nullptr);
    for (uint64_t b = 0; b < count; b++) {
        // Splits the bucket number into grid coordinates with x running fastest, the inverse of
        // the numbering in locate.
        uint64_t c[3] = {b % buckets[0], (b / buckets[0]) % buckets[1], b / (buckets[0] * buckets[1])};
        RaytraceTaskInScreen& in = in_[b];
        RaytraceTaskOutScreen& out = out_[b];
        for (int a = 0; a < 3; a++) {
            uint64_t lo = c[a] * bucketSize[a],
                     hi = lo + bucketSize[a] < size[a] ? lo + bucketSize[a] : size[a];
            in.count[a] = out.count[a] = hi - lo;
        }
        uint64_t rays = in.rays();
        in.bytes = rays * sizeof(RaytraceRay) + 24;
        out.bytes = rays * sizeof(RaytraceHit);
        in.data = static_cast<unsigned char*>(std::malloc(in.bytes));
        out.data = static_cast<unsigned char*>(std::malloc(out.bytes ? out.bytes : 1));
        if (!in.data || !out.data) {
            pout() << "!!! Not enough memory for the ray-cast buffers" << pgtsEndLine;
            freeBuffers();
            return false;
        }
        std::memcpy(in.data, in.count, 24);
        inPointers_[b] = in.rayAt(0);
        outPointers_[b] = out.hitAt(0);
    }
    // Each bucket is claimed once per run, so one slot per bucket suffices as long as a kernel
    // posts at most one item for it.
    if (ncmpl) complements_.assign(count, ComplementInfo{nullptr, 0});
    for (int a = 0; a < 3; a++) {
        inBuf_.dims.bucketSize[a] = outBuf_.dims.bucketSize[a] = bucketSize[a];
        inBuf_.dims.buckets[a] = outBuf_.dims.buckets[a] = buckets[a];
        inBuf_.dims.total[a] = outBuf_.dims.total[a] = total[a];
    }
    // Borrowed from the vectors, and valid until the buffers are next freed or allocated.
    inBuf_.buckets = inPointers_.data();
    outBuf_.buckets = outPointers_.data();
    return true;
}

// The buckets are cut for the total size, but a run may cover less. With buckets of 128 and a
// range of 200 on an axis, the second bucket gets hi = 72, and the third starts at 256 and returns
// false. On false, lo and hi may be partly written.
bool RaytraceTask::bucketExtent(unsigned long bucket, uint64_t lo[3], uint64_t hi[3]) const {
    if (bucket >= bucketCount()) return false;
    uint64_t c[3] = {bucket % buckets[0], (bucket / buckets[0]) % buckets[1],
                     bucket / (buckets[0] * buckets[1])};
    for (int a = 0; a < 3; a++) {
        uint64_t start = c[a] * bucketSize[a];
        if (start >= range[a]) return false;
        uint64_t end = start + bucketSize[a] < range[a] ? start + bucketSize[a] : range[a];
        lo[a] = 0;
        hi[a] = end - start;
    }
    return true;
}

// The inner index steps by the bucket's own counts, since edge buckets are clipped. In a 1920 x
// 1080 grid with buckets of 128, cell (130, 1030) lies in bucket 1 + 15 * 8 = 121 at index 2 + 128
// * 6 = 770. Coordinates must lie inside the grid.
uint64_t RaytraceTask::locate(uint64_t x, uint64_t y, uint64_t z, uint64_t& index) const {
    uint64_t b = x / bucketSize[0] + buckets[0] * (y / bucketSize[1] + buckets[1] * (z / bucketSize[2]));
    uint64_t const* count = in_[b].count;
    index = x % bucketSize[0] + count[0] * (y % bucketSize[1] + count[1] * (z % bucketSize[2]));
    return b;
}

RaytraceRay* RaytraceTask::rayAt(uint64_t x, uint64_t y, uint64_t z) const {
    // Also covers the state without buffers: the totals are then 0, so locate is never reached
    // with a bucket size of 0 to divide by.
    if (x >= total[0] || y >= total[1] || z >= total[2]) return nullptr;
    uint64_t i, b = locate(x, y, z, i);
    return in_[b].rayAt(i);
}

RaytraceHit* RaytraceTask::hitAt(uint64_t x, uint64_t y, uint64_t z) const {
    if (x >= total[0] || y >= total[1] || z >= total[2]) return nullptr;
    uint64_t i, b = locate(x, y, z, i);
    return out_[b].hitAt(i);
}

// ---------------------------------------------------------------- execution

bool RaytraceTask::initExecute(const unsigned long* r) {
    // A range may shrink the grid but not extend it; larger values are cut to the total.
    for (int a = 0; a < 3; a++)
        range[a] = r && r[a] < total[a] ? r[a] : total[a];
    bucketCounter_.store(0);
    failed_.store(-1);
    // Counts the producing kernels still at work; complement threads may not finish while it is
    // above zero.
    producers_.store(ncmpl);
    complementTop_ = 0;
    return !kernels_.empty();
}

bool RaytraceTask::refreshKernels(bool sceneChanged) {
    const uint64_t generation = sc().sh().engOctrees().generation();
    if (!sceneChanged) {
        if (engineGeneration_ == generation) return true;
        bool holdsEngineData = false;
        for (raytrace_kernel const* k : kernels_)
            holdsEngineData |= k->engineOctree || k->complementOctree || k->gpuScene;
        // No kernel holds data that the change could have dropped, so noting the new generation is
        // enough.
        if (!holdsEngineData) {
            engineGeneration_ = generation;
            return true;
        }
    }
    if (!setupKernels()) {
        pout() << "!!! Kernels failed to init" << pgtsEndLine;
        return false;
    }
    // The rays stay where the host or the camera put them; only the complement stack follows
    // the new kernel set.
    if (ncmpl && complements_.size() != bucketCount())
        complements_.assign(bucketCount(), ComplementInfo{nullptr, 0});
    return true;
}

bool RaytraceTask::execute(const unsigned long* r) {
    if (!refreshKernels(false)) return false;
    if (initExecute(r)) return executeStart();
    // initExecute returns false only when there are no kernels. Whole buckets are cleared,
    // including cells outside the range.
    for (RaytraceTaskOutScreen& s : out_)
        s.clear();
    return true;
}

bool RaytraceTask::executeStart() {
    if (kernels_.empty()) {
        pout() << "!!! Kernels not configured" << pgtsEndLine;
        return false;
    }
    if (group_) {
        if (!group_->start(*this, mt)) {
            pout() << "!!! Failed to start kernel control threads" << pgtsEndLine;
            return false;
        }
    } else {
        run(0);
    }
    int f = failed_.load();
    if (f >= 0) {
        // f is the slot of the first failure; the name stays empty when that slot holds no kernel.
        raytrace_kernel* k = size_t(f) < table_.size() ? table_[size_t(f)] : nullptr;
        t_string name = k ? k->name() : t_string("");
        pout() << "!!! Kernel " << f << ":'" << name.c_str() << "' failed to execute (" << error_.c_str()
               << ")" << pgtsEndLine;
        return false;
    }
    return true;
}

// Only the first failure is kept. The other threads notice failed_ at their next loop test and
// leave, and the text is stored before the number so that it is there once the failure shows.
void RaytraceTask::fail(int thread, const char* text) {
    errorMutex_.lock();
    if (failed_.load() < 0) {
        error_ = text ? text : "";
        failed_.store(thread);
    }
    errorMutex_.unlock();
}

void RaytraceTask::doDeferredComplement(ComplementInfo const& item) {
    complementMutex_.lock();
    if (complementTop_ < complements_.size()) complements_[complementTop_++] = item;
    complementMutex_.unlock();
    // Posted after the item is on the stack, so a thread woken by it can find the item.
    semaphore_.free(1);
}

// Alternates between claiming one bucket and draining the complement stack, until both roles are
// finished or some thread has failed. Slots without a kernel return at once.
void RaytraceTask::run(int t) {
    if (t < 0 || t >= mt) return;
    raytrace_kernel* k = table_[size_t(t)];
    if (!k) return;
    SceneMaintanceKeeper keeper;
    // The keepers of a run meet in barriers: without a thread group only this thread runs.
    if (k->needMaintanceIndex() >= 0 && !noMaintenance_)
        keeper.init(k->needMaintanceIndex(), &sc(), group_ ? nmk : 1);
    const int flags = k->complementaryFlags();
    bool global = flags & raytrace_kernel::flagGlobal, complement = flags & raytrace_kernel::flagComplement;
    const uint64_t count = bucketCount();
    const int threads = w_.threadsCount() > 0 ? w_.threadsCount() : 1;
    while ((global || complement) && failed_.load() < 0) {
        if (global) {
            // The atomic increment hands each bucket to exactly one thread. Threads that find no
            // bucket left push the counter past count, which merely ends their global role.
            uint64_t b = bucketCounter_.fetch_add(1);
            if (b < count) {
                if (const char* error = k->execute(static_cast<unsigned long>(b))) fail(t, error);
            } else {
                global = false;
            }
        }
        if (complement) {
            for (;;) {
                complementMutex_.lock();
                bool got = complementTop_ > 0;
                ComplementInfo item{nullptr, 0};
                if (got) item = complements_[--complementTop_];
                complementMutex_.unlock();
                if (got) {
                    // Traced outside the lock, so other threads can post and take items meanwhile.
                    if (!item.octree || !k->executeComplement(item.bucket, *item.octree)) {
                        fail(t, nullptr);
                        break;
                    }
                    continue;
                }
                // A thread that can still claim buckets goes back for one instead of sleeping.
                if (global) break;
                if (producers_.load() > 0) {
                    semaphore_.alloc(1);
                    break;
                }
                // The order matters: the producer count was read as zero before this second look.
                // A producer lowers the count only after its last post, so an empty stack now
                // means that no item can follow.
                complementMutex_.lock();
                bool empty = complementTop_ == 0;
                complementMutex_.unlock();
                if (empty)
                    complement = false;
                else
                    semaphore_.alloc(1);
                break;
            }
        }
        if (keeper.need()) {
            // Threads asleep on the semaphore would never reach the barrier, so enough permits are
            // released to wake them all first.
            if (ncmpl) semaphore_.free(threads);
            keeper.doAll();
        }
    }
    // Lowered before the post below, so that a thread woken by it already sees the new count.
    if (flags & raytrace_kernel::flagProduces) producers_.fetch_sub(1);
    // Each leaving thread wakes one more. With two complement threads asleep, the last producer's
    // post wakes the first, which finds nothing left, leaves and wakes the second.
    semaphore_.free(1);
}

// ---------------------------------------------------------------- rays in, results out

namespace {

// Fills the camera rays bucket by bucket on the instance's threads.
class CameraRayFiller : public ez_runable {
public:
    CameraRayFiller(RaytraceTask& t, RenderView& v, vec2d const& s) : task(t), view(v), shift(s) {}
    void run(int threadIndex) override {
        RayRoot root;
        // Each thread fills in its own root, so no ray state is shared between threads.
        static_cast<ThreadInfo&>(root) = ThreadInfo(threadIndex, view.scene());
        for (;;) {
            uint64_t b = next.fetch_add(1);
            if (b >= task.bucketCount()) return;
            uint64_t c[3] = {b % task.buckets[0], (b / task.buckets[0]) % task.buckets[1],
                             b / (task.buckets[0] * task.buckets[1])};
            RaytraceTaskInScreen const& in = task.input(b);
            for (uint64_t z = 0; z < in.count[2]; z++)
                for (uint64_t y = 0; y < in.count[1]; y++)
                    for (uint64_t x = 0; x < in.count[0]; x++) {
                        Ray ray{};
                        ray.root = &root;
                        ray.flags = 0x30000;
                        // Grid cells count from the view window's top-left corner.
                        float px = float(int64_t(c[0] * task.bucketSize[0] + x) + view.cd.xStart);
                        // The cell number becomes signed before the window start is added, so a
                        // window starting at -3 maps cell 0 to -3 instead of wrapping.
                        float py = float(int64_t(c[1] * task.bucketSize[1] + y) + view.cd.yStart);
                        view.pixToRay(vec2d(px, py), shift, ray);
                        // The same index order as in locate, stepping by the clipped counts.
                        RaytraceRay* r = in.rayAt(x + in.count[0] * (y + in.count[1] * z));
                        r->origin[0] = ray.origin.x;
                        r->origin[1] = ray.origin.y;
                        r->origin[2] = ray.origin.z;
                        r->direction[0] = ray.direction.x;
                        r->direction[1] = ray.direction.y;
                        r->direction[2] = ray.direction.z;
                        r->start = 0.0f;
                        r->end = FLT_MAX;
                    }
        }
    }
    RaytraceTask& task;
    RenderView& view;
    vec2d shift;
    std::atomic<uint64_t> next{0};
};

} // namespace

bool RaytraceTask::cameraInit(RenderView& view, vec2d const& shift) {
    int w = view.cd.xEnd - view.cd.xStart, h = view.cd.yEnd - view.cd.yStart;
    if (w < 1 || h < 1) return false;
    unsigned long sizes[3] = {static_cast<unsigned long>(w), static_cast<unsigned long>(h), 1};
    if (!allocBuffers(sizes)) return false;
    view.recreateViewShaders();
    if (!view.camera()) return false;
    // Lives on this stack frame and hands out buckets through its own counter, so a single call of
    // run(0) also fills the whole grid.
    CameraRayFiller filler(*this, view, shift);
    int threads = w_.threadsCount() > 0 ? w_.threadsCount() : 1;
    if (group_ && threads > 1)
        group_->start(filler, threads);
    else
        filler.run(0);
    return true;
}

bool RaytraceTask::cameraInit(BitmapFloatRGB const* directions, BitmapFloatRGB const* origins) {
    if (!directions || !origins || !directions->ok() || !origins->ok()) return false;
    int w = directions->width(), h = directions->height();
    // Tested before allocBuffers, so mismatched maps leave the current buffers and rays untouched.
    if (w < 1 || h < 1 || origins->width() != w || origins->height() != h) return false;
    unsigned long sizes[3] = {static_cast<unsigned long>(w), static_cast<unsigned long>(h), 1};
    if (!allocBuffers(sizes)) return false;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            rgb const& d = directions->at(x, y);
            rgb const& o = origins->at(x, y);
            RaytraceRay* r = rayAt(uint64_t(x), uint64_t(y), 0);
            r->origin[0] = o.r;
            r->origin[1] = o.g;
            r->origin[2] = o.b;
            // Copied without normalising, so hit distances count in lengths of the direction: a
            // floor 5 units away along a direction of length 2 is reported at 2.5.
            r->direction[0] = d.r;
            r->direction[1] = d.g;
            r->direction[2] = d.b;
            r->start = 0.0f;
            r->end = FLT_MAX;
        }
    return true;
}

void RaytraceTask::grabZ(BitmapFloatGray* out) const {
    if (!out) return;
    int w = int(range[0]), h = int(range[1]);
    // An image that already has the right size is reused.
    if (out->width() != w || out->height() != h || !out->ok()) out->alloc(w, h);
    if (!out->ok()) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out->at(x, y).v = hitAt(uint64_t(x), uint64_t(y), 0)->distance;
}

void RaytraceTask::grabHit(BitmapFloatRGB* out) const {
    if (!out) return;
    int w = int(range[0]), h = int(range[1]);
    if (out->width() != w || out->height() != h || !out->ok()) out->alloc(w, h);
    if (!out->ok()) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            RaytraceHit const* hit = hitAt(uint64_t(x), uint64_t(y), 0);
            RaytraceRay const* ray = rayAt(uint64_t(x), uint64_t(y), 0);
            rgb& p = out->at(x, y);
            // A miss carries FLT_MAX as its distance, which would give no meaningful point in the
            // formula below.
            if (hit->distance < FLT_MAX) {
                p.r = ray->origin[0] + ray->direction[0] * hit->distance;
                p.g = ray->origin[1] + ray->direction[1] * hit->distance;
                p.b = ray->origin[2] + ray->direction[2] * hit->distance;
            } else {
                p.r = p.g = p.b = FLT_MAX;
            }
        }
}
