/*
 * Checks the default values of the render settings, the small calculations in their nested records
 * and the snapshots copied out of them. The tests build their own records, so none depends on
 * another or on running order. They start from defaults, change a field and look at the result,
 * either through a method of the record or through a snapshot taken after the change. Expected
 * numbers are written out, so a changed default or formula fails here and has to be altered on
 * purpose.
 */
#include "render/wsettings.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "render/settings_snapshots.h"

// The constructor first gives some groups other values and then calls defaults(), so these numbers
// also show that order. The image sampler, for example, starts at 100 and 100 and must end at 3
// and 1000.
TEST(Wsettings, FreshRecordHasItsDefaults) {
    wsettings s;
    EXPECT_EQ(s.imageSamplerKind, 0);
    EXPECT_EQ(s.imageSampler.minSamples, 3);
    EXPECT_EQ(s.imageSampler.maxSamples, 1000);
    EXPECT_FLOAT_EQ(s.imageSampler.varianceThreshold, 0.01f);
    EXPECT_EQ(s.outputOptions.format.type, image_format_png);
    EXPECT_EQ(s.outputOptions.format.flags, 0x8u);
    EXPECT_EQ(s.outputOptions.quality, 95);
    EXPECT_EQ(s.rays.recurseMax, 10);
    EXPECT_FLOAT_EQ(s.rays.weightThreshold, 0.001f);
    EXPECT_FLOAT_EQ(s.rays.maxRayColor.a, 1.0f);
    EXPECT_EQ(s.buffersMask, 1);
    EXPECT_STREQ(s.outputName.c_str(), "");
    EXPECT_STREQ(s.renderInfo.c_str(), "");
    EXPECT_EQ(s.octree.recurse_max, 40);
    EXPECT_EQ(s.octree.flags, 7u);
    EXPECT_FLOAT_EQ(s.octree.forceSplitRatios[1], 100.0f);
    // Both prerender values that only the final-gather command writes start at 0.
    EXPECT_EQ(s.prerenderInt, 0);
    EXPECT_EQ(s.prerenderFloat, 0.0f);
    EXPECT_EQ(s.lights.rectangle.maxRecursionLevel, 4);
    EXPECT_EQ(s.lights.rectangle.borderTestRecursionLevel, 3);
    EXPECT_EQ(s.lights.line.maxRecursionLevel, 6);
    EXPECT_EQ(s.lights.lemQuality.minSamples, 100);
    EXPECT_EQ(s.lights.backgroundPresample.minGridSize, 7);
    EXPECT_EQ(s.mltPaths, 1000u);
    EXPECT_EQ(s.pixelFilter, 1);
    EXPECT_EQ(s.bitmapCompression.alpha, 1);
    EXPECT_EQ(s.bitmapCompression.halfSizeSteps, 0);
    EXPECT_EQ(s.mipMapMaxSamples, 30);
    EXPECT_EQ(s.misc.pixelBufOrder, 8);
    EXPECT_EQ(s.misc.miscBufOrder, 15);
    EXPECT_EQ(s.misc.fgRaysPresampled.minSamples, 0);
    EXPECT_FLOAT_EQ(s.noise.rcpSubSampleGamma, 0.71428573f);
    EXPECT_EQ(s.sssMaxLevel, 20);
    EXPECT_FLOAT_EQ(s.sssErr1, 0.1f);
    EXPECT_FLOAT_EQ(s.osMesh.overrideColor.g, 200.0f / 255.0f);
    EXPECT_EQ(s.osMesh.surfaceFlags, 0x8000);
    EXPECT_EQ(s.ilum.gradientBackgroundHitDistance, FLT_MAX);
    EXPECT_FLOAT_EQ(s.ilum.boxPixelScale, 2.0f * std::sqrt(3.0f));
    EXPECT_TRUE(s.ilum.gradReload);
    EXPECT_DOUBLE_EQ(s.photons.caustics.photons, 1000000.0);
    EXPECT_FLOAT_EQ(s.photons.globalAuto.maxFilterBound, 0.5f);
    EXPECT_FLOAT_EQ(s.photons.causticsAuto.relativeStep, 10.0f);
    EXPECT_FLOAT_EQ(s.photons.gScalePrecached, 0.5f);
    EXPECT_EQ(s.photons.kdBalanceMaxPhotons, 100000);
    EXPECT_EQ(s.photons.showPhotonPreview, 3);
    EXPECT_FLOAT_EQ(s.photons.causticsSearch.jitter, -0.75f);
}

