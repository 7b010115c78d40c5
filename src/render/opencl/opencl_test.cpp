// The OpenCL engine on the machine's OpenCL platform (PoCL's CPU device here): its listing, its
// casts against the CPU engine's on the shared ray-casting scene, the work it leaves to the CPU,
// the failures it reports, and a machine without any OpenCL platform.

#include "render/compute_engines.h"
#include "render/opencl/kernel_cl.h"
#include "render/opencl/raytrace_opencl.h"
#include "render/raytrace_task.h"
#include "render/test_support/cast_scene.h"
#include "scene/engines_octrees.h"
#include "scene/octree.h"
#include "scene/test_support/octree_scene.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using octree_test::TextCatcher;

// The first device of the first platform that has one; the tests need one.
bool firstDevice(int& platform, int& device) {
    kernel_cl_platforms platforms;
    for (int p = 0; p < platforms.count(); p++) {
        kernel_cl_devices devices(platforms.get(p), CL_DEVICE_TYPE_ALL);
        if (devices.count() > 0) {
            platform = p;
            device = 0;
            return true;
        }
    }
    return false;
}

#define REQUIRE_DEVICE(p, d)                                                                                 \
    int p = -1, d = -1;                                                                                      \
    ASSERT_TRUE(firstDevice(p, d)) << "no OpenCL device: scripts/install-deps installs PoCL's CPU device"

// A triangle the device cannot take: it reports the filter flags of another kind of shape.
class OtherKind : public ShapeTriangle {
public:
    int shapeFilterFlags() const override { return object ? 9 : 1; }
};

// Casts a ray set through a task that is set up; the hits in ray order, none when the cast
// failed.
std::vector<RaytraceHit> castSet(RaytraceTask& task, std::vector<float> const& rays) {
    std::vector<RaytraceHit> hits;
    unsigned long size[3] = {static_cast<unsigned long>(rays.size() / 6), 1, 1};
    if (!task.allocBuffers(size)) return hits;
    fillRays(task, rays);
    if (!task.execute(nullptr)) return hits;
    for (uint64_t i = 0; i < size[0]; i++)
        hits.push_back(*task.hitAt(i, 0, 0));
    return hits;
}

} // namespace

TEST(OpenClTables, NamesDimensionsAndFlags) {
    struct ErrorCase {
        cl_int code;
        const char* name;
    } errors[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-5, "CL_OUT_OF_RESOURCES"},
        {-12, "CL_MAP_FAILURE"},
        {-13, "unknown"},
        {-20, "unknown"},
        {-29, "unknown"},
        {-30, "CL_INVALID_VALUE"},
        {-46, "CL_INVALID_KERNEL_NAME"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
        {-64, "unknown"},
        {1, "unknown"},
    };
    for (ErrorCase const& c : errors)
        EXPECT_STREQ(clErrorName(c.code), c.name) << c.code;

    // One row of work items runs in one dimension, a plane in two, layers in three, also when
    // the layers are single rows (one dimension would run the first layer only).
    struct DimCase {
        size_t gy, gz;
        unsigned dim;
    } dims[] = {{1, 1, 1}, {16, 1, 2}, {8, 2, 3}, {1, 4, 3}};
    for (DimCase const& c : dims)
        EXPECT_EQ(clWorkDimension(c.gy, c.gz), c.dim) << c.gy << " " << c.gz;

    EXPECT_STREQ(
        clBuildOptions(0),
        "-cl-denorms-are-zero -cl-fast-relaxed-math -cl-finite-math-only -cl-unsafe-math-optimizations ");
    EXPECT_STREQ(clBuildOptions(255), "-cl-opt-disable ");
    EXPECT_STREQ(clBuildOptions(1), "");
    const cl_mem_flags flags[] = {0xC, 0x24, 0x2, 0x1, 0};
    for (int mode = 0; mode < 5; mode++)
        EXPECT_EQ(clAllocFlags(mode), flags[mode]) << mode;
    EXPECT_STREQ(clCacheTypeName(0), "CL_NONE");
    EXPECT_STREQ(clCacheTypeName(1), "CL_READ_ONLY_CACHE");
    EXPECT_STREQ(clCacheTypeName(2), "Read/Write");
    EXPECT_STREQ(kernel_cl_devices::typeName(cl_device_type(CL_DEVICE_TYPE_GPU)), "CL_DEVICE_TYPE_GPU");
    EXPECT_STREQ(kernel_cl_devices::typeName(cl_device_type(16)), "unknown");
}

