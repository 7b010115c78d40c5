// The mesh conversion options set by script: each option's fields read back from the instance's
// render settings, the flag words with and without a mask, the converted global surface flags,
// argument errors that keep the settings, and the reference, which changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "render/wsettings.h"

namespace {

std::string text(const rgb& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

class MeshOptions : public ScriptRunTest {
protected:
    SettingsOsMesh& m() { return w->settings()->osMesh; }
    void runClean(const std::string& script) {
        int result = -1;
        EXPECT_EQ(run(script, &result), "") << script;
        EXPECT_EQ(result, 0) << script;
    }
};

TEST_F(MeshOptions, EveryOptionStoresItsFields) {
    m().defaults();
    runClean("meshesOptions diffuseModel 21001.7;"
             "meshesOptions overrideColor (0.1, 0.2, 0.3);"
             "meshesOptions overrideWire (0.4, 0.5, 0.6), 2.5, 0.25;"
             "meshesOptions illuminateModel -3;"
             "meshesOptions ambientOcclusion (0.7, 0.8, 0.9), 4.5;"
             "meshesOptions preprocessDuplicatePointTolerance 0.125;"
             "meshesOptions bitFlags 0x30;"
             "meshesOptions overrideSurface 0x1004;");
    EXPECT_EQ(m().diffuseModel, 21001) << "truncated toward zero";
    EXPECT_EQ(text(m().overrideColor), text(rgb(0.1f, 0.2f, 0.3f)));
    EXPECT_EQ(text(m().wireColor), text(rgb(0.4f, 0.5f, 0.6f)));
    EXPECT_EQ(m().wireWidth, 2.5f);
    EXPECT_EQ(m().wireFade, 0.25f);
    EXPECT_EQ(m().illuminateModel, -3);
    EXPECT_EQ(text(m().ambientOcclusionColor), text(rgb(0.7f, 0.8f, 0.9f)));
    EXPECT_EQ(m().ambientOcclusion, 4.5f);
    EXPECT_EQ(m().preprocessDuplicatePointTolerance, 0.125f);
    EXPECT_EQ(m().bitFlags, 0x30);
    EXPECT_EQ(m().overrideSurface, 0x1004);
    EXPECT_EQ(m().surfaceFlags, 0x8000) << "untouched";
}

// The global surface flags keep 0x8000 unless textures are disabled and take 0x100000 when
// side-check shadows are disabled; bit 0 is not stored.
TEST_F(MeshOptions, SurfaceFlagsAreConverted) {
    const struct {
        int value;
        int stored;
    } cases[] = {{0, 0x8000}, {1, 0x8000}, {2, 0}, {3, 0}, {4, 0x108000}, {6, 0x100000}, {7, 0x100000}};
    for (const auto& c : cases) {
        m().surfaceFlags = 0x12345;
        runClean("meshesOptions surfaceFlags " + std::to_string(c.value) + ";");
        EXPECT_EQ(m().surfaceFlags, c.stored) << c.value;
    }
}

// A flag word alone replaces every bit; with a mask only the masked bits change.
TEST_F(MeshOptions, FlagWordsTakeAnOptionalMask) {
    m().preprocessFlags = 0x21;
    runClean("meshesOptions preprocessFlags 16;");
    EXPECT_EQ(m().preprocessFlags, 0x10);
    m().preprocessFlags = 0x21;
    runClean("meshesOptions preprocessFlags 16, 16;");
    EXPECT_EQ(m().preprocessFlags, 0x31);
    runClean("meshesOptions preprocessFlags 0, 1;");
    EXPECT_EQ(m().preprocessFlags, 0x30);
    m().overrideSurface = 0x1000;
    runClean("meshesOptions overrideSurface 4, 4;");
    EXPECT_EQ(m().overrideSurface, 0x1004);
}

// A bad keyword or argument reports and stores nothing, not even the arguments read before it.
TEST_F(MeshOptions, ErrorsKeepTheSettings) {
    m().defaults();
    const SettingsOsMesh before = m();
    const Failing failures[] = {
        {"meshesOptions nothing 1;", "!!! Unknown enum string"},
        {"meshesOptions diffuseModel 'x';", "!!! "},
        {"meshesOptions overrideWire (1, 1, 1), 2;", "!!! "},
        {"meshesOptions ambientOcclusion (1, 1, 1);", "!!! "},
        {"meshesOptions preprocessFlags;", "!!! "},
    };
    expectFailures(failures);
    EXPECT_EQ(text(m().wireColor), text(before.wireColor));
    EXPECT_EQ(m().wireWidth, before.wireWidth);
    EXPECT_EQ(text(m().ambientOcclusionColor), text(before.ambientOcclusionColor));
    EXPECT_EQ(m().diffuseModel, before.diffuseModel);
    EXPECT_EQ(m().preprocessFlags, before.preprocessFlags);
}

} // namespace
