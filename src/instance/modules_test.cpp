#include "instance/modules.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cext/cext_fsm.h"
#include "platform/mult_base.h"

namespace {

// What recording modules saw, in order: "i<slot>" for initialize, "d<slot>" for destroy.
std::vector<std::string> events;

class RecordingModule : public ::module {
public:
    explicit RecordingModule(int slot) : slot(slot) {}
    int initialize(ModulesList* list) override {
        events.push_back("i" + std::to_string(slot));
        return ::module::initialize(list);
    }
    void destroy() override {
        events.push_back("d" + std::to_string(slot));
        delete this;
    }
    char const* name() override { return "recorder"; }
    char const* description(char*) override { return "records"; }
    int slot;
};

class ModulesTest : public ::testing::Test {
protected:
    void TearDown() override { mods.exit(); }
    Modules mods;
};

TEST_F(ModulesTest, FillsNineSlotsInOrderAndPublishesTheRegistry) {
    EXPECT_EQ(ModulesList::base(), nullptr);
    EXPECT_EQ(mods.init(nullptr), 1);
    EXPECT_TRUE(mods.initialised());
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
    std::memcpy(before, mods.slots, sizeof before);
    EXPECT_EQ(mods.init(nullptr), 1);
    EXPECT_EQ(std::memcmp(before, mods.slots, sizeof before), 0);

    mods.exit();
    for (module* m : mods.slots)
        EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(mods.initialised());
    EXPECT_EQ(ModulesList::base(), nullptr);
    EXPECT_EQ(baseModule, nullptr);
    EXPECT_EQ(cextfsm::module(), nullptr);

    // A fresh set after exit.
    EXPECT_EQ(mods.init(nullptr), 1);
    for (int i = 0; i < 9; i++)
        EXPECT_NE(mods.slots[i], nullptr) << i;
}

TEST_F(ModulesTest, SuppliedModulesFillEmptySlotsInitInSlotOrderExitInReverse) {
    Modules supplied;
    supplied.slots[9] = new RecordingModule(9);
    supplied.slots[3] = new RecordingModule(3);
    mods.slots[5] = new RecordingModule(5); // already present: kept
    supplied.slots[5] = nullptr;
    events.clear();
    mods.init(&supplied);
    EXPECT_EQ(mods.slots[9], supplied.slots[9]);
    EXPECT_EQ(mods.slots[3], supplied.slots[3]);
    EXPECT_STREQ(mods.slots[6]->name(), "physky2");
    EXPECT_EQ(events, (std::vector<std::string>{"i3", "i5", "i9"}));
    mods.exit();
    EXPECT_EQ(events, (std::vector<std::string>{"i3", "i5", "i9", "d9", "d5", "d3"}));
}

TEST_F(ModulesTest, DescriptionsByExactName) {
    mods.init(nullptr);
    char buffer[1024];
    ASSERT_NE(mods.getDescription("physky2", buffer), nullptr);
    EXPECT_EQ(std::string(mods.getDescription("physky2", buffer)),
              std::string(mods.slots[6]->description(buffer)));
    EXPECT_EQ(mods.getDescription("Physky2", buffer), nullptr);
    EXPECT_EQ(mods.getDescription("physky2 ", buffer), nullptr);
    EXPECT_EQ(mods.getDescription(nullptr, buffer), nullptr);

    EXPECT_STREQ(mods.getDescription("core", buffer),
                 "features='RayTrace PhotonMaps OpenCL Anim LWO LWSC' compiled='Sep 17 2017 09:12:42' "
                 "compiler='Apple Clang 8.0'");
    // The image module's own wording is its business; the registry only has to reach it.
    EXPECT_NE(mods.getDescription("imageio", buffer), nullptr);
    std::string base = mods.getDescription("base", buffer);
    std::string platform = MultGetNativeBase()->name();
    EXPECT_EQ(base, "platform='" + platform +
                        "' compiled='Sep 17 2017 09:13:42' compiler='Apple Clang 8.0' sockets='Posix'");
    std::string threads = mods.getDescription("threads", buffer);
    EXPECT_EQ(threads.rfind("API='Posix' semaphoreC mutex atomics lcpus=", 0), 0u) << threads;
    std::string gui = mods.getDescription("pgui", buffer);
    EXPECT_EQ(gui.rfind("GUI abstraction layer (", 0), 0u) << gui;
}

TEST(VornCoreModuleTest, MemoryAndStrings) {
    VornCoreModule core;
    void* block = core.allocMem(64, 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 64);
    core.freeMem(block, 0);

    t_string s;
    core.setString(s, "copied", 0);
    EXPECT_STREQ(s.c_str(), "copied");
    core.setString(s, "ignored", 5);
    // A fresh buffer of five characters for the caller to fill.
    std::memcpy(const_cast<char*>(s.c_str()), "abcde", 5);
    EXPECT_STREQ(s.c_str(), "abcde");
}

TEST(DllTest, FindsProgramSymbolsOnly) {
    EXPECT_EQ(DllFindProcedure(nullptr, "vorn3_module_init"), nullptr);
    EXPECT_NE(DllFindProcedure(nullptr, "malloc"), nullptr);
    EXPECT_EQ(DllFindProcedure(nullptr, nullptr), nullptr);
    EXPECT_EQ(DllUnload(nullptr), -1);
}

} // namespace
