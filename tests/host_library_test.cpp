// A host application of our own: it loads libvornhost.so with dlopen, finds the port by name and
// drives the renderer through it alone. It links none of the renderer's code; only the records
// that cross the port come from the port's header.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instance/host_port.h"

#ifndef VORNHOST_LIBRARY
#error "VORNHOST_LIBRARY names the library under test"
#endif

namespace {

// The ray and hit records of a ray-cast bucket, as a host lays them out.
struct HostRay {
    float origin[3], direction[3], start, end;
};
struct HostHit {
    uint64_t object;
    float distance;
    uint32_t unused;
};
static_assert(sizeof(HostRay) == 32 && sizeof(HostHit) == 16, "bucket records");

VornLibraryPort* loadPort() {
    static void* library = dlopen(VORNHOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    return static_cast<VornLibraryPort*>(dlsym(library, "wLibPort"));
}

// The host's console and image window: what the library sent, by handle.
struct Host {
    Vorn::Instance record{};
    Vorn::Library library{{nullptr, nullptr}, "/usr/lib/host"};
    VornLibraryPort* port = nullptr;
    int console = 0, window = 0; // the host's own objects; their addresses are the handles
    std::string text, pending;
    std::vector<int32_t> types;
    std::vector<int32_t> opened;          // the last open record: x, y, width, height, style
    std::vector<Vorn::EventPixel> pixels; // every pixel plotted or copied, in order
    bool passBack = false;

    static void onEvent(Vorn::EventData* e) {
        Host& h = *static_cast<Host*>(e->user);
        EXPECT_EQ(e->sender, &h.record);
        h.types.push_back(e->type);
        if (h.passBack) {
            if (e->type <= Vorn::eventKey) h.port->processMessage(h.record.instance, *e);
            return;
        }
        switch (e->type) {
        case Vorn::eventStreamWanted:
            e->object = &h.console;
            break;
        case Vorn::eventFrameWanted:
            e->object = &h.window;
            break;
        case Vorn::eventTextFlush:
            EXPECT_EQ(e->object, &h.console);
            h.pending = e->text();
            break;
        case Vorn::eventLineEnds:
            h.text += h.pending + "\n";
            h.pending.clear();
            break;
        case Vorn::eventFrameOpen: {
            EXPECT_EQ(e->object, &h.window);
            auto* r = e->dataAs<Vorn::EventFrameRect>();
            h.opened = {r->x, r->y, r->width, r->height, r->style};
            break;
        }
        case Vorn::eventPlots: {
            auto* r = e->dataAs<Vorn::EventPixels>();
            h.pixels.insert(h.pixels.end(), r->pixels, r->pixels + r->count);
            break;
        }
        case Vorn::eventCopyPixels: {
            auto* r = e->dataAs<Vorn::EventCopyPixels>();
            for (int32_t y = r->y0; y < r->y1; y++)
                for (int32_t x = r->x0; x < r->x1; x++)
                    h.pixels.push_back({x, y, r->colours[(y - r->y0) * r->stride + (x - r->x0)]});
            break;
        }
        default:
            break;
        }
    }

    explicit Host(VornLibraryPort* p) : port(p) {
        record.library = &library;
        record.eventCallback = &Host::onEvent;
        record.userData = this;
    }
    int run(const char* script) { return port->parseScript(record.parser, script, "host script", 0); }
    template <class T> T* object(const char* name, _VornHandleType kind) {
        _vornSymbolObject* symbol = nullptr;
        return static_cast<T*>(port->getObjectByName(record.parser, name, &symbol, kind, nullptr));
    }
};

TEST(HostLibrary, ExportsThePortAloneAndItsTablesAnswer) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    void* library = dlopen(VORNHOST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(dlsym(library, "_ZN9winstance4modsE"), nullptr) << "the library's insides stay inside";
    dlclose(library);
    EXPECT_EQ(port->getVornFlag(0), 3000);
    EXPECT_STREQ(port->getVornString(101), "*** Frame rendering done.");
    EXPECT_EQ(port->getVornString(2), nullptr);
    EXPECT_EQ(port->instanceCount, 0);
    EXPECT_GE(port->mt.getNumberOfCores(), 1);
}

// A host may spread its own work over the library's threads before it makes any instance.
TEST(HostLibrary, JobsRunOnSeveralThreadsBeforeTheFirstInstance) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->instanceCount, 0);
    Vorn::MTGroup* group = port->mt.allocGroup();
    ASSERT_NE(group, nullptr) << "a thread group without an instance";

