// The photon-map and final-gather commands run through scripts: what each sub-command stores,
// what it drops, and that a failing argument changes nothing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "gi/illum_time_holder.h"
#include "gi/irradiance_octree.h"
#include "gi/photon_data.h"
#include "instance/test_support/script_run_fixture.h"
#include "render/scene.h"

namespace {

// Runs pm and fg statements through the script runner and then reads the world's state directly.
// The accessors reach the settings, where most values land, and the scene's photon data; the
// irradiance tree and the time window are fetched from the scene where a test needs them. Two
// tests walk tables that pair a script with a predicate over the settings, restoring the defaults
// before each row so that no value carries over. Maps, cached samples and time windows live
// outside the settings, so a test has to fill them before it can see a statement drop or rescale
// them.
class GiCommands : public ScriptFilesTest {
protected:
    wsettings& s() { return *w->settings(); }
    PhotonSettings& pm() { return s().photons; }
    ilum_tree_settings& fg() { return s().ilum; }
    PhotonData& data() { return w->scene()->photonData(); }

    // Restores the default settings first, then expects the script to print nothing and to return
    // 0. The result starts at -1, so a run that never writes it fails as well. Only the settings
    // go back to their defaults: a time window filled by an earlier call keeps its length.
    void runClean(std::string const& script) {
        s().defaults();
        int result = -1;
        EXPECT_EQ(run(script, &result), "") << script;
        EXPECT_EQ(result, 0) << script;
    }
    // A map holding one photon of the power, built.
    void holdOne(PhotonMap& m, float power) {
        // Collection is started before the photon is allocated, and the tree is built once the
        // photon is filled in. Afterwards the photon is found in slot 0 of the first pack, where
        // the multiplier checks look for it.
        m.startCollecting();
        Photon* p = m.allocPackPhoton();
        vec up(0, 0, 1);
        // All three channels get the same power, so reading the red one is enough to see a
        // rescale.
        p->set(vec(1, 2, 3), rgb(power, power, power), &up);
        data().buildTree(&m, *w->scene()->getDefaultView());
    }
};

// Arguments are not always stored as given, so the rows pin the conversions too. For example,
// causticsBuild 1000, 0.5 ends as 500 photons with no explicit samples, causticsRrValue is held
// within 0 to 1, and a kdBalance limit of 0 or -5 becomes -1.
TEST_F(GiCommands, PhotonMapSubCommandsStoreTheirValues) {
    struct Case {
        char const* script;
        std::function<bool(PhotonSettings const&)> check;
    } const cases[] = {
        {"pm causticsBuild 1000, 0.5;",
         [](auto& p) { return p.caustics.photons == 500 && p.caustics.explicitSamples == 0; }},
        {"pm globalBuild 1000, 4;",
         [](auto& p) {
             // The second argument 4 is stored as 3, one less than given. The next row passes -4
             // and also gets 3, so the sign makes no difference.
             return p.global.photons == 1000 && p.global.explicitSamples == 3 && p.globalBuildMode == 0;
         }},
        {"pm globalBuild 1000, -4;", [](auto& p) { return p.global.explicitSamples == 3; }},
        {"pm globalBuildLightMap 10;",
         [](auto& p) { return p.global.photons == 10 && p.globalBuildMode == 1; }},
        {"pm globalBuildLightMapWithCaustics 10;", [](auto& p) { return p.globalBuildMode == 2; }},
        {"pm causticsSearch 50;",
         [](auto& p) {
             // With the count alone the search radius is 0 and causticsAuto.samples reads 100. The
             // next row adds radii and a step count, and there the same field must read 0.
             return p.causticsSearch.count == 50 && p.causticsSearch.radius == 0 &&
                    p.causticsAuto.samples == 100;
         }},
        {"pm causticsSearch 50, 0.2, 1, 4;",
         [](auto& p) {
             // The step factor is the root that leads from the first radius to the second in the
             // given number of steps: 1 / 0.2 = 5, and 5 to the power 1/4 is about 1.495. The
             // jitter is three quarters of what exceeds 1, about 0.371. The give-up radius is the
             // first radius here, while a fifth argument of 0 turns it into FLT_MAX in the next
             // row.
             return p.causticsAuto.samples == 0 && p.causticsSearch.giveUpRadius == 0.2f &&
                    std::fabs(p.causticsSearch.stepFactor - std::pow(5.0f, 0.25f)) < 1e-5f &&
                    std::fabs(p.causticsSearch.jitter - (p.causticsSearch.stepFactor - 1) * 0.75f) < 1e-6f;
         }},
        {"pm causticsSearch 50, 0.2, 1, 4, 0;",
         [](auto& p) { return p.causticsSearch.giveUpRadius == FLT_MAX; }},
        {"pm globalSearch 80, 0.1, 1, 4;",
         [](auto& p) {
             // The same rule as for caustics: 1 / 0.1 = 10, and its fourth root is about 1.778.
             // The row after this one swaps the two radii, and then both the step factor and the
             // maximum radius must be 0.
             return p.globalAuto.samples == 0 &&
                    std::fabs(p.globalSearch.stepFactor - std::pow(10.0f, 0.25f)) < 1e-5f;
         }},
        {"pm globalSearch 80, 1, 0.1, 4;",
         [](auto& p) { return p.globalSearch.stepFactor == 0 && p.globalSearch.maxRadius == 0; }},
        {"pm precachedBuild 3;",
         [](auto& p) { return p.precacheEvery == 3 && p.precacheMinDistToFilterSizeRatio == 1.0f; }},
        {"pm precachedBuild 3, 0.5;", [](auto& p) { return p.precacheMinDistToFilterSizeRatio == 0.5f; }},
        {"pm precachedSearch 0.3;", [](auto& p) { return p.precachedMinFilterSize == 0.3f; }},
        {"pm causticsRrValue 3;", [](auto& p) { return p.causticsRrValue == 1.0f; }},
        {"pm causticsRrValue -1;", [](auto& p) { return p.causticsRrValue == 0.0f; }},
        {"pm kdBalance 0;", [](auto& p) { return p.kdBalanceMaxPhotons == -1; }},
        {"pm kdBalance -5, 0.2;",
         [](auto& p) { return p.kdBalanceMaxPhotons == -1 && p.kdBalanceBadSplitTolerance == 0.2f; }},
        {"pm kdBalance 5000;", [](auto& p) { return p.kdBalanceMaxPhotons == 5000; }},
        {"pm auto caustics 64, 0.3;",
         [](auto& p) {
             // Only the sample count and the lower bound are given; the step then reads 0 and the
             // upper bound 0.5.
             return p.causticsAuto.samples == 64 && p.causticsAuto.minFilterBound == 0.3f &&
                    p.causticsAuto.relativeStep == 0 && p.causticsAuto.maxFilterBound == 0.5f;
         }},
        {"pm auto global 32, 0.2, 0.8, 5, 2;",
         [](auto& p) {
             // With five arguments the order is samples, lower bound, upper bound, relative step
             // and reSize.
             return p.globalAuto.samples == 32 && p.globalAuto.maxFilterBound == 0.8f &&
                    p.globalAuto.relativeStep == 5 && p.globalAuto.reSize == 2;
         }},
        {"pm auto gScaleCaustics 2;",
         [](auto& p) { return p.gScaleCaustics == 2 && p.causticsFromAutoGlobalScale == 1; }},
        {"pm auto gScalePrecached 0.7, 3;",
         [](auto& p) { return p.gScalePrecached == 0.7f && p.precachedFromAutoGlobalScale == 3; }},
        {"pm globalFlags 1;", [](auto& p) { return p.globalSearch.flags == 1; }},
        {"pm precachedFlags 1, 1;", [](auto& p) { return p.precachedSearchWord == 1; }},
        {"pm removeUnused 1; pm lmAnim 1; pm kdOptimize 0; pm showPreview 0;",
         [](auto& p) { return p.removeUnused && p.lmAnim && !p.kdOptimize && !p.showPhotonPreview; }},
        {"pm photonNormal 2; pm receivedMinHitRatio 0.5; pm smoothPrecacheScale 2; pm precacheLimitdr 4; "
         "pm precachedBlur 1.5; pm precachedCorner 0.1;",
         [](auto& p) {
             // Six statements run as one script, so this also shows that none of them disturbs a
             // value stored by another. Fractions are compared with float literals because the
             // fields hold the number narrowed to float.
             return p.photonNormalDist == 2 && p.receivedMinHitRatio == 0.5f && p.smoothPrecacheScale == 2 &&
                    p.precacheLimitdr == 4 && p.precachedBlur == 1.5f && p.precachedCorner == 0.1f;
         }},
    };
    for (auto const& c : cases) {
        // Going through runClean puts the defaults back for each row; without that, a value left
        // by the row above could satisfy the check.
        runClean(c.script);
        EXPECT_TRUE(c.check(pm())) << c.script;
    }
    // The searches' flags reach the photon data's filters at once.
    runClean("pm globalFlags 1;");
    EXPECT_EQ(data().filters.global.flags, 1);
}

// The order of the steps matters: the multiplier checks read a photon out of the first pack, so
// they have to come before the build statements that empty the maps.
TEST_F(GiCommands, BuildChangesDropTheMapsAndMultipliersRescaleThem) {
    s().defaults();
    holdOne(data().global, 2.0f);
    holdOne(data().caustics, 3.0f);
    int result = -1;
    EXPECT_EQ(run("pm globalMultiplier 2;", &result), "");
    // The photon is scaled by the new multiplier over the old one: 2.0 * 2 / 1 = 4.0.
    EXPECT_EQ(data().global.firstPack->slots[0].power.r, 4.0f) << "from multiplier 1 to 2 the photons double";
    run("pm causticsMultiplier 0;", &result);
    run("pm causticsMultiplier 5;", &result);
    // The first statement takes the power to 3 * 0 / 1 = 0. The second would need the ratio 5 / 0,
    // so the photon has to stay at 0 and must not become infinite or NaN.
    EXPECT_EQ(data().caustics.firstPack->slots[0].power.r, 0.0f) << "from 0 nothing can be rescaled back";
    run("pm causticsBuild 100;", &result);
    EXPECT_TRUE(data().caustics.empty());
    // A caustics build drops the caustics map alone; the global photons stay until their own build
    // statement.
    EXPECT_FALSE(data().global.empty());
    run("pm globalBuild 100;", &result);
    EXPECT_TRUE(data().global.empty());
    holdOne(data().volume, 1.0f);
    run("pm reset;", &result);
    EXPECT_TRUE(data().volume.empty());
}

// Each row is judged on two things, the stored values and whether one cached sample survives. A
// sub-command that begins or stops emptying the cache therefore fails here even if its values are
// right.
TEST_F(GiCommands, FinalGatherSubCommandsStoreAndEmptyTheCache) {
    struct Case {
        char const* script;
        // Whether the tree must be empty after the script. It can depend on the arguments and not
        // just on the sub-command: irradianceBlur 0.5, 0.2 clears, irradianceBlur 3 does not.
        bool clears;
        std::function<bool(wsettings const&)> check;
    } const cases[] = {
        {"fg gradients 0, 0.3;", true,
         [](auto& s) { return s.ilum.gradientMaxDistance == FLT_MAX && s.ilum.spatialDensity == 0.3f; }},
        {"fg gradients2 0.5, 0.1;", true,
         [](auto& s) { return s.ilum.gradientMinDistance == 0.5f && s.ilum.brightnessDensity == 0.1f; }},
        {"fg gradients3 0.7, 0.3;", true,
         [](auto& s) { return s.ilum.minWeight == 0.7f && s.ilum.angularDensity == 0.3f; }},
        {"fg gradients4 50, 2;", true,
         [](auto& s) { return s.ilum.gradientBackgroundHitDistance == 50 && s.ilum.normalDistance == 2; }},
        {"fg irradianceBlur 0.5, 0.2;", true,
         [](auto& s) { return s.ilum.blurOnline == 1 && s.ilum.blurOffline == 1; }},
        {"fg irradianceBlur 3;", false,
         [](auto& s) { return s.ilum.blurOnline == 3 && s.ilum.blurOffline == 1; }},
        {"fg pixels 2, 3, -1, 4, 8;", false,
         [](auto& s) {
             // The third argument is -1 and is stored as 0; the other four are kept as given.
             return s.ilum.pixelMultiplier == 2 && s.ilum.aaMultiplier == 3 && s.ilum.aaMultiplies == 0 &&
                    s.ilum.boxPixelScale == 4 && s.ilum.maxAnisotropy == 8;
         }},
        {"fg rays;", true,
         [](auto& s) { return s.misc.fgRays.minSamples == 100 && s.misc.fgRays.maxSamples == 100; }},
        {"fg rays 20, 80;", true,
         [](auto& s) { return s.misc.fgRays.minSamples == 20 && s.misc.fgRays.maxSamples == 80; }},
        {"fg scale;", true, [](auto& s) { return s.ilum.scaleMode == 0 && s.ilum.scaleFactor == 1; }},
        {"fg scaleRelativeToGlobalPm 3;", true,
         [](auto& s) { return s.ilum.scaleMode == 1 && s.ilum.scaleFactor == 3; }},
        {"fg scaleRelativeToPrecachedPm;", true, [](auto& s) { return s.ilum.scaleMode == 2; }},
        {"fg pmCorner 0.2, 4;", true,
         [](auto& s) { return s.ilum.cornerDistance == 0.2f && s.ilum.cornerSamples == 4; }},
        {"fg showSamples 1, (0, 1, 0);", true,
         [](auto& s) { return s.ilum.showSamples && s.ilum.showSamplesColor.g == 1; }},
        {"fg showCornerSamples 1;", false, [](auto& s) { return s.ilum.showCornerSamples; }},
        {"fg prerender 0.25;", false,
         [](auto& s) { return s.prerenderValue == 0.25f && s.prerenderInt == 1 && s.prerenderFloat == 0; }},
        {"fg prerender 0.25, 3, 0.1;", false,
         [](auto& s) { return s.prerenderInt == 3 && s.prerenderFloat == 0.1f; }},
        {"fg gradientsFlags 15; fg irrMissingBlur 0.5; fg irradianceBlurGamma 2; fg gradSidethreshold 0.3; "
         "fg gradReload 0;",
         false,
         [](auto& s) {
             // None of these five statements may empty the cache: a single one that did would make
             // the row's false fail.
             return s.ilum.gradientsFlags == 15 && s.ilum.missingBlur == 0.5f && s.ilum.blurGamma == 2 &&
                    s.ilum.gradSidethreshold == 0.3f && !s.ilum.gradReload;
         }},
        {"fg reset;", true, [](auto&) { return true; }},
    };
    for (auto const& c : cases) {
        s().defaults();
        IrradianceOctree& tree = w->scene()->irradianceTree();
        // The tree is set up again for each row, since rows that do not clear leave their sample
        // behind. The cube spans -1 to 1 on each axis, so the sample at the origin lies inside it.
        tree.initSceneCube(Cube(vec(-1, -1, -1), vec(1, 1, 1)), 1);
        tree.resetTree();
        illumdata d;
        d.position = vec(0, 0, 0);
        d.normal = vec(0, 0, 1);
        d.radius = 0.1f;
        tree.add_sample(0, d.position, &d);
        int result = -1;
        EXPECT_EQ(run(c.script, &result), "") << c.script;
        EXPECT_EQ(result, 0) << c.script;
        EXPECT_TRUE(c.check(s())) << c.script;
        // Comparing the two flags for equality catches both errors, a sample that should have gone
        // and one that should have stayed.
        EXPECT_EQ(tree.sampleCount() == 0, c.clears) << c.script;
    }
}

// The defaults are restored once, at the top. The later checks can still expect default values
// because none of the failing statements before them may store anything.
TEST_F(GiCommands, AFailingArgumentChangesNothingAfterIt) {
    s().defaults();
    int result = -1;
    std::string printed = run("fg gradients 5, \"x\";", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fg().gradientMaxDistance, 100.0f) << "nothing of the statement is stored";
    printed = run("pm causticsSearch 10, 0.3, \"far\";", &result);
    EXPECT_EQ(result, 1);
    // The 10 is read before the bad third argument is reached, yet the count is still the default
    // 100.
    EXPECT_EQ(pm().causticsSearch.count, 100);
    printed = run("pm noSuchThing 1;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("Unknown enum string"), std::string::npos) << printed;
    printed = run("fg showSamples 1, (1, 2);", &result);
    EXPECT_EQ(result, 1);
    // The colour has two components where three are needed, so the flag read before it is not
    // switched on.
    EXPECT_FALSE(fg().showSamples);
    printed = run("pm timePrecached 0.5, {(1, 2), (1, 2, 3)};", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(printed.find("Vector does not match dim==2"), std::string::npos) << printed;
    // The first pair is well formed and only the second has three components, but not even the
    // first may be kept.
    EXPECT_EQ(w->scene()->timeWindow().photons.count, 0) << "the window keeps its length";
}

// The time weights: the current frame's weight, then one pair per earlier frame; the list's
// length is the window's length, and giving no list empties the window.
TEST_F(GiCommands, TimeWeightsSetTheWindowOfEarlierFrames) {
    illum_time_holder& t = w->scene()->timeWindow();
    runClean("pm timePrecached 0.5, {(1, 2), (3, 4)};");
    // An assertion and not an expectation, since the weights read below exist only if both pairs
    // were stored. The first number of a pair goes to weightsA and the second to weightsB, at the
    // pair's index.
    ASSERT_EQ(t.photons.count, 2);
    EXPECT_EQ(t.photons.current, 0.5f);
    EXPECT_EQ(t.photons.weightsA[0], 1.0f);
    EXPECT_EQ(t.photons.weightsB[0], 2.0f);
    EXPECT_EQ(t.photons.weightsA[1], 3.0f);
    EXPECT_EQ(t.photons.weightsB[1], 4.0f);
    EXPECT_EQ(t.irradiance.count, 0) << "the irradiance window is its own";
    runClean("fg timeGradients 0.25, {(0.5, 0)};");
    ASSERT_EQ(t.irradiance.count, 1);
    EXPECT_EQ(t.irradiance.current, 0.25f);
    EXPECT_EQ(t.irradiance.weightsA[0], 0.5f);
    runClean("fg timeGradients 2;");
    EXPECT_EQ(t.irradiance.count, 0);
    EXPECT_EQ(t.irradiance.current, 2.0f);
    // The photon window has outlived two irradiance statements and the restoring of the defaults
    // before each of them.
    EXPECT_EQ(t.photons.count, 2);
}

} // namespace
