// The OpenCL ray-cast kernel: a device kernel that an OpenCL compute engine adds to ray-cast
// tasks. Its program is built on its first set-up from the project's kernel source behind a few
// host defines and kept for every later task; each bucket is uploaded with the scene image, run
// with one work item per ray and read back.
#pragma once

#include "render/opencl/kernel_cl.h"
#include "render/raytrace_kernel.h"

#include <vector>

struct RaytraceHit;

// The kernel source, compiled into the program at build time.
extern const char raytrace_cl_source[];

class raytrace_opencl final : public raytrace_c {
public:
    raytrace_opencl(OctEngineSettings* engineSettings, int platformIndex, int deviceIndex, int flags,
                    const char* description, PGTextStream& out);
    ~raytrace_opencl() override;

    int init(RaytraceTask& task) override;
    const char* execute(unsigned long bucket) override;
    t_string name() const override;

    // The program text handed to the device: the host defines, then the kernel source.
    static t_string programSource(bool cachedLeaves);

    int platformIndex() const { return platformIndex_; }
    int deviceIndex() const { return deviceIndex_; }
    int byteOrder() const { return byteOrder_; }

private:
    kernel_cl_caller caller_;
    kernel_cl_caller::kernel_cl kernel_;
    int platformIndex_;
    int deviceIndex_;
    int flags_; // the engine's flags, kept with the kernel
    t_string description_;
    int byteOrder_ = 2; // 2 not known yet, 1 big-endian, 0 little-endian
    t_string error_;    // the text of the last failure, for the task to copy
    // The scene image on the device, made on the first bucket after a set-up and kept for the
    // task's later buckets: uploading it for every bucket would cost more than the tracing.
    cl_mem sceneBuffer_ = nullptr;
    std::vector<RaytraceHit> partial_; // read-back room for a bucket the range cuts
};
