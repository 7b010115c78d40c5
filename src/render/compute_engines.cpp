// The compute-engine table.

#include "render/compute_engines.h"

#include "core/cpu_info.h"
#include "core/threads.h"
#include "platform/text_stream.h"
#include "render/raytrace_task.h"

#include <cstring>
#include <new>

void RaytraceTaskSetuper::addKernel(raytrace_kernel* kernel) {
    task.addKernel(kernel);
}

void ComputeEngineInternal::display(PGTextStream& out) const {
    out << "Internal/CPU";
}

void ComputeEngineInternal::setup(RaytraceTaskSetuper& setuper) {
    setuper.task.addCpuThreads(cpuThreads < 0 ? setuper.threads : cpuThreads,
                               complementaryThreads < 0 ? setuper.threads : complementaryThreads);
}

void ComputeEngines::append(ComputeEngine* e) {
    e->prev = last_;
    e->next = nullptr;
    if (last_) last_->next = e;
    else first_ = e;
    last_ = e;
}

void ComputeEngines::unlink(ComputeEngine* e) {
    if (e->prev) e->prev->next = e->next;
    else first_ = e->next;
    if (e->next) e->next->prev = e->prev;
    else last_ = e->prev;
    e->prev = e->next = nullptr;
}

void ComputeEngines::clear() {
    while (ComputeEngine* e = first_) {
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
    // OpenCL devices come with the OpenCL engine, which this build does not have.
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
    (void)openClPlatformIndex;
    (void)openClDeviceIndex;
    (void)flags;
    remove(id);
    return false;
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
    if (cpu.level > 0) out << " simd=" << float(cpu.level) * 0.001f;
    out << " logicCores=" << c_thread_base::numberOfCPUs() << pgtsEndLine;
    out << "     OpenCL" << pgtsEndLine;
    // No OpenCL platform is loaded by this build.
    out << "      not loaded" << pgtsEndLine;
}

void ComputeEngines::listUsed(PGTextStream& out) const {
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
