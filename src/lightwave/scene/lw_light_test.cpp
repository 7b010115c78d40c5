// LightWave lights and cameras of scene files as the renderer's lights and camera: which light
// each type and fall-off becomes, with LightWave's intensity, range and size turned into the
// renderer's units, checked on the built lights and on the light they send to a receiver; the
// active camera's zoom, frame, lens and region in the render view's camera.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/lw_camera.h"
#include "lightwave/scene/lw_light.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "lightwave/test_support/fake_host.h"
#include "lights/area_lights.h"
#include "lights/background_nodes.h"
#include "lights/fade_wrappers.h"
#include "lights/light_plugin.h"
#include "lights/light_test_support.h"
#include "lights/light_wrappers.h"
#include "lights/point_lights.h"
#include "lights/projector_light.h"
#include "lights/shape_lights.h"
#include "bitmap/bitmap_types.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// The light as T when it was built as one: lights are told apart by their operations table.
template <class T, class Base> T* sameKind(Base* x, T const& probe) {
    return x && *reinterpret_cast<void* const*>(x) == *reinterpret_cast<void const* const*>(&probe)
               ? static_cast<T*>(x)
               : nullptr;
}
template <class T> T* as(Light* l) {
    static const T probe{};
    return sameKind(l, probe);
}
MBackgroundSky* asSky(MShaderNode* node) {
    static const MBackgroundSky probe(rgba(0, 0, 0, 0));
    return sameKind(node, probe);
}

// The first light of the named group of the instance's scene; null without one.
Light* firstLight(winstance& w, const char* groupName) {
    ObjectHolder* g = w.scene()->sh().get_oh(groupName);
    MultiAllocatorSmallBase::Pointer p;
    return g && g->lights.init_firstl(&p) ? g->lights.current(&p)->light : nullptr;
}

void expectColour(rgb const& got, double r, double g, double b, const char* what) {
    EXPECT_NEAR(got.r, r, 1e-4 * std::max(1.0, std::fabs(r))) << what;
    EXPECT_NEAR(got.g, g, 1e-4 * std::max(1.0, std::fabs(g))) << what;
    EXPECT_NEAR(got.b, b, 1e-4 * std::max(1.0, std::fabs(b))) << what;
}

class LwLights : public ScriptRunTest {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        ScriptRunTest::TearDown();
    }
    AnimSceneLW& lw() { return *w->ascene(); }
    // A scene of one light named Lamp at (1, 2, 3), turned by heading h (degrees) and scaled,
    // with the given lines; loaded and updated.
    void load(const std::string& lines, double headingDegrees = 0, vec scale = vec(1, 1, 1),
              int32_t options = -1) {
        LwscWriter s(5);
        s.light(0x20000000).line("LightName Lamp").line("NumChannels 9");
        const double v[9] = {1,       2,       3,      headingDegrees * 3.14159265358979323846 / 180, 0, 0,
                             scale.x, scale.y, scale.z};
        for (int i = 0; i < 9; ++i)
            s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
        s.text += lines;
        lw().defaults();
        ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "lights.lws", 0), 1);
        if (options >= 0) lw().options = options;
        ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    }
    // The light the group holds, null without one.
    Light* outermost() { return firstLight(*w, "l:20000000/Lamp"); }
    // The same through the photon emitter of lights without power.
    Light* light() {
        Light* l = outermost();
        if (auto* fake = as<LightFakePhotonEmitter>(l)) {
            EXPECT_FALSE(fake->inner->isPhysicall()) << "only lights without power get photons this way";
            return fake->inner;
        }
        return l;
    }
    // What a receiver at the point facing the light (along -n) gets from the scene's light.
    double received(vec const& at, vec const& n) {
        Light* l = light();
        if (!l) return -1;
        Receiver r(at, n);
        return meanIrradiance(*l, r, 1);
    }
};

const double fourPi = 12.566371;

