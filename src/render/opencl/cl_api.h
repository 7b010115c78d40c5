// The OpenCL entry points the renderer uses, taken from the system's ICD loader when the program
// first asks for them. Without the loader (or without one of these entry points) there is no
// OpenCL: every listing is empty and no OpenCL engine can be added; the program runs on.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

struct ClApi {
    decltype(&::clGetPlatformIDs) getPlatformIDs;
    decltype(&::clGetPlatformInfo) getPlatformInfo;
    decltype(&::clCreateContextFromType) createContextFromType;
    decltype(&::clGetContextInfo) getContextInfo;
    decltype(&::clReleaseContext) releaseContext;
    decltype(&::clGetDeviceInfo) getDeviceInfo;
    decltype(&::clCreateCommandQueue) createCommandQueue;
    decltype(&::clReleaseCommandQueue) releaseCommandQueue;
    decltype(&::clCreateProgramWithSource) createProgramWithSource;
    decltype(&::clBuildProgram) buildProgram;
    decltype(&::clGetProgramBuildInfo) getProgramBuildInfo;
    decltype(&::clReleaseProgram) releaseProgram;
    decltype(&::clCreateKernel) createKernel;
    decltype(&::clReleaseKernel) releaseKernel;
    decltype(&::clSetKernelArg) setKernelArg;
    decltype(&::clEnqueueNDRangeKernel) enqueueNDRangeKernel;
    decltype(&::clCreateBuffer) createBuffer;
    decltype(&::clReleaseMemObject) releaseMemObject;
    decltype(&::clEnqueueReadBuffer) enqueueReadBuffer;
    decltype(&::clEnqueueMapBuffer) enqueueMapBuffer;
    decltype(&::clEnqueueUnmapMemObject) enqueueUnmapMemObject;
};

// The loaded entry points, or null when OpenCL is not there. Loaded once, on first use, from
// any thread.
ClApi const* clApi();

// The name the OpenCL headers give an error code; "unknown" for codes they do not name.
const char* clErrorName(cl_int code);
