#include "lightwave/object/lwo2_blok.h"

#include <gtest/gtest.h>

#include <cmath>

#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_surface.h"
#include "lightwave/object/test_support/surface_converting.h"
#include "lightwave/scene/lw_light.h"
#include "shapes/oset_render_info.h"
#include "surfaces/test_support/surface_scene.h"

namespace {

class BlokReference_ : public SceneCommandsRun {
protected:
    AnimSceneLW& scene() { return *w->ascene(); }
    // A LightWave item of the host id's kind, named, at the position from time 0 on.
    AnimLwItem* item(uint32_t id, const char* name, vec at) {
        AnimLwItem* i = new AnimLwItem(&scene());
        i->setId(id);
        i->setLwName(name);
        EnvelopeKey key{};
        key.shape = EnvelopeKey::shapeLinear;
        i->envelope.insertKey(key, at);
        EXPECT_EQ(scene().add(i), 1);
        return i;
    }
    // A LightWave light of a type at a position, turned by heading and pitch (radians).
    AnimLwLight* light(uint32_t id, const char* name, int type, vec at, float heading = 0.0f,
                       float pitch = 0.0f) {
        AnimLwLight* l = new AnimLwLight(&scene());
        l->setId(id);
        l->setLwName(name);
        l->setLightType(type);
        l->alloc_channels(9); // moved and turned by its channels
        EnvelopeKey key{};
        key.shape = EnvelopeKey::shapeLinear;
        l->envelope.insertKey(key, at);
        vec_hpb_scl turn;
        turn.hpb = vec(heading, pitch, 0.0f);
        turn.scl = vec(1.0f, 1.0f, 1.0f);
        l->envelope.insertKey(key, turn);
        EXPECT_EQ(scene().add(l), 1);
        return l;
    }
};

// Light incidence measures from a light, the object distances from any named item, the camera
// distance from the scene's camera; a missing or unsuitable item leaves the origin.
TEST_F(BlokReference_, GradientsMeasureFromTheirReferenceItems) {
    light(0x20000001, "Lamp", AnimLwLight::typePoint, vec(1, 2, 3));
    item(0x10000002, "Target", vec(-4, 0, 2));
    AnimLwItem* camera = item(0x30000000, "Camera", vec(0, 0, 9));
    scene().activeCamera = camera;
    OsLwo2Surface s;
    OsLwo2BlokElement* k = s.allocBlok();
    Lwo2SurfaceInfo info;
    OsetRenderInfo placement{vec(7, 7, 7), vec(1, 1, 1), axis::identity()};
    struct Case {
        int input;
        const char* item;
        vec expected;
    } const cases[] = {
        {4, "Lamp", vec(1, 2, 3)},   {4, "Target", vec(0, 0, 0)},  {4, "Nobody", vec(0, 0, 0)},
        {5, "", vec(0, 0, 9)},       {6, "Target", vec(-4, 0, 2)}, {7, "Lamp", vec(1, 2, 3)},
        {9, "Camera", vec(0, 0, 9)}, {8, "Nobody", vec(0, 0, 0)},  {3, "Lamp", vec(0, 0, 0)},
    };
    for (const Case& c : cases) {
        k->gradientInput = static_cast<int8_t>(c.input);
        k->itemName = c.item;
        k->refPosition = vec(5, 5, 5);
        k->countEnvelopes(0.0f, info, placement, &scene());
        EXPECT_EQ(k->refPosition, c.expected) << c.input << " " << c.item;
        EXPECT_EQ(k->refIsPosition, 1) << c.input;
    }
    // A light id alone does not make a light: an item that is none is no reference.
    item(0x20000009, "NotALight", vec(4, 4, 4));
    k->gradientInput = 4;
    k->itemName = "NotALight";
    k->countEnvelopes(0.0f, info, placement, &scene());
    EXPECT_EQ(k->refPosition, vec(0, 0, 0));
    // Without a scene nothing is found.
    k->gradientInput = 6;
    k->itemName = "Target";
    k->countEnvelopes(0.0f, info, placement, nullptr);
    EXPECT_EQ(k->refPosition, vec(0, 0, 0));
}

// A distant light turned by heading 30 and pitch 60 degrees sends its light along
// A = (sin 30 cos 60, -sin 60, cos 30 cos 60) wherever it stands. A luminous white ball whose
// colour is a light-incidence ramp (0 at 0 degrees, 1 at 90) glows by the cosine between its
// normal and the way to the light, -N.A, and stays dark where it turns away from the light.
TEST_F(BlokReference_, DistantLightIncidenceIsTheCosineToTheLight) {
    const float pi = 3.14159265f, heading = pi / 6.0f, pitch = pi / 3.0f;
    light(0x20000002, "Sun", AnimLwLight::typeDistant, vec(50, 50, 50), heading, pitch);
    const vec A(std::sin(heading) * std::cos(pitch), -std::sin(pitch), std::cos(heading) * std::cos(pitch));

    Lwo2SurfaceInfo info;
    info.addUse();
    OsLwo2Surface* s = info.allocSurface();
    s->color = vec(1, 1, 1);
    s->channels[OsLwo2Surface::chLuminosity].value = 1.0f;
    OsLwo2BlokElement* b = s->allocBlok();
    b->kind = OsLwo2BlokElement::kindGradient;
    b->channel = lwoId("COLR");
    b->gradientInput = 4;
    b->itemName = "Sun";
    Envelope4* keys = new Envelope4;
    b->setGradient(keys);
    for (float x : {0.0f, 90.0f})
        for (int ch = 0; ch < 4; ++ch)
            keys->channel(ch)->addkey()->init(ch == 3 ? 1.0f : x / 90.0f, x, EnvelopeKey::shapeLinear, 0, 0,
                                              0, 0, 0, 0);
    ASSERT_TRUE(s->loadBloks());
    OsetRenderInfo placement{vec(0, 0, 0), vec(1, 1, 1), axis::identity()};
    b->countEnvelopes(0.0f, info, placement, &scene());
    EXPECT_EQ(b->refIsPosition, 0);
    EXPECT_NEAR(b->refPosition.x, A.x, 1e-5f);
    EXPECT_NEAR(b->refPosition.y, A.y, 1e-5f);
    EXPECT_NEAR(b->refPosition.z, A.z, 1e-5f);

    SurfaceConverting c;
    Surface* glow = c.convert(s);
    ASSERT_NE(glow, nullptr);

    // The ball seen along -z with parallel rays, 20 pixels across.
    surftest::TestScene picture;
    picture.sphere(vec(0, 0, 0), 1.0f, glow);
    int lit = 0, dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const float px = -1.0f + (x + 0.5f) / 10.0f, py = -1.0f + (y + 0.5f) / 10.0f;
            const float r2 = px * px + py * py;
            if (r2 > 0.9f) continue; // off the ball or too close to its rim
            const vec n(px, py, std::sqrt(1.0f - r2));
            const float cosine = -dot(n, A);
            const rgb c = picture.trace(vec(px, py, 10.0f), vec(0, 0, -1));
            const float want = cosine > 0.0f ? cosine : 0.0f;
            EXPECT_NEAR(c.r, want, 2e-3f) << px << "," << py;
            EXPECT_NEAR(c.g, want, 2e-3f) << px << "," << py;
            if (cosine > 0.2f) ++lit;
            if (cosine < 0.0f) ++dark;
        }
    // The light comes from above: the upper part of the ball glows, the lower part does not.
    EXPECT_GT(lit, 20);
    EXPECT_GT(dark, 20);
    c.group.free();
}

} // namespace