// Each type and fall-off of a scene file becomes its renderer light, the colour in the renderer's
// units.
TEST_F(LwLights, EveryTypeBecomesItsLight) {
    const std::string point = "LightType 1\nLightColor 1 0.5 0\nLightIntensity 2\nLightRange 3\n";
    // Point, inverse square: the colour times the range squared over the sphere.
    load(point + "LightFalloffType 3\n");
    auto* fade = as<l_fadepoint>(light());
    ASSERT_NE(fade, nullptr);
    expectColour(fade->words.color, 1 * 2 * 9 * fourPi, 0.5 * 2 * 9 * fourPi, 0, "inverse-square point");
    EXPECT_EQ(fade->position, vec(1, 2, 3));

    load(point);
    ASSERT_NE(as<LightFarPoint>(light()), nullptr);
    expectColour(light()->words.color, 2, 1, 0, "point without fall-off");

    // Distant: the light travels along the item's z axis (turned to +x), so it comes from -x.
    load("LightType 0\nShadowType 1\n", 90);
    auto* sun = as<LightParallel>(light());
    ASSERT_NE(sun, nullptr);
    EXPECT_NEAR(sun->position.x, -1, 1e-6);
    EXPECT_NEAR(sun->position.z, 0, 1e-6);
    EXPECT_TRUE(sun->flags & LIGHTF_SHADOWS);

    // Spot: inner angle cone - edge, inside the inverse-distance law with the range.
    load("LightType 2\nLightConeAngle 30\nLightEdgeAngle 5\nLightFalloffType 2\nLightRange 4\n");
    auto* reverse = as<l_fadereverse>(light());
    ASSERT_NE(reverse, nullptr);
    EXPECT_FLOAT_EQ(reverse->range, 4);
    auto* spot = as<LightSpot>(reverse->inner);
    ASSERT_NE(spot, nullptr);
    EXPECT_NEAR(spot->cosInner, std::cos(25 * 3.14159265 / 180), 1e-5);
    EXPECT_NEAR(spot->cosOuter, std::cos(30 * 3.14159265 / 180), 1e-5);
    EXPECT_NEAR(spot->direction.z, 1, 1e-6);
    // With cone-to-area on the same spot is a rectangle held to its cone.
    load("LightType 2\nLightConeAngle 30\nLightEdgeAngle 5\nLightFalloffType 2\nLightRange 4\n", 0,
         vec(1, 1, 1), AnimSceneLW::optionConeToArea);
    auto* cone = as<LightConeArea>(as<l_fadereverse>(light())->inner);
    ASSERT_NE(cone, nullptr);
    EXPECT_NEAR(cone->cosAngle, std::cos(30 * 3.14159265 / 180), 1e-5);
    const double side = 2 * std::tan(5 * 3.14159265 / 180) * 4;
    EXPECT_NEAR(cone->width * cone->height, side * side, 1e-5);

    // Linear: a tube along z as long as the item's z scale.
    load("LightType 3\n", 0, vec(1, 1, 5));
    auto* line = as<LightLine>(light());
    ASSERT_NE(line, nullptr);
    EXPECT_NEAR(line->length, 5, 1e-5);
    EXPECT_FALSE(line->flags & LIGHTF_AREA_SHADOWS);

    // Area: a rectangle spanned by the scaled x and y axes, colour per unit of area.
    load("LightType 4\nLightColor 1 1 1\nLightIntensity 3\n", 0, vec(2, 3, 1));
    auto* rect = as<LightRectangle>(light());
    ASSERT_NE(rect, nullptr);
    EXPECT_NEAR(rect->width * rect->height, 6, 1e-5);
    expectColour(rect->words.color, 0.5, 0.5, 0.5, "area without fall-off");
    EXPECT_NEAR(rect->axes.r[2].z, 1, 1e-6) << "emits along the item's z axis";
    load("LightType 4\nLightFalloffType 3\nLightRange 2\n", 0, vec(2, 3, 1));
    expectColour(light()->words.color, 4 * 3.1415927 / 6, 4 * 3.1415927 / 6, 4 * 3.1415927 / 6,
                 "inverse-square area");
    EXPECT_FALSE(light()->flags & LIGHTF_SURFACED);

    // Spherical, size 2: radius 1, 2 pi / (4 pi r^2) per unit of colour.
    load("LightFalloffType 3\nPlugin LightHandler 1 SphericalLight\n{ SphericalLight\n  { Size\n"
         "    { VariantParameter 1 0\n      { ParameterValue\n        2 0\n      }\n    }\n  "
         "}\n}\nEndPlugin\n");
    auto* ball = as<LightSphere>(light());
    ASSERT_NE(ball, nullptr);
    EXPECT_FLOAT_EQ(ball->radius, 1);
    expectColour(ball->words.color, 0.5, 0.5, 0.5, "spherical");

    // Values that are no numbers make no light.
    output();
    load("LightType 1\nLightIntensity 1e39\n");
    EXPECT_EQ(light(), nullptr);
    EXPECT_NE(output().find("**! LightWave light 'Lamp' makes no light: its values are not finite"),
              std::string::npos);

    // A photometric light whose profile cannot be read makes no light and says so; an n-gon light
    // needs a host.
    output();
    load("Plugin LightHandler 1 PhotometricLight\n{ PhotometricLight\n  File missing.ies\n}\nEndPlugin\n");
    EXPECT_EQ(light(), nullptr);
    EXPECT_NE(
        output().find("**! LightWave light 'Lamp' makes no light: its photometric profile 'missing.ies' "
                      "cannot be loaded (file not found)"),
        std::string::npos);
    load("Plugin LightHandler 1 NGonLight\n{ NGonLight\n  Sides 6\n}\nEndPlugin\n");
    EXPECT_EQ(light(), nullptr);
    EXPECT_NE(
        output().find("**! LightWave n-gon light 'Lamp' makes no light: only a LightWave host evaluates it"),
        std::string::npos);
}

