// The host port driven as a host drives it: instances with their events, geometry fed directly,
// script values read and written, bitmaps shared, rays cast buffer by buffer; and the events a
// host hands back, carried out on the process's own streams and frames.
#include "instance/host_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bitmap/bitmap.h"
#include "commands/script_commands.h"
#include "instance/host_instance.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/pgui/pg_image.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "platform/x11/xvfb_test_support.h"
#include "render/raytrace_task.h"
#include "render/render_info.h"
#include "render/scene.h"
#include "script/datatype.h"
#include "shapes/shape_object.h"
#include "shapes/shape_triangle.h"

namespace {

int hostStream, hostFrame; // the handles the recording host gives out

// A host that answers stream and frame requests with handles of its own and records the rest.
struct Recorder {
    std::vector<int32_t> types;
    std::string text; // flushed texts, lines ended by "\n"
    static void callback(Vorn::EventData* e) {
        auto* self = static_cast<Recorder*>(e->user);
        self->types.push_back(e->type);
        if (e->type == Vorn::eventStreamWanted) e->object = &hostStream;
        if (e->type == Vorn::eventFrameWanted) e->object = &hostFrame;
        if (e->type == Vorn::eventTextFlush) self->pending = e->text();
        if (e->type == Vorn::eventLineEnds) {
            self->text += self->pending + "\n";
            self->pending.clear();
        }
    }
    std::string pending;
};

struct HostPort : ::testing::Test {
    Recorder recorder;
    Vorn::Library library{{nullptr, nullptr}, "/opt/host/plugins"};
    Vorn::Instance host{};
    VornLibraryInstance* li = nullptr;

