// The compute-engine table.

#include "render/compute_engines.h"

#include "core/cpu_info.h"
#include "core/threads.h"
#include "platform/text_stream.h"
#include "render/opencl/kernel_cl.h"
#include "render/opencl/raytrace_opencl.h"
#include "render/raytrace_task.h"

#include <cstring>
#include <new>

// Keeps an owning, doubly linked list of engines and turns it into work for a ray-cast task.
// Additions pass through add, which deletes an entry of the same id before linking the new one at
// the tail, so ids stay unique. At task setup the list is walked from the head: the CPU engine
// adds thread counts, while the debug and OpenCL engines hand over kernels through the setuper.
void RaytraceTaskSetuper::addKernel(raytrace_kernel* kernel) {
    task.addKernel(kernel);
}

void ComputeEngineInternal::display(PGTextStream& out) const {
    out << "Internal/CPU";
}

// Each count is resolved on its own, and only a negative one falls back to the setuper's: with
// threads 8, counts of -1 and 2 add 8 and 2, and 0 stays 0.
void ComputeEngineInternal::setup(RaytraceTaskSetuper& setuper) {
    setuper.task.addCpuThreads(cpuThreads < 0 ? setuper.threads : cpuThreads,
                               complementaryThreads < 0 ? setuper.threads : complementaryThreads);
}

void ComputeEngineC::display(PGTextStream& out) const {
    out << "Debug";
}

void ComputeEngineC::setup(RaytraceTaskSetuper& setuper) {
    // The flag lives in the setuper, not the engine, so a second debug engine adds nothing to the
    // same task.
    if (setuper.debugAdded) return;
    setuper.addKernel(new (std::nothrow) raytrace_c(&settings));
    setuper.debugAdded = true;
}

ComputeEngineOpenCL::~ComputeEngineOpenCL() {
    if (program) program->release();
}

void ComputeEngineOpenCL::display(PGTextStream& out) const {
    out << name().c_str();
}

t_string ComputeEngineOpenCL::name() const {
    t_string n("OpenCL/");
    n += description;
    return n;
}

void ComputeEngineOpenCL::setup(RaytraceTaskSetuper& setuper) {
    // The program is kept across calls, so only the kernel is new for each task. If its allocation
    // fails, the engine adds nothing and a later setup tries again.
    if (!program) {
        program = new (std::nothrow) raytrace_opencl_program(openClPlatformIndex, openClDeviceIndex,
                                                             description.c_str(), setuper.task.pout());
        if (!program) return;
        program->addRef();
    }
    setuper.addKernel(new (std::nothrow) raytrace_opencl(&settings, program, flags, setuper.task.pout()));
}

namespace {

t_string trimmedText(t_string s) {
    s.trimHeadWs();
    s.trimTailWs();
    return s;
}

} // namespace

void ComputeEngines::append(ComputeEngine* e) {
    e->prev = last_;
    e->next = nullptr;
    if (last_)
        last_->next = e;
    else
        first_ = e;
    last_ = e;
}

// A missing neighbour means e is at that end, so first_ or last_ moves instead; removing a sole
// entry sets both to null. Deleting e is left to the caller.
void ComputeEngines::unlink(ComputeEngine* e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        first_ = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        last_ = e->prev;
    e->prev = e->next = nullptr;
}

void ComputeEngines::clear() {
    while (ComputeEngine* e = first_) {
        // Unlinking first moves first_ on, which ends the loop and avoids reading links from a
        // deleted engine.
        unlink(e);
        delete e;
    }
}

ComputeEngine* ComputeEngines::defaults() {
    clear();
    addOpenCLGpus();
    if (!first_) addInternal("CPU", -1, -1);
    return first_;
}

void ComputeEngines::addOpenCLGpus() {
    if (!openClEnabled) return;
    kernel_cl_platforms platforms;
    int n = 0;
    for (int p = 0; p < platforms.count(); p++) {
        kernel_cl_devices devices(platforms.get(p), CL_DEVICE_TYPE_ALL);
        for (int d = 0; d < devices.count(); d++) {
            // CPU devices are never taken by default: the internal engine already casts there.
            if (devices.getType(d) == CL_DEVICE_TYPE_CPU) continue;
            // n counts accepted devices across the platforms, while d stays the index in the full
            // device list that addOpenCL opens again: a CPU at 0 and a GPU at 1 give id GPU0 with
            // device index 1.
            t_string id("GPU");
            id += n++;
            addOpenCL(id.c_str(), p, d, 0);
        }
    }
}

