// Photon multipliers of LightWave lights: the renderer's plug-in block of a light in a scene file
// becomes the light's photon-multiplier record, the record decides how the light is wrapped, and
// the photon map builder then emits from it as many photons, of such power, as the multipliers say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gi/photon_data.h"
#include "gi/photon_map_builder.h"
#include "gi/test_support/photon_scene.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lightwave_registration.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "lights/fade_wrappers.h"
#include "lights/light_wrappers.h"
#include "lights/point_lights.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

namespace {

// The light as T when it was built as one: lights are told apart by their operations table.
template <class T> T* as(Light* l) {
    static const T probe{};
    return l && *reinterpret_cast<void* const*>(l) == *reinterpret_cast<void const* const*>(&probe)
               ? static_cast<T*>(l)
               : nullptr;
}

Light* firstLight(Scene& scene, const char* groupName) {
    ObjectHolder* g = scene.sh().get_oh(groupName);
    MultiAllocatorSmallBase::Pointer p;
    return g && g->lights.init_firstl(&p) ? g->lights.current(&p)->light : nullptr;
}

// A light item at the position with the lines, then the scene lines that follow it.
void addLight(LwscWriter& s, unsigned id, const std::string& name, vec const& at, const std::string& lines) {
    s.light(id).line("LightName " + name).line("NumChannels 3");
    const double v[3] = {at.x, at.y, at.z};
    for (int i = 0; i < 3; ++i)
        s.line("Channel " + std::to_string(i)).envelope({{v[i], 0, 0, 0, 0, 0, 0, 0, 0}});
    s.text += lines;
}

const std::string pointLamp = "LightType 1\nLightColor 1 1 1\n";

// The plug-in block: the record's groups as text numbers (tag * 4096 + byte count, then values).
std::string photonBlock(const std::string& groups) {
    return "Plugin MasterHandler 1 Vorn3LightPhotonN\n" + groups + "EndPlugin\n";
}

class LwLightPhotons : public ::testing::Test {
protected:
    // The instance gets its LightWave scene from the library, registered before it is made.
    static void SetUpTestSuite() { registerLightWave(); }
    void TearDown() override { lw().defaults(); }
    AnimSceneLW& lw() { return *ps.run.w->ascene(); }
    // One light "Lamp" (id 0x20000000) with the lines; loaded, options set (when given), updated.
    void load(const std::string& lines, int32_t options = -1) {
        LwscWriter s(5);
        addLight(s, 0x20000000, "Lamp", vec(0, 0, 0), lines);
        lw().defaults();
        ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "photons.lws", 0), 1);
        if (options >= 0) lw().options = options;
        ASSERT_EQ(lw().update(ps.scene(), true), 1) << ps.run.out.take();
    }
    XPhotonMultiplier* record(uint32_t id = 0x20000000) {
        AnimLwItem* item = lw().find_object(id);
        return item ? static_cast<XPhotonMultiplier*>(
                          lw().findSurfaceExt(*item, SurfaceExtLinkable::typeLightPhotonMultiplier))
                    : nullptr;
    }
    Light* lamp() { return firstLight(ps.scene(), "l:20000000/Lamp"); }

    PhotonScene ps{1};
};

// The block's numbers reach the record of the light the block follows; a second block for the
// same light is ignored, and a block without its closing zero takes nothing from the lines after
// it.
TEST_F(LwLightPhotons, TheBlockBecomesTheLightsRecord) {
    struct Case {
        const char* what;
        std::string lines;
        bool made;
        double number, power;
    };
    const Case cases[] = {
        {"both multipliers", photonBlock("  4100 3\n  8196 0.5\n  0\n"), true, 3, 0.5},
        {"power only", photonBlock("  8196 0.25\n  0\n"), true, 1, 0.25},
        {"a zero header first", photonBlock("  0\n  4100 7\n"), true, 1, 1},
        {"the first of two blocks", photonBlock("  4100 2\n  0\n") + photonBlock("  4100 5\n  0\n"), true, 2,
         1},
        {"no closing zero", photonBlock("  4100 2\n") + "LightRange 8196\nLightIntensity 7\n", true, 2, 1},
        {"another plug-in", "Plugin MasterHandler 1 SomethingElse\n  4100 3\n  0\nEndPlugin\n", false, 1, 1},
    };
    for (const Case& c : cases) {
        load(pointLamp + c.lines);
        XPhotonMultiplier* r = record();
        ASSERT_EQ(r != nullptr, c.made) << c.what;
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->number.value, c.number) << c.what;
        EXPECT_DOUBLE_EQ(r->power.value, c.power) << c.what;
    }
    // Another light's record is its own.
    EXPECT_EQ(record(0x20000001), nullptr);
    // A new scene forgets the records of the last.
    load(pointLamp);
    EXPECT_EQ(record(), nullptr);
}