    struct Shared {
        std::mutex mutex;
        std::condition_variable arrived;
        std::set<std::thread::id> threads;
        std::vector<int> runs = std::vector<int>(64, 0);
        bool waited = false;
    } shared;
    auto job = [](size_t const* cell, int, void* user) {
        Shared& s = *static_cast<Shared*>(user);
        std::unique_lock<std::mutex> lock(s.mutex);
        s.threads.insert(std::this_thread::get_id());
        s.runs[cell[0]]++;
        s.arrived.notify_all();
        // The first cell holds its thread until another thread has taken a cell: on one thread
        // alone it gives up after a while and the count below tells.
        if (!s.waited) {
            s.waited = true;
            s.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return s.threads.size() >= 2; });
        }
    };
    const size_t sizes[3] = {64, 0, 0};
    port->mt.multiThreadedExecute(group, sizes, 4, job, &shared);
    for (size_t i = 0; i < shared.runs.size(); i++)
        EXPECT_EQ(shared.runs[i], 1) << "cell " << i;
    EXPECT_GE(shared.threads.size(), 2u) << "the cells ran on one thread";
    port->mt.freeGroup(group);
    port->release();
}

TEST(HostLibrary, AHostFeedsGeometryRunsScriptsAndCastsRays) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    Host host(port);
    VornLibraryInstance* li = port->createInstance(&host.record);
    ASSERT_NE(li, nullptr);
    ASSERT_EQ(host.record.instance, li);
    ASSERT_NE(host.record.parser, nullptr);
    EXPECT_EQ(port->instanceCount, 1);

    // Script text; its output comes back as text events of the host's console.
    ASSERT_EQ(host.run("texture grey color (0.8, 0.8, 0.8); surface s shaded grey; blend b total;\n"
                       "double width = 2.5; echo \"width \" + width;"),
              0);
    EXPECT_NE(host.text.find("width 2.5\n"), std::string::npos) << host.text;
    VornParserExchangeBuffer value{};
    EXPECT_EQ(port->parseExpression(host.record.parser, "width * 4", &value), 9);
    EXPECT_EQ(value.type, 2);
    EXPECT_EQ(value.value.number, 10.0);

    // A triangle of the host's in the plane z = 4, fed straight into the default group.
    auto* group = host.object<ObjectHolder>(nullptr, handleObjectGroup);
    auto* surface = host.object<Surface>("s", handleSurface);
    auto* blend = host.object<Blend>("b", handleBlend);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(surface, nullptr);
    const float corners[9] = {-2, -2, 4, 2, -2, 4, 0, 2, 4};
    Vorn::TriangleAddInfo triangle{group, corners, nullptr, nullptr, surface, blend, nullptr, 0, 0x20};
    ShapeObject* made = port->addTriangleDirect(li, triangle);
    ASSERT_NE(made, nullptr);
    Vorn::SceneInfo scene{};
    port->getSceneInfo(li, &scene);
    EXPECT_EQ(scene.threads, port->mt.getNumberOfCores());
    EXPECT_EQ(scene.stats[0], 1u);

    // A fan of rays from the origin, one bucket after another: those that cross the plane inside
    // the triangle hit it at distance 4 / cos(angle), the others find nothing.
    void* task = port->allocRaytraceBuffer(li);
    ASSERT_NE(task, nullptr);
    const size_t sizes[3] = {41, 41, 1};
    ASSERT_EQ(port->setRaytraceBufferSize(task, sizes), 1);
    Vorn::RaytraceBufferDimensions dims{};
    port->getDimensions(task, &dims);
    ASSERT_EQ(dims.total[0], 41u);
    ASSERT_EQ(dims.total[1], 41u);
    const size_t buckets = dims.buckets[0] * dims.buckets[1] * dims.buckets[2];
    ASSERT_GE(buckets, 1u);
    auto rayOf = [](uint64_t x, uint64_t y, HostRay& r) {
        float dx = (float(x) - 20) / 30, dy = (float(y) - 20) / 30;
        float n = std::sqrt(dx * dx + dy * dy + 1);
        r = HostRay{{0, 0, 0}, {dx / n, dy / n, 1 / n}, 0, FLT_MAX};
    };
    // Bucket b covers the cells of its place in the grid of buckets, clipped to the total.
    auto forEachCell = [&](size_t b, auto&& f) {
        uint64_t bx = b % dims.buckets[0], by = (b / dims.buckets[0]) % dims.buckets[1];
        uint64_t x0 = bx * dims.bucketSize[0], y0 = by * dims.bucketSize[1];
        uint64_t w = std::min(dims.bucketSize[0], dims.total[0] - x0);
        uint64_t h = std::min(dims.bucketSize[1], dims.total[1] - y0);
        for (uint64_t y = 0; y < h; y++)
            for (uint64_t x = 0; x < w; x++)
                f(x0 + x, y0 + y, y * w + x);
    };
    for (size_t b = 0; b < buckets; b++) {
        auto* rays = static_cast<HostRay*>(port->getRaytraceBucket(task, b, 0));
        ASSERT_NE(rays, nullptr);
        forEachCell(b, [&](uint64_t x, uint64_t y, uint64_t i) { rayOf(x, y, rays[i]); });
    }
    ASSERT_EQ(port->raytrace(task, nullptr), 1);
    int hits = 0, misses = 0;
    for (size_t b = 0; b < buckets; b++) {
        auto* out = static_cast<HostHit*>(port->getRaytraceBucket(task, b, 1));
        ASSERT_NE(out, nullptr);
        forEachCell(b, [&](uint64_t x, uint64_t y, uint64_t i) {
            HostRay r;
            rayOf(x, y, r);
            float t = 4 / r.direction[2];
            float px = r.direction[0] * t, py = r.direction[1] * t;
            // Inside: above y = -2, and within the two slanted edges x = +-(2 - py) / 2.
            bool inside = py > -2 && std::fabs(px) < (2 - py) / 2;
            bool clearCut = py > -1.95f && std::fabs(px) < (2 - py) / 2 - 0.05f;
            bool clearMiss = py < -2.05f || std::fabs(px) > (2 - py) / 2 + 0.05f;
            if (clearCut) {
                EXPECT_EQ(out[i].object, uint64_t(uintptr_t(made))) << x << "," << y;
                EXPECT_NEAR(out[i].distance, t, 1e-4f * t) << x << "," << y;
            } else if (clearMiss) {
                EXPECT_EQ(out[i].object, 0u) << x << "," << y;
            }
            (inside ? hits : misses)++;
        });
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
    port->freeRaytraceBuffer(task);

    // A bitmap of the script, drawn into the host's memory.
    ASSERT_EQ(host.run("bitmap shared, floatRgb, (1, 1);"), 0);
    void* bitmap = host.object<void>("shared", handleBitmap);
    ASSERT_NE(bitmap, nullptr);
    std::vector<float> memory(4 * 3 * 3, -1.0f);
    ASSERT_NE(port->setBitmapSharedMemory(bitmap, memory.data(), 4, 3), 0);
    _VornBitmapInfo info{};
    port->getBitmapInfo(bitmap, &info);
    EXPECT_EQ(info.pixels, memory.data());
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.format, 2);
    ASSERT_EQ(host.run("bitmapOp shared, clear, (0.2, 0.4, 0.8);"), 0);
    for (size_t i = 0; i < memory.size(); i += 3) {
        EXPECT_FLOAT_EQ(memory[i], 0.2f);
        EXPECT_FLOAT_EQ(memory[i + 2], 0.8f);
    }

    // Shown in the instance's view, the picture opens the host's window and arrives as pixels.
    host.pixels.clear();
    ASSERT_EQ(host.run("bitmapOp shared, show;"), 0) << host.text;
    ASSERT_EQ(host.opened.size(), 5u) << host.text;
    EXPECT_GT(host.opened[2], 0);
    EXPECT_GT(host.opened[3], 0);
    ASSERT_FALSE(host.pixels.empty());
    int blueish = 0;
    for (const Vorn::EventPixel& p : host.pixels) {
        uint32_t r = (p.colour >> 16) & 255, g = (p.colour >> 8) & 255, b = p.colour & 255;
        if (b > g && g > r) blueish++;
    }
    EXPECT_GT(blueish, 0) << "the picture's blue above green above red arrives";

    port->setBitmapSharedMemory(bitmap, nullptr, 0, 0);
    host.types.clear();
    port->releaseInstance(li);
    EXPECT_EQ(port->instanceCount, 0);
    bool streamEnded = false, frameEnded = false;
    for (int32_t t : host.types) {
        streamEnded |= t == Vorn::eventStreamEnds;
        frameEnded |= t == Vorn::eventFrameEnds;
    }
    EXPECT_TRUE(streamEnded);
    EXPECT_TRUE(frameEnded);
    port->release();
}

