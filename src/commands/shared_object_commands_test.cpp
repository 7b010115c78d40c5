#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "commands/test_support/sky_script_run.h"
#include "lights/phy_sky.h"
#include "lights/phy_sky_hosek.h"
#include "lights/phy_sky_preetham.h"
#include "lights/sky_test_data.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"

namespace {

class SharedObjectCommands : public SkyScriptRun {
protected:
    // The registered shared object shown under that name, null when none.
    MiscSharedObject* registered(const char* display) {
        MiscSharedObjectHolder& h = w->scene()->sharedObjects();
        for (NamedObjectInfo* e : {h.names.firstNamed(), h.names.firstUnnamed()})
            for (; e; e = e->next)
                if (std::string(e->displayName.c_str()) == display) return static_cast<MiscSharedObject*>(e->object);
        return nullptr;
    }
    int registeredCount() {
        int n = 0;
        MiscSharedObjectHolder& h = w->scene()->sharedObjects();
        for (NamedObjectInfo* e : {h.names.firstNamed(), h.names.firstUnnamed()})
            for (; e; e = e->next) n++;
        return n;
    }
};

const char* const identityAxes = "axes((1,0,0),(0,1,0),(0,0,1))";

TEST_F(SharedObjectCommands, SkiesTakeTheirDefaultsAndRegisterUnderTheirTypeName) {
    ok("shOb sky physky;");
    MiscSharedObject* o = registered("physky1:sky");
    ASSERT_NE(o, nullptr);
    PhySky* sky = o->getPhySky();
    ASSERT_NE(sky, nullptr);
    // The sun direction given points away from the sun: the sky keeps its negation.
    const vec sun = normalized(vec(0, -1, 1));
    EXPECT_NEAR(sky->sunDir.y, sun.y, 1e-6f);
    EXPECT_NEAR(sky->sunDir.z, sun.z, 1e-6f);
    EXPECT_FLOAT_EQ(sky->sunSolidAngle, 6.744301e-5f);
    EXPECT_FLOAT_EQ(sky->sunIntensity, 1.0f);
    EXPECT_FLOAT_EQ(sky->exposure, 1.0f);
    EXPECT_FLOAT_EQ(static_cast<PhySkyPreetham*>(sky)->model.turbidity, 2.0f);
    EXPECT_EQ(sky->orientation, axis::identity());

    ok("shOb h physky2;");
    PhySky* hosek = registered("physky:h") ? registered("physky:h")->getPhySky() : nullptr;
    ASSERT_NE(hosek, nullptr);
    rgb zenith;
    hosek->getBackground(vec(0, -1, 0), &zenith);
    EXPECT_GT(zenith.b, 0.0f);

    ok("shObOp sky flags 1;");
    EXPECT_EQ(sky->flags, 1);
}

TEST_F(SharedObjectCommands, SolidAngleMultiplierDividesTheIntensity) {
    ok(std::string("shOb z physky0 (0, 1, -1), (1, 0.5, 0.25), ") + identityAxes + ", 2, 4;");
    MiscSharedObject* o = registered("physky:z");
    ASSERT_NE(o, nullptr);
    PhySky* sun = o->getPhySky();
    EXPECT_FLOAT_EQ(sun->sunIntensity, 0.5f);
    EXPECT_FLOAT_EQ(sun->sunSolidAngle, 4 * 6.744301e-5f);
    EXPECT_NEAR(sun->sunColour.g, 0.5 * 3.14159265 / (4 * 6.744301e-5), 1.0);

    // The Hosek sky's arguments in order, with both dawn and dusk angles.
    ok(std::string("shOb h physky2 (0, 1, -1), 3, 2, ") + identityAxes + ", (0.2, 0.3, 0.4), 1, 1, 0.2, -0.1;");
    auto* h = static_cast<PhySkyHosek*>(registered("physky:h")->getPhySky());
    EXPECT_FLOAT_EQ(h->exposure, 2 * 0.0047968053f);
    EXPECT_FLOAT_EQ(h->xyzStates[0]->albedo, 0.2f);
    EXPECT_FLOAT_EQ(h->xyzStates[2]->albedo, 0.4f);
    EXPECT_FLOAT_EQ(h->spectralStates[4]->turbidity, 3.0f);
}

TEST_F(SharedObjectCommands, FailuresMakeNoObject) {
    const Failing cases[] = {
        {"shOb h physky2 (0, 1, -1), 3, 1, axes((1,0,0),(0,1,0),(0,0,1)), (0.5, 0.5, 0.5), 1, 1, 0.2;",
         "!!! Unexpected end of expression"},
        {"shOb h physky2 (0, 1, -1), 12;", "!!! Turbidity must lie between 1 and 10"},
        {"shOb w water (8, 8);", "!!! Shared object kind 'water' is not available in this build"},
        {"shOb i ies 'a.ies';", "!!! Shared object kind 'ies' is not available in this build"},
    };
    expectFailures(cases);
    EXPECT_EQ(registeredCount(), 0);

    ok("shOb sky physky;");
    // No shared object of this build is a water simulation.
    const Failing ops[] = {{"shObOp sky waterSetBounds;", "!!! Type mismatch"}};
    expectFailures(ops);
}

TEST_F(SharedObjectCommands, MissingSkyDataGivesOneMessageAndNoSky) {
    struct Case {
        const char* statement;
        const char* file;
        size_t bytes; // what is left of it; 0: not there
    } cases[] = {
        {"shOb h physky2;", "ArHosekSolar.dat", 0},
        {"shOb h physky2;", "ArHosekSpectrum.dat", 52796},
        {"shOb p physky;", "RiSun.dat", 0},
        {"shOb p physky;", "RiSun.dat", 364408},
    };
    for (Case const& c : cases) {
        std::vector<char> const& full = skyFileBytes(c.file);
        if (c.bytes)
            mount(c.file, full.data(), c.bytes);
        else
            unmount(c.file);
        int result = 0;
        std::string out = run(c.statement, &result);
        EXPECT_EQ(result, 1) << c.statement;
        const std::string message = std::string("!!! Sky data file 'dizavo:wRomDisk/") + c.file + "' is missing or short";
        ASSERT_NE(out.find(message), std::string::npos) << out;
        EXPECT_EQ(out.find("!!! Sky", out.find(message) + 3), std::string::npos) << out;
        EXPECT_EQ(registeredCount(), 0);
        mount(c.file, full.data(), full.size());
    }
    ok("shOb h physky2; shOb p physky;");
    EXPECT_EQ(registeredCount(), 2);
}

} // namespace
