// The OpenCL ray-cast kernel.

#include "render/opencl/raytrace_opencl.h"

#include "platform/text_stream.h"
#include "render/raytrace_task.h"
#include "render/scene.h"
#include "scene/engines_octrees.h"
#include "scene/octree.h"

#include <cstring>

// Runs ray casts on an OpenCL device and hands what the device does not hold to a complement pass.
// One program object is built once under a lock and shared by the kernels that point to it, while
// each kernel keeps its own caller, scene buffer and result scratch space. init must succeed
// before execute: it prepares the octree, the program, the complement and the scene image in that
// order. execute then traces one bucket, copies the hits back and finishes with the complement
// pass.
raytrace_opencl_program::raytrace_opencl_program(int platformIndex, int deviceIndex, const char* description,
                                                 PGTextStream& out)
    : caller_(out), platformIndex_(platformIndex), deviceIndex_(deviceIndex),
      description_(description ? description : "") {}

// The lock makes the check and the build one step, so tasks that set up together compile once;
// later calls return at the first test.
bool raytrace_opencl_program::build(RaytraceTask& t, bool cachedLeaves) {
    std::lock_guard<std::mutex> lock(buildMutex_);
    if (caller_.program()) return true;
    caller_.setOut(t.pout());
    kernel_cl_platforms platforms;
    kernel_cl_devices devices(platforms.get(platformIndex_), CL_DEVICE_TYPE_ALL);
    // 2 stands for a byte order not yet asked for; it becomes 1 for big endian or 0 for little,
    // and init reads it for the scene image.
    if (byteOrder_ == 2 && devices.get(deviceIndex_)) byteOrder_ = devices.isBigEndian(deviceIndex_) ? 1 : 0;
    t.pout() << "*** Compiling OpenCL kernel (" << description_.c_str() << ")" << pgtsEndLine;
    t_string source = raytrace_opencl::programSource(cachedLeaves);
    caller_.setContext(devices.takeContext());
    device_ = devices.get(deviceIndex_);
    if (!device_) {
        t.pout() << "!!! No OpenCL device " << deviceIndex_ << " on platform " << platformIndex_
                 << pgtsEndLine;
        return false;
    }
    return caller_.init(source.c_str(), device_, (*t.sc().debug() & 0x200) != 0, 0);
}

raytrace_opencl::raytrace_opencl(OctEngineSettings* engineSettings, raytrace_opencl_program* program,
                                 int flags, PGTextStream& out)
    : raytrace_c(engineSettings), program_(program), caller_(out), flags_(flags) {}

raytrace_opencl::~raytrace_opencl() {
    caller_.free_cl_mem(sceneBuffer_);
    kernel_.release();
}

// The defines go in front of the kernel text because the preprocessor must see them before the
// code that tests them.
t_string raytrace_opencl::programSource(bool cachedLeaves) {
    t_string s("#define VORN_CL_KERNEL\n#define CL_HOST_BIT64\n#define CL_HOST_LITTLE_ENDIAN\n");
    s += "#define VORN_CL_OCT_NCACHE ";
    s += cachedLeaves ? "1" : "0";
    s += "\n";
    s += raytrace_cl_source;
    return s;
}

// Returns 1 when ready and 0 on any failure. A repeated call rebuilds the scene data but keeps a
// kernel that is already ok.
int raytrace_opencl::init(RaytraceTask& t) {
    task = &t;
    caller_.setOut(t.pout());
    // The image may have changed with the scene since the last set-up.
    caller_.free_cl_mem(sceneBuffer_);
    // A null buffer makes the next execute start its allocation loop at slot 0 and upload the new
    // image.
    sceneBuffer_ = nullptr;
    raytrace_opencl_program* program = program_.get();
    if (!program || !initGpuOctree(t)) return 0;
    if (!kernel_.ok()) {
        bool cached =
            engineOctree->settings && (engineOctree->settings->flags & OctreeBuildSettings::flagCachedLeaves);
        // Without a program no bucket can be traced: the task's set-up fails here rather than
        // every bucket later.
        if (!program->build(t, cached)) return 0;
        if (!caller_.share(program->caller(), program->device())) return 0;
        if (!kernel_.init(caller_, "vornClRaytrace")) return 0;
    }
    if (!initComplementOctree(t)) return 0;
    // Comes after the build, which settles the byte order that the image is laid out in.
    return initGpuScene(t, deviceRebinerSettings(program->byteOrder() == 1 ? 1 : 0)) ? 1 : 0;
}