// Values the host writes are the script's values: the script reads them back through its own
// names, and the host reads what the script assigned.
TEST(HostLibrary, ValuesSetByTheHostReachTheScript) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    Host host(port);
    VornLibraryInstance* li = port->createInstance(&host.record);
    ASSERT_NE(li, nullptr);
    ASSERT_EQ(host.run("string s = \"old\"; double d = 1; vector v = (1, 2, 3);"), 0) << host.text;
    void* s = host.object<void>("s", handleValue);
    void* d = host.object<void>("d", handleValue);
    void* v = host.object<void>("v", handleValue);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(v, nullptr);

    VornParserExchangeBuffer text{};
    text.type = 1;
    text.value.text = "new text";
    port->setValue(host.record.parser, s, &text);
    VornParserExchangeBuffer number{};
    number.type = 2;
    number.value.number = 7.5;
    port->setValue(host.record.parser, d, &number);
    VornParserExchangeBuffer vector{};
    vector.type = 3;
    vector.value.vector = VornVectorCore{{4, 5, 0, 0}, 2};
    port->setValue(host.record.parser, v, &vector);

    host.text.clear();
    ASSERT_EQ(host.run("echo s; echo s + \"!\"; echo d * 2; echo v;"), 0) << host.text;
    EXPECT_NE(host.text.find("new text\nnew text!\n15\n"), std::string::npos) << host.text;
    EXPECT_EQ(host.text.find("old"), std::string::npos) << host.text;
    EXPECT_NE(host.text.find("4"), std::string::npos) << host.text;

    // Set twice, and from a text the host read out of the value itself.
    VornParserExchangeBuffer read{};
    port->getValue(host.record.parser, s, &read);
    ASSERT_EQ(read.type, 1);
    ASSERT_STREQ(read.value.text, "new text");
    port->setValue(host.record.parser, s, &read);
    text.value.text = "third";
    port->setValue(host.record.parser, s, &text);
    ASSERT_EQ(host.run("s = s + \" and fourth\";"), 0) << host.text;
    read = VornParserExchangeBuffer{};
    port->getValue(host.record.parser, s, &read);
    ASSERT_EQ(read.type, 1);
    EXPECT_STREQ(read.value.text, "third and fourth");
    port->releaseInstance(li);
    port->release();
}

