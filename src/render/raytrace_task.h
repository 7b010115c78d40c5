// A ray-cast task: a three-dimensional grid of rays (an image is x by y by 1) cast through the
// scene, each returning its nearest hit: the hit object and the distance along the ray.
//
// The grid is cut into buckets of at most 16384 rays, each with its own input array of 32-byte
// ray records (behind a 24-byte header of the bucket's three counts) and its own output array of
// 16-byte hit records, so that a kernel reads and writes exactly one bucket's arrays per step
// without a lock. Kernels come from the instance's compute engines; each is driven by one control
// thread. Kernels that do global work claim whole buckets by an atomic counter. A device kernel
// that could not take every object posts a complement item per bucket; CPU kernels doing
// complement work trace those rays again against the remaining objects and keep the nearer hit.
#pragma once

#include "core/threads.h"
#include "core/vec.h"
#include "render/raytrace_dimensions.h"
#include "render/raytrace_kernel.h"

#include <atomic>
#include <cstdint>
#include <vector>

class RenderHost;
class Scene;
class PGTextStream;
class RenderView;
class BitmapFloatRGB;
class BitmapFloatGray;
class Octree;

// The input record of one ray (little-endian 32-bit floats on every supported host).
struct RaytraceRay {
    float origin[3];
    float direction[3];
    float start; // the traversal starts this far along the ray
    float end;
};
static_assert(sizeof(RaytraceRay) == 32, "ray record is 32 bytes");

// The output record of one ray.
struct RaytraceHit {
    uint64_t object; // handle of the nearest object hit, 0 for none
    float distance;  // FLT_MAX for none
    uint32_t unused;
};
static_assert(sizeof(RaytraceHit) == 16, "hit record is 16 bytes");

namespace Vorn {
// The dimensions and one pointer per bucket (numbered bx + nbx * (by + nby * bz)): the bucket's
// first ray record, or its first hit record.
struct RaytraceInputBuffer {
    RaytraceBufferDimensions dims;
    RaytraceRay** buckets;
};
struct RaytraceOutputBuffer {
    RaytraceBufferDimensions dims;
    RaytraceHit** buckets;
};
} // namespace Vorn

// One bucket's array: its counts (clipped to the total size), the byte size and the array.
struct RaytraceTaskScreen {
    uint64_t count[3];
    uint64_t bytes;
    unsigned char* data;
    uint64_t rays() const { return count[0] * count[1] * count[2]; }
};
struct RaytraceTaskInScreen : RaytraceTaskScreen {
    RaytraceRay* rayAt(uint64_t i) const { return reinterpret_cast<RaytraceRay*>(data + 24) + i; }
};
struct RaytraceTaskOutScreen : RaytraceTaskScreen {
    RaytraceHit* hitAt(uint64_t i) const { return reinterpret_cast<RaytraceHit*>(data) + i; }
    // Every hit record of the bucket to object 0, distance FLT_MAX.
    void clear() const;
};

// A deferred complement: the octree of the objects left to the CPU and the bucket.
struct ComplementInfo {
    Octree* octree;
    unsigned long bucket;
};

class RaytraceTask : public ez_runable {
public:
    RaytraceTask(RenderHost const& instance, char noMaintenance);
    RaytraceTask(RaytraceTask const&) = delete;
    RaytraceTask& operator=(RaytraceTask const&) = delete;
    ~RaytraceTask() override;