// The multipliers wrap the light: a light without power sends its photons through the emitter
// that holds the number multiplier, and the power multiplier (or, for a light with power, both)
// goes into a photon multiplier around it; multipliers of 1 add no wrapper.
TEST_F(LwLightPhotons, TheMultipliersWrapTheLight) {
    const std::string both = photonBlock("  4100 3\n  8196 0.5\n  0\n");
    const int32_t withEmitter = AnimSceneLW::optionNonPhysicalPhotons;

    load(pointLamp + both, withEmitter);
    auto* outer = as<LightPhotonMultiplier>(lamp());
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(outer->numberMultiplier, 1);
    EXPECT_FLOAT_EQ(outer->powerMultiplier, 0.5);
    auto* emitter = as<LightFakePhotonEmitter>(outer->inner);
    ASSERT_NE(emitter, nullptr);
    EXPECT_FLOAT_EQ(emitter->power, 3);
    EXPECT_NE(as<LightFarPoint>(emitter->inner), nullptr);

    load(pointLamp + both, 0);
    outer = as<LightPhotonMultiplier>(lamp());
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(outer->numberMultiplier, 3);
    EXPECT_FLOAT_EQ(outer->powerMultiplier, 0.5);
    EXPECT_NE(as<LightFarPoint>(outer->inner), nullptr);

    // A light with power of its own (inverse square) gets no emitter.
    load(pointLamp + "LightFalloffType 3\n" + both, withEmitter);
    outer = as<LightPhotonMultiplier>(lamp());
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(outer->numberMultiplier, 3);
    EXPECT_NE(as<l_fadepoint>(outer->inner), nullptr);

    // The number alone goes to the emitter.
    load(pointLamp + photonBlock("  4100 3\n  0\n"), withEmitter);
    emitter = as<LightFakePhotonEmitter>(lamp());
    ASSERT_NE(emitter, nullptr);
    EXPECT_FLOAT_EQ(emitter->power, 3);

    // Both 1: nothing around the light.
    load(pointLamp + "LightFalloffType 3\n" + photonBlock("  4100 1\n  8196 1\n  0\n"), withEmitter);
    ASSERT_NE(record(), nullptr);
    EXPECT_NE(as<l_fadepoint>(lamp()), nullptr);
    load(pointLamp + photonBlock("  4100 1\n  8196 1\n  0\n"), withEmitter);
    emitter = as<LightFakePhotonEmitter>(lamp());
    ASSERT_NE(emitter, nullptr);
    EXPECT_FLOAT_EQ(emitter->power, 1);

    // The linear and inverse-distance laws are no physical fall-off: they report no power, so
    // under the option a point or line lamp with them sends its photons through the emitter
    // too, as the light table of the laws says; and so does a line lamp without fall-off, whose
    // light reaches every distance alike. Without the option the laws themselves start photons.
    const std::string line = "LightType 3\nLightColor 1 1 1\nLightRange 3\n";
    struct Law {
        const char* what;
        std::string lamp;
        bool linear, inverse;
    } const laws[] = {
        {"point, linear", pointLamp + "LightRange 3\nLightFalloffType 1\n", true, false},
        {"point, inverse distance", pointLamp + "LightRange 3\nLightFalloffType 2\n", false, true},
        {"line, linear", line + "LightFalloffType 1\n", true, false},
        {"line, inverse distance", line + "LightFalloffType 2\n", false, true},
        {"line without fall-off", line, false, false},
    };
    for (Law const& law : laws) {
        SCOPED_TRACE(law.what);
        load(law.lamp, withEmitter);
        emitter = as<LightFakePhotonEmitter>(lamp());
        ASSERT_NE(emitter, nullptr);
        EXPECT_FALSE(emitter->inner->isPhysicall());
        EXPECT_EQ(as<l_fadelinear>(emitter->inner) != nullptr, law.linear);
        EXPECT_EQ(as<l_fadereverse>(emitter->inner) != nullptr, law.inverse);
        load(law.lamp, 0);
        EXPECT_EQ(as<LightFakePhotonEmitter>(lamp()), nullptr);
        EXPECT_EQ(lamp()->startsPaths(), law.linear || law.inverse);
    }

    // A multiplier beyond the numbers (a file's 1e999) counts as 1.
    load(pointLamp + "LightFalloffType 3\n" + photonBlock("  4100 1e999\n  8196 2\n  0\n"), withEmitter);
    ASSERT_NE(record(), nullptr);
    EXPECT_TRUE(std::isinf(record()->number.value));
    outer = as<LightPhotonMultiplier>(lamp());
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(outer->numberMultiplier, 1);
    EXPECT_FLOAT_EQ(outer->powerMultiplier, 2);
}