TEST(OpenClEngines, ListedAddedAndNeverTakenByDefaultWhenOfTypeCpu) {
    REQUIRE_DEVICE(p, d);
    kernel_cl_platforms platforms;
    kernel_cl_devices devices(platforms.get(p), CL_DEVICE_TYPE_ALL);
    ASSERT_EQ(devices.getType(d), cl_device_type(CL_DEVICE_TYPE_CPU)) << "the tests expect PoCL's CPU device";
    TextCatcher info;
    devices.display(info, d, 0x8 | 0x100 | 0x10000, "  ");
    EXPECT_EQ(info.text_, "  CL_DEVICE_TYPE = CL_DEVICE_TYPE_CPU\n  CL_DEVICE_ENDIAN_LITTLE = Yes\n"
                          "  CL_DEVICE_COMPILER_AVAILABLE = Yes\n");
    TextCatcher listed;
    platforms.display(listed, 1 | 4);
    std::string platformLines = "    Platform id = " + std::to_string(p) +
                                "\n     CL_PLATFORM_NAME = " + std::string(platforms.name(p).c_str()) +
                                "\n     CL_PLATFORM_VERSION = OpenCL ";
    EXPECT_NE(listed.text_.find(platformLines), std::string::npos) << listed.text_;
    TextCatcher all;
    devices.display(all, ~0u);
    EXPECT_EQ(all.text_.rfind("     CL device id = 0\n      CL_DEVICE_NAME = ", 0), 0u) << all.text_;
    EXPECT_NE(all.text_.find("\n      CL_DEVICE_GLOBAL_MEM_CACHE_TYPE = "), std::string::npos) << all.text_;
    EXPECT_NE(all.text_.find("\n      CL_DEVICE_EXTENSIONS = "), std::string::npos) << all.text_;

    ComputeEngines t;
    TextCatcher out;
    t.listAvailable(out);
    std::string device = "\n       " + std::to_string(d) + ". ";
    EXPECT_NE(out.text_.find("\n     OpenCL\n      " + std::to_string(p) + ". "), std::string::npos)
        << out.text_;
    EXPECT_NE(out.text_.find(" type=CL_DEVICE_TYPE_CPU\n"), std::string::npos) << out.text_;

    // A CPU-type device is not a default engine: the internal CPU is.
    ComputeEngine* e = t.defaults();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->id.c_str()), "CPU");
    EXPECT_EQ(e->next, nullptr);

    // Asked for by name, it is added; a bad index removes the old engine of that id.
    ASSERT_TRUE(t.addOpenCL("cl", p, d, 3));
    ComputeEngineOpenCL* cl = static_cast<ComputeEngineOpenCL*>(t.find("cl"));
    EXPECT_EQ(cl->flags, 3);
    std::string desc = std::string(cl->description.c_str());
    EXPECT_NE(desc.find('/'), std::string::npos);
    EXPECT_EQ(std::string(cl->name().c_str()), "OpenCL/" + desc);
    out.text_.clear();
    t.listUsed(out);
    EXPECT_EQ(out.text_,
              "     engine id=CPU desc=Internal/CPU\n     engine id=cl desc=OpenCL/" + desc + "\n");
    EXPECT_FALSE(t.addOpenCL("cl", p, 1000, 0));
    EXPECT_EQ(t.find("cl"), nullptr);
    EXPECT_FALSE(t.addOpenCL("cl", 1000, 0, 0));
}