// Two ray-cast tasks of a host on one OpenCL engine: each casts its own rays into its own
// buckets, whichever was set up last, and one goes on casting after the other was freed.
TEST(HostLibrary, TwoTasksOnOneOpenClEngineKeepTheirOwnResults) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    Host host(port);
    VornLibraryInstance* li = port->createInstance(&host.record);
    ASSERT_NE(li, nullptr);
    // A square of two triangles in the plane z = 4, from -2 to 2 in x and y.
    ASSERT_EQ(host.run("gpGpu clear; gpGpu addOpenCl 'dev', 0, 0;\n"
                       "texture grey color (0.8, 0.8, 0.8); surface s shaded grey; blend b total;\n"
                       "objectAdd triangle (-2, -2, 4), (2, -2, 4), (2, 2, 4), s, b;\n"
                       "objectAdd triangle (-2, -2, 4), (2, 2, 4), (-2, 2, 4), s, b;"),
              0)
        << host.text;
    ASSERT_EQ(host.text.find("**! "), std::string::npos) << "PoCL's CPU device is installed: " << host.text;

    // Task A casts along +z from z = 0 (distance 4), task B from z = 1 + i / 32 (distance 3 - i / 32),
    // i being the ray's index; the last ray of each passes beside the square.
    struct Cast {
        void* task = nullptr;
        size_t rays = 0;
        float z0 = 0, slope = 0;
        float originZ(size_t i) const { return z0 + slope * float(i); }
        float x(size_t i) const { return i + 1 == rays ? 5.0f : -1.5f + 3.0f * float(i) / float(rays); }
    };
    auto setUp = [&](Cast& c) {
        c.task = port->allocRaytraceBuffer(li);
        ASSERT_NE(c.task, nullptr);
        const size_t sizes[3] = {c.rays, 1, 1};
        ASSERT_EQ(port->setRaytraceBufferSize(c.task, sizes), 1) << host.text;
    };
    // Every bucket's rays (x only: a row of buckets).
    auto fill = [&](Cast const& c) {
        Vorn::RaytraceBufferDimensions dims{};
        port->getDimensions(c.task, &dims);
        ASSERT_EQ(dims.total[0], c.rays);
        for (size_t i = 0; i < c.rays; i++) {
            auto* rays = static_cast<HostRay*>(port->getRaytraceBucket(c.task, i / dims.bucketSize[0], 0));
            ASSERT_NE(rays, nullptr);
            rays[i % dims.bucketSize[0]] = HostRay{{c.x(i), 0.5f, c.originZ(i)}, {0, 0, 1}, 0, FLT_MAX};
        }
    };
    auto check = [&](Cast const& c, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_EQ(port->raytrace(c.task, nullptr), 1) << host.text;
        Vorn::RaytraceBufferDimensions dims{};
        port->getDimensions(c.task, &dims);
        for (size_t i = 0; i < c.rays; i++) {
            auto* out = static_cast<HostHit*>(port->getRaytraceBucket(c.task, i / dims.bucketSize[0], 1));
            ASSERT_NE(out, nullptr);
            HostHit const& h = out[i % dims.bucketSize[0]];
            if (i + 1 == c.rays) {
                EXPECT_EQ(h.object, 0u) << "ray " << i;
                EXPECT_EQ(h.distance, FLT_MAX) << "ray " << i;
            } else {
                EXPECT_NE(h.object, 0u) << "ray " << i;
                EXPECT_NEAR(h.distance, 4.0f - c.originZ(i), 1e-4f) << "ray " << i;
            }
        }
    };
    Cast a, b;
    a.rays = 24;
    b.rays = 40;
    b.z0 = 1;
    b.slope = 1.0f / 32;
    setUp(a);
    setUp(b);
    fill(a);
    fill(b);
    check(a, "A, set up before B");
    check(b, "B");
    // The program is built once for both.
    size_t first = host.text.find("*** Compiling OpenCL kernel (");
    ASSERT_NE(first, std::string::npos) << host.text;
    EXPECT_EQ(host.text.find("*** Compiling OpenCL kernel (", first + 1), std::string::npos) << host.text;
    port->freeRaytraceBuffer(b.task);
    a.z0 = 2;
    fill(a);
    check(a, "A, after B was freed");
    port->freeRaytraceBuffer(a.task);
    EXPECT_EQ(host.text.find("!!! "), std::string::npos) << host.text;
    port->releaseInstance(li);
    port->release();
}

