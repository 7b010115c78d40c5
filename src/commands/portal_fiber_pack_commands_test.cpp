// Fibre packs and their fibres, shape selections and light portals, as scripts make them.
#include <gtest/gtest.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "lights/light.h"
#include "lights/light_cache.h"
#include "render/scene.h"
#include "render/scene_registries.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "scene/test_support/test_shape.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "shapes/fiber_pack.h"

namespace {

// Runs scripts that build fibre packs, shape selections and portals, then inspects the scene's
// registry and the group's lists for what they left. Shapes and the light come from the fixture:
// defineIn binds their addresses to script names, so a test can compare the pointers found in the
// scene with its own members. The portal test goes one step further and has the scene turn the
// recorded links into pickers. Both tests end with a table of failing statements and check that
// the counts have not moved.
class NoLight : public Light {};

class ContentScripts : public ScriptRunTest {
protected:
    void TearDown() override {
        // The shapes and lights live in this fixture: empty the scene before they go.
        w->scene()->sh().initHolder();
        ScriptRunTest::TearDown();
    }
    // The two shapes belong to different groups: shape is bound in the default group, foreignShape
    // in a second one, to provoke the cross-group error.
    TestShape shape, foreignShape;
    NoLight light;
    ObjectHolder* group() { return w->scene()->defaultHolder(); }
    // Makes an object of the fixture usable by name in a script. The holder set on the core
    // records which group the object belongs to. A name for the default group goes into the
    // current group's symbols, any other into the parser's own table, so a script can still find a
    // foreign object by name and fail on its group instead of on an unknown name.
    void defineIn(ObjectHolder* g, const char* name, ScriptSymbolCore* core, void* object) {
        core->setdata(object);
        core->setHolder(g, g->handle);
        if (g == group())
            parser->replace_symbol(parser->getCurrentObjectHolderSymbols(), SymbolName(name),
                                   new ScriptSymbol(core));
        else
            parser->symbh()->replace(name, new ScriptSymbol(core));
    }
    // The only unkeyed entry of the fibre-pack registry (none: null).
    NamedObjectEntry<FiberPack>* onlyPack() {
        NamedObjectInfo* e = w->scene()->fiberPacks().names.firstUnnamed();
        // Two or more packs also give null, so a pack that outlived its last link makes the
        // caller's assertion fail.
        if (!e || e->next) return nullptr;
        return static_cast<NamedObjectEntry<FiberPack>*>(e);
    }
};

// Reads the record as twelve floats in a row: root point, radius and position, the same four for
// the tip, the constants 1, 0, 1, and last the thickness. Reordering the record's fields or adding
// one breaks this view. The assertion on null leaves only this helper, not the calling test.
void expectFiber(fiber const* f, float const (&values)[12]) {
    ASSERT_NE(f, nullptr);
    float const* got = reinterpret_cast<float const*>(f);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(got[i], values[i]) << "value " << i;
}

// A strand copies the pack's thickness when it is added, and later bBoxSize statements leave it
// alone. The three strands are added at thickness 1, 2.5 and 0, which is what their last values
// must show.
TEST_F(ContentScripts, FiberPacksTakeStrandsWithTheThicknessOfTheirTime) {
    int result = 1;
    std::string out = run("fiberPack fp;"
                          "fiberPackOp fp,addFiber,(1,2),(3,4),(5,6),(7,8);"
                          "fiberPackOp fp,bBoxSize,2.5;"
                          "fiberPackOp fp,addFiber,(-1,-2),(0,0.5),(9,9),(1,1),(4,4),3;"
                          "fiberPackOp fp,bBoxSize,-3;"
                          "fiberPackOp fp,addFiber,(0,0),(0,0),(1,1),(0,0);",
                          &result);
    // Only the result is checked, not that the output is empty, because bBoxSize -3 is accepted
    // with a printed warning.
    EXPECT_EQ(result, 0) << out;
    NamedObjectEntry<FiberPack>* entry = onlyPack();
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->shownName(), "fp");
    // An empty key may come back as a null pointer, which EXPECT_STREQ does not treat as equal to
    // an empty string.
    EXPECT_STREQ(entry->keyName.c_str() ? entry->keyName.c_str() : "", "") << "registered without a key";
    // The registry's own entry is not counted, so the symbol's link alone keeps the pack alive;
    // redeclaring or deleting the symbol below removes it.
    EXPECT_EQ(entry->useCount, 1) << "the symbol's link";
    FiberPack* pack = entry->get();
    ASSERT_EQ(pack->fiberCount(), 3u);
    expectFiber(pack->fiberAt(0), {1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 1, 1});
    // The optional third point and number do not reach the record.
    expectFiber(pack->fiberAt(1), {-1, -2, 0, 0.5f, 9, 9, 1, 1, 1, 0, 1, 2.5f});
    expectFiber(pack->fiberAt(2), {0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0});
    EXPECT_EQ(pack->thickness, 0.0f) << "a negative thickness becomes 0";