TEST(OpenClEngine, HitsEqualTheCpuEnginesOnTheSharedScene) {
    REQUIRE_DEVICE(p, d);
    SharedCastScene const& shared = SharedCastScene::get();
    ASSERT_TRUE(shared.ok) << "the generator of the shared cast scene did not run";
    CastScene s(4);
    s.addAll(shared.tri);
    ComputeEngines& engines = *s.ri.w->engines();
    engines.clear();
    engines.addInternal("CPU", -1, -1);
    RaytraceTask cpuTask(*s.ri.w, 0);
    ASSERT_TRUE(cpuTask.setupKernels());
    engines.clear();
    ASSERT_TRUE(engines.addOpenCL("cl", p, d, 0));
    RaytraceTask deviceTask(*s.ri.w, 0);
    ASSERT_TRUE(deviceTask.setupKernels());
    std::string text = s.ri.out.take();
    EXPECT_NE(text.find("*** Compiling OpenCL kernel ("), std::string::npos) << text;
    EXPECT_NE(text.find("*** Relocating objects="), std::string::npos) << text;
    EXPECT_EQ(text.find("!!! "), std::string::npos) << text;
    // Every shape is a triangle: the device takes them all, no CPU kernel is needed.
    TextCatcher stats;
    deviceTask.printDebugStats(stats);
    EXPECT_EQ(stats.text_, "DBG kernels stats mt=1 k=1 cpuk=0 nmk=0 ncmpl=0 cpucmpl=4\n");
    ASSERT_EQ(deviceTask.kernels().size(), 1u);
    EXPECT_STREQ(static_cast<raytrace_opencl*>(deviceTask.kernels()[0])->status().c_str(), "Global");
    for (std::vector<float> const* set : {&shared.primary, &shared.diffuse}) {
        std::vector<RaytraceHit> cpu = castSet(cpuTask, *set), device = castSet(deviceTask, *set);
        ASSERT_EQ(cpu.size(), set->size() / 6);
        ASSERT_EQ(device.size(), cpu.size()) << s.ri.out.take();
        // The device program is built with the fast math options: its distances may differ from
        // the CPU's in the last few places (relative 1e-4), and by up to 1e-6 for the very short
        // distances of rays that start next to a surface, where the plane test cancels; where
        // two triangles meet the ray at one distance (a shared edge) either may be reported.
        uint64_t hits = 0, ties = 0, shown = 0;
        for (size_t i = 0; i < cpu.size(); i++) {
            hits += cpu[i].object != 0;
            float a = device[i].distance, b = cpu[i].distance;
            bool near = (a == FLT_MAX) == (b == FLT_MAX) && std::fabs(a - b) <= 1e-4f * b + 1e-6f;
            bool same = near && device[i].object == cpu[i].object;
            if (near && !same) ties++;
            if (!near && shown++ < 10)
                ADD_FAILURE() << "ray " << i << ": device " << device[i].object << " at " << a << ", CPU "
                              << cpu[i].object << " at " << b;
        }
        EXPECT_GT(hits, cpu.size() / 4);
        EXPECT_EQ(shown, 0u);
        EXPECT_LE(ties, cpu.size() / 1000);
    }
}

