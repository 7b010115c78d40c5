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

#define REQUIRE_DEVICE(p, d)                                                                                         \
    int p = -1, d = -1;                                                                                              \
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
        {0, "CL_SUCCESS"},          {-1, "CL_DEVICE_NOT_FOUND"},       {-5, "CL_OUT_OF_RESOURCES"},
        {-12, "CL_MAP_FAILURE"},    {-13, "unknown"},                  {-20, "unknown"},
        {-29, "unknown"},           {-30, "CL_INVALID_VALUE"},         {-46, "CL_INVALID_KERNEL_NAME"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"}, {-64, "unknown"},        {1, "unknown"},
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

    EXPECT_STREQ(clBuildOptions(0),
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

    ComputeEngines t;
    TextCatcher out;
    t.listAvailable(out);
    std::string device = "\n       " + std::to_string(d) + ". ";
    EXPECT_NE(out.text_.find("\n     OpenCL\n      " + std::to_string(p) + ". "), std::string::npos) << out.text_;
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
    EXPECT_EQ(out.text_, "     engine id=CPU desc=Internal/CPU\n     engine id=cl desc=OpenCL/" + desc + "\n");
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
    EXPECT_EQ(stats.text_, "DBG kernels stats mt=1 k=1 cpuk=0 nmk=0 ncmpl=0 cpucmpl=0\n");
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
