#include "commands/shader_node_compile.h"

#include <gtest/gtest.h>

#include <string>

#include "commands/scene_content_commands.h"
#include "commands/test_support/scene_commands_run.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "shading/bypass_low_level_node.h"
#include "shading/mapping.h"
#include "shading/mapping_node.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/test_support/colour_node.h"
#include "shading/texture.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

namespace {

// A node that compiles its input through the context; pointed at itself it forms a cycle.
class LoopNode : public MTexture {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override { return ctx.getTexture(input); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return ctx.getBlend(input); }
    MShaderNode const* input = this;
};

class NodeCompileCommands : public SceneCommandsRun {
protected:
    void TearDown() override {
        w->scene()->sh().initHolder();
        SceneCommandsRun::TearDown();
    }
    ObjectHolder* group() { return w->scene()->defaultHolder(); }
    void define(const char* name, MShaderNode* node) {
        parser->replace_symbol(nullptr, SymbolName(name), new ScriptSymbol(new sl_shaderNode(node)));
    }
    template <class T> T* held(const char* name) {
        ScriptSymbol* s = group()->findSymbol(name);
        T* object = nullptr;
        return s && s->core->get(object, group()) ? object : nullptr;
    }
};

// The fromShader kinds compile the node for the current group: a low-level link hands out the
// very object its name holds there, a texture node emits its texture as a surface.
TEST_F(NodeCompileCommands, FromShaderKindsCompileTheNodeForTheGroup) {
    ok("texture tx color (0.25, 0.5, 0.75);");
    Texture* tx = held<Texture>("tx");
    ASSERT_NE(tx, nullptr);
    define("low", new MBypassLowLevel("tx", group()));
    define("lit", new ColourNode(rgba(1, 0.5f, 0.25f, 1)));
    ok("texture t fromShader low;");
    EXPECT_EQ(held<Texture>("t"), tx);

    ok("surface s fromShader lit;");
    Surface* s = held<Surface>("s");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->isLight(), nullptr) << "a texture node as a surface emits its texture";
    rgb c;
    ASSERT_TRUE(s->isLight()->texture->color(&c));
    EXPECT_EQ(c.g, 0.5f);

    // The link names a texture, not a blend: the opaque default.
    ok("blend b fromShader low;");
    EXPECT_NE(held<Blend>("b"), nullptr);

    int result = 0;
    std::string out = run("texture t2 fromShader tx;", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("!!! ShaderNode required"), std::string::npos) << out;
}

// A graph that refers back to itself is refused with a message instead of recursing without end,
// and the declared symbol holds nothing.
TEST_F(NodeCompileCommands, CyclicGraphIsRefused) {
    define("loop", new LoopNode);
    const Failing cases[] = {
        {"texture t fromShader loop;", "!!! Shader node graph refers back to itself"},
        {"blend t fromShader loop;", "!!! Shader node graph refers back to itself"},
    };
    expectFailures(cases);
    EXPECT_EQ(held<Texture>("t"), nullptr);
    EXPECT_EQ(held<Blend>("t"), nullptr);
}

// A link whose name no longer holds an object, or whose group was deleted, is refused by the
// commands (the node itself yields the defaults, so nothing dangles).
TEST_F(NodeCompileCommands, LinksToDeletedObjectsAreRefused) {
    ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
    ASSERT_NE(other, nullptr);
    define("nameless", new MBypassLowLevel("nothing", group()));
    define("orphan", new MBypassLowLevel("tx", other));
    ASSERT_EQ(w->scene()->sh().del_oh("other"), 1);
    const Failing cases[] = {
        {"texture t fromShader nameless;", "!!! Shader node names an object that no longer exists"},
        {"surface t fromShader nameless;", "!!! Shader node names an object that no longer exists"},
        {"texture t fromShader orphan;", "!!! Shader node names an object that no longer exists"},
        {"blend t fromShader orphan;", "!!! Shader node names an object that no longer exists"},
    };
    expectFailures(cases);
    EXPECT_EQ(held<Texture>("t"), nullptr);
}

// The link yields the defaults when its name holds nothing of the kind, when it is compiled for
// another group, and once its group is gone; an external mapping comes only through a link.
TEST_F(NodeCompileCommands, LowLevelLinkDefaultsAndExternalMapping) {
    ok("mapping m rect (1, 0, 0), (0, 1, 0), (0, 0, 0);");
    Mapping* m = held<Mapping>("m");
    ASSERT_NE(m, nullptr);
    OsMeshConfig config(parser->sett());
    ObjectHolder* other = w->scene()->sh().add_oh("other", nullptr, 0);
    ASSERT_NE(other, nullptr);

    MShaderNode* link = new MBypassLowLevel("m", group());
    link->addUse();
    MShaderNode* missing = new MBypassLowLevel("nothing", group());
    missing->addUse();
    MShaderNode* orphan = new MBypassLowLevel("m", other);
    orphan->addUse();
    MMapping external;
    external.kind = MMapping::kindExternal;
    {
        MShaderCompileContext ctx(group(), config, 0, nullptr);
        external.setNode(link);
        EXPECT_EQ(external.getMapping(ctx), m);
        external.setNode(missing);
        EXPECT_EQ(external.getMapping(ctx), nullptr);
        MDummy plain;
        plain.addUse();
        external.setNode(&plain);
        EXPECT_EQ(external.getMapping(ctx), nullptr) << "only a link brings a mapping";
        external.setNode(nullptr);

        rgb c;
        Texture* t = ctx.getTexture(missing);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->color(&c)) << "the stand-in texture";
        EXPECT_NE(ctx.flags & MShaderNode::flagDummyUsed, 0);
        EXPECT_EQ(ctx.problems(), MShaderCompileContext::problemGone);
        EXPECT_NE(ctx.compileSurface(missing), nullptr);
        EXPECT_NE(ctx.getBlend(missing), nullptr);
    }
    {
        // Compiled for another group the link must not point into this one.
        MShaderCompileContext ctx(other, config, 0, nullptr);
        EXPECT_EQ(ctx.compileMapping(link), nullptr);
        EXPECT_EQ(ctx.compileMapping(orphan), nullptr) << "no symbol m in the other group";
    }
    EXPECT_EQ(w->scene()->sh().del_oh("other"), 1);
    {
        MShaderCompileContext ctx(group(), config, 0, nullptr);
        EXPECT_EQ(ctx.compileMapping(orphan), nullptr);
        EXPECT_NE(ctx.getTexture(orphan), nullptr) << "defaults once the group is gone";
    }
    orphan->dropUse();
    missing->dropUse();
    link->dropUse();
}

} // namespace