ComputeEngine* ComputeEngines::add(ComputeEngine* engine) {
    if (!engine) return nullptr;
    remove(engine->id.c_str());
    append(engine);
    return engine;
}

ComputeEngine* ComputeEngines::addInternal(const char* id, int cpuThreads, int complementaryThreads) {
    return add(new (std::nothrow) ComputeEngineInternal(id ? id : "", cpuThreads, complementaryThreads));
}

bool ComputeEngines::addOpenCL(const char* id, int openClPlatformIndex, int openClDeviceIndex, int flags) {
    // The old entry goes before the device is looked up, so a call that returns false has still
    // removed it.
    remove(id);
    if (!id) return false;
    kernel_cl_platforms platforms;
    cl_platform_id platform = platforms.get(openClPlatformIndex);
    if (!platform) return false;
    kernel_cl_devices devices(platform, CL_DEVICE_TYPE_ALL);
    if (!devices.get(openClDeviceIndex)) return false;
    t_string desc = trimmedText(platforms.name(openClPlatformIndex));
    desc += "/";
    desc += trimmedText(devices.getName(openClDeviceIndex));
    return add(new (std::nothrow) ComputeEngineOpenCL(id, openClPlatformIndex, openClDeviceIndex, flags,
                                                      desc.c_str())) != nullptr;
}

ComputeEngine* ComputeEngines::find(const char* id) const {
    if (!id) return nullptr;
    for (ComputeEngine* e = first_; e; e = e->next)
        if (std::strcmp(e->id.c_str(), id) == 0) return e;
    return nullptr;
}

void ComputeEngines::remove(const char* id) {
    if (ComputeEngine* e = find(id)) {
        unlink(e);
        delete e;
    }
}

void ComputeEngines::setup(RaytraceTaskSetuper& setuper) {
    if (!first_) defaults();
    for (ComputeEngine* e = first_; e; e = e->next)
        e->setup(setuper);
}

void ComputeEngines::listAvailable(PGTextStream& out) const {
    out << "     Internal CPU" << pgtsEndLine;
    CpuInfoData cpu;
    cpu.set();
    t_string brand(cpu.name);
    brand.trimHeadWs();
    brand.trimTailWs();
    out << "      " << (brand.c_str()[0] ? brand.c_str() : "CPU");
    // The level is scaled by a thousandth, so 2000 prints as 2; zero or below prints no simd
    // field.
    if (cpu.level > 0) out << " simd=" << float(cpu.level) * 0.001f;
    out << " logicCores=" << c_thread_base::numberOfCPUs() << pgtsEndLine;
    out << "     OpenCL" << pgtsEndLine;
    if (!openClEnabled) {
        out << "      not loaded" << pgtsEndLine;
        return;
    }
    kernel_cl_platforms platforms;
    // The printed p and d are the indices addOpenCL takes, since both use the list of all device
    // types.
    for (int p = 0; p < platforms.count(); p++) {
        out << "      " << p << ". " << trimmedText(platforms.name(p)).c_str() << pgtsEndLine;
        kernel_cl_devices devices(platforms.get(p), CL_DEVICE_TYPE_ALL);
        for (int d = 0; d < devices.count(); d++)
            out << "       " << d << ". " << trimmedText(devices.getName(d)).c_str()
                << " type=" << devices.typeName(d) << pgtsEndLine;
    }
}

void ComputeEngines::listUsed(PGTextStream& out) const {
    // Defaults are not filled in here, so a table that is still empty before its first setup
    // prints as not configured.
    if (!first_) {
        out << "     <engines not configured>" << pgtsEndLine;
        return;
    }
    for (ComputeEngine* e = first_; e; e = e->next) {
        out << "     engine id=" << e->id.c_str() << " desc=";
        e->display(out);
        out << pgtsEndLine;
    }
}