    // Declaring the name again lets the first pack go with its last link.
    run("fiberPack fp;", &result);
    EXPECT_EQ(result, 0);
    // The entry has to be fetched again: the old one went with its last link, and the earlier
    // entry and pack pointers must not be used any more.
    entry = onlyPack();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get()->fiberCount(), 0u);
    EXPECT_EQ(entry->get()->thickness, 1.0f);
    run("delete fp;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w->scene()->fiberPacks().names.firstUnnamed(), nullptr);

    run("fiberPack fp; var n=1;");
    // The rows fail at different arguments: the pack, the sub-command, a missing vector, one of
    // the wrong length, and components that evaluate to -inf and nan. The last two expect the
    // vector reader's message, so addFiber's own check for finite values is not reached.
    const Failing cases[] = {
        {"fiberPackOp n,bBoxSize,1;", "Fiber pack required"},
        {"fiberPackOp fp,bBoxSise,1;", "Unknown enum string"},
        {"fiberPackOp fp,addFiber,(1,2),(3,4),(5,6);", "Unexpected end of expression"},
        {"fiberPackOp fp,addFiber,(1,2),(3,4),(5,6,7),(8,9);", "Vector of length 2 required"},
        // A strand of no number would be sorted into every cell of the pack's tree.
        {"fiberPackOp fp,addFiber,(0.5,0.5),(-1/0,0),(0.5,0.5),(0.1,1);",
         "!!! Vector (-inf, 0) has a component that is not a finite number"},
        {"fiberPackOp fp,addFiber,(0.5,0/0),(0.1,0),(0.5,0.5),(0.1,1);",
         "!!! Vector (0.5, nan) has a component that is not a finite number"},
    };
    expectFailures(cases);
    EXPECT_EQ(onlyPack()->get()->fiberCount(), 0u) << "a failed statement adds no fibre";
    EXPECT_EQ(onlyPack()->get()->thickness, 1.0f);
}