// One or two fields in several groups are moved off their defaults before the reset, so a group
// left out of defaults() shows up as a stale value. A new settings group needs a line in both
// halves.
TEST(Wsettings, DefaultsUndoEveryChange) {
    wsettings s;
    s.outputName = "out.png";
    s.renderInfo = "stamp";
    s.outputOptions.format.setFormat(image_format_hdr);
    s.imageSamplerKind = 103;
    s.rays.recurseMax = 3;
    s.prerenderInt = 9;
    s.photons.caustics.setSamplesCounts(0.25);
    s.misc.pixelBufOrder = 2;
    s.ilum.scaleMode = 2;
    s.osMesh.illuminateModel = 5;
    s.octree.recurse_max = 3;
    s.defaults();
    // Stricter than the fresh-record test: the pointer itself must be null after the reset, not
    // merely read as an empty string through c_str().
    EXPECT_EQ(s.outputName.get(), nullptr);
    EXPECT_EQ(s.renderInfo.get(), nullptr);
    EXPECT_EQ(s.outputOptions.format.type, image_format_png);
    EXPECT_EQ(s.outputOptions.format.flags, 0x8u); // the hdr flag is gone too
    EXPECT_EQ(s.imageSamplerKind, 0);
    EXPECT_EQ(s.rays.recurseMax, 10);
    EXPECT_EQ(s.prerenderInt, 0);
    EXPECT_DOUBLE_EQ(s.photons.caustics.photons, 1000000.0);
    EXPECT_EQ(s.misc.pixelBufOrder, 8);
    EXPECT_EQ(s.ilum.scaleMode, 0);
    EXPECT_EQ(s.osMesh.illuminateModel, 1);
    EXPECT_EQ(s.octree.recurse_max, 40);
}

// The calls build on each other. A positive 0.5 leaves 500000 photons, and -3 leaves that count
// alone and gives 2 explicit samples, one less than its size. The final 1.0 must not bring back
// the starting count.
TEST(Wsettings, SamplesCounts) {
    PhotonMapCounts c;
    c.defaults();
    c.setSamplesCounts(0.5);
    EXPECT_DOUBLE_EQ(c.photons, 500000.0);
    EXPECT_EQ(c.explicitSamples, 0.0f);
    c.setSamplesCounts(-3);
    EXPECT_DOUBLE_EQ(c.photons, 500000.0);
    EXPECT_EQ(c.explicitSamples, 2.0f);
    c.setSamplesCounts(1.0); // exactly 1 keeps the count and drops the explicit samples
    EXPECT_DOUBLE_EQ(c.photons, 500000.0);
    EXPECT_EQ(c.explicitSamples, 0.0f);
}

// Only addresses are compared, so p needs no defaults(). Modes 2 and 3 share the caustics set, 0
// and 1 the global one.
TEST(Wsettings, PhotonMapSetFromMode) {
    PhotonSettings p;
    EXPECT_EQ(&p.getPhotonMapSetFromMode(2), &p.caustics);
    EXPECT_EQ(&p.getPhotonMapSetFromMode(3), &p.caustics);
    EXPECT_EQ(&p.getPhotonMapSetFromMode(1), &p.global);
    EXPECT_EQ(&p.getPhotonMapSetFromMode(0), &p.global);
}

// The divisor is threads times threadMinSplit, which is 4 by default. The cases cover the
// whole-part cut, both bounds and the inputs for which the logarithm is no use.
TEST(Wsettings, RingBufferBits) {
    wsettings s;
    EXPECT_EQ(s.misc.farm_defbufbits(4, 1000), 5); // log2(1000 / 16) = 5.97
    // 1000 / 4000 is 0.25, whose logarithm is -2, so the lower bound of 1 applies.
    EXPECT_EQ(s.misc.farm_defbufbits(1000, 1000), 1);
    // The logarithm of 0 is minus infinity, which must also end at 1 and never reach the
    // conversion to int.
    EXPECT_EQ(s.misc.farm_defbufbits(1, 0), 1);
    EXPECT_EQ(s.misc.farm_defbufbits(1, 1e12), 8);   // bounded by the pixel buffer order
    EXPECT_EQ(s.misc.miscb_defbufbits(1, 1e12), 15); // and by the miscellaneous order
    // 1024 / 8 is 128, exactly 7 bits, so an exact power of two is not rounded down to 6.
    EXPECT_EQ(s.misc.miscb_defbufbits(2, 1024), 7);
    EXPECT_EQ(s.misc.farm_defbufbits(0, 1000), 1); // no threads gives no division by zero
}

// All three conditions must hold. Defaults fail only on the sample count, as raising it alone
// turns presampling on; a zero dynamicMax then turns it off again.
TEST(Wsettings, FinalGatherPresampling) {
    misc_settings m;
    m.defaults();
    EXPECT_FALSE(m.fgPresampleActive());
    m.fgRaysPresampled.minSamples = 4;
    EXPECT_TRUE(m.fgPresampleActive());
    m.fgPresample.dynamicMax = 0.0f;
    EXPECT_FALSE(m.fgPresampleActive());
}

