// Loading the ICD loader at run time: a machine without OpenCL still runs the program.

#include "render/opencl/cl_api.h"

#include <dlfcn.h>

namespace {

template <class F> bool entry(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

ClApi const* load() {
    static ClApi api;
    void* lib = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    bool ok = entry(lib, "clGetPlatformIDs", api.getPlatformIDs) &&
              entry(lib, "clGetPlatformInfo", api.getPlatformInfo) &&
              entry(lib, "clCreateContextFromType", api.createContextFromType) &&
              entry(lib, "clGetContextInfo", api.getContextInfo) &&
              entry(lib, "clReleaseContext", api.releaseContext) &&
              entry(lib, "clGetDeviceInfo", api.getDeviceInfo) &&
              entry(lib, "clCreateCommandQueue", api.createCommandQueue) &&
              entry(lib, "clReleaseCommandQueue", api.releaseCommandQueue) &&
              entry(lib, "clCreateProgramWithSource", api.createProgramWithSource) &&
              entry(lib, "clBuildProgram", api.buildProgram) &&
              entry(lib, "clGetProgramBuildInfo", api.getProgramBuildInfo) &&
              entry(lib, "clReleaseProgram", api.releaseProgram) &&
              entry(lib, "clCreateKernel", api.createKernel) &&
              entry(lib, "clReleaseKernel", api.releaseKernel) &&
              entry(lib, "clSetKernelArg", api.setKernelArg) &&
              entry(lib, "clEnqueueNDRangeKernel", api.enqueueNDRangeKernel) &&
              entry(lib, "clCreateBuffer", api.createBuffer) &&
              entry(lib, "clReleaseMemObject", api.releaseMemObject) &&
              entry(lib, "clEnqueueReadBuffer", api.enqueueReadBuffer) &&
              entry(lib, "clEnqueueMapBuffer", api.enqueueMapBuffer) &&
              entry(lib, "clEnqueueUnmapMemObject", api.enqueueUnmapMemObject);
    // The library stays loaded for the life of the process: contexts may outlive any one user.
    return ok ? &api : nullptr;
}

} // namespace

ClApi const* clApi() {
    static ClApi const* const api = load();
    return api;
}

const char* clErrorName(cl_int code) {
    static const char* const low[] = {
        "CL_SUCCESS",
        "CL_DEVICE_NOT_FOUND",
        "CL_DEVICE_NOT_AVAILABLE",
        "CL_COMPILER_NOT_AVAILABLE",
        "CL_MEM_OBJECT_ALLOCATION_FAILURE",
        "CL_OUT_OF_RESOURCES",
        "CL_OUT_OF_HOST_MEMORY",
        "CL_PROFILING_INFO_NOT_AVAILABLE",
        "CL_MEM_COPY_OVERLAP",
        "CL_IMAGE_FORMAT_MISMATCH",
        "CL_IMAGE_FORMAT_NOT_SUPPORTED",
        "CL_BUILD_PROGRAM_FAILURE",
        "CL_MAP_FAILURE",
    };
    static const char* const high[] = {
        "CL_INVALID_VALUE",           "CL_INVALID_DEVICE_TYPE",
        "CL_INVALID_PLATFORM",        "CL_INVALID_DEVICE",
        "CL_INVALID_CONTEXT",         "CL_INVALID_QUEUE_PROPERTIES",
        "CL_INVALID_COMMAND_QUEUE",   "CL_INVALID_HOST_PTR",
        "CL_INVALID_MEM_OBJECT",      "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
        "CL_INVALID_IMAGE_SIZE",      "CL_INVALID_SAMPLER",
        "CL_INVALID_BINARY",          "CL_INVALID_BUILD_OPTIONS",
        "CL_INVALID_PROGRAM",         "CL_INVALID_PROGRAM_EXECUTABLE",
        "CL_INVALID_KERNEL_NAME",     "CL_INVALID_KERNEL_DEFINITION",
        "CL_INVALID_KERNEL",          "CL_INVALID_ARG_INDEX",
        "CL_INVALID_ARG_VALUE",       "CL_INVALID_ARG_SIZE",
        "CL_INVALID_KERNEL_ARGS",     "CL_INVALID_WORK_DIMENSION",
        "CL_INVALID_WORK_GROUP_SIZE", "CL_INVALID_WORK_ITEM_SIZE",
        "CL_INVALID_GLOBAL_OFFSET",   "CL_INVALID_EVENT_WAIT_LIST",
        "CL_INVALID_EVENT",           "CL_INVALID_OPERATION",
        "CL_INVALID_GL_OBJECT",       "CL_INVALID_BUFFER_SIZE",
        "CL_INVALID_MIP_LEVEL",       "CL_INVALID_GLOBAL_WORK_SIZE",
    };
    if (code <= 0 && code >= -12) return low[-code];
    if (code <= -30 && code >= -63) return high[-30 - code];
    return "unknown";
}
