/*
 * Runs script statements that make and change the special shared objects, then looks into the
 * scene's registry and the objects' own fields to see what the script did. The fixture finds an
 * entry by its display name, and the static_casts after it rely on the statement having made that
 * kind of object. Statements in a test build on one another: a later one names symbols that an
 * earlier one made, so their order matters. The last test drives the same sky models through `w2`
 * blocks and follows one sky on into backgrounds and lights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>

#include "commands/test_support/sky_script_run.h"
#include "lights/background_nodes.h"
#include "lights/ies_light_data.h"
#include "lights/point_lights.h"
#include "scene/object_holder.h"
#include "lights/phy_sky.h"
#include "lights/phy_sky_hosek.h"
#include "lights/phy_sky_preetham.h"
#include "lights/sky_test_data.h"
#include "render/scene.h"
#include "scene/water_simulation.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/test_support/kept_entry.h"
#include "scene/named_object_holder.h"

namespace {

class SharedObjectCommands : public SkyScriptRun {
protected:
    // The registered shared object shown under that name, null when none.
    MiscSharedObject* registered(const char* display) {
        MiscSharedObjectHolder& h = w->scene()->sharedObjects();
        // The holder keeps two chains, named and unnamed entries; both are walked, so an object is
        // found whichever chain it was put in.
        for (NamedObjectInfo* e : {h.names.firstNamed(), h.names.firstUnnamed()})
            for (; e; e = e->next)
                if (std::string(e->displayName.c_str()) == display)
                    return static_cast<MiscSharedObject*>(e->object);
        return nullptr;
    }
    // Counts entries whatever they are called, so a failed statement that left an object under an
    // unexpected name would still show.
    int registeredCount() {
        int n = 0;
        MiscSharedObjectHolder& h = w->scene()->sharedObjects();
        for (NamedObjectInfo* e : {h.names.firstNamed(), h.names.firstUnnamed()})
            for (; e; e = e->next)
                n++;
        return n;
    }
};

// Optional arguments are positional: a statement that sets the solid angle must also spell out the
// orientation before it, even when it wants no rotation.
const char* const identityAxes = "axes((1,0,0),(0,1,0),(0,0,1))";

TEST_F(SharedObjectCommands, SkiesTakeTheirDefaultsAndRegisterUnderTheirTypeName) {
    ok("shOb sky physky;");
    // The display name starts with the object's type name, not the script keyword: `physky`
    // registers as "physky1:", while `physky2` and `physky0` both register as "physky:".
    MiscSharedObject* o = registered("physky1:sky");
    ASSERT_NE(o, nullptr);
    PhySky* sky = o->getPhySky();
    ASSERT_NE(sky, nullptr);
    // The sun direction given points away from the sun: the sky keeps its negation.
    const vec sun = normalized(vec(0, -1, 1));
    // The default (0, 1, -1) becomes (0, -1, 1) and then unit length, so y is about -0.7071 and z
    // about 0.7071.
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

// The intensity 2 is divided by the solid-angle multiplier 4, which leaves 0.5, while the disc
// grows to four times its normal solid angle.
TEST_F(SharedObjectCommands, SolidAngleMultiplierDividesTheIntensity) {
    ok(std::string("shOb z physky0 (0, 1, -1), (1, 0.5, 0.25), ") + identityAxes + ", 2, 4;");
    MiscSharedObject* o = registered("physky:z");
    ASSERT_NE(o, nullptr);
    PhySky* sun = o->getPhySky();
    EXPECT_FLOAT_EQ(sun->sunIntensity, 0.5f);
    EXPECT_FLOAT_EQ(sun->sunSolidAngle, 4 * 6.744301e-5f);
    // The expected value is about 5823, so the absolute tolerance of 1.0 is roughly 0.02 percent.
    EXPECT_NEAR(sun->sunColour.g, 0.5 * 3.14159265 / (4 * 6.744301e-5), 1.0);

    // The Hosek sky's arguments in order, with both dawn and dusk angles.
    ok(std::string("shOb h physky2 (0, 1, -1), 3, 2, ") + identityAxes +
       ", (0.2, 0.3, 0.4), 1, 1, 0.2, -0.1;");
    auto* h = static_cast<PhySkyHosek*>(registered("physky:h")->getPhySky());
    // The sky stores the exposure already scaled by the model's factor: the 2 given becomes about
    // 0.0096.
    EXPECT_FLOAT_EQ(h->exposure, 2 * 0.0047968053f);
    // The three albedo channels differ, so a swapped channel order would fail here.
    EXPECT_FLOAT_EQ(h->xyzStates[0]->albedo, 0.2f);
    EXPECT_FLOAT_EQ(h->xyzStates[2]->albedo, 0.4f);
    EXPECT_FLOAT_EQ(h->spectralStates[4]->turbidity, 3.0f);
}

TEST_F(SharedObjectCommands, FailuresMakeNoObject) {
    // The first case gives the above angle but not the under angle, which becomes required once
    // the above angle is present. The water size 1e9 by 1e9 is turned down by the size check
    // before any grid is made.
    const Failing cases[] = {
        {"shOb h physky2 (0, 1, -1), 3, 1, axes((1,0,0),(0,1,0),(0,0,1)), (0.5, 0.5, 0.5), 1, 1, 0.2;",
         "!!! Unexpected end of expression"},
        {"shOb h physky2 (0, 1, -1), 12;", "!!! turbidity must be between 1 and 10"},
        {"shOb w water (8);", "!!! Vector of length 2 required"},
        {"shOb w water (1e9, 1e9);", "!!! No memory"},
        {"shOb i ies 'no such file.ies';", "!!! Failed to load IES light model"},
    };
    expectFailures(cases);
    EXPECT_EQ(registeredCount(), 0);

    // The sky is a valid shared object but has no water behind it, so the operation gets past the
    // link and fails on the kind.
    ok("shOb sky physky;");
    const Failing ops[] = {{"shObOp sky waterSetBounds;", "!!! Type mismatch"}};
    expectFailures(ops);
}

TEST_F(SharedObjectCommands, WaterIsDisturbedBoundedAndAdvancedIntoABitmap) {
    // Bitmap symbols over bitmaps the test owns: a disturbance, an obstacle mask and a target. They
    // outlive the instance, whose symbols and simulation let go of them only when it ends.
    static BitmapFloatGray drop(8, 8), walls(8, 8);
    drop.set(0.0f);
    drop.putcol(3, 3, 1.0f);
    // The mask is 1 everywhere except column 5, which is set to 0 from top to bottom.
    walls.set(1.0f);
    for (int y = 0; y < 8; ++y)
        walls.putcol(5, y, 0.0f);
    static BitmapCharRGBA target;
    // The target starts at 2 by 2 on purpose; the width check after the iteration shows that it
    // took the size of the simulation.
    target.alloc(2, 2);
    static KeptEntry dropEntry(&drop), wallsEntry(&walls), targetEntry(&target);
    const std::pair<const char*, KeptEntry*> symbols[] = {
        {"drop", &dropEntry}, {"walls", &wallsEntry}, {"target", &targetEntry}};
    for (auto const& s : symbols) {
        auto* bm = new sl_bitmap;
        bm->setsharedlink(SharedHolderLinkBase(s.second));
        parser->replace_symbol(nullptr, SymbolName(s.first), new ScriptSymbol(bm));
    }

    // The sizes are truncated, not rounded: 8.9 gives a height of 8.
    ok("shOb w water (8, 8.9);");
    MiscSharedObject* o = registered("water:w");
    ASSERT_NE(o, nullptr);
    SimpleWaterHeightMapSimulation* water = o->getWater();
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->newest().width(), 8);
    EXPECT_EQ(water->newest().height(), 8);

    ok("shObOp w waterDisturb drop, 0.5; shObOp w waterSetBounds walls; shObOp w waterIterate target;");
    // One step: the target (8-bit) shows the state before it, the disturbance.
    ASSERT_EQ(target.width(), 8);
    EXPECT_NEAR(target.getgray(3, 3), 0.5f, 1.0f / 255);
    // The neighbour of the disturbed cell holds 0.2 after one step; it is read from the
    // simulation's float map, so no 8-bit tolerance is needed.
    EXPECT_FLOAT_EQ(water->newest().getgray(4, 3), 0.2f);
    EXPECT_EQ(wallsEntry.useCount, 2); // the symbol's and the simulation's
    // One whole step has been made already; another half leaves a phase of 0.5.
    ok("shObOp w waterIterate target, 0.5, 0.1;");
    EXPECT_FLOAT_EQ(water->phase(), 0.5f);
    // Without a mask argument an empty link is passed on, which makes the simulation let go of the
    // old mask and brings its use count back to the symbol's own.
    ok("shObOp w waterSetBounds;");
    EXPECT_EQ(wallsEntry.useCount, 1);

    // Operations on another kind still read their arguments and change nothing.
    ok("shOb sky physky;");
    const Failing wrong[] = {{"shObOp sky waterIterate target, 2;", "!!! Type mismatch"},
                             {"shObOp w waterDisturb w;", "!!! Bitmap required"}};
    expectFailures(wrong);
    EXPECT_FLOAT_EQ(water->phase(), 0.5f);
    // A disturbance reads its bitmap during the call and keeps no link, so the symbol's use is the
    // one that remains.
    EXPECT_EQ(dropEntry.useCount, 1);
}

TEST_F(SharedObjectCommands, ProfilesOfOneFileShareOneRegisteredProfile) {
    // The process id in the name keeps test runs at the same time from writing to one another's
    // file.
    const std::string path = ::testing::TempDir() + "vorn_profile_" + std::to_string(getpid()) + ".ies";
    {
        // The inner block closes the stream, so the text is on disk before the script reads it.
        std::ofstream f(path);
        f << "IESNA:LM-63-2002\nTILT=NONE\n1 800 1 2 1 1 2 0 0 0\n1 1 40\n0 90\n0\n100 50\n";
    }
    ok("shOb a ies '" + path + "'; shOb b ies '" + path + "';");
    std::remove(path.c_str());
    // The second statement finds the profile already loaded and links its symbol to the same
    // entry, which keeps the display name from the first, "ies:a".
    EXPECT_EQ(registeredCount(), 1);
    MiscSharedObject* o = registered("ies:a");
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->getIESLightData(), nullptr);
    EXPECT_FLOAT_EQ(o->getIESLightData()->lumensPerLamp, 800.0f);
    EXPECT_EQ(o->getIESLightData()->entry->useCount, 2); // both symbols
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
        const std::string message =
            std::string("!!! Sky data file 'dizavo:wRomDisk/") + c.file + "' is missing or short";
        ASSERT_NE(out.find(message), std::string::npos) << out;
        // The search resumes three characters into the first message, past its own start, so a hit
        // would be a second sky message.
        EXPECT_EQ(out.find("!!! Sky", out.find(message) + 3), std::string::npos) << out;
        EXPECT_EQ(registeredCount(), 0);
        // The whole file is put back before the next case, so a case fails on its own file and not
        // on one left over.
        mount(c.file, full.data(), full.size());
    }
    ok("shOb h physky2; shOb p physky;");
    EXPECT_EQ(registeredCount(), 2);
}

} // namespace

namespace {

// The skies of the 2.x dialect: the same sky models from positional arguments, in the 2.x scale.
TEST_F(SharedObjectCommands, OlderDialectSkies) {
    ok("w2 {\nphysky sky (0, 1, -1), 3, 2, axes((1, 0, 0), (0, 0, 1), (0, -1, 0))\n"
       "physky2 hw (0, 1, 1), 4, 1, axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), 0.1, 0.2\n}");
    MiscSharedObject* o = registered("physky1:sky");
    ASSERT_NE(o, nullptr);
    PhySky* sky = o->getPhySky();
    // The direction is taken as given, the orientation transposed, the exposure rescaled.
    EXPECT_NEAR(sky->sunDir.y, std::sqrt(0.5), 1e-6);
    // In contrast to `shOb`, (0, 1, -1) is not negated here: y stays positive and z negative.
    EXPECT_NEAR(sky->sunDir.z, -std::sqrt(0.5), 1e-6);
    EXPECT_FLOAT_EQ(sky->exposure, 2 * 0.8292683f);
    EXPECT_FLOAT_EQ(static_cast<PhySkyPreetham*>(sky)->model.turbidity, 3.0f);
    // The rows given are (1,0,0), (0,0,1), (0,-1,0); transposed, the second row is (0,0,-1) and
    // the third (0,1,0).
    EXPECT_FLOAT_EQ(sky->orientation.r[1].z, -1.0f);
    EXPECT_FLOAT_EQ(sky->orientation.r[2].y, 1.0f);
    EXPECT_FLOAT_EQ(sky->sunSolidAngle, 6.744301e-5f);
    ASSERT_NE(registered("physky:hw"), nullptr);
    // `shOb` negates its direction, so (0, -1, -1) matches the (0, 1, 1) of the older statement,
    // and 1.2063334 is what exposure 1 there amounts to here.
    ok("shOb ref physky2 (0, -1, -1), 4, 1.2063334;");
    ASSERT_NE(registered("physky:ref"), nullptr);
    EXPECT_FLOAT_EQ(registered("physky:hw")->getPhySky()->exposure,
                    registered("physky:ref")->getPhySky()->exposure);

    // The sun disc: a solid angle of 2 pi is the half sphere; the intensity scales the colour.
    ok("w2 {\nphyskysolidangle sky, 6.283185307\n}");
    // The solid angle is 2 pi (1 - cos), so 2 pi gives a cosine of 0.
    EXPECT_NEAR(sky->sunCos, 0.0f, 1e-6f);
    rgb before = sky->sunColour;
    ok("w2 {\nphyskyparam sky, sunintensity 2\n}");
    EXPECT_FLOAT_EQ(sky->sunColour.r, 2 * before.r);
    // Setting the same intensity again must not multiply the colour a second time: it is rebuilt
    // from the value, not scaled from the current colour.
    ok("w2 {\nphyskyparam sky, sunintensity 2\n}");
    EXPECT_FLOAT_EQ(sky->sunColour.r, 2 * before.r);
    ok("w2 {\nphyskyparam sky, sunspotangle 100\n}");
    // The angle setting scales a tangent: 100 gives atan(0.4632), a cosine of about 0.9074 and a
    // solid angle of about 0.582.
    EXPECT_NEAR(sky->sunCos, std::cos(std::atan(100 * 0.004632279940574638)), 1e-6);
    EXPECT_NEAR(sky->sunSolidAngle, (1 - sky->sunCos) * 2 * M_PI, 1e-5);

    int result = 0;
    std::string printed =
        run("w2 {\nphysky2 bad (0, 1, 1), 12, 1, axes((1, 0, 0), (0, 1, 0), (0, 0, 1)), 0, 0\n}", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("turbidity must be between 1 and 10"), std::string::npos) << printed;
    EXPECT_EQ(registered("physky:bad"), nullptr);

    // The sky as background; a water simulation is no sky.
    ok("w2 {\nbackground physkyenv sky\n}");
    MBackgroundPhySky* background = static_cast<MBackgroundPhySky*>(w->scene()->backgroundNode());
    EXPECT_EQ(background->sky.get(), o);
    EXPECT_EQ(background->withEnvironment, 1);
    EXPECT_EQ(background->alpha, 1.0f);
    printed = run("shOb pond water (8, 8); w2 {\nbackground physky pond\n}", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("PhySky required"), std::string::npos) << printed;

    // The sun as a light: parallel with the disc's light, or a point far away along the sun.
    ok("w2 {\nlightdefine sunlight physky sky parallel\nlightdefine far physky sky point 0\n}");
    ObjectHolder* group = w->scene()->defaultHolder();
    Light* parallel = nullptr;
    Light* point = nullptr;
    ASSERT_TRUE(group->findSymbol("sunlight") && group->findSymbol("sunlight")->core->get(parallel, group));
    ASSERT_TRUE(group->findSymbol("far") && group->findSymbol("far")->core->get(point, group));
    // The factor is the solid angle over pi, with the disc as the spot angle left it: about 0.582
    // / 3.1416, or 0.185.
    float k = 0.31830987f * sky->sunSolidAngle;
    EXPECT_FLOAT_EQ(static_cast<LightParallel*>(parallel)->words.color.g, sky->sunColour.g * k);
    // For a parallel light the position field holds the direction of the sun, not a place.
    EXPECT_NEAR(static_cast<LightParallel*>(parallel)->position.y, sky->sunDir.y, 1e-6f);
    EXPECT_FLOAT_EQ(static_cast<l_fadepoint*>(point)->position.y, sky->sunDir.y * 1.496e11f);
    printed = run("w2 {\nlight physky sky sideways\n}", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("Unknown symbol"), std::string::npos) << printed;
}

} // namespace