// Geometry the host adds after a cast is seen by the next cast, on the task that cast before
// and on a new one, whichever engine casts: the engine's trees built before it are not kept.
TEST(HostLibrary, TrianglesAddedAfterACastAreHitByTheNextCast) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    struct Engine {
        const char* name;
        const char* script;
    };
    const Engine engines[] = {
        {"OpenCL", "gpGpu clear; gpGpu addOpenCl 'dev', 0, 0;"},
        {"internal", "gpGpu clear; gpGpu addInternal 'cpu';"},
    };
    for (Engine const& engine : engines) {
        SCOPED_TRACE(engine.name);
        Host host(port);
        VornLibraryInstance* li = port->createInstance(&host.record);
        ASSERT_NE(li, nullptr);
        // A square in the plane z = 4 over the left half, x from -2 to 0.
        std::string script = engine.script;
        script += "texture grey color (0.8, 0.8, 0.8); surface s shaded grey; blend b total;\n"
                  "objectAdd triangle (-2, -2, 4), (0, -2, 4), (0, 2, 4), s, b;\n"
                  "objectAdd triangle (-2, -2, 4), (0, 2, 4), (-2, 2, 4), s, b;";
        ASSERT_EQ(host.run(script.c_str()), 0) << host.text;

        // A row of rays along +z from z = 0, x from -1.5 to 1.5.
        const size_t rays = 16;
        auto x = [&](size_t i) { return -1.5f + 3.0f * float(i) / float(rays - 1); };
        auto newTask = [&]() {
            void* task = port->allocRaytraceBuffer(li);
            const size_t sizes[3] = {rays, 1, 1};
            EXPECT_EQ(port->setRaytraceBufferSize(task, sizes), 1) << host.text;
            Vorn::RaytraceBufferDimensions dims{};
            port->getDimensions(task, &dims);
            for (size_t i = 0; i < rays; i++) {
                auto* in = static_cast<HostRay*>(port->getRaytraceBucket(task, i / dims.bucketSize[0], 0));
                in[i % dims.bucketSize[0]] = HostRay{{x(i), 0.5f, 0}, {0, 0, 1}, 0, FLT_MAX};
            }
            return task;
        };
        // The distance each ray must find: 4 on the left, rightDistance (0: none) on the right.
        auto cast = [&](void* task, float rightDistance, const char* which) {
            SCOPED_TRACE(which);
            ASSERT_EQ(port->raytrace(task, nullptr), 1) << host.text;
            Vorn::RaytraceBufferDimensions dims{};
            port->getDimensions(task, &dims);
            for (size_t i = 0; i < rays; i++) {
                auto* out = static_cast<HostHit*>(port->getRaytraceBucket(task, i / dims.bucketSize[0], 1));
                HostHit const& h = out[i % dims.bucketSize[0]];
                float wanted = x(i) < 0 ? 4.0f : rightDistance;
                if (wanted == 0) {
                    EXPECT_EQ(h.object, 0u) << "ray " << i;
                } else {
                    EXPECT_NE(h.object, 0u) << "ray " << i;
                    EXPECT_NEAR(h.distance, wanted, 1e-4f) << "ray " << i;
                }
            }
        };
        void* first = newTask();
        ASSERT_NE(first, nullptr);
        cast(first, 0, "before the host adds");

        // The host covers the right half with a square in the plane z = 3.
        auto* group = host.object<ObjectHolder>(nullptr, handleObjectGroup);
        auto* surface = host.object<Surface>("s", handleSurface);
        auto* blend = host.object<Blend>("b", handleBlend);
        ASSERT_NE(group, nullptr);
        ASSERT_NE(surface, nullptr);
        const float a[9] = {0, -2, 3, 2, -2, 3, 2, 2, 3}, b[9] = {0, -2, 3, 2, 2, 3, 0, 2, 3};
        for (const float* corners : {a, b}) {
            Vorn::TriangleAddInfo t{group, corners, nullptr, nullptr, surface, blend, nullptr, 0, 0x20};
            ASSERT_NE(port->addTriangleDirect(li, t), nullptr);
        }
        cast(first, 3, "the task that cast before");
        void* second = newTask();
        ASSERT_NE(second, nullptr);
        cast(second, 3, "a new task");
        cast(first, 3, "the first task again");
        port->freeRaytraceBuffer(second);
        port->freeRaytraceBuffer(first);
        EXPECT_EQ(host.text.find("!!! "), std::string::npos) << host.text;
        EXPECT_EQ(host.text.find("**! "), std::string::npos) << host.text;
        port->releaseInstance(li);
    }
    port->release();
}

TEST(HostLibrary, EventsHandedBackReachTheProcesssConsole) {
    VornLibraryPort* port = loadPort();
    ASSERT_NE(port, nullptr);
    Host host(port);
    host.passBack = true;
    // The process's standard output, captured.
    std::fflush(stdout);
    FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    int saved = dup(1);
    dup2(fileno(captured), 1);
    VornLibraryInstance* li = port->createInstance(&host.record);
    int result = li ? host.run("echo \"handed back to the library\";") : -1;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(result, 0);
    std::string printed;
    std::rewind(captured);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, captured)) > 0)
        printed.append(buffer, n);
    std::fclose(captured);
    EXPECT_NE(printed.find("handed back to the library\n"), std::string::npos) << printed;
    port->releaseInstance(li);
    port->release();
}

} // namespace