    // Builds the kernel set from the instance's engines; false when a kernel failed to
    // initialise or the scene cannot be prepared. Buffers are to be allocated afterwards.
    bool setupKernels();
    // Initialises the kernel for this task and keeps it when it is ready.
    void addKernel(raytrace_kernel* kernel);
    // Raised by the internal engines while the kernels are set up.
    void addCpuThreads(int global, int complement) {
        cpuk += global;
        cpucmpl += complement;
    }
    // New buffers for a grid of these sizes (0 counts as 1); false, with a message, when the grid
    // is larger than a task holds or memory runs out.
    bool allocBuffers(const unsigned long sizes[3]);
    void freeBuffers();
    bool initExecute(const unsigned long* range);
    // Casts every ray of the range (the whole grid when null). Without kernels every ray reports
    // no hit. Kernels whose engine octrees were dropped since they were set up (the scene's
    // objects changed) are set up again first, keeping the buffers and the rays in them.
    bool execute(const unsigned long* range);
    bool executeStart();
    // Sets the kernels up again, keeping the buffers and the rays in them, when the engine octrees
    // they took are gone or, with sceneChanged, whatever they took; false, with a message, when
    // that fails.
    bool refreshKernels(bool sceneChanged);
    void run(int threadIndex) override;
    int maxThreads() const { return mt; }
    // The kernels set up for this task, in the order they were added.
    std::vector<raytrace_kernel*> const& kernels() const { return kernels_; }
    void doDeferredComplement(ComplementInfo const& item);

    // Camera rays of the view's window through every pixel centre with the lens point, or rays
    // from a direction map and an origin map of equal size; false when they cannot be made.
    bool cameraInit(RenderView& view, vec2d const& shift);
    bool cameraInit(BitmapFloatRGB const* directions, BitmapFloatRGB const* origins);
    // The hit distances, or the hit points (FLT_MAX where nothing was hit), as images of the
    // execution range.
    void grabZ(BitmapFloatGray* out) const;
    void grabHit(BitmapFloatRGB* out) const;
    void printDebugStats(PGTextStream& out);

    Scene& sc() const;
    PGTextStream& pout() const;

    // ---- the grid
    uint64_t bucketCount() const { return buckets[0] * buckets[1] * buckets[2]; }
    RaytraceTaskInScreen const& input(uint64_t bucket) const { return in_[bucket]; }
    RaytraceTaskOutScreen const& output(uint64_t bucket) const { return out_[bucket]; }
    // The ray or hit record of grid position (x, y, z).
    RaytraceRay* rayAt(uint64_t x, uint64_t y, uint64_t z) const;
    RaytraceHit* hitAt(uint64_t x, uint64_t y, uint64_t z) const;
    // The local extent of a bucket within the execution range; false when it is empty.
    bool bucketExtent(unsigned long bucket, uint64_t lo[3], uint64_t hi[3]) const;
    Vorn::RaytraceInputBuffer const& inputBuffer() const { return inBuf_; }

    // The most rays a task holds (the bound of read images).
    static constexpr uint64_t maxRays = uint64_t(1) << 26;

    uint64_t bucketSize[3] = {0, 0, 0};
    uint64_t buckets[3] = {0, 0, 0};
    uint64_t total[3] = {0, 0, 0};
    uint64_t range[3] = {0, 0, 0};

    int nmk = 0;     // kernels with a thread index
    int ncmpl = 0;   // kernels that produce complement items
    int cpuk = 0;    // CPU threads for global work
    int cpucmpl = 0; // CPU threads for complement work

private:
    // The bucket of grid position (x, y, z) and the position's index inside it.
    uint64_t locate(uint64_t x, uint64_t y, uint64_t z, uint64_t& index) const;
    void rebuildKernelTable();
    void releaseKernels();
    void fail(int thread, const char* text);

    EasyThreadsGroup* group_;
    RenderHost const& w_;
    std::vector<raytrace_kernel*> kernels_;
    std::vector<raytrace_kernel*> table_;
    int mt = 0;
    std::atomic<uint32_t> bucketCounter_{0};
    std::atomic<int32_t> producers_{0};
    std::vector<ComplementInfo> complements_;
    size_t complementTop_ = 0;
    _c_mutex complementMutex_;
    _c_semaphore semaphore_;
    _c_mutex errorMutex_;
    t_string error_;
    std::atomic<int> failed_{-1};
    char noMaintenance_;
    uint64_t engineGeneration_ = 0; // the engine octrees' generation the kernels were set up on
    std::vector<RaytraceTaskInScreen> in_;
    std::vector<RaytraceTaskOutScreen> out_;
    std::vector<RaytraceRay*> inPointers_;
    std::vector<RaytraceHit*> outPointers_;
    Vorn::RaytraceInputBuffer inBuf_{};
    Vorn::RaytraceOutputBuffer outBuf_{};
};
