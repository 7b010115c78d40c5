/*
 * Checks the module registry, the objects that its core and base modules make for a host, and the
 * thin layer over the dynamic loader. One fixture fills and empties a registry of its own; the
 * other goes through the process-wide one, fetches a module from its slot and catches what is
 * printed in a memory stream. Both kinds of registry publish themselves through the same
 * process-wide pointers, so each fixture empties its registry on teardown, or the next test would
 * start with stale ones.
 */
#include "instance/modules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "bitmap/bmp_create_options.h"
#include "cext/cext_fsm.h"
#include "commands/script_commands.h"
#include "core/autoobject.h"
#include "instance/host_instance.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/object/lw_core_tools.h"
#include "platform/lib_bridge.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"

namespace {

// What recording modules saw, in order: "i<slot>" for initialize, "d<slot>" for destroy.
std::vector<std::string> events;

// Must be made with new, because destroy() deletes the object itself. The log it writes to
// outlives it, so the order of destruction can still be read afterwards.
class RecordingModule : public ::module {
public:
    explicit RecordingModule(int slot) : slot(slot) {}
    int initialize(ModulesList* list) override {
        events.push_back("i" + std::to_string(slot));
        return ::module::initialize(list);
    }
    void destroy() override {
        // The entry is built from a member, so it has to be logged before the deletion below.
        events.push_back("d" + std::to_string(slot));
        delete this;
    }
    char const* name() override { return "recorder"; }
    char const* description(char*) override { return "records"; }
    int slot;
};

class ModulesTest : public ::testing::Test {
protected:
    // Also runs after a test that has emptied the registry itself; exit() skips null slots, so the
    // second call destroys nothing.
    void TearDown() override { mods.exit(); }
    Modules mods;
};

TEST_F(ModulesTest, FillsNineSlotsInOrderAndPublishesTheRegistry) {
    // Holds only while no other registry is filled, since the published pointer belongs to the
    // process and not to this fixture.
    EXPECT_EQ(ModulesList::base(), nullptr);
    EXPECT_EQ(mods.init(nullptr), 1);
    EXPECT_TRUE(mods.initialised());
    // The index is the slot number, so this list pins the slot layout as well as the names:
    // names[6] is "physky2", for example.
    char const* names[] = {"base",   "core",    "dizavo",  "imageio", "pgui",
                           "physky", "physky2", "threads", "zlib"};
    for (int i = 0; i < 9; i++) {
        ASSERT_NE(mods.slots[i], nullptr) << i;
        EXPECT_STREQ(mods.slots[i]->name(), names[i]);
        EXPECT_EQ(mods.slots[i]->registry, &mods) << i;
    }
    EXPECT_EQ(mods.slots[9], nullptr);
    // The file system finds itself through the registry the base module published.
    EXPECT_EQ(ModulesList::base(), &mods);
    EXPECT_EQ(cextfsm::module(), mods.slots[ModulesList::slotFileSystem]);
    EXPECT_EQ(baseModule, mods.slots[0]);
}

TEST_F(ModulesTest, SecondInitChangesNothingAndExitEmptiesEverything) {
    mods.init(nullptr);
    module* before[ModulesList::slotCount];
    // Keeps the pointers themselves, so the comparison after the second init() would notice a
    // module replaced by another of the same kind.
    std::memcpy(before, mods.slots, sizeof before);
    EXPECT_EQ(mods.init(nullptr), 1);
    EXPECT_EQ(std::memcmp(before, mods.slots, sizeof before), 0);

    // Slots are emptied from the highest down, so the base module in slot 0 goes last and takes
    // the published pointers with it.
    mods.exit();
    for (module* m : mods.slots)
        EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(mods.initialised());
    EXPECT_EQ(ModulesList::base(), nullptr);
    EXPECT_EQ(baseModule, nullptr);
    EXPECT_EQ(cextfsm::module(), nullptr);

    // A fresh set after exit.
    EXPECT_EQ(mods.init(nullptr), 1);
    // Works only because exit() also cleared the initialised flag; otherwise init() would return 1
    // at once and leave the slots null.
    for (int i = 0; i < 9; i++)
        EXPECT_NE(mods.slots[i], nullptr) << i;
}

TEST_F(ModulesTest, SuppliedModulesFillEmptySlotsInitInSlotOrderExitInReverse) {
    Modules supplied;
    // init() copies these pointers, so both registries then name the same modules. Only mods may
    // destroy them; calling exit() on supplied as well would delete them twice.
    supplied.slots[9] = new RecordingModule(9);
    supplied.slots[3] = new RecordingModule(3);
    mods.slots[5] = new RecordingModule(5); // already present: kept
    supplied.slots[5] = nullptr;
    events.clear();
    mods.init(&supplied);
    EXPECT_EQ(mods.slots[9], supplied.slots[9]);
    EXPECT_EQ(mods.slots[3], supplied.slots[3]);
    EXPECT_STREQ(mods.slots[6]->name(), "physky2");
    // The slots were assigned in the order 9, 3, 5, yet the log reads 3, 5, 9 because init() walks
    // the slots upwards. The built-in modules in between log nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"i3", "i5", "i9"}));
    mods.exit();
    EXPECT_EQ(events, (std::vector<std::string>{"i3", "i5", "i9", "d9", "d5", "d3"}));
}

TEST_F(ModulesTest, DescriptionsByExactName) {
    mods.init(nullptr);
    char buffer[1024];
    ASSERT_NE(mods.getDescription("physky2", buffer), nullptr);
    // Both calls are given the same buffer, so each result is copied into a string of its own
    // before the two are compared.
    EXPECT_EQ(std::string(mods.getDescription("physky2", buffer)),
              std::string(mods.slots[6]->description(buffer)));
    EXPECT_EQ(mods.getDescription("Physky2", buffer), nullptr);
    EXPECT_EQ(mods.getDescription("physky2 ", buffer), nullptr);
    EXPECT_EQ(mods.getDescription(nullptr, buffer), nullptr);

    // The module's feature list ends in a blank, which is trimmed, so the closing quote follows
    // LWSC directly.
    EXPECT_STREQ(mods.getDescription("core", buffer),
                 "features='RayTrace PhotonMaps OpenCL Anim LWO LWSC' compiled='Sep 17 2017 09:12:42' "
                 "compiler='Apple Clang 8.0'");
    // The image module's own wording is its business; the registry only has to reach it.
    EXPECT_NE(mods.getDescription("imageio", buffer), nullptr);
    // Copied because the calls further down write to the same buffer.
    std::string base = mods.getDescription("base", buffer);
    std::string platform = MultGetNativeBase()->name();
    EXPECT_EQ(base, "platform='" + platform +
                        "' compiled='Sep 17 2017 09:13:42' compiler='Apple Clang 8.0' sockets='Posix'");
    std::string threads = mods.getDescription("threads", buffer);
    // rfind with position 0 matches only at the very start, which makes it a prefix test; whatever
    // follows "lcpus=" is left open.
    EXPECT_EQ(threads.rfind("API='Posix' semaphoreC mutex atomics lcpus=", 0), 0u) << threads;
    std::string gui = mods.getDescription("pgui", buffer);
    EXPECT_EQ(gui.rfind("GUI abstraction layer (", 0), 0u) << gui;
}

// Needs no registry. The module lives on the stack here, so its destroy(), which deletes the
// object, must not be called.
TEST(VornCoreModuleTest, MemoryAndStrings) {
    VornCoreModule core;
    void* block = core.allocMem(64, 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 64);
    core.freeMem(block, 0);

    t_string s;
    core.setString(s, "copied", 0);
    EXPECT_STREQ(s.c_str(), "copied");
    // With a length other than 0 the text is not used. Length 5 gives room for five characters and
    // a terminator; the copy below writes just the five, so the final comparison also proves the
    // terminator.
    core.setString(s, "ignored", 5);
    // A fresh buffer of five characters for the caller to fill.
    std::memcpy(const_cast<char*>(s.c_str()), "abcde", 5);
    EXPECT_STREQ(s.c_str(), "abcde");
}

// The core module as a host reaches it: through slot 1 of the process-wide registry.
class CoreModuleObjects : public ::testing::Test {
protected:
    // A failed assertion here ends the set-up early but teardown still runs, which is why the
    // pointers start as null and are tested there.
    void SetUp() override {
        // The script language and the LightWave library, as the program registers them first.
        registerScriptCommands();
        ASSERT_EQ(winstance::mods.init(nullptr), 1);
        core = static_cast<VornCoreModule*>(winstance::mods.get(ModulesList::slotCore));
        ASSERT_NE(core, nullptr);
        ASSERT_STREQ(core->name(), "core");
        file = open_memstream(&data, &size);
        ASSERT_NE(file, nullptr);
        stream = new PGStdioStream(nullptr, nullptr, file);
        // The fixture's own use, the 1 that must remain once the instances made by a test are
        // gone.
        stream->increaseUseCount();
    }
    // The order matters: the stream is released while its file is still open, and the memory
    // buffer, which belongs to the caller, is freed only after fclose has finished with it.
    void TearDown() override {
        if (stream) stream->decreaseUseCount();
        if (file) fclose(file);
        std::free(data);
        winstance::mods.exit();
    }
    std::string output() {
        // A memory stream brings data and size up to date only on a flush or close. The result is
        // everything written since set-up, not just the latest part.
        fflush(file);
        return std::string(data, size);
    }