// Shown area lights: with the scene's show option an inverse-square area or spherical light also
// puts its emitting shape into its group, and the light over it is marked as the shape's; the
// options make it the light of the shape itself, or hide the light from rays. Without
// inverse-square fall-off the light stays a plain rectangle whatever the options say.
TEST_F(LwLights, ShownAreaLights) {
    const std::string area = "LightType 4\nLightColor 1 1 1\nLightIntensity 3\n";
    auto objects = [&] {
        ObjectHolder* g = w->scene()->sh().get_oh("l:20000000/Lamp");
        return g ? g->objects.getCount() : 0;
    };
    const int32_t all = AnimSceneLW::optionShowAreaLights | AnimSceneLW::optionAreaLightsWithLumi |
                        AnimSceneLW::optionAreaLightsUnseen | AnimSceneLW::optionDoubleSidedAreaLights;
    load(area, 0, vec(2, 3, 1), all);
    ASSERT_NE(as<LightRectangle>(light()), nullptr);
    EXPECT_EQ(objects(), 0u);
    EXPECT_TRUE(light()->flags & LIGHTF_TWO_SIDED);

    load(area + "LightFalloffType 3\n", 0, vec(2, 3, 1), AnimSceneLW::optionShowAreaLights);
    auto* rect = as<LightRectangle>(light());
    ASSERT_NE(rect, nullptr);
    EXPECT_TRUE(rect->flags & LIGHTF_SURFACED);
    expectColour(rect->words.color, 3 * 3.1415927 / 6, 3 * 3.1415927 / 6, 3 * 3.1415927 / 6, "shown area");
    EXPECT_EQ(objects(), 1u);

    load(area + "LightFalloffType 3\n", 0, vec(2, 3, 1),
         AnimSceneLW::optionShowAreaLights | AnimSceneLW::optionAreaLightsWithLumi);
    EXPECT_NE(as<LightShape>(light()), nullptr);
    EXPECT_EQ(objects(), 1u);

    load(area + "LightFalloffType 3\n", 0, vec(2, 3, 1),
         AnimSceneLW::optionShowAreaLights | AnimSceneLW::optionAreaLightsUnseen);
    auto* unseen = as<LightUnseenByRays>(light());
    ASSERT_NE(unseen, nullptr);
    EXPECT_NE(as<LightRectangle>(unseen->inner), nullptr);

    load("LightFalloffType 3\nPlugin LightHandler 1 SphericalLight\n{ SphericalLight\n  { Size\n"
         "    { VariantParameter 1 0\n      { ParameterValue\n        2 0\n      }\n    }\n  "
         "}\n}\nEndPlugin\n",
         0, vec(1, 1, 1), AnimSceneLW::optionShowAreaLights);
    ASSERT_NE(as<LightSphere>(light()), nullptr);
    EXPECT_EQ(objects(), 1u);
}

