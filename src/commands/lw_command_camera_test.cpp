// The camera sub-commands of `lw`: the camera kind each `camera` keyword chooses, the values they
// store in the LightWave scene's camera settings, and the camera items they mark for a new add
// (and only those).
#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap.h"
#include "commands/test_support/lw_command_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/test_support/lwsc_writer.h"

namespace {

class LwCameraCommands : public LwCommandRun {
protected:
    AnimSceneLW::CameraExt& ext() { return lw().cameraExt; }
};

TEST_F(LwCameraCommands, CamModeTakesTheKindOfTheCameraKeyword) {
    struct Case {
        const char* keyword;
        int32_t mode;
    } const cases[] = {
        {"", 0},          {"perspective", 0}, {"sphere", 1},   {"lens1", 0},   {"lens2", 0},
        {"mesh", 3},      {"fishEye", 4},     {"parallel", 7}, {"stereo", 0},  {"parallelExt", 0},
        {"castMaps", 10}, {"move", 0},        {"shift", 0},    {"picture", 0},
    };
    for (Case const& c : cases) {
        ext().cameraMode = 99;
        ok(std::string("lw camMode ") + c.keyword + ";");
        EXPECT_EQ(ext().cameraMode, c.mode) << c.keyword;
    }
    // A word that names no camera kind fails the statement and changes nothing.
    int result = 0;
    std::string printed = run("lw camMode sphere;\nlw camMode lens9;", &result);
    EXPECT_NE(result, 0) << printed;
    EXPECT_NE(printed.find("lens9"), std::string::npos) << printed;
    EXPECT_EQ(ext().cameraMode, 1);
}

// Each sub-command stores its values and marks the camera items dirty, geometry and surfaces; the
// light and the object of the scene stay as they were.
TEST_F(LwCameraCommands, StoreTheirValuesAndMarkTheCameras) {
    LwscWriter s(5);
    s.null(0x10000000, "Target");
    s.light(0x20000000);
    s.camera(0x30000000).line("FrameSize 32 24");
    s.camera(0x30000001).line("FrameSize 32 24");
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "marks.lws", 0), 1);
    ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    ok("bitmap pm, floatRgb, (3, 2);\nbitmap dm, floatRgb, (5, 4);\nbitmap bk, floatGray, (7, 7);");

    struct Case {
        const char* script;
    } const cases[] = {
        {"lw camMode fishEye;"},
        {"lw camCastMaps pm, dm;"},
        {"lw camBokeh bk;"},
        {"lw camMeshAndUv 'lw:10000000', 'bakeUv';"},
        {"lw camDofTargetObject 'lw:10000000';"},
        {"lw camStereo 0.125, 2.9;"},
    };
    const int32_t dirty = AnimObject::flagDirtyGeometry | AnimObject::flagDirtySurfaces;
    for (Case const& c : cases) {
        for (AnimSceneNode* n = lw().firstItem(); n; n = n->next)
            n->item->flags &= ~dirty;
        ok(c.script);
        for (AnimSceneNode* n = lw().firstItem(); n; n = n->next) {
            AnimLwItem* item = AnimLwItem::from(n->item);
            if (!item) continue;
            EXPECT_EQ(item->flags & dirty, item->kind() == AnimLwItem::kindCamera ? dirty : 0)
                << c.script << " " << item->name.c_str();
        }
    }
    EXPECT_EQ(ext().cameraMode, 4);
    ASSERT_NE(ext().positionMap.get(), nullptr);
    ASSERT_NE(ext().directionMap.get(), nullptr);
    EXPECT_EQ(ext().positionMap.get()->width(), 3);
    EXPECT_EQ(ext().directionMap.get()->width(), 5);
    ASSERT_NE(ext().bokeh.get(), nullptr);
    EXPECT_EQ(ext().bokeh.get()->width(), 7);
    EXPECT_STREQ(ext().meshName.c_str(), "lw:10000000");
    EXPECT_STREQ(ext().uvName.c_str(), "bakeUv");
    EXPECT_STREQ(ext().dofTarget.c_str(), "lw:10000000");
    EXPECT_FLOAT_EQ(ext().eyeSeparation, 0.125f);
    EXPECT_EQ(ext().stereoStripes, 2);

    // A symbol that holds no bitmap fails the statement and keeps the image set before.
    int result = 0;
    std::string printed = run("var n = 1;\nlw camBokeh n;", &result);
    EXPECT_NE(result, 0) << printed;
    EXPECT_NE(printed.find("Bitmap required"), std::string::npos) << printed;
    ASSERT_NE(ext().bokeh.get(), nullptr);
    EXPECT_EQ(ext().bokeh.get()->width(), 7);
}

} // namespace