TEST(OpenClEngine, LeavesWhatItCannotTakeToTheCpuAndKeepsItsProgram) {
    REQUIRE_DEVICE(p, d);
    CastScene s(3);
    // A square of two triangles at z = 2, and in front of its lower left quarter at z = 1 a
    // triangle of a kind the device cannot take.
    const float square[2][9] = {{0, 0, 2, 4, 0, 2, 4, 4, 2}, {0, 0, 2, 4, 4, 2, 0, 4, 2}};
    for (float const* t : square)
        s.add(t);
    OtherKind front;
    front.init(vec(0, 0, 1), vec(2, 0, 1), vec(0, 2, 1));
    ASSERT_NE(s.ri.scene().defaultHolder()->addObject(&front, nullptr, nullptr, 0), nullptr);
    ComputeEngines& engines = *s.ri.w->engines();
    engines.clear();
    ASSERT_TRUE(engines.addOpenCL("cl", p, d, 0));
    engines.addInternal("CPU", 0, 2);
    raytrace_opencl_program* program = nullptr;
    GpuScene* image = nullptr;
    // Rays along +z from z = -1 through a 5 x 5 grid of points one apart, clear of every edge;
    // the grid's second axis is laid out in layers (5 x 1 x 5), which the device runs in three
    // dimensions.
    for (int round = 0; round < 2; round++) {
        RaytraceTask task(*s.ri.w, 0);
        ASSERT_TRUE(task.setupKernels());
        std::string text = s.ri.out.take();
        // The program is built once, for the first task.
        EXPECT_EQ(text.find("*** Compiling OpenCL kernel (") != std::string::npos, round == 0) << text;
        ComputeEngineOpenCL* engine = static_cast<ComputeEngineOpenCL*>(engines.find("cl"));
        ASSERT_NE(engine->program, nullptr);
        ASSERT_FALSE(task.kernels().empty());
        // The device's kernel is added first, before the CPU's.
        auto* kernel = static_cast<raytrace_opencl*>(task.kernels()[0]);
        EXPECT_EQ(kernel->program(), engine->program);
        if (round == 0) {
            program = engine->program;
            image = kernel->gpuScene;
        }
        // The same program, engine octrees and device scene serve the second task.
        EXPECT_EQ(engine->program, program);
        EXPECT_EQ(kernel->gpuScene, image);
        ASSERT_NE(kernel->complementOctree, nullptr);
        EXPECT_STREQ(kernel->complementOctree->name.get(), "CMPL octree 16/40");
        EXPECT_STREQ(kernel->engineOctree->name.get(), "GPGPU octree 16/40");
        EXPECT_EQ(kernel->complementaryFlags(), 5);
        std::string name = kernel->name().c_str();
        EXPECT_EQ(name.rfind("OpenCL/" + std::string(engine->description.c_str()) + " (platform=" +
                                 std::to_string(p) + " device=" + std::to_string(d) + ") Global+Complement",
                             0),
                  0u)
            << name;

        unsigned long size[3] = {5, 1, 5};
        ASSERT_TRUE(task.allocBuffers(size));
        for (uint64_t z = 0; z < 5; z++)
            for (uint64_t x = 0; x < 5; x++) {
                RaytraceRay* r = task.rayAt(x, 0, z);
                float o[3] = {float(x) - 0.5f + 0.25f * float(round), float(z) - 0.4f, -1.0f};
                for (int k = 0; k < 3; k++) {
                    r->origin[k] = o[k];
                    r->direction[k] = k == 2 ? 1.0f : 0.0f;
                }
                r->start = 0.0f;
                r->end = FLT_MAX;
            }
        ASSERT_TRUE(task.execute(nullptr)) << s.ri.out.take();
        uint64_t frontObject = uint64_t(reinterpret_cast<uintptr_t>(front.object));
        for (uint64_t z = 0; z < 5; z++)
            for (uint64_t x = 0; x < 5; x++) {
                float px = float(x) - 0.5f + 0.25f * float(round), py = float(z) - 0.4f;
                RaytraceHit const* h = task.hitAt(x, 0, z);
                SCOPED_TRACE(std::to_string(px) + ", " + std::to_string(py));
                if (px > 0 && py > 0 && px + py < 2) {
                    EXPECT_EQ(h->object, frontObject);
                    EXPECT_EQ(h->distance, 2.0f);
                } else if (px > 0 && py > 0 && px < 4 && py < 4) {
                    EXPECT_NE(h->object, 0u);
                    EXPECT_NE(h->object, frontObject);
                    EXPECT_EQ(h->distance, 3.0f);
                } else {
                    EXPECT_EQ(h->object, 0u);
                    EXPECT_EQ(h->distance, FLT_MAX);
                }
            }
    }
}