// The fall-off laws meet the range as LightWave means it: at the range an inverse-square light
// gives what the light without fall-off gives, half way to it the linear law gives half, and at
// twice the range the inverse-distance law gives half.
TEST_F(LwLights, FalloffsMeetTheRange) {
    const std::string point = "LightType 1\nLightColor 1 1 1\nLightIntensity 2\nLightRange 4\n";
    const vec up(0, 1, 0);
    auto at = [](double d) { return vec(1, 2 - static_cast<float>(d), 3); };
    load(point);
    const double plain = received(at(2), up);
    ASSERT_GT(plain, 0);
    EXPECT_NEAR(received(at(7), up), plain, 1e-6) << "no fall-off";
    load(point + "LightFalloffType 3\n");
    EXPECT_NEAR(received(at(4), up), plain, 1e-4 * plain) << "inverse square at the range";
    EXPECT_NEAR(received(at(8), up), plain / 4, 1e-4 * plain) << "inverse square at twice the range";
    load(point + "LightFalloffType 1\n");
    EXPECT_NEAR(received(at(2), up), plain / 2, 1e-4 * plain) << "linear half way";
    EXPECT_NEAR(received(at(5), up), 0, 1e-9) << "linear past the range";
    load(point + "LightFalloffType 2\n");
    EXPECT_NEAR(received(at(8), up), plain / 2, 1e-4 * plain) << "inverse distance at twice the range";
}

// Shadows need both the light's shadow type and the scene's ray-traced shadows; a black light
// makes no light; the photon stand-in follows the scene's option.
TEST_F(LwLights, ShadowsColourAndPhotons) {
    load("LightType 1\nShadowType 1\n");
    EXPECT_TRUE(outermost()->flags & LIGHTF_SHADOWS);
    load("LightType 1\nShadowType 1\nRayTraceEffects 0\n");
    EXPECT_FALSE(outermost()->flags & LIGHTF_SHADOWS);
    load("LightType 1\nShadowType 0\n");
    EXPECT_FALSE(outermost()->flags & LIGHTF_SHADOWS);
    load("LightType 1\nLightIntensity 0\n");
    EXPECT_EQ(light(), nullptr);
    EXPECT_NE(w->scene()->sh().get_oh("l:20000000/Lamp"), nullptr) << "the group is made all the same";

    load("LightType 1\n");
    EXPECT_NE(as<LightFakePhotonEmitter>(outermost()), nullptr);
    load("LightType 1\n", 0, vec(1, 1, 1), 0);
    EXPECT_NE(as<LightFarPoint>(outermost()), nullptr);
}

// A photometric light takes its profile from the file the scene names: a point-sized lamp of
// 1000 lumens becomes a point light of the profile's power in the light's colour (0.28081074 per
// unit of colour), placed at the item.
class LwPhotometric : public ScriptFilesTest {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        ScriptFilesTest::TearDown();
    }
};

