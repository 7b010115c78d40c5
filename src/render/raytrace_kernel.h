// The workers of a ray-cast task: a kernel executes whole buckets of rays (global work) or
// traces again, against an octree of the objects a device could not take, the buckets a device
// traced (complement work). Tasks and engines hold counted references to kernels; the last
// release destroys one. A kernel's execute and executeComplement run only on its own control
// thread, so it keeps per-thread state without locks.
#pragma once

#include "core/t_string.h"
#include "shapes/ray_root.h"

class RaytraceTask;
class Octree;
struct OctEngineSettings;
struct GpuScene;
struct RebinerSettings;

class raytrace_kernel {
public:
    enum : int {
        flagGlobal = 1,     // takes buckets
        flagComplement = 2, // takes complement items
        flagProduces = 4    // posts complement items
    };
    raytrace_kernel() = default;
    raytrace_kernel(raytrace_kernel const&) = delete;
    raytrace_kernel& operator=(raytrace_kernel const&) = delete;
    virtual ~raytrace_kernel() = default;
    // Positive when ready, 0 on failure, negative to be left out without failure.
    virtual int init(RaytraceTask& task) = 0;
    // The render thread the kernel runs as, -1 for none.
    virtual int needMaintanceIndex() const { return -1; }
    // Null, or the text of the failure.
    virtual const char* execute(unsigned long bucket) = 0;
    // 0 is failure.
    virtual int executeComplement(unsigned long bucket, Octree& complementOctree) {
        (void)bucket;
        (void)complementOctree;
        return 0;
    }
    virtual int complementaryFlags() const = 0;
    virtual t_string name() const = 0;

    // Counted references (taken and released on the thread that sets tasks up).
    void addRef() { ++useCount; }
    void release() {
        if (--useCount <= 0) delete this;
    }

    int useCount = 0;
    RaytraceTask* task = nullptr;
    OctEngineSettings* settings = nullptr; // the engine's, shared; none for CPU kernels
    Octree* engineOctree = nullptr;
    Octree* complementOctree = nullptr;
    GpuScene* gpuScene = nullptr;
};

// The base of device kernels: what a device needs from the scene. The engine octree holds the
// objects the device can take, the complement octree every other object (none when the device
// takes them all), and the GPU scene is the flat image of the engine octree the device walks.
// The debug kernel itself traces nothing: every bucket fails.
class raytrace_c : public raytrace_kernel {
public:
    explicit raytrace_c(OctEngineSettings* engineSettings) { settings = engineSettings; }

    int init(RaytraceTask& task) override;
    const char* execute(unsigned long bucket) override;
    int complementaryFlags() const override {
        return complementOctree ? flagGlobal | flagProduces : flagGlobal;
    }
    t_string name() const override { return t_string("Debug "); }

    // The engine octree, without the ray cache; false when there is none.
    bool initGpuOctree(RaytraceTask& task);
    // The octree of what the engine octree deferred (none when it deferred nothing); false when
    // it cannot be built.
    bool initComplementOctree(RaytraceTask& task);
    // The image of a fully built engine octree in the serializer's layout; false when there is
    // none.
    bool initGpuScene(RaytraceTask& task, RebinerSettings const& rebiner);
    // Posts the bucket as a complement item when there is a complement octree; null.
    const char* executeComplement(unsigned long bucket);
    // "Global", "+Complement" with a complement octree.
    t_string status() const;
    // The layout a device reads, in the given byte order (1 most significant byte first).
    static RebinerSettings deviceRebinerSettings(unsigned char byteOrder);
    using raytrace_kernel::executeComplement;
};

// A kernel on one of the instance's threads: walks an octree for every ray of its buckets.
class raytrace_cpu final : public raytrace_kernel {
public:
    // The octree of its buckets (global work; an empty scene may have none) and whether it does
    // complement work.
    raytrace_cpu(int thread, Octree* tree, bool global, bool complement);

    int init(RaytraceTask& task) override;
    int needMaintanceIndex() const override { return thread_; }
    const char* execute(unsigned long bucket) override;
    int executeComplement(unsigned long bucket, Octree& complementOctree) override;
    int complementaryFlags() const override { return flags_; }
    t_string name() const override;

private:
    // Traces the bucket's rays through the tree; the complement pass keeps the nearer hit.
    void pass(unsigned long bucket, Octree* tree, bool complement);

    RayRoot root_;
    Octree* tree_;
    int thread_;
    int flags_;
};
