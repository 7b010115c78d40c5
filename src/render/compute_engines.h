// The instance's table of compute engines: the devices that cast rays for a ray-cast task. An
// engine is the internal CPU (casting on the instance's own threads) or an OpenCL device; the
// script's gpGpu commands edit the table, and a task being set up asks every engine in order to
// add its kernels. An empty table fills itself with the defaults first.
#pragma once

#include "core/t_string.h"
#include "scene/engines_octrees.h"

class PGTextStream;
class RaytraceTask;
class raytrace_kernel;
class raytrace_opencl_program;

// What a task hands the engines while its kernels are set up.
struct RaytraceTaskSetuper {
    RaytraceTask& task;
    int threads;     // the instance's render thread count
    bool debugAdded; // a debug kernel was added to this task
    void addKernel(raytrace_kernel* kernel);
};

class ComputeEngine {
public:
    explicit ComputeEngine(const char* engineId) : id(engineId) {}
    ComputeEngine(ComputeEngine const&) = delete;
    ComputeEngine& operator=(ComputeEngine const&) = delete;
    virtual ~ComputeEngine() = default;
    // The engine's description, without an end of line.
    virtual void display(PGTextStream& out) const = 0;
    // Adds the engine's kernels (or CPU threads) to a task.
    virtual void setup(RaytraceTaskSetuper& setuper) = 0;
    // The engine's own octree build settings; none for the CPU, which casts through the scene's.
    virtual OctEngineSettings* octreeSettings() { return nullptr; }
    virtual t_string name() const { return t_string("(unnamed)"); }

    t_string id;
    ComputeEngine* prev = nullptr;
    ComputeEngine* next = nullptr;
};

// The CPU: threads that trace buckets (global work) and threads that trace what a device left
// to the CPU (complement work); -1 means every thread of the scene.
class ComputeEngineInternal final : public ComputeEngine {
public:
    ComputeEngineInternal(const char* engineId, int cpu, int complementary)
        : ComputeEngine(engineId), cpuThreads(cpu), complementaryThreads(complementary) {}
    void display(PGTextStream& out) const override;
    void setup(RaytraceTaskSetuper& setuper) override;
    t_string name() const override { return t_string("Internal"); }

    int cpuThreads;
    int complementaryThreads;
};

// The debug engine: a device engine without a device. Its kernel prepares what a device needs
// (its octrees and scene image) and fails every bucket. A task gets at most one.
class ComputeEngineC : public ComputeEngine {
public:
    explicit ComputeEngineC(const char* engineId) : ComputeEngine(engineId) { settings.defaults(); }
    void display(PGTextStream& out) const override;
    void setup(RaytraceTaskSetuper& setuper) override;
    OctEngineSettings* octreeSettings() override { return &settings; }
    t_string name() const override { return t_string("Debug"); }

    OctEngineSettings settings;
};

// An OpenCL device. Its program is made on the first set-up and built once for every task that
// adds the engine; each task gets a kernel of its own on that program, so that two tasks (a
// previewer's and a command's, or two of a host's) never share a task pointer or a buffer.
class ComputeEngineOpenCL final : public ComputeEngineC {
public:
    ComputeEngineOpenCL(const char* engineId, int platform, int device, int engineFlags, const char* desc)
        : ComputeEngineC(engineId), openClPlatformIndex(platform), openClDeviceIndex(device),
          flags(engineFlags), description(desc) {}
    ~ComputeEngineOpenCL() override;
    void display(PGTextStream& out) const override;
    void setup(RaytraceTaskSetuper& setuper) override;
    t_string name() const override;

    raytrace_opencl_program* program = nullptr; // counted reference, shared with the tasks' kernels
    int openClPlatformIndex;
    int openClDeviceIndex;
    int flags;
    t_string description; // platform name "/" device name
};

class ComputeEngines {
public:
    ComputeEngines() = default;
    ComputeEngines(const ComputeEngines&) = delete;
    ComputeEngines& operator=(const ComputeEngines&) = delete;
    ~ComputeEngines() { clear(); }

    // Destroys every engine.
    void clear();
    // Clears the table, adds every OpenCL GPU, or the internal engine "CPU" when there is none;
    // the first engine.
    ComputeEngine* defaults();
    // Adds every non-CPU OpenCL device as GPU0, GPU1, ...; none while OpenCL is not loaded.
    void addOpenCLGpus();
    // Takes the engine into the table (replacing one of the same id) as its last entry.
    ComputeEngine* add(ComputeEngine* engine);
    // Replaces an engine of the same id; the new entry is last.
    ComputeEngine* addInternal(const char* id, int cpuThreads, int complementaryThreads);
    // Removes any engine of that id, then adds the device; false when there is no such device.
    bool addOpenCL(const char* id, int openClPlatformIndex, int openClDeviceIndex, int flags);
    ComputeEngine* find(const char* id) const;
    void remove(const char* id);
    // Fills an empty table with the defaults, then lets every engine set the task up.
    void setup(RaytraceTaskSetuper& setuper);
    void listAvailable(PGTextStream& out) const;
    void listUsed(PGTextStream& out) const;

    ComputeEngine* first() const { return first_; }
    // False: no OpenCL platform is asked for devices.
    bool openClEnabled = true;

private:
    void append(ComputeEngine* e);
    void unlink(ComputeEngine* e);

    ComputeEngine* first_ = nullptr;
    ComputeEngine* last_ = nullptr;
};