TEST_F(LwPhotometric, TheProfileMakesTheLight) {
    writeFile("lamp.ies",
              "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1.0 1 60\n0 45 90\n0\n100 80 10\n");
    LwscWriter s(5);
    s.light(0x20000000).line("LightName Lamp").line("NumChannels 3");
    for (int i = 0; i < 3; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{double(i + 1), 0, 0, 0, 0, 0, 0, 0, 0}});
    s.line("LightColor 1 0.5 0.25").line("LightFalloffType 1");
    s.line("Plugin LightHandler 1 PhotometricLight").line("{ PhotometricLight");
    s.line("  File " + tmp.path("lamp.ies")).line("}").line("EndPlugin");
    ASSERT_EQ(w->ascene()->parseLwsc(s.text.c_str(), "ies.lws", 0), 1);
    ASSERT_EQ(w->ascene()->update(*w->scene(), true), 1) << output();
    // The profile keeps its own law: no linear fall-off around it.
    auto* lamp = as<l_fadepoint>(firstLight(*w, "l:20000000/Lamp"));
    ASSERT_NE(lamp, nullptr) << output();
    EXPECT_EQ(lamp->position, vec(1, 2, 3));
    // The profile's texture carries the power: lumens times the colour's sum, in the profile's unit.
    ASSERT_TRUE(lamp->flags & LIGHTF_TEXTURED);
    EXPECT_NEAR(lamp->words.tex.intensity, 1000 * (1 + 0.5 + 0.25) * 0.28081074 * 0.026525823, 1e-3);
}

// The scene's ambient colour times its intensity becomes an ambient light; the backdrop colours
// the render scene's background (one colour when solid, else the gradient of sky, ground, zenith
// and nadir), and a backdrop that shines lights the scene as a background light.
TEST_F(LwLights, AmbientAndBackdrop) {
    lw().defaults();
    const std::string ambient = "LWSC\n5\nAmbientColor 0.5 0.25 1\nAmbientIntensity 0.5\n";
    ASSERT_EQ(lw().parseLwsc(ambient.c_str(), "a.lws", 0), 1);
    ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    Light* l = firstLight(*w, "lw:ambient");
    ASSERT_NE(as<LightAmbient>(l), nullptr);
    expectColour(l->words.color, 0.25, 0.125, 0.5, "ambient");
    EXPECT_EQ(w->scene()->backgroundLight(), nullptr) << "a black backdrop sends no light";
    auto* black = asSky(w->scene()->backgroundNode());
    ASSERT_NE(black, nullptr);
    expectColour(black->zenith, 0, 0, 0, "black backdrop");

    // Intensity 0: no ambient light.
    ASSERT_EQ(lw().parseLwsc("LWSC\n5\nAmbientColor 1 1 1\nAmbientIntensity 0\n", "a.lws", 0), 1);
    ASSERT_EQ(lw().update(*w->scene(), true), 1);
    EXPECT_EQ(firstLight(*w, "lw:ambient"), nullptr);

    const std::string gradient = "LWSC\n5\nZenithColor 0 0 1\nSkyColor 0.5 0.5 1\nGroundColor 0.25 0.2 0\n"
                                 "NadirColor 0.1 0.1 0\n";
    ASSERT_EQ(lw().parseLwsc(gradient.c_str(), "b.lws", 0), 1);
    ASSERT_EQ(lw().update(*w->scene(), true), 1) << output();
    auto* sky = asSky(w->scene()->backgroundNode());
    ASSERT_NE(sky, nullptr);
    expectColour(sky->zenith, 0, 0, 1, "zenith");
    expectColour(sky->horizon, 0.5, 0.5, 1, "sky at the horizon");
    expectColour(sky->lowerHorizon, 0.25, 0.2, 0, "ground at the horizon");
    expectColour(sky->nadir, 0.1, 0.1, 0, "nadir");
    EXPECT_NE(w->scene()->backgroundLight(), nullptr) << "the sky lights the scene";

    ASSERT_EQ(lw().parseLwsc("LWSC\n5\nSolidBackdrop 1\nBackdropColor 0.2 0.4 0.6\n", "c.lws", 0), 1);
    ASSERT_EQ(lw().update(*w->scene(), true), 1);
    auto* solid = asSky(w->scene()->backgroundNode());
    ASSERT_NE(solid, nullptr);
    expectColour(solid->zenith, 0.2, 0.4, 0.6, "solid backdrop");
    expectColour(solid->nadir, 0.2, 0.4, 0.6, "solid backdrop");
}

