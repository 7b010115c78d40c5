// The compute-engine table and the ray-cast task: bucket layout, kernel set-up, casts through the
// CPU engine against the octree's own traversal on the shared ray-casting scene, complement work
// posted by a device-like kernel, failures, and rays from maps.

#include "render/compute_engines.h"
#include "render/raytrace_task.h"

#include "bitmap/bitmap_types.h"
#include "render/scene.h"
#include "render/test_support/cast_scene.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/test_support/octree_scene.h"
#include "shapes/shape_triangle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using octree_test::TextCatcher;

// The octree's own answer for one ray: object handle and distance (0 and FLT_MAX for none).
std::pair<uint64_t, float> ownTraversal(Octree* tree, RayRoot& root, float const* ray) {
    OctTravers r;
    r.origin = vec(ray[0], ray[1], ray[2]);
    r.direction = vec(ray[3], ray[4], ray[5]);
    r.minDist = 0.0f;
    r.leaf = nullptr;
    r.root = &root;
    r.flags = 0x30000;
    r.walkFlags = 0;
    tree->collide(r, FLT_MAX);
    if (!r.hitShape || r.obj == root.noHit) return {0, FLT_MAX};
    return {uint64_t(reinterpret_cast<uintptr_t>(r.obj)), r.dist};
}

} // namespace

TEST(ComputeEngines, TableEdits) {
    ComputeEngines t;
    TextCatcher out;
    t.listUsed(out);
    EXPECT_EQ(out.text_, "     <engines not configured>\n");

    // Without OpenCL devices the defaults are the one internal engine over every thread.
    ComputeEngine* e = t.defaults();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->id.c_str()), "CPU");
    EXPECT_EQ(e->next, nullptr);
    ComputeEngineInternal* cpu = static_cast<ComputeEngineInternal*>(e);
    EXPECT_EQ(cpu->cpuThreads, -1);
    EXPECT_EQ(cpu->complementaryThreads, -1);

    // An id that exists is replaced and moves to the end.
    t.addInternal("A", 2, 0);
    t.addInternal("CPU", 1, 1);
    ASSERT_EQ(std::string(t.first()->id.c_str()), "A");
    EXPECT_EQ(static_cast<ComputeEngineInternal*>(t.find("CPU"))->cpuThreads, 1);
    EXPECT_EQ(t.find("CPU")->next, nullptr);
    t.remove("nothing");
    // A device that is not there cannot be added; the old engine of that id is gone all the same.
    EXPECT_FALSE(t.addOpenCL("A", 0, 1000, 0));
    EXPECT_EQ(t.find("A"), nullptr);
    out.text_.clear();
    t.listUsed(out);
    EXPECT_EQ(out.text_, "     engine id=CPU desc=Internal/CPU\n");
    out.text_.clear();
    t.listAvailable(out);
    EXPECT_EQ(out.text_.rfind("     Internal CPU\n      ", 0), 0u) << out.text_;
    EXPECT_NE(out.text_.find(" logicCores="), std::string::npos);
    // With OpenCL switched off no platform is asked.
    t.openClEnabled = false;
    out.text_.clear();
    t.listAvailable(out);
    EXPECT_NE(out.text_.find("\n     OpenCL\n      not loaded\n"), std::string::npos) << out.text_;
    t.addOpenCLGpus();
    EXPECT_EQ(t.find("GPU0"), nullptr);
}