TEST(OpenClEngine, ABucketTheDeviceCannotHoldIsAFailure) {
    REQUIRE_DEVICE(p, d);
    CastScene s(2);
    float t[9] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    s.add(t);
    ComputeEngines& engines = *s.ri.w->engines();
    engines.clear();
    ASSERT_TRUE(engines.addOpenCL("cl", p, d, 0));
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    unsigned long size[3] = {4, 4, 1};
    ASSERT_TRUE(task.allocBuffers(size));
    s.ri.out.take();
    // A scene image larger than any device buffer: the device refuses it before reading any of
    // it, and the bucket is reported, not taken as traced.
    ASSERT_EQ(task.kernels().size(), 1u);
    GpuScene* image = task.kernels()[0]->gpuScene;
    ASSERT_NE(image, nullptr);
    uint64_t real = image->size;
    image->size = uint64_t(1) << 60;
    EXPECT_FALSE(task.execute(nullptr));
    image->size = real;
    std::string text = s.ri.out.take();
    EXPECT_NE(text.find("!!! Kernel 0:'OpenCL/"), std::string::npos) << text;
    EXPECT_NE(text.find("' failed to execute (Device buffer allocation failed (CL_"), std::string::npos)
        << text;
    EXPECT_TRUE(task.execute(nullptr)) << s.ri.out.take();
    EXPECT_EQ(task.hitAt(0, 0, 0)->object, 0u);
}

TEST(OpenClCaller, AFailedBuildIsAFailureWithTheDevicesLog) {
    REQUIRE_DEVICE(p, d);
    kernel_cl_platforms platforms;
    kernel_cl_devices devices(platforms.get(p), CL_DEVICE_TYPE_ALL);
    TextCatcher out;
    kernel_cl_caller caller(out);
    caller.setContext(devices.takeContext());
    EXPECT_FALSE(caller.init("__kernel void broken(__global int* a) { a[0] = ; }", devices.get(d), 0, 0));
    EXPECT_EQ(out.text_.rfind(
                  "!!! CL program compile error (CL_BUILD_PROGRAM_FAILURE)\n*** Kernel build log :\n", 0),
              0u)
        << out.text_;
    // The device's own words follow: they name the fault.
    EXPECT_NE(out.text_.find("error"), std::string::npos) << out.text_;
    kernel_cl_caller::kernel_cl broken;
    EXPECT_FALSE(broken.init(caller, "broken"));
    kernel_caller::kernel_buffers none(caller);
    EXPECT_STREQ(caller.enqueueExecute(broken, none, nullptr, 1, 1, 1, nullptr), "Kernel not inited");

    // A good program builds without a word, and its kernel runs over the slots it is given.
    out.text_.clear();
    ASSERT_TRUE(caller.init("__kernel void ids(__global uint* a, __global uint* b) {"
                            " uint i = get_global_id(0) + 4 * get_global_id(1) + 16 * get_global_id(2);"
                            " a[i] = i; b[i] = 2 * i; }",
                            devices.get(d), 0, 255));
    EXPECT_EQ(out.text_, "");
    kernel_cl_caller::kernel_cl ids;
    ASSERT_TRUE(ids.init(caller, "ids"));
    kernel_caller::kernel_buffers buffers(caller);
    for (int slot : {3, 7}) {
        buffers.slots[slot].handle = caller.alloc_buffer(32 * sizeof(cl_uint), kernelAllocWriteOnly, nullptr);
        ASSERT_NE(buffers.slots[slot].handle, nullptr);
    }
    // Slot 7 first: the list names the arguments in order.
    const int order[] = {7, 3, -1};
    ASSERT_EQ(caller.enqueueExecute(ids, buffers, nullptr, 4, 1, 2, order), nullptr);
    EXPECT_EQ(ids.dimension, 3u);
    cl_uint a[32] = {}, b[32] = {};
    ASSERT_TRUE(caller.copy_buffer_to(buffers.slots[7].handle, sizeof(a), a));
    ASSERT_TRUE(caller.copy_buffer_to(buffers.slots[3].handle, sizeof(b), b));
    for (cl_uint i : {0u, 1u, 3u, 16u, 19u}) {
        EXPECT_EQ(a[i], i);
        EXPECT_EQ(b[i], 2 * i);
    }
    // A buffer no device can hold is refused with the reason.
    cl_int err = CL_SUCCESS;
    EXPECT_EQ(caller.alloc_cl_mem(size_t(1) << 60, kernelAllocWriteOnly, nullptr, &err), nullptr);
    EXPECT_NE(err, CL_SUCCESS);
}