// A spot with a projected image shows the image: the clip's bitmap is loaded with the scene and
// the spot becomes a projector of it, inside the inverse-square law. A clip whose image cannot be
// loaded fails the update and names the clip.
TEST_F(LwPhotometric, ASpotProjectsItsImage) {
    BitmapCharRGBA slide;
    slide.alloc(2, 1);
    ASSERT_EQ(slide.saveBMP(tmp.path("slide.bmp").c_str(), 0), 1);
    auto scene = [&](const std::string& file) {
        LwscWriter s(5);
        s.light(0x20000000).line("LightName Lamp").line("LightType 2").line("LightConeAngle 30");
        s.line("LightFalloffType 3").line("LightRange 3").line("LightIntensity 2");
        s.line("LightProjImage").line("{ Clip").line("  Still \"" + file + "\"").line("}");
        return s.text;
    };
    ASSERT_EQ(w->ascene()->parseLwsc(scene(tmp.path("slide.bmp")).c_str(), "slide.lws", 0), 1);
    ASSERT_EQ(w->ascene()->update(*w->scene(), true), 1) << output();
    auto* fade = as<l_fadedist>(firstLight(*w, "l:20000000/Lamp"));
    ASSERT_NE(fade, nullptr);
    auto* projector = as<l_projector_lw>(fade->inner);
    ASSERT_NE(projector, nullptr);
    ASSERT_NE(projector->image, nullptr);
    EXPECT_EQ(projector->image->width(), 2);

    ASSERT_EQ(w->ascene()->parseLwsc(scene(tmp.path("none.bmp")).c_str(), "slide.lws", 0), 1);
    EXPECT_EQ(w->ascene()->update(*w->scene(), true), 0);
    EXPECT_NE(output().find("!!! Unable to load :"), std::string::npos);
}

class LwCameras : public LwLights {
protected:
    // Two cameras: 640 x 480 at (1, 2, 3) turned by heading 90, and a second one; the lines go
    // with the first, the last line chooses the camera that renders.
    // updated: what the scene update must give (0 when the camera is refused).
    void load(const std::string& lines, int32_t cameraMode = 0, const char* current = "CurrentCamera 0",
              int updated = 1) {
        LwscWriter s(5);
        s.camera(0x30000000).line("CameraName Main").line("NumChannels 6");
        const double v[6] = {1, 2, 3, 3.14159265358979323846 / 2, 0, 0};
        for (int i = 0; i < 6; ++i)
            s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
        s.line("FrameSize 640 480");
        s.text += lines;
        s.camera(0x30000001).line("FrameSize 32 32").line("ZoomFactor 1");
        s.line(current);
        lw().defaults();
        ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "cameras.lws", 0), 1);
        lw().cameraExt.cameraMode = cameraMode;
        ASSERT_EQ(lw().update(*w->scene(), true), updated) << output();
    }
    MetaCamera& cd() { return w->scene()->getActiveView()->cd; }
};