TEST_F(ContentScripts, SelectionsAndPortalsTieLightsToShapes) {
    // A selection of one shape, a light under the link name "sky" and the selection under the
    // same name (global), and a second light tied to the selection directly (caustics).
    ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
    // The name foreign is bound in the second group, so only the group check can refuse it further
    // down.
    defineIn(group(), "sh", new sl_shape, &shape);
    defineIn(group(), "l", new sl_light, &light);
    defineIn(other, "foreign", new sl_shape, &foreignShape);
    int result = 1;
    std::string out = run("shapeSelection win;"
                          "shapeSelectionOp win,add,sh;"
                          "portalAdd lightId,l,'sky';"
                          "portalAdd shapeSelectionId,win,'sky',global,2.5;"
                          "portalAdd sShapeSelectionLight,win,l,caustics,0.5;",
                          &result);
    EXPECT_EQ(result, 0) << out;
    ScriptSymbol* win = group()->findSymbol("win");
    ASSERT_NE(win, nullptr);
    SkyportalGeometry* selection = nullptr;
    ASSERT_TRUE(win->core->get(selection, group()));
    ASSERT_EQ(selection->entries.getCount(), 1u);
    MultiAllocatorSmallBase::Pointer at;
    ASSERT_TRUE(selection->entries.init_firstl(&at));
    EXPECT_EQ(selection->entries.current(&at)->shape, &shape);

    // The light id statement and the direct tie each add a light, while the selection id statement
    // adds only a link. That makes two lights and three links.
    ASSERT_EQ(group()->lightCount(), 2u) << "each light-adding portal adds its light";
    ASSERT_EQ(group()->crossLinkCount(), 3u);
    CrossLink* links[3];
    // The links are expected in the order of the statements. The loop does not test for the end of
    // the list and relies on the count of three asserted above.
    group()->crossLinks.init_firstl(&at);
    for (CrossLink*& l : links) {
        l = group()->crossLinks.current(&at);
        group()->crossLinks.next(&at);
    }
    LightInfo* byId = static_cast<LightInfo*>(links[0]->source);
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->light, &light);
    // A link made by id knows only its own side; the light and the selection are brought together
    // by the equal name when the pickers are built.
    EXPECT_EQ(links[0]->target, nullptr);
    EXPECT_STREQ(links[0]->name.get(), "sky");
    EXPECT_EQ(links[0]->type, crossLinkLight);
    EXPECT_EQ(links[1]->source, nullptr);
    EXPECT_EQ(links[1]->target, selection);
    EXPECT_STREQ(links[1]->name.get(), "sky");
    EXPECT_EQ(links[1]->type, crossLinkGlobalPortal);
    EXPECT_EQ(links[1]->weight, 2.5f);
    LightInfo* direct = static_cast<LightInfo*>(links[2]->source);
    ASSERT_NE(direct, nullptr);
    // The same light added twice gets two separate records, which lets each have its own picker.
    EXPECT_NE(direct, byId);
    EXPECT_EQ(links[2]->target, selection);
    EXPECT_TRUE(links[2]->name.isEmpty());
    EXPECT_EQ(links[2]->type, crossLinkCausticsPortal);
    EXPECT_EQ(links[2]->weight, 0.5f);

    // The portal pickers: the id pair for the global kind, the direct tie for caustics.
    w->scene()->sh().initPortalGeometryPickers(0);
    // Kind 0 uses the global links: the two halves named sky meet and give the first light one
    // entry. The second light has only a caustics link and gets no picker.
    ASSERT_NE(byId->portalPicker, nullptr);
    EXPECT_EQ(byId->portalPicker->count, 1u);
    EXPECT_EQ(byId->portalPicker->table[0].geometry, selection);
    EXPECT_EQ(direct->portalPicker, nullptr);
    // The pickers are freed before the other kind is built, and the first light's pointer must
    // then be null.
    w->scene()->sh().freePortalGeometryPickers();
    w->scene()->sh().initPortalGeometryPickers(1);
    EXPECT_EQ(byId->portalPicker, nullptr);
    ASSERT_NE(direct->portalPicker, nullptr);
    EXPECT_EQ(direct->portalPicker->table[0].sort_float(), 0.5f);

    // portalAdd reads all arguments of a sub-command before it adds anything to the group, so a
    // bad one leaves neither a light nor a link behind.
    const Failing cases[] = {
        {"shapeSelectionOp win,add,foreign;", "Cross group reference"},
        {"shapeSelectionOp sh,add,sh;", "Shape selection required"},
        {"shapeSelectionOp win,remove,sh;", "Unknown enum string"},
        {"shapeSelectionOp win,add,l;", "Shape required"},
        {"portalAdd lightId,sh,'sky';", "Light required"},
        {"portalAdd shapeSelectionId,l,'sky',global,1;", "Shape selection required"},
        {"portalAdd shapeSelectionId,win,'sky',everywhere,1;", "Unknown enum string"},
        {"portalAdd sShapeSelectionLight,win,sh,global,1;", "Light required"},
    };
    expectFailures(cases);
    EXPECT_EQ(selection->entries.getCount(), 1u);
    EXPECT_EQ(group()->lightCount(), 2u);
    EXPECT_EQ(group()->crossLinkCount(), 3u);
}

} // namespace
