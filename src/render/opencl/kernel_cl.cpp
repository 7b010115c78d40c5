// Platforms, devices and the device-call layer.

#include "render/opencl/kernel_cl.h"

#include "platform/text_stream.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A property text read into a buffer of 1024 bytes; false when the query fails.
template <class Query> bool readText(Query query, char (&text)[1024]) {
    text[0] = 0;
    if (query(sizeof(text), text) != CL_SUCCESS) return false;
    text[sizeof(text) - 1] = 0;
    return true;
}

// A name property of an object that may be missing (null): its text, or "unknown".
template <class Query> t_string nameOr(bool exists, Query query) {
    char text[1024];
    if (!exists || !readText(query, text)) return t_string("unknown");
    return t_string(text);
}

} // namespace

// ---------------------------------------------------------------- platforms

kernel_cl_platforms::kernel_cl_platforms() {
    ClApi const* cl = clApi();
    cl_uint n = 0;
    if (!cl || cl->getPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) return;
    // A loader never lists more than a handful; the bound keeps a broken one from asking for
    // an absurd array.
    if (n > 256) n = 256;
    ids_ = static_cast<cl_platform_id*>(std::calloc(n, sizeof(cl_platform_id)));
    if (!ids_) return;
    cl_uint got = 0;
    if (cl->getPlatformIDs(n, ids_, &got) != CL_SUCCESS) {
        std::free(ids_);
        ids_ = nullptr;
        return;
    }
    count_ = int(got < n ? got : n);
}

kernel_cl_platforms::~kernel_cl_platforms() {
    std::free(ids_);
}

t_string kernel_cl_platforms::name(int index) const {
    cl_platform_id id = get(index);
    return nameOr(id != nullptr, [&](size_t n, char* b) {
        return clApi()->getPlatformInfo(id, CL_PLATFORM_NAME, n, b, nullptr);
    });
}

void kernel_cl_platforms::display(PGTextStream& out, unsigned flags) const {
    for (int i = 0; i < count_; i++) {
        out << "    Platform id = " << static_cast<unsigned>(i) << pgtsEndLine;
        display(out, i, flags, "     ");
    }
}

void kernel_cl_platforms::display(PGTextStream& out, int index, unsigned flags, const char* indent) const {
    static const struct {
        unsigned bit;
        const char* label;
        cl_platform_info param;
    } rows[] = {
        {1, "CL_PLATFORM_NAME = ", CL_PLATFORM_NAME},
        {2, "CL_PLATFORM_VENDOR = ", CL_PLATFORM_VENDOR},
        {4, "CL_PLATFORM_VERSION = ", CL_PLATFORM_VERSION},
        {8, "CL_PLATFORM_PROFILE = ", CL_PLATFORM_PROFILE},
        {16, "CL_PLATFORM_EXTENSIONS = ", CL_PLATFORM_EXTENSIONS},
    };
    cl_platform_id id = get(index);
    if (!id) return;
    for (auto const& row : rows) {
        char text[1024];
        if (!(flags & row.bit)) continue;
        if (readText(
                [&](size_t n, char* b) { return clApi()->getPlatformInfo(id, row.param, n, b, nullptr); },
                text))
            out << indent << row.label << text << pgtsEndLine;
    }
}

// ---------------------------------------------------------------- devices

kernel_cl_devices::kernel_cl_devices(cl_platform_id platform, cl_device_type mask)
    : platform_(platform), mask_(mask) {
    ClApi const* cl = clApi();
    if (!cl || !platform) return;
    cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                     0};
    cl_int err = CL_SUCCESS;
    context_ = cl->createContextFromType(props, mask, nullptr, nullptr, &err);
    if (!context_ || err != CL_SUCCESS) {
        context_ = nullptr;
        return;
    }
    size_t bytes = 0;
    if (cl->getContextInfo(context_, CL_CONTEXT_DEVICES, 0, nullptr, &bytes) != CL_SUCCESS ||
        bytes < sizeof(cl_device_id))
        return;
    size_t n = bytes / sizeof(cl_device_id);
    if (n > 4096) n = 4096;
    ids_ = static_cast<cl_device_id*>(std::calloc(n, sizeof(cl_device_id)));
    if (!ids_) return;
    if (cl->getContextInfo(context_, CL_CONTEXT_DEVICES, n * sizeof(cl_device_id), ids_, nullptr) !=
        CL_SUCCESS) {
        std::free(ids_);
        ids_ = nullptr;
        return;
    }
    count_ = int(n);
}