    VornCoreModule* core = nullptr;
    MultLinux root;
    FILE* file = nullptr;
    char* data = nullptr;
    size_t size = 0;
    PGStdioStream* stream = nullptr;
};

TEST_F(CoreModuleObjects, InstanceAndParserRoundTrip) {
    winstance* w = core->createInstance(root, nullptr, stream, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(&w->root(), &root);
    EXPECT_EQ(w->stream(), stream);
    EXPECT_EQ(w->parent(), nullptr);
    // Built by the main constructor only: nothing is ready before defaults.
    EXPECT_EQ(w->scene(), nullptr);
    EXPECT_EQ(w->settings(), nullptr);
    // One use is the fixture's; the other two were taken while the instance was built.
    EXPECT_EQ(stream->useCount(), 3);
    EXPECT_NE(w->threadGroup(), nullptr); // the registry's threads module made it

    w->defaults(1);
    ASSERT_NE(w->scene(), nullptr);
    // The parser is bound to a scene that the instance holds, so it is deleted before the
    // instance.
    VornScriptParser* parser = core->createSceneParser(*w->scene());
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->parseScene("echo 'from the host';", "host", 0), 0);
    EXPECT_NE(output().find("from the host"), std::string::npos) << output();
    delete parser;

    // A child names its parent.
    winstance* child = core->createInstance(root, nullptr, stream, nullptr, nullptr, w);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent(), w);
    core->destroyObject(child);
    core->destroyObject(w);
    // Every use the instances took of the stream is given back.
    EXPECT_EQ(stream->useCount(), 1);