TEST(Wsettings, IrradianceScale) {
    ilum_tree_settings t;
    t.defaults();
    t.scaleFactor = 1.5f;
    // With factor 1.5 and arguments 2 and 3, mode 1 multiplies by the first and mode 2 by the
    // second. Modes 0 and 3 give the plain factor.
    const float expected[] = {1.5f, 3.0f, 4.5f, 1.5f};
    for (int mode = 0; mode < 4; ++mode) {
        t.scaleMode = mode;
        EXPECT_FLOAT_EQ(t.scale(2.0f, 3.0f), expected[mode]) << mode;
    }
}

TEST(Wsettings, GridSizeOld) {
    PresampleLightInfo p;
    p.defaults();
    // The formula would give about 5.3 here, so the result is held at the minimum of 7; NaN below
    // ends at the same minimum.
    EXPECT_EQ(p.getGridSizeOld(0.5f), 7);
    EXPECT_EQ(p.getGridSizeOld(32.0f), 28); // 7 * 32^0.4 = 28
    EXPECT_EQ(p.getGridSizeOld(100.0f), 44);
    EXPECT_EQ(p.getGridSizeOld(NAN), 7);
}

TEST(SettingsSnapshots, FinalGatherAndPhotonSurface) {
    wsettings s;
    s.misc.fgRays.set(10, 20, 0.5f);
    s.misc.raysNMultiplier = 3;
    s.ilum.gradSidethreshold = 0.25f;
    SettingsFinalGather fg(s);
    EXPECT_EQ(fg.rays.minSamples, 10);
    EXPECT_EQ(fg.rays.maxSamples, 20);
    EXPECT_EQ(fg.raysPresampled.minSamples, 0);
    EXPECT_EQ(fg.gradientBackgroundHitDistance, FLT_MAX);
    EXPECT_EQ(fg.gradSidethreshold, 0.25f);
    EXPECT_EQ(fg.raysNMultiplier, 3);

    s.ilum.cornerSamples = 12;
    EXPECT_EQ(SettingsPhotonSurface(s).cornerSamples, 12);
    // Showing the corner samples overrides their number: the snapshot then carries -1 although the
    // setting still holds 12.
    s.ilum.showCornerSamples = true;
    SettingsPhotonSurface ps(s);
    EXPECT_EQ(ps.cornerSamples, -1);
    EXPECT_EQ(ps.causticsRrValue, 0.5f);
    EXPECT_EQ(ps.photonThreshold, 0.01f);
}

// base keeps the values from before the changes. Each field is put back before the next one is
// changed, so a reported change has a single cause and the two update tests are seen to react
// separately.
TEST(SettingsSnapshots, MeshConfigChanges) {
    wsettings s;
    OsMeshConfig base(s);
    EXPECT_FALSE(base.backgroundLightUpdateChange(OsMeshConfig(s)));
    EXPECT_FALSE(base.lemLightUpdateChange(OsMeshConfig(s)));

    s.lights.backgroundPresample.dynamicMax = 0.5f;
    EXPECT_TRUE(base.backgroundLightUpdateChange(OsMeshConfig(s)));
    EXPECT_FALSE(base.lemLightUpdateChange(OsMeshConfig(s)));
    s.lights.backgroundPresample.defaults();

    s.osMesh.overrideSurface = 0x1; // outside the light bits
    EXPECT_FALSE(base.lemLightUpdateChange(OsMeshConfig(s)));
    s.osMesh.overrideSurface = 0x400;
    EXPECT_TRUE(base.lemLightUpdateChange(OsMeshConfig(s)));
    s.osMesh.overrideSurface = 0;
    s.lights.lemQuality.maxSamples = 7;
    EXPECT_TRUE(base.lemLightUpdateChange(OsMeshConfig(s)));
    EXPECT_FALSE(base.backgroundLightUpdateChange(OsMeshConfig(s)));
    s.lights.lemQuality.defaults();
    s.osMesh.illuminateModel = 0;
    EXPECT_TRUE(base.lemLightUpdateChange(OsMeshConfig(s)));

    // NaN against NaN is no change.
    s.osMesh.illuminateModel = 1;
    // A plain inequality calls NaN different from itself, which would report a change on every
    // comparison of equal settings.
    s.lights.backgroundQuality.varianceThreshold = NAN;
    OsMeshConfig a(s), b(s);
    EXPECT_FALSE(a.backgroundLightUpdateChange(b));
    EXPECT_EQ(a.mipMapMaxSamples, 30);
    EXPECT_EQ(a.mesh.surfaceFlags, 0x8000);
}