    void SetUp() override {
        // As the host library does when it is loaded.
        registerScriptCommands();
        host.library = &library;
        host.eventCallback = &Recorder::callback;
        host.userData = &recorder;
        li = wLibPort.createInstance(&host);
        ASSERT_NE(li, nullptr);
        ASSERT_NE(host.parser, nullptr);
    }
    void TearDown() override {
        wLibPort.releaseInstance(li);
        wLibPort.release();
    }
    int run(const char* script) { return wLibPort.parseScript(host.parser, script, "host", 0); }
};

TEST(HostPortTables, FlagsAndStrings) {
    EXPECT_EQ(wLibPort.getVornFlag(0), 3000);
    EXPECT_EQ(wLibPort.getVornFlag(1), 0);
    EXPECT_STREQ(wLibPort.getVornString(100), "*** Done ");
    EXPECT_STREQ(wLibPort.getVornString(101), "*** Frame rendering done.");
    EXPECT_STREQ(wLibPort.getVornString(102), "**! Rendering interrupted.");
    EXPECT_STREQ(wLibPort.getVornString(0), "3.0 RC2+");
    EXPECT_EQ(wLibPort.getVornString(2), nullptr);
    wLibPort.strings[1] = "from the host";
    EXPECT_STREQ(wLibPort.getVornString(2), "from the host");
    wLibPort.strings[1].free();
    EXPECT_EQ(wLibPort.getVornString(8), nullptr);
    EXPECT_EQ(wLibPort.getVornString(103), nullptr);
    EXPECT_EQ(wLibPort.setPlatformOption("stdio", "1", nullptr), 0);
    _VornBitmapInfo info{&info, 3, 4, 5};
    wLibPort.getBitmapInfo(nullptr, &info);
    EXPECT_EQ(info.pixels, nullptr);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_EQ(info.format, 0);
}

TEST_F(HostPort, AnInstanceTalksThroughItsHostAndCountsInThePort) {
    EXPECT_EQ(wLibPort.instanceCount, 1);
    EXPECT_EQ(host.instance, li);
    // Its stream and its frame were asked of the host when it took its defaults.
    EXPECT_EQ(recorder.types, (std::vector<int32_t>{Vorn::eventFrameWanted, Vorn::eventStreamWanted}));
    ASSERT_NE(li->instance, nullptr);
    EXPECT_EQ(li->instance->threadsCount(), wLibPort.mt.getNumberOfCores());
    EXPECT_STREQ(li->instance->libraryDir(), "/opt/host/plugins");
    // Script text goes out as text events of the host's stream.
    EXPECT_EQ(run("echo 1 + 2;"), 0);
    EXPECT_NE(recorder.text.find("3\n"), std::string::npos) << recorder.text;
    RenderInfoData data;
    data.view = li->instance->scene()->getActiveView();
    StringRenderInfo dir;
    dir.parseRenderInfo("[%libraryDir%]", data);
    EXPECT_STREQ(dir.c_str(), "[/opt/host/plugins]");

    Vorn::Instance second{};
    VornLibraryInstance* other = wLibPort.createInstance(&second);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(wLibPort.instanceCount, 2);
    // A host without a callback gets no stream: the instance still runs, quietly.
    EXPECT_EQ(wLibPort.parseScript(second.parser, "echo 1;", "quiet", 0), 0);
    wLibPort.releaseInstance(other);
    EXPECT_EQ(wLibPort.instanceCount, 1);

    // Ending the instance ends its stream and frame at the host.
    recorder.types.clear();
    wLibPort.releaseInstance(li);
    li = nullptr;
    EXPECT_EQ(wLibPort.instanceCount, 0);
    std::vector<int32_t> ends = recorder.types;
    EXPECT_NE(std::find(ends.begin(), ends.end(), Vorn::eventStreamEnds), ends.end());
    EXPECT_NE(std::find(ends.begin(), ends.end(), Vorn::eventFrameEnds), ends.end());
}

TEST_F(HostPort, ValuesAreReadWrittenAndEvaluated) {
    ASSERT_EQ(run("double x = 12.5; vector v = (1, 2, 3); string s = \"abc\";"), 0) << recorder.text;
    _vornSymbolObject* symbol = nullptr;
    void* x = wLibPort.getObjectByName(host.parser, "x", &symbol, handleValue, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(symbol, nullptr);

    VornParserExchangeBuffer b{};
    wLibPort.getValue(host.parser, x, &b);
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.value.number, 12.5);

    // The text form: a buffer too small gets no text and learns the room needed.
    char small[4], fits[5];
    b.type = 6;
    b.value.textForm = {small, sizeof small};
    wLibPort.getValue(host.parser, x, &b);
    EXPECT_EQ(b.value.textForm.buffer, nullptr);
    EXPECT_EQ(b.value.textForm.capacity, 5u);
    b.value.textForm = {fits, sizeof fits};
    wLibPort.getValue(host.parser, x, &b);
    ASSERT_EQ(b.value.textForm.buffer, fits);
    EXPECT_STREQ(fits, "12.5");

    b.type = 2;
    b.value.number = -4;
    wLibPort.setValue(host.parser, x, &b);
    VornParserExchangeBuffer r{};
    // The expression and its comma are read.
    EXPECT_EQ(wLibPort.parseExpression(host.parser, "x * 2, 7", &r), 6);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.value.number, -8);

    void* v = wLibPort.getObjectByName(host.parser, "v", &symbol, handleValue, nullptr);
    VornParserExchangeBuffer vb{};
    vb.type = 3;
    vb.value.vector = VornVectorCore{{5, 6, 0, 0}, 2};
    wLibPort.setValue(host.parser, v, &vb);
    // The wrong type for the value changes nothing.
    vb.type = 2;
    vb.value.number = 99;
    wLibPort.setValue(host.parser, v, &vb);
    VornParserExchangeBuffer vr{};
    wLibPort.getValue(host.parser, v, &vr);
    EXPECT_EQ(vr.type, 3);
    EXPECT_EQ(vr.value.vector.len, 2);
    EXPECT_EQ(vr.value.vector.v[0], 5);
    EXPECT_EQ(vr.value.vector.v[1], 6);