TEST(RaytraceTask, BucketLayout) {
    struct Case {
        int threads;
        unsigned long size[3];
        uint64_t bucket[3], buckets[3], lastRays;
    } cases[] = {
        {4, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1},
        {4, {100000, 1, 1}, {16384, 1, 1}, {7, 1, 1}, 1696},
        {8, {100000, 1, 1}, {12501, 1, 1}, {8, 1, 1}, 100000 - 7 * 12501},
        {4, {1920, 1080, 1}, {128, 128, 1}, {15, 9, 1}, 128 * (1080 - 8 * 128)},
        {2, {64, 64, 64}, {25, 25, 25}, {3, 3, 3}, 14 * 14 * 14},
        {4, {0, 5, 0}, {1, 2, 1}, {1, 3, 1}, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.size[0]) + " x " +
                     std::to_string(c.size[1]) + " x " + std::to_string(c.size[2]));
        CastScene s(c.threads);
        float t[9] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
        s.add(t);
        RaytraceTask task(*s.ri.w, 0);
        ASSERT_TRUE(task.setupKernels());
        ASSERT_EQ(task.maxThreads(), c.threads);
        ASSERT_TRUE(task.allocBuffers(c.size));
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(task.bucketSize[a], c.bucket[a]) << a;
            EXPECT_EQ(task.buckets[a], c.buckets[a]) << a;
        }
        uint64_t last = task.bucketCount() - 1;
        EXPECT_EQ(task.input(last).rays(), c.lastRays);
        EXPECT_EQ(task.input(last).bytes, c.lastRays * 32 + 24);
        EXPECT_EQ(task.output(last).bytes, c.lastRays * 16);
        uint64_t header[3];
        std::memcpy(header, task.input(last).data, 24);
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(header[a], task.input(last).count[a]);
        EXPECT_EQ(task.inputBuffer().buckets[last], task.input(last).rayAt(0));
    }
    // A grid larger than a task holds is refused before anything is allocated.
    CastScene s(1);
    RaytraceTask task(*s.ri.w, 0);
    unsigned long huge[3] = {1ul << 20, 1ul << 20, 1};
    EXPECT_FALSE(task.allocBuffers(huge));
    EXPECT_NE(
        s.ri.out.take().find("!!! Ray-cast grid of 1048576 x 1048576 x 1 rays is larger than a task holds"),
        std::string::npos);
}

TEST(RaytraceTask, CastsHitWhatTheOctreeHitsOnTheSharedScene) {
    SharedCastScene const& shared = SharedCastScene::get();
    ASSERT_TRUE(shared.ok) << "the generator of the shared cast scene did not run";
    CastScene s(4);
    s.addAll(shared.tri);
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    TextCatcher stats;
    task.printDebugStats(stats);
    EXPECT_EQ(stats.text_, "DBG kernels stats mt=4 k=4 cpuk=4 nmk=4 ncmpl=0 cpucmpl=4\n");
    Octree* tree = s.ri.scene().octree()->tree;
    ASSERT_NE(tree, nullptr);
    RayRoot root(0, 0);
    root.init(s.ri.scene());
    for (std::vector<float> const* set : {&shared.primary, &shared.diffuse}) {
        unsigned long size[3] = {static_cast<unsigned long>(set->size() / 6), 1, 1};
        ASSERT_TRUE(task.allocBuffers(size));
        fillRays(task, *set);
        ASSERT_TRUE(task.execute(nullptr));
        uint64_t hits = 0, differ = 0, checked = 0;
        for (uint64_t i = 0; i < size[0]; i++) {
            RaytraceHit const* h = task.hitAt(i, 0, 0);
            float const* ray = set->data() + 6 * i;
            std::pair<uint64_t, float> own = ownTraversal(tree, root, ray);
            if (h->object != own.first || h->distance != own.second) differ++;
            if (h->object) hits++;
            // Closed forms: the shell's corners lie on the sphere of radius 1 (facets within 3e-5
            // inside it), and the small triangles fill the box [-0.82, 0.82]^3, whose corners
            // stick out of the sphere. o + t d meets the sphere where
            // |d|^2 t^2 + 2 (o.d) t + |o|^2 - 1 = 0.
            double o[3] = {ray[0], ray[1], ray[2]}, d[3] = {ray[3], ray[4], ray[5]};
            double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], od = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
            double oo = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
            double disc = od * od - dd * (oo - 1.0);
            double perp2 = oo - od * od / dd; // squared distance of the line from the centre
            // Whether the ray meets the box of the small triangles.
            double enter = 0.0, leave = DBL_MAX;
            for (int k = 0; k < 3; k++) {
                if (d[k] == 0.0) {
                    if (std::fabs(o[k]) > 0.83) leave = -1.0;
                    continue;
                }
                double t0 = (-0.83 - o[k]) / d[k], t1 = (0.83 - o[k]) / d[k];
                enter = std::max(enter, std::min(t0, t1));
                leave = std::min(leave, std::max(t0, t1));
            }
            bool meetsBox = enter <= leave;
            if (perp2 > 1.0001 && !meetsBox) {
                EXPECT_EQ(h->object, 0u) << i;
                checked++;
            } else if (disc > 0.0 && (oo < 1.0 || perp2 < 0.98)) {
                // Nothing lies beyond the shell's far side from inside, nor beyond its near side
                // from outside.
                double t = (-od + (oo < 1.0 ? 1.0 : -1.0) * std::sqrt(disc)) / dd;
                if (t > 0.0 && h->object) {
                    EXPECT_LE(h->distance, t * (1.0 + 1e-4) + 1e-4) << i;
                    checked++;
                }
                if (oo >= 1.0 && t > 0.0) {
                    EXPECT_NE(h->object, 0u) << i;
                }
            }
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(checked, size[0] / 4);
        // Rays from inside the closed shell all meet something but for the odd one through a
        // crack between facets.
        if (set == &shared.diffuse) {
            EXPECT_GT(hits, size[0] * 995 / 1000);
        }
    }
}