// The active camera sets the view: zoom in pixels from the frame height, the frame as the render
// size with rows running down the camera's y axis, the lens from the f-stop.
TEST_F(LwCameras, TheActiveCameraSetsTheView) {
    ASSERT_NE(w->scene()->getActiveView(), nullptr);
    load("ZoomFactor 3.2\nLensFStop 4\nDepthOfField 1\nFocalDistance 5\n");
    EXPECT_FLOAT_EQ(cd().focalDistance, 768);
    EXPECT_EQ(cd().renderWidth, 640);
    EXPECT_EQ(cd().renderHeight, 480);
    EXPECT_EQ(cd().mirrorY, -1);
    EXPECT_EQ(cd().mirrorX, 1);
    EXPECT_EQ(cd().pos, vec(1, 2, 3));
    EXPECT_NEAR(cd().ori.r[2].x, 1, 1e-6) << "looks along +x after heading 90";
    EXPECT_NEAR(cd().dofStrength, 768.0 / 480 * 0.00869565 / 4, 1e-7);
    EXPECT_FLOAT_EQ(cd().dofDistance, 5);
    EXPECT_EQ(cd().kind, MetaCamera::kindPerspective);

    // Depth of field off: no focus distance, the lens still follows the f-stop.
    load("ZoomFactor 3.2\nLensFStop 4\nFocalDistance 5\n");
    EXPECT_FLOAT_EQ(cd().dofDistance, 0);
    EXPECT_NEAR(cd().dofStrength, 0.0034783, 1e-7);

    // A kind of its own keeps the place of the view's camera; its zoom is the factor x 0.0075.
    cd().pos = vec(9, 9, 9);
    load("ZoomFactor 3.2\n", 7);
    EXPECT_EQ(cd().pos, vec(9, 9, 9));
    EXPECT_FLOAT_EQ(cd().focalDistance, 3.2f * 0.0075f);

    // The second camera made current renders instead.
    load("ZoomFactor 3.2\n", 0, "CurrentCamera 1");
    EXPECT_EQ(cd().renderWidth, 32);
    EXPECT_FLOAT_EQ(cd().focalDistance, 16);
}

// Each camera kind takes what it uses: the spherical and light-map cameras the place with the y
// axis turned over and rows running up; the mesh camera, found without its mesh, the item's place;
// the host and cast-map cameras keep the view's place.
TEST_F(LwCameras, CameraKinds) {
    struct Case {
        int32_t kind;
        bool placed;
        float yRowY; // of the orientation after heading 90: (0, 1, 0) or turned over
        int mirrorY;
    } const cases[] = {{MetaCamera::kindSphere, true, -1, 1},
                       {MetaCamera::kindFishEye, true, -1, 1},
                       {MetaCamera::kindMesh, true, 1, -1},
                       {MetaCamera::kindHost, false, 0, 1},
                       {MetaCamera::kindCastMaps, false, 0, 1}};
    for (Case const& c : cases) {
        cd().pos = vec(9, 9, 9);
        cd().ori = axis::identity();
        load("ZoomFactor 3.2\n", c.kind);
        EXPECT_EQ(cd().kind, c.kind);
        EXPECT_EQ(cd().mirrorY, c.mirrorY) << c.kind;
        EXPECT_EQ(cd().renderWidth, 640) << c.kind;
        if (c.placed) {
            EXPECT_EQ(cd().pos, vec(1, 2, 3)) << c.kind;
            EXPECT_NEAR(cd().ori.r[1].y, c.yRowY, 1e-6) << c.kind;
            EXPECT_NEAR(cd().ori.r[2].x, 1, 1e-6) << c.kind;
        } else {
            EXPECT_EQ(cd().pos, vec(9, 9, 9)) << c.kind;
        }
    }
}

// A camera whose values give no picture (zoom 0, no pixel aspect) leaves the view's camera as it
// was, says why and fails the scene's update: the scene does not render through another camera.
TEST_F(LwCameras, UnusableValuesLeaveTheView) {
    load("ZoomFactor 3.2\n");
    output();
    for (const char* lines : {"ZoomFactor 0\n", "ZoomFactor 1\nPixelAspect 0\n"}) {
        load(lines, 0, "CurrentCamera 0", 0);
        EXPECT_FLOAT_EQ(cd().focalDistance, 768) << lines;
        EXPECT_FLOAT_EQ(cd().pixelAspect, 1) << lines;
        const std::string printed = output();
        EXPECT_NE(printed.find("!!! LightWave camera 'Main': Camera "), std::string::npos) << lines;
        EXPECT_NE(printed.find("!!! Unable to import 'lw:30000000' (camera 'Main')"), std::string::npos)
            << lines;
    }
}