    void* s = wLibPort.getObjectByName(host.parser, "s", &symbol, handleValueOrGroupValue, nullptr);
    VornParserExchangeBuffer sb{};
    sb.type = 1;
    std::string fromHost = "from the host";
    sb.value.text = fromHost.c_str();
    wLibPort.setValue(host.parser, s, &sb);
    fromHost = "changed after";
    VornParserExchangeBuffer sr{};
    EXPECT_EQ(wLibPort.parseExpression(host.parser, "s + \"!\"", &sr), 7);
    ASSERT_EQ(sr.type, 1);
    // The text stays readable until the interpreter evaluates again.
    EXPECT_STREQ(sr.value.text, "from the host!");

    // An array asks for its text form, which arrays do not have: no text and no room.
    DtArray array;
    array.append(new dt_double(1));
    char arrayText[64];
    VornParserExchangeBuffer ab{};
    ab.value.textForm = {arrayText, sizeof arrayText};
    wLibPort.getValue(host.parser, &array, &ab);
    EXPECT_EQ(ab.type, 6);
    EXPECT_EQ(ab.value.textForm.buffer, nullptr);
    EXPECT_EQ(ab.value.textForm.capacity, 0u);

    EXPECT_EQ(wLibPort.getObjectByName(host.parser, "missing", &symbol, handleValue, nullptr), nullptr);
    EXPECT_EQ(symbol, nullptr);
    EXPECT_EQ(wLibPort.getObjectByName(host.parser, "x", &symbol, _VornHandleType(42), nullptr), nullptr);
}