namespace {

// A device-like kernel: takes buckets, reports a far stand-in hit for every ray and leaves the
// real objects to the CPU's complement pass.
class DeviceLike : public raytrace_kernel {
public:
    explicit DeviceLike(Octree* complement, const char* failure = nullptr, int initResult = 1)
        : failure_(failure), initResult_(initResult) {
        complementOctree = complement;
    }
    int init(RaytraceTask& t) override {
        task = &t;
        return initResult_;
    }
    const char* execute(unsigned long bucket) override {
        if (failure_) return failure_;
        RaytraceTaskOutScreen const& out = task->output(bucket);
        for (uint64_t i = 0; i < out.rays(); i++) {
            out.hitAt(i)->object = farObject;
            out.hitAt(i)->distance = 1e30f;
        }
        executed++;
        task->doDeferredComplement(ComplementInfo{complementOctree, bucket});
        return nullptr;
    }
    int complementaryFlags() const override { return flagGlobal | flagProduces; }
    t_string name() const override { return t_string("Device"); }
    static constexpr uint64_t farObject = 0xD0D0;
    int executed = 0;

private:
    const char* failure_;
    int initResult_;
};

class DeviceEngine : public ComputeEngine {
public:
    DeviceEngine(Octree** t, const char* failure = nullptr, int initResult = 1)
        : ComputeEngine("dev"), tree(t), failure_(failure), initResult_(initResult) {}
    void display(PGTextStream& out) const override { out << "Device"; }
    void setup(RaytraceTaskSetuper& setuper) override {
        kernel = new DeviceLike(*tree, failure_, initResult_);
        setuper.addKernel(kernel);
    }
    Octree** tree;
    DeviceLike* kernel = nullptr;
    const char* failure_;
    int initResult_;
};

} // namespace

// A grid of triangles at z = 5 over x and y in [0, 10): rays outside it hit nothing.
void addFloor(CastScene& s) {
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) {
            float x = float(i) * 0.5f, y = float(j) * 0.5f;
            float a[9] = {x, y, 5, x + 0.5f, y, 5, x, y + 0.5f, 5};
            float b[9] = {x + 0.5f, y, 5, x + 0.5f, y + 0.5f, 5, x, y + 0.5f, 5};
            s.add(a);
            s.add(b);
        }
}

// Straight down the z axis from (x, y, 0), x and y over [-5, 15): half the rays meet the floor.
void fillDown(RaytraceTask& task, uint64_t side) {
    for (uint64_t y = 0; y < side; y++)
        for (uint64_t x = 0; x < side; x++) {
            RaytraceRay* r = task.rayAt(x, y, 0);
            r->origin[0] = -5.0f + 20.0f * (float(x) + 0.5f) / float(side);
            r->origin[1] = -5.0f + 20.0f * (float(y) + 0.5f) / float(side);
            r->origin[2] = 0.0f;
            r->direction[0] = r->direction[1] = 0.0f;
            r->direction[2] = 2.0f;
            r->start = 0.0f;
            r->end = FLT_MAX;
        }
}