TEST(ComputeEngineDebug, OneKernelThatPreparesTheSceneAndTracesNothing) {
    CastScene s(2);
    float t[9] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    s.add(t);
    ComputeEngines& engines = *s.ri.w->engines();
    engines.clear();
    engines.add(new ComputeEngineC("dbg1"));
    engines.add(new ComputeEngineC("dbg2"));
    TextCatcher used;
    engines.listUsed(used);
    EXPECT_EQ(used.text_, "     engine id=dbg1 desc=Debug\n     engine id=dbg2 desc=Debug\n");
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    EXPECT_NE(s.ri.out.take().find("*** Relocating objects=1/"), std::string::npos);
    TextCatcher stats;
    task.printDebugStats(stats);
    EXPECT_EQ(stats.text_, "DBG kernels stats mt=1 k=1 cpuk=0 nmk=0 ncmpl=0 cpucmpl=2\n");
    unsigned long size[3] = {2, 2, 1};
    ASSERT_TRUE(task.allocBuffers(size));
    EXPECT_FALSE(task.execute(nullptr));
    EXPECT_NE(s.ri.out.take().find("!!! Kernel 0:'Debug ' failed to execute (Debug kernel not available)"),
              std::string::npos);
}

// A machine without OpenCL: the ICD loader finds no vendor. The loader reads its vendor folder
// once per process, so the test runs itself again in a child whose folder is empty.
TEST(OpenClAbsent, TheListSaysSoAndTheCpuEngineGoesOn) {
    if (!std::getenv("VORN_TEST_WITHOUT_OPENCL")) {
        char dir[] = "/tmp/vorn_no_icd_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::vector<std::string> env = {std::string("OCL_ICD_VENDORS=") + dir, "VORN_TEST_WITHOUT_OPENCL=1"};
        for (char** e = environ; *e; e++)
            if (std::strncmp(*e, "OCL_ICD_VENDORS=", 16) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=OpenClAbsent.*";
        char* argv[] = {&self[0], &filter[0], nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        rmdir(dir);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run without OpenCL failed";
        return;
    }
    kernel_cl_platforms platforms;
    EXPECT_EQ(platforms.count(), 0);
    ComputeEngines t;
    TextCatcher out;
    t.listAvailable(out);
    // Nothing follows the OpenCL heading.
    ASSERT_GE(out.text_.size(), 12u);
    EXPECT_EQ(out.text_.substr(out.text_.size() - 12), "     OpenCL\n") << out.text_;
    EXPECT_FALSE(t.addOpenCL("GPU0", 0, 0, 0));

    CastScene s(2);
    float tri[9] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    s.add(tri);
    std::vector<float> rays = {0.25f, 0.25f, 0, 0, 0, 1, 2, 2, 0, 0, 0, 1};
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    ComputeEngine* only = s.ri.w->engines()->first();
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(std::string(only->id.c_str()), "CPU");
    EXPECT_EQ(only->next, nullptr);
    std::vector<RaytraceHit> hits = castSet(task, rays);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NE(hits[0].object, 0u);
    EXPECT_EQ(hits[0].distance, 1.0f);
    EXPECT_EQ(hits[1].object, 0u);
}