TEST_F(HostPort, ATriangleFacesTheWayTheHostAsksAndRaysFindIt) {
    // Surfaces and blends are the scene commands' business; the rays need neither.
    Surface* surface = nullptr;
    Blend* blend = nullptr;
    _vornSymbolObject* symbol = nullptr;
    auto* group = static_cast<ObjectHolder*>(
        wLibPort.getObjectByName(host.parser, "", &symbol, handleObjectGroup, nullptr));
    ASSERT_NE(group, nullptr);

    // In the plane z = 5, normals all pointing to -z, but the host wants the triangle to face +z:
    // its second and third corners are swapped, after which its own normal is the given one.
    const float corners[9] = {-1, -1, 5, 1, -1, 5, 0, 1, 5};
    const float normals[9] = {0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float facing[3] = {0, 0, 1};
    Vorn::TriangleAddInfo info{group, corners, normals, facing, surface, blend, nullptr, 0, 0x20};
    ShapeObject* made = wLibPort.addTriangleDirect(li, info);
    ASSERT_NE(made, nullptr);
    auto* t = static_cast<ShapeTriangle*>(made->shape);
    EXPECT_EQ(t->id(), SHAPE_ID_TRIANGLE);
    EXPECT_EQ(t->c[1].x, 0.0f);
    EXPECT_EQ(t->c[1].y, 1.0f);
    EXPECT_EQ(t->c[2].x, 1.0f);
    EXPECT_EQ(t->n.z, -1.0f);
    // Facing the normals' way keeps the order; normals that differ are kept for shading.
    const float bent[9] = {0, 0, -1, 0, 0.6f, -0.8f, 0, 0, -1};
    const float along[3] = {0, 0, -1};
    Vorn::TriangleAddInfo second{group, corners, bent, along, surface, blend, nullptr, 3, 0};
    ShapeObject* smooth = wLibPort.addTriangleDirect(li, second);
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->shape->id(), SHAPE_ID_TRIANGLE_UV_NORMAL_SS);
    EXPECT_EQ(static_cast<ShapeTriangle*>(smooth->shape)->c[1].x, 1.0f);
    // A triangle without area makes nothing.
    const float flat[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    Vorn::TriangleAddInfo none{group, flat, nullptr, nullptr, surface, blend, nullptr, 0, 0};
    EXPECT_EQ(wLibPort.addTriangleDirect(li, none), nullptr);

    Vorn::SceneInfo scene{};
    wLibPort.getSceneInfo(li, &scene);
    EXPECT_EQ(scene.threads, li->instance->threadsCount());
    EXPECT_EQ(scene.stats[0], 2u);

    // Rays along +z from z = 0: one through the triangle, one beside it, one starting past it.
    void* task = wLibPort.allocRaytraceBuffer(li);
    ASSERT_NE(task, nullptr);
    const size_t sizes[3] = {3, 0, 0};
    ASSERT_EQ(wLibPort.setRaytraceBufferSize(task, sizes), 1);
    Vorn::RaytraceBufferDimensions dims{};
    wLibPort.getDimensions(task, &dims);
    EXPECT_EQ(dims.total[0], 3u);
    EXPECT_EQ(dims.total[1], 1u);
    const size_t buckets = dims.buckets[0] * dims.buckets[1] * dims.buckets[2];
    ASSERT_EQ(buckets, dims.buckets[0]);
    EXPECT_EQ(wLibPort.getRaytraceBucket(task, 0, 2), nullptr);
    EXPECT_EQ(wLibPort.getRaytraceBucket(task, buckets, 0), nullptr);
    // Ray i lies in bucket i / bucket size, at place i % bucket size.
    auto ray = [&](size_t i) {
        auto* rays = static_cast<RaytraceRay*>(wLibPort.getRaytraceBucket(task, i / dims.bucketSize[0], 0));
        return rays + i % dims.bucketSize[0];
    };
    auto hit = [&](size_t i) {
        auto* hits = static_cast<RaytraceHit*>(wLibPort.getRaytraceBucket(task, i / dims.bucketSize[0], 1));
        return hits + i % dims.bucketSize[0];
    };
    *ray(0) = RaytraceRay{{0, -0.5f, 0}, {0, 0, 1}, 0, FLT_MAX};
    *ray(1) = RaytraceRay{{4, 4, 0}, {0, 0, 1}, 0, FLT_MAX};
    *ray(2) = RaytraceRay{{0, -0.5f, 0}, {0, 0, 1}, 6, FLT_MAX};
    ASSERT_EQ(wLibPort.raytrace(task, nullptr), 1);
    EXPECT_NEAR(hit(0)->distance, 5.0f, 1e-5f);
    EXPECT_TRUE(hit(0)->object == uint64_t(uintptr_t(made)) || hit(0)->object == uint64_t(uintptr_t(smooth)));
    EXPECT_EQ(hit(1)->object, 0u);
    EXPECT_EQ(hit(2)->object, 0u);
    wLibPort.freeRaytraceBuffer(task);
}

TEST_F(HostPort, BitmapsShareTheHostsMemory) {
    ASSERT_EQ(run("bitmap pic, floatRgb, (2, 2); bitmapOp pic, clear, (0.25, 0.5, 0.75);"), 0)
        << recorder.text;
    _vornSymbolObject* symbol = nullptr;
    void* pic = wLibPort.getObjectByName(host.parser, "pic", &symbol, handleBitmap, nullptr);
    ASSERT_NE(pic, nullptr);
    _VornBitmapInfo info{};
    wLibPort.getBitmapInfo(pic, &info);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.format, 2);
    ASSERT_NE(info.pixels, nullptr);
    EXPECT_EQ(static_cast<float*>(info.pixels)[2], 0.75f);

    // The host's memory becomes the picture: the script reads what the host wrote and the host
    // sees what the script drew.
    float shared[3 * 3 * 2] = {};
    shared[0] = 0.5f;
    ASSERT_NE(wLibPort.setBitmapSharedMemory(pic, shared, 3, 2), 0);
    wLibPort.getBitmapInfo(pic, &info);
    EXPECT_EQ(info.pixels, shared);
    EXPECT_EQ(info.width, 3);
    ASSERT_EQ(run("bitmapOp pic, clear, (0.125, 0, 1);"), 0);
    EXPECT_EQ(shared[3 * 5], 0.125f);
    EXPECT_EQ(shared[3 * 5 + 2], 1.0f);
    wLibPort.setBitmapSharedMemory(pic, nullptr, 7, 7);
    wLibPort.getBitmapInfo(pic, &info);
    EXPECT_EQ(info.width, 0);
}