    // The cast selects the overload; a bare nullptr would fit both the instance and the autoobject
    // version.
    core->destroyObject(static_cast<winstance*>(nullptr));
}

// Records its own deletion so that deletion through the base can be seen.
class Tracked : public autoobject {
public:
    explicit Tracked(bool* gone) : gone(gone) {}
    ~Tracked() override { *gone = true; }
    bool* gone;
};

TEST_F(CoreModuleObjects, AutoobjectsAndHostBridge) {
    bool gone = false;
    core->destroyObject(new Tracked(&gone));
    EXPECT_TRUE(gone);
    core->destroyObject(static_cast<autoobject*>(nullptr));

    LwCoreTools* tools = core->createLwCoreTools();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->useCount, 0);
    LwCoreTools* second = core->createLwCoreTools();
    // The first object is still alive, so a different address proves that each call makes a new
    // one.
    EXPECT_NE(second, tools);
    core->destroyObject(tools);
    core->destroyObject(second);
}

TEST_F(CoreModuleObjects, BitmapsOfTheRequestedKind) {
    // Pairs of rows show what a flag changes: from 0xD to 0xC the alpha channel goes, from 0x4 to
    // 0x0 float becomes char.
    struct Case {
        uint32_t flags;
        _VornPixelFormat format;
    } cases[] = {{0xD, vpf_floatRgba},
                 {0xC, vpf_floatRgb},
                 {0x9, vpf_charRgba},
                 {0x4, vpf_floatGray},
                 {0x0, vpf_charGray}};
    for (const Case& c : cases) {
        bmp_create_options options;
        options.flags = c.flags;
        Bitmap* b = core->createBitmap(options);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->pixelFormat(), c.format) << c.flags;
        EXPECT_EQ(b->width(), 0);
        EXPECT_EQ(b->useCount, 0);
        b->alloc(2, 2);
        EXPECT_TRUE(b->ok());
        delete b;
    }
}

