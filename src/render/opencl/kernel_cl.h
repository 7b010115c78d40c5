// The renderer's side of OpenCL: the platforms and devices with their properties, and a small
// device-call layer (`kernel_cl_caller`) that owns a context, a command queue and a program and
// runs kernels of that program over buffers.
#pragma once

#include "core/t_string.h"
#include "render/opencl/cl_api.h"

#include <cstddef>

class PGTextStream;

// The platforms, read at construction; empty when OpenCL is missing or cannot list them.
class kernel_cl_platforms {
public:
    kernel_cl_platforms();
    kernel_cl_platforms(kernel_cl_platforms const&) = delete;
    kernel_cl_platforms& operator=(kernel_cl_platforms const&) = delete;
    ~kernel_cl_platforms();

    int count() const { return count_; }
    // Null for an index out of range.
    cl_platform_id get(int index) const { return index >= 0 && index < count_ ? ids_[index] : nullptr; }
    // CL_PLATFORM_NAME, or "unknown".
    t_string name(int index) const;
    // Every platform: its index line, then the details the flags choose.
    void display(PGTextStream& out, unsigned flags) const;
    // One line of indent, label and value per set flag bit whose query succeeds.
    void display(PGTextStream& out, int index, unsigned flags, const char* indent) const;

private:
    cl_platform_id* ids_ = nullptr;
    int count_ = 0;
};

// The devices of one platform and type mask, through a context made for them; empty for a null
// platform or a context that cannot be made.
class kernel_cl_devices {
public:
    kernel_cl_devices(cl_platform_id platform, cl_device_type mask);
    kernel_cl_devices(kernel_cl_devices const&) = delete;
    kernel_cl_devices& operator=(kernel_cl_devices const&) = delete;
    ~kernel_cl_devices();

    int count() const { return count_; }
    cl_device_id get(int index) const { return index >= 0 && index < count_ ? ids_[index] : nullptr; }
    cl_context context() const { return context_; }
    // Hands the context over: the list no longer releases it.
    cl_context takeContext() {
        cl_context c = context_;
        context_ = nullptr;
        return c;
    }
    t_string getName(int index) const;
    // CL_DEVICE_TYPE, 0 when it cannot be read.
    cl_device_type getType(int index) const;
    bool isBigEndian(int index) const;
    const char* typeName(int index) const;
    static const char* typeName(cl_device_type type);
    void display(PGTextStream& out, unsigned flags) const;
    void display(PGTextStream& out, int index, unsigned flags, const char* indent) const;

private:
    cl_platform_id platform_;
    cl_device_type mask_;
    cl_context context_ = nullptr;
    cl_device_id* ids_ = nullptr;
    int count_ = 0;
};

// The text of CL_DEVICE_GLOBAL_MEM_CACHE_TYPE.
const char* clCacheTypeName(cl_uint type);
// The build options of a build mode: 0 the fast math options, 255 no optimisation, else none.
const char* clBuildOptions(int mode);
// The work dimension of global sizes (gx, gy, gz): 3 when gz is above 1, else 2 when gy is
// above 1, else 1.
unsigned clWorkDimension(size_t gy, size_t gz);

enum kernel_alloc_mode : int {
    kernelAllocUseHostReadOnly = 0,
    kernelAllocCopyHostReadOnly = 1,
    kernelAllocWriteOnly = 2,
    kernelAllocReadWrite = 3
};
// The memory flags of an allocation mode.
cl_mem_flags clAllocFlags(int mode);

// Where kernels get their buffers from.
class kernel_caller {
public:
    virtual ~kernel_caller() = default;
    virtual void* alloc_buffer(size_t size, int mode, void* host) = 0;
    virtual void free_buffer(void* handle) = 0;
    virtual bool copy_buffer_to(void* handle, size_t size, void* destination) = 0;
    // Maps for reading.
    virtual void* map_buffer(void* handle, size_t size) = 0;
    virtual void unmap_buffer(void* handle, void* pointer) = 0;