TEST_F(HostPort, StreamRequestsHandedBackGiveTheMainStreamFirst) {
    PGTextStream* mainStream = winstance::globalStream();
    ASSERT_NE(mainStream, nullptr);
    const int64_t uses = mainStream->useCount();
    Vorn::EventData first{};
    first.type = Vorn::eventStreamWanted;
    wLibPort.processMessage(li, first);
    EXPECT_EQ(first.object, mainStream);
    Vorn::EventData second{};
    second.type = Vorn::eventStreamWanted;
    wLibPort.processMessage(li, second);
    ASSERT_NE(second.object, nullptr);
    EXPECT_NE(second.object, mainStream);
    // Ending the first forgets the main stream without releasing it.
    Vorn::EventData end{};
    end.type = Vorn::eventStreamEnds;
    end.object = first.object;
    wLibPort.processMessage(li, end);
    EXPECT_EQ(li->mainStream, nullptr);
    EXPECT_EQ(winstance::globalStream(), mainStream);
    EXPECT_EQ(mainStream->useCount(), uses);
    end.object = second.object;
    wLibPort.processMessage(li, end);
    // Unknown and host-bound types, and events without their object, do nothing.
    for (int32_t type :
         {20, int(Vorn::eventBufferWanted), int(Vorn::eventTextFlush), int(Vorn::eventLineWanted),
          int(Vorn::eventStreamEnds), int(Vorn::eventFrameQuery)}) {
        Vorn::EventData e{};
        e.type = type;
        wLibPort.processMessage(li, e);
        EXPECT_EQ(e.object, nullptr) << type;
        EXPECT_EQ(e.data, 0u) << type;
    }
}

// ---------------------------------------------------------------------------
// Events handed back to the library

// Standard output captured in a file for the life of the object.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~CapturedStdout() { restore(); }
    std::string restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            std::rewind(file_);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
                text_.append(buffer, n);
            std::fclose(file_);
        }
        return text_;
    }

private:
    FILE* file_;
    int saved_;
    std::string text_;
};

// A host that hands every event back to the library.
struct PassingHost {
    static void callback(Vorn::EventData* e) {
        auto* self = static_cast<PassingHost*>(e->user);
        self->types.push_back(e->type);
        if (e->type == Vorn::eventBufferWanted) self->asked = e->dataAs<Vorn::EventTextBuffer>()->capacity;
        if (e->type <= Vorn::eventKey) wLibPort.processMessage(self->host.instance, *e);
    }
    Vorn::Instance host{};
    std::vector<int32_t> types;
    uint64_t asked = 0;
};

struct HandedBack : ::testing::Test {
    PassingHost passing;
    VornLibraryInstance* li = nullptr;
    void SetUp() override {
        registerScriptCommands();
        passing.host.eventCallback = &PassingHost::callback;
        passing.host.userData = &passing;
    }
    void TearDown() override {
        wLibPort.releaseInstance(li);
        wLibPort.release();
    }
    Vorn::EventData event(int32_t type, void* object = nullptr) {
        Vorn::EventData e{};
        e.type = type;
        e.object = object;
        return e;
    }
};

TEST_F(HandedBack, TextReachesTheProcesssOwnStreams) {
    CapturedStdout out;
    li = wLibPort.createInstance(&passing.host);
    ASSERT_NE(li, nullptr);
    ASSERT_EQ(wLibPort.parseScript(passing.host.parser, "echo \"through the host\";", "back", 0), 0);
    std::string printed = out.restore();
    EXPECT_NE(printed.find("through the host\n"), std::string::npos) << printed;
}