// Returns an error text on failure, otherwise whatever the complement pass returns.
const char* raytrace_opencl::execute(unsigned long bucket) {
    RaytraceTaskOutScreen const& out = task->output(bucket);
    OctShapesCount const& counts = engineOctree ? engineOctree->counts : OctShapesCount{~uint64_t(0), 0, 0};
    // A tree count of all ones means the count is unknown, so the device is still run.
    if (counts.tree != ~uint64_t(0) && counts.tree + counts.statics == 0) {
        // The device holds nothing: every hit is the complement pass's.
        out.clear();
        return executeComplement(bucket);
    }
    if (!gpuScene) return "GPU scene not inited";
    uint64_t lo[3], hi[3];
    if (!task->bucketExtent(bucket, lo, hi)) return executeComplement(bucket);
    RaytraceTaskInScreen const& in = task->input(bucket);
    kernel_caller::kernel_buffers buffers(caller_);
    const int modes[3] = {kernelAllocUseHostReadOnly, kernelAllocUseHostReadOnly, kernelAllocWriteOnly};
    // A 4 x 4 x 1 bucket has 16 rays: 16 * 32 + 24 = 536 bytes in and 16 * 16 = 256 bytes out.
    const size_t sizes[3] = {size_t(gpuScene->size), size_t(in.rays() * 32 + 24), size_t(out.rays() * 16)};
    void* hosts[3] = {gpuScene->data, in.data, nullptr};
    for (int i = sceneBuffer_ ? 1 : 0; i < 3; i++) {
        cl_int err = CL_SUCCESS;
        cl_mem m = caller_.alloc_cl_mem(sizes[i], modes[i], hosts[i], &err);
        if (!m) {
            // A bucket whose buffers the device cannot hold was not traced: say so.
            error_ = "Device buffer allocation failed (";
            // The text is built in a member because the returned pointer must outlive this call.
            error_ += clErrorName(err);
            error_ += ")";
            return error_.c_str();
        }
        if (i == 0)
            sceneBuffer_ = m;
        else
            buffers.slots[i].handle = m;
        buffers.slots[i].size = sizes[i];
    }
    // The scene image is lent to the call and kept for the next bucket.
    buffers.slots[0].handle = sceneBuffer_;
    const char* e = caller_.enqueueExecute(kernel_, buffers, nullptr, hi[0], hi[1], hi[2], nullptr);
    // Emptied before any return below, so the slot list no longer names the kept buffer when it
    // goes out of scope.
    buffers.slots[0].handle = nullptr;
    if (e) return e;
    bool whole = hi[0] == out.count[0] && hi[1] == out.count[1] && hi[2] == out.count[2];
    if (whole) {
        if (!caller_.copy_buffer_to(buffers.slots[2].handle, sizes[2], out.data))
            return "Result buffer copy failed";
    } else {
        // The range cuts this bucket: only the records the device wrote are taken, the others
        // keep what they held.
        partial_.resize(size_t(out.rays()));
        if (!caller_.copy_buffer_to(buffers.slots[2].handle, sizes[2], partial_.data()))
            return "Result buffer copy failed";
        for (uint64_t z = 0; z < hi[2]; z++)
            for (uint64_t y = 0; y < hi[1]; y++) {
                // Index of the row's first record, using the full bucket's strides, not the cut
                // range: with counts 8 x 4, y = 1 and z = 2 give 8 * (1 + 4 * 2) = 72.
                uint64_t row = out.count[0] * (y + out.count[1] * z);
                std::memcpy(out.hitAt(row), &partial_[size_t(row)], size_t(hi[0]) * sizeof(RaytraceHit));
            }
    }
    return executeComplement(bucket);
}

t_string raytrace_opencl::name() const {
    t_string n("OpenCL/");
    n += program_.get()->description().c_str();
    n += " (platform=";
    n += program_.get()->platformIndex();
    n += " device=";
    n += program_.get()->deviceIndex();
    n += ") ";
    n += status().c_str();
    return n;
}