    // Sixteen buffer slots of one call, freed together.
    struct kernel_buffers {
        enum { slotCount = 16 };
        explicit kernel_buffers(kernel_caller& owner) : caller(owner) { init(); }
        kernel_buffers(kernel_buffers const&) = delete;
        kernel_buffers& operator=(kernel_buffers const&) = delete;
        ~kernel_buffers() { free(); }
        void init() {
            for (Slot& s : slots)
                s = Slot();
        }
        void free() {
            for (Slot& s : slots)
                if (s.handle) caller.free_buffer(s.handle);
            init();
        }
        struct Slot {
            void* handle = nullptr;
            size_t size = 0;
        };
        kernel_caller& caller;
        Slot slots[slotCount];
    };
};

class kernel_cl_caller : public kernel_caller {
public:
    explicit kernel_cl_caller(PGTextStream& out) : out_(&out) {}
    kernel_cl_caller(kernel_cl_caller const&) = delete;
    kernel_cl_caller& operator=(kernel_cl_caller const&) = delete;
    ~kernel_cl_caller() override;

    // One kernel of the program.
    struct kernel_cl {
        kernel_cl() = default;
        kernel_cl(kernel_cl const&) = delete;
        kernel_cl& operator=(kernel_cl const&) = delete;
        ~kernel_cl() { release(); }
        // Creates the kernel of that name; false (after a "!!! " line) when it cannot be made.
        bool init(kernel_cl_caller const& caller, const char* name);
        void release();
        bool ok() const { return kernel != nullptr; }
        unsigned dimension = 1;
        size_t global[3] = {0, 0, 0};
        cl_kernel kernel = nullptr;
    };

    // Releases the context held and takes this one.
    void setContext(cl_context context);
    // A queue for the device and the program built from the source with the options of the
    // mode. False, after "!!! " lines, when any step fails: a build that fails is reported with
    // the device's build log. With buildLog, the log of a good build is shown too.
    bool init(const char* source, cl_device_id device, char buildLog, int mode);
    // Runs the program that another caller built, on a command queue of its own for the device:
    // the context and the program stay the builder's, which must outlive this caller. False,
    // after a "!!! " line, when the builder has no program or the queue cannot be made.
    bool share(kernel_cl_caller const& builder, cl_device_id device);

    cl_mem alloc_cl_mem(size_t size, int mode, void* host, cl_int* error = nullptr);
    void free_cl_mem(cl_mem handle);
    void* map_cl_mem(cl_mem handle, int mapMode, size_t size);
    void unmap_cl_mem(cl_mem handle, void* pointer);
    bool enqueue_copy_cl_mem(cl_mem handle, size_t size, void* destination, cl_event* event);

    void* alloc_buffer(size_t size, int mode, void* host) override { return alloc_cl_mem(size, mode, host); }
    void free_buffer(void* handle) override { free_cl_mem(static_cast<cl_mem>(handle)); }
    bool copy_buffer_to(void* handle, size_t size, void* destination) override {
        return enqueue_copy_cl_mem(static_cast<cl_mem>(handle), size, destination, nullptr);
    }
    void* map_buffer(void* handle, size_t size) override {
        return map_cl_mem(static_cast<cl_mem>(handle), 0, size);
    }
    void unmap_buffer(void* handle, void* pointer) override {
        unmap_cl_mem(static_cast<cl_mem>(handle), pointer);
    }

    // Runs the kernel over (gx, gy, gz) work items with buffer handles as arguments: the slots
    // argIndices names (ending at -1), or without it the non-null slots in slot order. Null, or
    // the text of the failure.
    const char* enqueueExecute(kernel_cl& k, kernel_buffers& buffers, cl_event* event, size_t gx, size_t gy,
                               size_t gz, const int* argIndices);

    cl_context context() const { return context_; }
    cl_program program() const { return program_; }
    PGTextStream& out() const { return *out_; }
    // Where the messages go from now on (the stream of the task being set up).
    void setOut(PGTextStream& out) { out_ = &out; }

private:
    void release();

    PGTextStream* out_;
    bool borrowed_ = false; // the context and the program are another caller's
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_program program_ = nullptr;
};