TEST_F(HandedBack, ALineTooLongForTheBufferAsksTheHostForMore) {
    li = wLibPort.createInstance(&passing.host);
    ASSERT_NE(li, nullptr);
    FILE* in = std::tmpfile();
    std::fputs("0123456789\nabc\n", in);
    std::rewind(in);
    FILE* sink = std::tmpfile();
    PGStdioStream* console = new PGStdioStream(nullptr, in, sink);
    pgTake(console);
    char room[4] = "xyz";
    Vorn::EventTextBuffer record{room, sizeof room, 0};
    Vorn::EventData e = event(Vorn::eventLineWanted, console);
    e.setData(&record);
    e.setText("? ");
    li->processMessage(e);
    EXPECT_EQ(passing.asked, 11u);
    EXPECT_STREQ(room, "xyz") << "nothing is copied without a bigger buffer";
    // The next line fits.
    li->processMessage(e);
    EXPECT_STREQ(room, "abc");
    // At the end of input there is no line.
    li->processMessage(e);
    EXPECT_EQ(record.buffer, nullptr);
    pgDrop(console);
    std::fclose(in);
    std::fclose(sink);
}

// The process's frames are windows: a private X server outlives the library's connection to it.
struct HandedBackOnScreen : HandedBack {
    XvfbServer server;
};

TEST_F(HandedBackOnScreen, FramesAreTheProcesssOwnFrames) {
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: window tests need it";
    li = wLibPort.createInstance(&passing.host);
    ASSERT_NE(li, nullptr);
    Vorn::EventData wanted = event(Vorn::eventFrameWanted);
    li->processMessage(wanted);
    auto* frame = static_cast<PXFrame*>(wanted.object);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->useCount(), 1);
    frame->setPosition(pgPoint{5, 6});

    // Width 0 closes without moving.
    Vorn::EventFrameRect rect{50, 60, 0, 0, 0};
    Vorn::EventData closing = event(Vorn::eventFrameOpen, frame);
    closing.setData(&rect);
    li->processMessage(closing);
    EXPECT_EQ(frame->position().x, 5);
    EXPECT_FALSE(frame->stateFlags & pgStateOpen);

    // A closed frame reports no mouse resolution of its own: 200.
    Vorn::EventData dpi = event(Vorn::eventFrameQuery, frame);
    dpi.argument = 1;
    li->processMessage(dpi);
    EXPECT_EQ(dpi.data, 200u);

    // Opening moves, sizes and styles the frame; pixels then land in its raster.
    Vorn::EventFrameRect open{7, 8, 6, 4, 4 | 2};
    Vorn::EventData opening = event(Vorn::eventFrameOpen, frame);
    opening.setData(&open);
    li->processMessage(opening);
    ASSERT_EQ(opening.object, frame);
    EXPECT_TRUE(frame->stateFlags & pgStateOpen);
    EXPECT_EQ(frame->position().x, 7);
    EXPECT_EQ(frame->size().width, 6);
    EXPECT_EQ(frame->styleFlags, uint32_t(pgStyleNoClose | pgStyleResizable));
    Vorn::EventPixel pixels[2] = {{1, 1, 0xff112233u}, {2, 3, 0xff445566u}};
    Vorn::EventPixels plotted{pixels, 2};
    Vorn::EventData plots = event(Vorn::eventPlots, frame);
    plots.setData(&plotted);
    li->processMessage(plots);
    uint32_t block[4] = {0xff000001u, 0xff000002u, 0xff000003u, 0xff000004u};
    Vorn::EventCopyPixels copied{block, 2, 4, 0, 6, 2};
    Vorn::EventData copy = event(Vorn::eventCopyPixels, frame);
    copy.setData(&copied);
    li->processMessage(copy);
    PGImage* image = frame->getFrameRaster() ? frame->getFrameRaster()->getImage() : nullptr;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getPixel(pgPoint{1, 1}), 0xff112233u);
    EXPECT_EQ(image->getPixel(pgPoint{2, 3}), 0xff445566u);
    EXPECT_EQ(image->getPixel(pgPoint{4, 0}), 0xff000001u);
    EXPECT_EQ(image->getPixel(pgPoint{5, 1}), 0xff000004u);

    Vorn::EventData ends = event(Vorn::eventFrameEnds, frame);
    li->processMessage(ends);
}

} // namespace