// A limited region becomes the render window, from the fractions of the frame.
TEST_F(LwCameras, LimitedRegion) {
    load("LimitedRegion 1\nRegionLimits 0.25 0.75 0.5 1\n");
    EXPECT_EQ(cd().xStart, 160);
    EXPECT_EQ(cd().xEnd, 480);
    EXPECT_EQ(cd().yStart, 240);
    EXPECT_EQ(cd().yEnd, 480);
    load("LimitedRegion 2\nRegionLimits 0.25 0.75 0.5 1\n");
    EXPECT_EQ(cd().renderWidth, 320) << "without borders only the region is rendered";
    EXPECT_EQ(cd().renderHeight, 240);
}

} // namespace

namespace {

// A host that also answers for its light items' values.
class LightValuesHost : public FakeHost {
public:
    int lightInfo(void* item, double time, LightInfoLW* info) override {
        askedItem = item;
        askedTime = time;
        if (!answerValues) return 0;
        *info = values;
        return 1;
    }
    bool answerValues = false;
    LightInfoLW values;
    void* askedItem = nullptr;
    double askedTime = -1;
};

class LwHostLights : public LwLights {
protected:
    void SetUp() override {
        LwLights::SetUp();
        winstance::mods.slots[ModulesList::slotHostPort] = &host;
    }
    void TearDown() override {
        LwLights::TearDown();
        winstance::mods.slots[ModulesList::slotHostPort] = nullptr;
    }
    LightValuesHost host;
};

} // namespace

// With a host, a light without a model of its own (n-gon, an unknown plug-in) is the host's light:
// it gets the item's place, the colour (times range squared for inverse square fall-off, which the
// host light applies itself), the photon power of a point light of that colour, and the fall-off;
// the host's answers replace the item's own values.
TEST_F(LwHostLights, LightsWithoutAModelOfTheirOwnAreTheHosts) {
    ASSERT_EQ(w->lwport(), &host);
    load("LightColor 1 0.5 0.25\nLightIntensity 2\nLightFalloffType 3\nLightRange 3\n"
         "Plugin LightHandler 1 NGonLight\n{ NGonLight\n  Sides 6\n}\nEndPlugin\n");
    EXPECT_EQ(host.askedItem, reinterpret_cast<void*>(uintptr_t(0x20000000)));
    auto* l = as<l_lw>(light());
    ASSERT_NE(l, nullptr) << output();
    EXPECT_EQ(l->port, &host);
    EXPECT_EQ(l->falloff, l_lw::falloffInverseSquare);
    EXPECT_FLOAT_EQ(l->referenceDistance, 3.0f);
    expectColour(l->words.color, 2 * 9, 1 * 9, 0.5 * 9, "colour x intensity x range squared");
    EXPECT_NEAR(l->photonPower, (2 + 1 + 0.5) * 9 * 4.1887903, 1e-3);
    vec p;
    l->getPosition(&p, 0.5f);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);

    // The host's values: a linear fall-off light sends no photons of its own and is faded by range.
    host.answerValues = true;
    host.values.type = 102;
    host.values.falloff = 1;
    host.values.range = 5.0;
    host.values.colour = rgb(0.5f, 0.5f, 0.5f);
    load("LightType 1\n");
    ASSERT_NE(as<l_fadelinear>(light()), nullptr) << "the item's own type (point) is not used";
    auto* inner = as<l_lw>(static_cast<l_fadelinear*>(light())->inner);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->photonPower, 0.0f);
    EXPECT_FLOAT_EQ(inner->referenceDistance, 5.0f);
}