TEST(RaytraceTask, ComplementWorkKeepsTheNearerHit) {
    CastScene s(4);
    addFloor(s);
    ASSERT_TRUE(s.ri.scene().initRaytraceEarly(0x100));
    Octree* tree = s.ri.scene().octree()->tree;
    ComputeEngines& engines = *s.ri.w->engines();
    struct Config {
        int cpu, complementary;
        int controlThreads; // kernel table size
        bool deviceTakesAll;
    } configs[] = {
        // Four CPU kernels that take buckets and complement items alike, beside the device.
        {-1, -1, 5, false},
        // No CPU kernel takes buckets: the device takes them all, and the two highest threads
        // do the complement work (threads 0 and 1 get no kernel; the device takes slot 0).
        {0, 2, 4, true},
    };
    for (Config const& c : configs) {
        SCOPED_TRACE("cpu threads " + std::to_string(c.cpu));
        engines.clear();
        DeviceEngine* device = new DeviceEngine(&tree);
        engines.add(device);
        engines.addInternal("CPU", c.cpu, c.complementary);
        RaytraceTask task(*s.ri.w, 0);
        ASSERT_TRUE(task.setupKernels());
        EXPECT_EQ(task.maxThreads(), c.controlThreads);
        EXPECT_EQ(task.ncmpl, 1);
        const uint64_t side = 300;
        unsigned long size[3] = {side, side, 1};
        for (int round = 0; round < 3; round++) {
            ASSERT_TRUE(task.allocBuffers(size));
            fillDown(task, side);
            device->kernel->executed = 0;
            ASSERT_TRUE(task.execute(nullptr));
            uint64_t far = 0;
            for (uint64_t y = 0; y < side; y++)
                for (uint64_t x = 0; x < side; x++) {
                    RaytraceHit const* h = task.hitAt(x, y, 0);
                    RaytraceRay const* r = task.rayAt(x, y, 0);
                    bool over =
                        r->origin[0] >= 0 && r->origin[0] < 10 && r->origin[1] >= 0 && r->origin[1] < 10;
                    if (over) {
                        // The floor, 5 units away along a direction of length 2.
                        EXPECT_NE(h->object, 0u);
                        EXPECT_NE(h->object, DeviceLike::farObject);
                        EXPECT_FLOAT_EQ(h->distance, 2.5f);
                    } else if (h->object == DeviceLike::farObject) {
                        // A bucket the device traced: its stand-in stays where nothing is nearer.
                        EXPECT_EQ(h->distance, 1e30f);
                        far++;
                    } else {
                        EXPECT_EQ(h->object, 0u);
                        EXPECT_EQ(h->distance, FLT_MAX);
                    }
                }
            // The stand-in shows only where the device took the bucket and the CPU found nothing.
            EXPECT_EQ(far > 0, device->kernel->executed > 0);
            if (c.deviceTakesAll) {
                EXPECT_EQ(uint64_t(device->kernel->executed), task.bucketCount());
                EXPECT_EQ(far, side * side * 3 / 4);
            }
        }
    }
}