kernel_cl_devices::~kernel_cl_devices() {
    if (context_) clApi()->releaseContext(context_);
    std::free(ids_);
}

t_string kernel_cl_devices::getName(int index) const {
    cl_device_id id = get(index);
    return nameOr(id != nullptr, [&](size_t n, char* b) {
        return clApi()->getDeviceInfo(id, CL_DEVICE_NAME, n, b, nullptr);
    });
}

cl_device_type kernel_cl_devices::getType(int index) const {
    cl_device_id id = get(index);
    cl_device_type type = 0;
    if (!id || clApi()->getDeviceInfo(id, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS)
        return 0;
    return type;
}

bool kernel_cl_devices::isBigEndian(int index) const {
    cl_device_id id = get(index);
    cl_bool little = CL_TRUE;
    if (!id ||
        clApi()->getDeviceInfo(id, CL_DEVICE_ENDIAN_LITTLE, sizeof(little), &little, nullptr) != CL_SUCCESS)
        return false;
    return !little;
}

const char* kernel_cl_devices::typeName(cl_device_type type) {
    switch (type) {
    case CL_DEVICE_TYPE_CPU:
        return "CL_DEVICE_TYPE_CPU";
    case CL_DEVICE_TYPE_GPU:
        return "CL_DEVICE_TYPE_GPU";
    case CL_DEVICE_TYPE_ACCELERATOR:
        return "CL_DEVICE_TYPE_ACCELERATOR";
    default:
        return "unknown";
    }
}

const char* kernel_cl_devices::typeName(int index) const {
    return typeName(getType(index));
}

const char* clCacheTypeName(cl_uint type) {
    return type == 0 ? "CL_NONE" : type == 1 ? "CL_READ_ONLY_CACHE" : "Read/Write";
}

void kernel_cl_devices::display(PGTextStream& out, unsigned flags) const {
    for (int i = 0; i < count_; i++) {
        out << "     CL device id = " << static_cast<unsigned>(i) << pgtsEndLine;
        display(out, i, flags, "      ");
    }
}

void kernel_cl_devices::display(PGTextStream& out, int index, unsigned flags, const char* indent) const {
    enum Kind { text, type, u32, u64, size, yesNo, cache };
    static const struct {
        unsigned bit;
        const char* label;
        cl_device_info param;
        Kind kind;
    } rows[] = {
        {0x1, "CL_DEVICE_NAME = ", CL_DEVICE_NAME, text},
        {0x2, "CL_DEVICE_VENDOR = ", CL_DEVICE_VENDOR, text},
        {0x4, "CL_DRIVER_VERSION = ", CL_DRIVER_VERSION, text},
        {0x8, "CL_DEVICE_TYPE = ", CL_DEVICE_TYPE, type},
        {0x10, "CL_DEVICE_MAX_CLOCK_FREQUENCY = ", CL_DEVICE_MAX_CLOCK_FREQUENCY, u32},
        {0x20, "CL_DEVICE_GLOBAL_MEM_SIZE = ", CL_DEVICE_GLOBAL_MEM_SIZE, u64},
        {0x40, "CL_DEVICE_MAX_MEM_ALLOC_SIZE = ", CL_DEVICE_MAX_MEM_ALLOC_SIZE, u64},
        {0x80, "CL_DEVICE_ADDRESS_BITS = ", CL_DEVICE_ADDRESS_BITS, u32},
        {0x100, "CL_DEVICE_ENDIAN_LITTLE = ", CL_DEVICE_ENDIAN_LITTLE, yesNo},
        {0x200, "CL_DEVICE_LOCAL_MEM_SIZE = ", CL_DEVICE_LOCAL_MEM_SIZE, u64},
        {0x400, "CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE = ", CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, u64},
        {0x800, "CL_DEVICE_GLOBAL_MEM_CACHE_TYPE = ", CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, cache},
        {0x1000, "CL_DEVICE_GLOBAL_MEM_CACHE_SIZE = ", CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, u64},
        {0x2000, "CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE = ", CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, u32},
        {0x4000, "CL_DEVICE_MAX_WORK_GROUP_SIZE = ", CL_DEVICE_MAX_WORK_GROUP_SIZE, size},
        {0x8000, "CL_DEVICE_MAX_COMPUTE_UNITS = ", CL_DEVICE_MAX_COMPUTE_UNITS, u32},
        {0x10000, "CL_DEVICE_COMPILER_AVAILABLE = ", CL_DEVICE_COMPILER_AVAILABLE, yesNo},
        {0x20000, "CL_DEVICE_IMAGE_SUPPORT = ", CL_DEVICE_IMAGE_SUPPORT, yesNo},
        {0x40000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, u32},
        {0x80000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, u32},
        {0x100000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, u32},
        {0x200000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, u32},
        {0x400000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, u32},
        {0x800000, "CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE = ", CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE,
         u32},
        {0x1000000, "CL_DEVICE_EXTENSIONS = ", CL_DEVICE_EXTENSIONS, text},
    };
    cl_device_id id = get(index);
    if (!id) return;
    ClApi const* cl = clApi();
    for (auto const& row : rows) {
        if (!(flags & row.bit)) continue;
        switch (row.kind) {
        case text: {
            char t[1024];
            if (readText([&](size_t n, char* b) { return cl->getDeviceInfo(id, row.param, n, b, nullptr); },
                         t))
                out << indent << row.label << t << pgtsEndLine;
            break;
        }
        case type: {
            cl_device_type v = 0;
            if (cl->getDeviceInfo(id, row.param, sizeof(v), &v, nullptr) == CL_SUCCESS)
                out << indent << row.label << typeName(v) << pgtsEndLine;
            break;
        }
        case u32:
        case yesNo:
        case cache: {
            cl_uint v = 0;
            if (cl->getDeviceInfo(id, row.param, sizeof(v), &v, nullptr) != CL_SUCCESS) break;
            out << indent << row.label;
            if (row.kind == u32)
                out << static_cast<unsigned>(v);
            else if (row.kind == yesNo)
                out << (v ? "Yes" : "No");
            else
                out << clCacheTypeName(v);
            out << pgtsEndLine;
            break;
        }
        case u64:
        case size: {
            cl_ulong v = 0;
            size_t s = 0;
            bool ok = row.kind == u64
                          ? cl->getDeviceInfo(id, row.param, sizeof(v), &v, nullptr) == CL_SUCCESS
                          : cl->getDeviceInfo(id, row.param, sizeof(s), &s, nullptr) == CL_SUCCESS;
            if (row.kind == size) v = s;
            if (ok) out << indent << row.label << static_cast<unsigned long>(v) << pgtsEndLine;
            break;
        }
        }
    }
}

// ---------------------------------------------------------------- device calls

const char* clBuildOptions(int mode) {
    if (mode == 0)
        return "-cl-denorms-are-zero -cl-fast-relaxed-math -cl-finite-math-only "
               "-cl-unsafe-math-optimizations ";
    if (mode == 255) return "-cl-opt-disable ";
    return "";
}

unsigned clWorkDimension(size_t gy, size_t gz) {
    // A grid of one row but several layers needs all three dimensions: with one dimension only
    // its first layer would run.
    return gz > 1 ? 3u : gy > 1 ? 2u : 1u;
}

cl_mem_flags clAllocFlags(int mode) {
    switch (mode) {
    case kernelAllocUseHostReadOnly:
        return CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR;
    case kernelAllocCopyHostReadOnly:
        return CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR;
    case kernelAllocWriteOnly:
        return CL_MEM_WRITE_ONLY;
    case kernelAllocReadWrite:
        return CL_MEM_READ_WRITE;
    default:
        return 0;
    }
}

kernel_cl_caller::~kernel_cl_caller() {
    release();
    setContext(nullptr);
}

void kernel_cl_caller::release() {
    if (program_ && !borrowed_) clApi()->releaseProgram(program_);
    if (queue_) clApi()->releaseCommandQueue(queue_);
    program_ = nullptr;
    queue_ = nullptr;
}

void kernel_cl_caller::setContext(cl_context context) {
    if (context_ && !borrowed_) clApi()->releaseContext(context_);
    borrowed_ = false;
    context_ = context;
}

bool kernel_cl_caller::share(kernel_cl_caller const& builder, cl_device_id device) {
    release();
    setContext(nullptr);
    ClApi const* cl = clApi();
    if (!cl || !builder.context_ || !builder.program_ || !device) {
        *out_ << "!!! CL program not built." << pgtsEndLine;
        return false;
    }
    borrowed_ = true;
    context_ = builder.context_;
    program_ = builder.program_;
    cl_int err = CL_SUCCESS;
    queue_ = cl->createCommandQueue(context_, device, 0, &err);
    if (!queue_ || err != CL_SUCCESS) {
        queue_ = nullptr;
        *out_ << "!!! CL command queue failed to create." << pgtsEndLine;
        return false;
    }
    return true;
}

bool kernel_cl_caller::init(const char* source, cl_device_id device, char buildLog, int mode) {
    if (!source) {
        *out_ << "!!! Unable to load OpenCL kernel code." << pgtsEndLine;
        return false;
    }
    ClApi const* cl = clApi();
    if (!context_ || !cl) return false;
    release();
    cl_int err = CL_SUCCESS;
    queue_ = cl->createCommandQueue(context_, device, 0, &err);
    if (!queue_ || err != CL_SUCCESS) {
        queue_ = nullptr;
        *out_ << "!!! CL command queue failed to create." << pgtsEndLine;
        return false;
    }
    program_ = cl->createProgramWithSource(context_, 1, &source, nullptr, &err);
    if (!program_ || err != CL_SUCCESS) {
        program_ = nullptr;
        *out_ << "!!! CL program failed to create." << pgtsEndLine;
        return false;
    }
    cl_int built = cl->buildProgram(program_, 0, nullptr, clBuildOptions(mode), nullptr, nullptr);
    if (built != CL_SUCCESS)
        *out_ << "!!! CL program compile error (" << clErrorName(built) << ")" << pgtsEndLine;
    // A failed build always shows the device's own account of it.
    if (built == CL_SUCCESS && !buildLog) return true;
    size_t size = 0;
    cl_int e = cl->getProgramBuildInfo(program_, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::vector<char> log;
    if (e == CL_SUCCESS && size > 0) {
        // A build log is text for a person to read; a megabyte of it is plenty.
        if (size > (1u << 20)) size = 1u << 20;
        log.assign(size + 1, 0);
        e = cl->getProgramBuildInfo(program_, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    }
    if (e != CL_SUCCESS) {
        *out_ << "!!! Error retriving build log (" << clErrorName(e) << ")" << pgtsEndLine;
    } else if (!log.empty() && log[0]) {
        log.back() = 0;
        *out_ << "*** Kernel build log :" << pgtsEndLine << log.data() << pgtsEndLine;
    }
    if (built != CL_SUCCESS) {
        // Nothing can be run from a program that did not build.
        release();
        return false;
    }
    return true;
}

cl_mem kernel_cl_caller::alloc_cl_mem(size_t size, int mode, void* host, cl_int* error) {
    cl_int err = CL_INVALID_CONTEXT;
    cl_mem m = nullptr;
    if (context_ && clApi()) m = clApi()->createBuffer(context_, clAllocFlags(mode), size, host, &err);
    if (err != CL_SUCCESS) m = nullptr;
    if (!m && err == CL_SUCCESS) err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    if (error) *error = err;
    return m;
}

void kernel_cl_caller::free_cl_mem(cl_mem handle) {
    if (handle) clApi()->releaseMemObject(handle);
}

void* kernel_cl_caller::map_cl_mem(cl_mem handle, int mapMode, size_t size) {
    if (!queue_ || !handle) return nullptr;
    cl_int err = CL_SUCCESS;
    void* p = clApi()->enqueueMapBuffer(queue_, handle, CL_TRUE, mapMode == 0 ? CL_MAP_READ : CL_MAP_WRITE, 0,
                                        size, 0, nullptr, nullptr, &err);
    return err == CL_SUCCESS ? p : nullptr;
}

void kernel_cl_caller::unmap_cl_mem(cl_mem handle, void* pointer) {
    if (queue_ && handle && pointer)
        clApi()->enqueueUnmapMemObject(queue_, handle, pointer, 0, nullptr, nullptr);
}

bool kernel_cl_caller::enqueue_copy_cl_mem(cl_mem handle, size_t size, void* destination, cl_event* event) {
    if (!queue_ || !handle) return false;
    return clApi()->enqueueReadBuffer(queue_, handle, event ? CL_FALSE : CL_TRUE, 0, size, destination, 0,
                                      nullptr, event) == CL_SUCCESS;
}

bool kernel_cl_caller::kernel_cl::init(kernel_cl_caller const& caller, const char* name) {
    release();
    if (!caller.program() || !clApi()) return false;
    cl_int err = CL_SUCCESS;
    kernel = clApi()->createKernel(caller.program(), name, &err);
    if (err != CL_SUCCESS || !kernel) {
        kernel = nullptr;
        caller.out() << "!!! CL kernel '" << name << "' failed to create (" << clErrorName(err) << ")"
                     << pgtsEndLine;
        return false;
    }
    return true;
}

void kernel_cl_caller::kernel_cl::release() {
    if (kernel) clApi()->releaseKernel(kernel);
    kernel = nullptr;
}

const char* kernel_cl_caller::enqueueExecute(kernel_cl& k, kernel_buffers& buffers, cl_event* event,
                                             size_t gx, size_t gy, size_t gz, const int* argIndices) {
    if (!k.ok()) return "Kernel not inited";
    if (!queue_) return "Kernel not inited";
    ClApi const* cl = clApi();
    k.dimension = clWorkDimension(gy, gz);
    k.global[0] = gx;
    k.global[1] = gy;
    k.global[2] = gz;
    cl_uint arg = 0;
    if (argIndices) {
        for (const int* i = argIndices; *i >= 0; i++) {
            if (*i >= kernel_buffers::slotCount) return clErrorName(CL_INVALID_ARG_INDEX);
            cl_mem m = static_cast<cl_mem>(buffers.slots[*i].handle);
            cl_int e = cl->setKernelArg(k.kernel, arg++, sizeof(m), &m);
            if (e != CL_SUCCESS) return clErrorName(e);
        }
    } else {
        for (auto const& s : buffers.slots) {
            if (!s.handle) continue;
            cl_mem m = static_cast<cl_mem>(s.handle);
            cl_int e = cl->setKernelArg(k.kernel, arg++, sizeof(m), &m);
            if (e != CL_SUCCESS) return clErrorName(e);
        }
    }
    cl_int e = cl->enqueueNDRangeKernel(queue_, k.kernel, k.dimension, nullptr, k.global, nullptr, 0, nullptr,
                                        event);
    return e == CL_SUCCESS ? nullptr : clErrorName(e);
}