// Two equal lights in a closed box that stores every photon once, a red one and a green one with
// number multiplier 3 and power multiplier 0.5: the green light is picked three times as often,
// and its photons together carry half of what the red light's carry. Each red photon carries the
// red light's colour times the total power over its own (4 with the green light counting 3), each
// green one the green colour times 4/3 times 0.5.
TEST_F(LwLightPhotons, PhotonsFollowTheMultipliers) {
    ps.enclosure(5.0f);
    ps.settings().global.photons = 40000;
    const std::string lamp = "LightType 1\nLightFalloffType 3\n";
    LwscWriter s(5);
    addLight(s, 0x20000000, "Red", vec(-1, 0, 0), lamp + "LightColor 1 0 0\n");
    addLight(s, 0x20000001, "Green", vec(1, 0, 0),
             lamp + "LightColor 0 1 0\n" + photonBlock("  4100 3\n  8196 0.5\n  0\n"));
    ASSERT_EQ(lw().parseLwsc(s.text.c_str(), "two.lws", 0), 1);
    ASSERT_EQ(lw().update(ps.scene(), true), 1) << ps.run.out.take();

    Light* red = firstLight(ps.scene(), "l:20000000/Red");
    Light* green = firstLight(ps.scene(), "l:20000001/Green");
    ASSERT_NE(as<l_fadepoint>(red), nullptr);
    ASSERT_NE(as<LightPhotonMultiplier>(green), nullptr);
    LightPowerInfo info{nullptr, nullptr, 0.0f};
    red->powerInfo(info);
    const float redPower = info.power;
    info.power = 0;
    green->powerInfo(info);
    ASSERT_GT(redPower, 0);
    EXPECT_NEAR(info.power, 3 * redPower, 1e-4 * redPower) << "the builder shares emissions by this power";

    ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1) << ps.run.out.take();
    uint64_t reds = 0, greens = 0;
    double redSum = 0, greenSum = 0;
    for (photonpack* p = ps.data().global.firstPack; p; p = p->next)
        for (int i = 0; i < p->used; i++) {
            rgb const& c = p->slots[i].power;
            if (c.r > 0 && c.g == 0)
                ++reds, redSum += c.r;
            else if (c.g > 0 && c.r == 0)
                ++greens, greenSum += c.g;
            else
                ADD_FAILURE() << "a photon of neither light";
        }
    const double n = double(reds + greens);
    ASSERT_GT(n, 30000);
    // Binomial count: 5 sigma.
    EXPECT_NEAR(greens / n, 0.75, 5 * std::sqrt(0.75 * 0.25 / n));
    EXPECT_NEAR((greenSum / greens) / (redSum / reds), (4.0 / 3.0 * 0.5) / 4.0, 0.01) << "power per photon";
    const double ratio = greenSum / redSum;
    const double sigma = 0.5 * std::sqrt(1.0 / greens + 1.0 / reds);
    EXPECT_NEAR(ratio, 0.5, 5 * sigma) << "the green light emits half its power";
}

