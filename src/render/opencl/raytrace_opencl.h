// The OpenCL ray-cast kernel: a device kernel that an OpenCL compute engine adds to ray-cast
// tasks. The engine's program is built on the first set-up from the project's kernel source behind
// a few host defines and kept for every later task; each task gets a kernel of its own on that
// program (its own kernel object, command queue, scene buffer and task), so that tasks set up
// one after the other, or running side by side, never cast into each other's buffers. Each
// bucket is uploaded with the scene image, run with one work item per ray and read back.
#pragma once

#include "render/opencl/kernel_cl.h"
#include "render/raytrace_kernel.h"

#include <atomic>
#include <mutex>
#include <vector>

struct RaytraceHit;

// The kernel source, compiled into the program at build time.
extern const char raytrace_cl_source[];

// The built program of one OpenCL engine, shared by counted reference between the engine and
// the kernels of its tasks; destroyed with the last reference.
class raytrace_opencl_program {
public:
    raytrace_opencl_program(int platformIndex, int deviceIndex, const char* description, PGTextStream& out);
    raytrace_opencl_program(raytrace_opencl_program const&) = delete;
    raytrace_opencl_program& operator=(raytrace_opencl_program const&) = delete;

    // Builds the program on the first call for the task (messages go to the task's stream) and
    // keeps it; false when there is none. A failed build is tried again by the next task.
    bool build(RaytraceTask& task, bool cachedLeaves);

    void addRef() { uses_.fetch_add(1); }
    void release() {
        if (uses_.fetch_sub(1) == 1) delete this;
    }

    kernel_cl_caller const& caller() const { return caller_; }
    cl_device_id device() const { return device_; }
    int platformIndex() const { return platformIndex_; }
    int deviceIndex() const { return deviceIndex_; }
    int byteOrder() const { return byteOrder_; }
    t_string const& description() const { return description_; }

private:
    ~raytrace_opencl_program() = default;

    std::atomic<int> uses_{0};
    std::mutex buildMutex_;   // tasks of two threads may be set up at once
    kernel_cl_caller caller_; // the context and the built program (and the queue of the build)
    cl_device_id device_ = nullptr;
    int platformIndex_;
    int deviceIndex_;
    int byteOrder_ = 2; // 2 not known yet, 1 big-endian, 0 little-endian
    t_string description_;
};

class raytrace_opencl final : public raytrace_c {
public:
    // A kernel for one task on the engine's program (the kernel holds a reference to it).
    raytrace_opencl(OctEngineSettings* engineSettings, raytrace_opencl_program* program, int flags,
                    PGTextStream& out);
    ~raytrace_opencl() override;

    int init(RaytraceTask& task) override;
    const char* execute(unsigned long bucket) override;
    t_string name() const override;

    // The program text handed to the device: the host defines, then the kernel source.
    static t_string programSource(bool cachedLeaves);

    int platformIndex() const { return program_.get()->platformIndex(); }
    int deviceIndex() const { return program_.get()->deviceIndex(); }
    int byteOrder() const { return program_.get()->byteOrder(); }
    raytrace_opencl_program* program() const { return program_.get(); }

private:
    // The counted reference to the program, released after every other member is gone.
    class ProgramRef {
    public:
        explicit ProgramRef(raytrace_opencl_program* p) : p_(p) {
            if (p_) p_->addRef();
        }
        ProgramRef(ProgramRef const&) = delete;
        ProgramRef& operator=(ProgramRef const&) = delete;
        ~ProgramRef() {
            if (p_) p_->release();
        }
        raytrace_opencl_program* get() const { return p_; }

    private:
        raytrace_opencl_program* p_;
    };

    ProgramRef program_;
    kernel_cl_caller caller_; // this task's queue on the program's context
    kernel_cl_caller::kernel_cl kernel_;
    int flags_;      // the engine's flags, kept with the kernel
    t_string error_; // the text of the last failure, for the task to copy
    // The scene image on the device, made on the first bucket after a set-up and kept for the
    // task's later buckets: uploading it for every bucket would cost more than the tracing.
    cl_mem sceneBuffer_ = nullptr;
    std::vector<RaytraceHit> partial_; // read-back room for a bucket the range cuts
};
