#include "lightwave/object/lwo2_blok.h"

#include <gtest/gtest.h>

#include "commands/test_support/scene_commands_run.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/lwo2_surface.h"
#include "mesh/oset_render_info.h"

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
};

// Light incidence measures from a light, the object distances from any named item, the camera
// distance from the scene's camera; a missing or unsuitable item leaves the origin.
TEST_F(BlokReference_, GradientsMeasureFromTheirReferenceItems) {
    item(0x20000001, "Lamp", vec(1, 2, 3));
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
        {4, "Lamp", vec(1, 2, 3)},    {4, "Target", vec(0, 0, 0)}, {4, "Nobody", vec(0, 0, 0)},
        {5, "", vec(0, 0, 9)},        {6, "Target", vec(-4, 0, 2)}, {7, "Lamp", vec(1, 2, 3)},
        {9, "Camera", vec(0, 0, 9)},  {8, "Nobody", vec(0, 0, 0)}, {3, "Lamp", vec(0, 0, 0)},
    };
    for (const Case& c : cases) {
        k->gradientInput = static_cast<int8_t>(c.input);
        k->itemName = c.item;
        k->refPosition = vec(5, 5, 5);
        k->countEnvelopes(0.0f, info, placement, &scene());
        EXPECT_EQ(k->refPosition, c.expected) << c.input << " " << c.item;
        EXPECT_EQ(k->refIsPosition, 1) << c.input;
    }
    // Without a scene nothing is found.
    k->gradientInput = 6;
    k->itemName = "Target";
    k->countEnvelopes(0.0f, info, placement, nullptr);
    EXPECT_EQ(k->refPosition, vec(0, 0, 0));
}

} // namespace