TEST(RaytraceTask, FailuresAreReported) {
    CastScene s(2);
    addFloor(s);
    Octree* none = nullptr;
    ComputeEngines& engines = *s.ri.w->engines();
    // A kernel that cannot initialise fails the set-up.
    engines.clear();
    engines.add(new DeviceEngine(&none, nullptr, 0));
    RaytraceTask refused(*s.ri.w, 0);
    EXPECT_FALSE(refused.setupKernels());
    // A kernel that reports an error fails the execution with its text. It is the only kernel:
    // beside a CPU kernel that takes every bucket first (a loaded machine) it would never run.
    engines.clear();
    engines.add(new DeviceEngine(&none, "device lost"));
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    unsigned long size[3] = {4096, 16, 1};
    ASSERT_TRUE(task.allocBuffers(size));
    fillDown(task, 16);
    EXPECT_FALSE(task.execute(nullptr));
    std::string text = s.ri.out.take();
    EXPECT_NE(text.find(":'Device' failed to execute (device lost)"), std::string::npos) << text;
    // Without kernels every ray reports no hit, and starting the kernels says why it cannot.
    engines.clear();
    RaytraceTask bare(*s.ri.w, 0);
    ASSERT_TRUE(bare.allocBuffers(size));
    std::memset(bare.output(0).data, 0x5a, bare.output(0).bytes);
    ASSERT_TRUE(bare.execute(nullptr));
    EXPECT_EQ(bare.hitAt(0, 0, 0)->object, 0u);
    EXPECT_EQ(bare.hitAt(0, 0, 0)->distance, FLT_MAX);
    EXPECT_FALSE(bare.executeStart());
    EXPECT_NE(s.ri.out.take().find("!!! Kernels not configured"), std::string::npos);
}

TEST(RaytraceTask, RaysFromMapsAndGrabbedResults) {
    CastScene s(2);
    addFloor(s);
    RaytraceTask task(*s.ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    // Origins over a 4 x 2 grid at z = 0 and z = 1, all looking along +z with length 1.
    BitmapFloatRGB directions, origins;
    directions.alloc(4, 2);
    origins.alloc(4, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            directions.at(x, y) = rgb(0, 0, 1);
            origins.at(x, y) = rgb(x < 2 ? 1.0f + float(x) : 20.0f, 1.0f, float(y));
        }
    ASSERT_TRUE(task.cameraInit(&directions, &origins));
    ASSERT_TRUE(task.execute(nullptr));
    BitmapFloatGray z;
    task.grabZ(&z);
    BitmapFloatRGB hit;
    task.grabHit(&hit);
    ASSERT_EQ(z.width(), 4);
    ASSERT_EQ(z.height(), 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            if (x < 2) {
                EXPECT_FLOAT_EQ(z.at(x, y).v, 5.0f - float(y));
                EXPECT_FLOAT_EQ(hit.at(x, y).r, 1.0f + float(x));
                EXPECT_FLOAT_EQ(hit.at(x, y).b, 5.0f);
            } else {
                EXPECT_EQ(z.at(x, y).v, FLT_MAX);
                EXPECT_EQ(hit.at(x, y).r, FLT_MAX);
                EXPECT_EQ(hit.at(x, y).g, FLT_MAX);
                EXPECT_EQ(hit.at(x, y).b, FLT_MAX);
            }
        }
    // Maps of different sizes make no rays.
    origins.alloc(3, 2);
    EXPECT_FALSE(task.cameraInit(&directions, &origins));
}

TEST(RaytraceTask, WithoutAThreadGroupTheCallerCastsEverything) {
    // No threads module: the instance has no group, and the calling thread runs kernel 0 alone,
    // taking every bucket (its upkeep waits for no other thread).
    std::vector<std::unique_ptr<ShapeTriangle>> shapes;
    RenderInstance ri(nullptr, 3);
    ASSERT_EQ(ri.w->threadGroup(), nullptr);
    for (int k = 0; k < 2; k++) {
        shapes.emplace_back(new ShapeTriangle);
        shapes.back()->init(vec(-100, -100, 5), vec(k ? -100.0f : 100.0f, 100, 5),
                            vec(100, k ? 100.0f : -100.0f, 5));
        ASSERT_NE(ri.scene().defaultHolder()->addObject(shapes.back().get(), nullptr, nullptr, 0), nullptr);
    }
    RaytraceTask task(*ri.w, 0);
    ASSERT_TRUE(task.setupKernels());
    unsigned long size[3] = {30, 30, 1};
    ASSERT_TRUE(task.allocBuffers(size));
    ASSERT_GT(task.bucketCount(), 1u);
    fillDown(task, 30);
    ASSERT_TRUE(task.execute(nullptr));
    for (uint64_t y = 0; y < 30; y++)
        for (uint64_t x = 0; x < 30; x++)
            EXPECT_FLOAT_EQ(task.hitAt(x, y, 0)->distance, 2.5f);
}