// The direct light a line lamp of length 1 along z at the origin (colour 1) sends onto the
// inside of the cube of half size h, summed over the faces: each point takes the mean over the
// segment's points P of sin(angle to the line) x the cosine at the face, times the fall-off:
// range^2 / |x - P|^2 for the inverse square (the colour times range^2 x 4 pi, the segment's
// light falling with 1/(4 pi d^2)), and, for the two laws, which leave the segment's own light
// without fall-off, 1 - |x| / range or range / |x|, from the lamp's centre.
double lineLightOnCube(int falloff, double range, double h) {
    const int n = 100, m = 24;
    const double cell = 2 * h / n;
    double total = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (double side : {-1.0, 1.0})
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double x[3];
                    x[axis] = side * h;
                    x[(axis + 1) % 3] = -h + (i + 0.5) * cell;
                    x[(axis + 2) % 3] = -h + (j + 0.5) * cell;
                    const double centre = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                    double law = 1;
                    if (falloff == 1) law = centre < range ? 1 - centre / range : 0;
                    if (falloff == 2) law = range / centre;
                    double e = 0;
                    for (int k = 0; k < m; ++k) {
                        const double t = -0.5 + (k + 0.5) / m;
                        const double D[3] = {-x[0], -x[1], t - x[2]};
                        const double d2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2], d = std::sqrt(d2);
                        const double cosFace = -side * D[axis] / d; // the face's normal points in
                        const double along = D[2] / d;
                        const double sine = std::sqrt(std::max(0.0, 1 - along * along));
                        e += sine * std::max(0.0, cosFace) * (falloff == 3 ? range * range / d2 : law);
                    }
                    total += e / m * cell * cell;
                }
    return total;
}

// A LightWave line lamp sends as photons the light its direct light gives, whatever its
// fall-off: inside a closed box that stores every photon once, the photons of the linear and
// the inverse-distance laws (whose segment's own light has no fall-off) carry, against those of
// the inverse-square one, what the closed form of their direct light on the box's walls gives.
// (With the scene option for lights without power, on by default, the laws send theirs through
// the photon emitter of such lights, which delivers their direct light itself.)
TEST_F(LwLightPhotons, ALineLampsPhotonsCarryItsDirectLight) {
    const double h = 1.5, range = 3;
    ps.enclosure(static_cast<float>(h));
    ps.settings().global.photons = 40000;
    const std::string line = "LightType 3\nLightColor 1 1 1\nLightRange 3\nLightFalloffType ";
    double sums[4] = {0, 0, 0, 0};
    uint64_t counts[4] = {0, 0, 0, 0};
    for (int falloff : {3, 1, 2}) {
        // Without the option that gives the laws the photon emitter of lights without power.
        load(line + std::to_string(falloff) + "\n", 0);
        ASSERT_EQ(ps.data().buildPhotonMap(ps.view(), MapBuilder::modeGlobal, "global"), 1)
            << ps.run.out.take();
        PhotonTotals t = sumMap(ps.data().global);
        sums[falloff] = t.r;
        counts[falloff] = t.count;
        ps.run.out.take();
    }
    ASSERT_GT(counts[3], 20000u);
    const double square = lineLightOnCube(3, range, h);
    for (int falloff : {1, 2}) {
        SCOPED_TRACE("fall-off " + std::to_string(falloff));
        ASSERT_GT(counts[falloff], 20000u);
        const double expected = lineLightOnCube(falloff, range, h) / square;
        std::printf("fall-off %d: photons %.4f of the inverse square's, direct light %.4f\n", falloff,
                    sums[falloff] / sums[3], expected);
        EXPECT_NEAR(sums[falloff] / sums[3] / expected, 1.0, 0.02);
    }
}

} // namespace