TEST_F(CoreModuleObjects, BaseModuleMakesTheLibraryModeProxiesOfAnInstance) {
    auto* base = static_cast<VornBaseModule*>(winstance::mods.get(ModulesList::slotBase));
    ASSERT_NE(base, nullptr);
    // A host that counts its events; the instance is built here without the port's set-up.
    struct Counter {
        int events = 0;
        // Static, as the host record takes a plain function pointer; the counter is found again
        // through the event's user pointer, so the test also relies on userData being passed
        // along.
        static void callback(Vorn::EventData* e) { static_cast<Counter*>(e->user)->events++; }
    } counter;
    Vorn::Instance host{};
    host.eventCallback = &Counter::callback;
    host.userData = &counter;
    VornLibraryInstance library(nullptr, &host);
    PTBaseDLL* text = base->createPTBaseDLL(root, library);
    PXBaseDLL* pixels = base->createPXBaseDLL(root, library);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(text->useCount(), 0);
    // Making the two bases may already have raised events, so only the increase from here on is
    // checked: one for the stream and one for the frame.
    const int before = counter.events;
    // Their stream and frame requests go to the instance's host.
    PGTextStream* stream = text->createStream();
    PXFrame* frame = pixels->createFrame();
    EXPECT_EQ(counter.events, before + 2);
    delete stream;
    delete frame;
    delete text;
    delete pixels;
    EXPECT_EQ(output(), "");
}

TEST_F(CoreModuleObjects, BaseModuleWritesTheReferenceFromAFreshInstance) {
    auto* base = static_cast<VornBaseModule*>(winstance::mods.get(ModulesList::slotBase));
    ASSERT_NE(base, nullptr);
    // What was written since the last look, without the carriage returns of shown lines.
    size_t seen = 0;
    // Remembers how far the output was read, so each call returns only what the latest
    // displayProto() wrote.
    auto fresh = [&] {
        const std::string all = output();
        std::string text;
        for (size_t i = seen; i < all.size(); ++i)
            if (all[i] != '\r') text += all[i];
        seen = all.size();
        return text;
    };
    EXPECT_EQ(base->displayProto(*stream, 0, 0, 5), 1);
    EXPECT_EQ(fresh(), "--- echo[;]<stringable> s1;\n Evaluates expression and displays its value\n\n");
    // An unknown mode writes nothing.
    EXPECT_EQ(base->displayProto(*stream, 7, 0, -1), 1);
    // The 1 returned above says only that the fresh instance had a scene, not that any text was
    // written.
    EXPECT_EQ(fresh(), "");
    EXPECT_EQ(base->displayProto(*stream, 0, 0, -1), 1);
    const std::string all = fresh();
    EXPECT_EQ(all.rfind("--- about", 0), 0u);
    EXPECT_NE(all.find("\n--- while <bool> condition {code};\n"), std::string::npos);
}

TEST(DllTest, FindsProgramSymbolsOnly) {
    // This is the entry name that Modules::init() looks up for module libraries; a null answer
    // makes it skip the call.
    EXPECT_EQ(DllFindProcedure(nullptr, "vorn3_module_init"), nullptr);
    // A null library searches the program and the libraries loaded with it, so a C library
    // function is found too.
    EXPECT_NE(DllFindProcedure(nullptr, "malloc"), nullptr);
    EXPECT_EQ(DllFindProcedure(nullptr, nullptr), nullptr);
    EXPECT_EQ(DllUnload(nullptr), -1);
}

} // namespace
