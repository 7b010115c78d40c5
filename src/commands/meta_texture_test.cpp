// The metaTexture declaration: a shader-node symbol holding a new standard texture node.
#include <gtest/gtest.h>

#include <string>

#include "commands/test_support/scene_commands_run.h"
#include "render/settings_snapshots.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "shading/shader_compile_context.h"
#include "shading/standard_texture_node.h"
#include "shading/texture.h"

namespace {

class MetaTextureDeclaration : public SceneCommandsRun {};

// Each declaration makes a new default texture node (the black error texture until its
// attributes are set); declaring the name again replaces it, and the node dies with its last
// holder.
TEST_F(MetaTextureDeclaration, DeclaresANewStandardTextureNode) {
    ok("metaTexture t;");
    MShaderNode* first = held("t");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->isMStandardTexture(), nullptr);
    EXPECT_EQ(first->isMStandardSurface(), nullptr);
    EXPECT_EQ(first->getUseCount(), 1u) << "the symbol holds the only use";
    OsMeshConfig config(parser->sett());
    MShaderCompileContextWithHolder ctx(config, 0);
    rgb c;
    Texture* t = ctx.getTexture(first);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->color(&c)) << "no source: the error texture";
    EXPECT_EQ(first->isMStandardTexture()->lod, 1);

    typepointer<MShaderNode> keep(first);
    ok("metaTexture t;");
    EXPECT_NE(held("t"), first);
    EXPECT_EQ(first->getUseCount(), 1u) << "the old node lives only through this test's hold";

    const Failing cases[] = {{"metaTexture;", "!!! Error in 's' line 1"}};
    expectFailures(cases);
}

// Without the scene-description readers the node kinds are not built: the command says so.
class MetaTextureWithoutReaders : public ScriptRunTest {};

TEST_F(MetaTextureWithoutReaders, IsNotAvailable) {
    setSceneContentParsers(nullptr);
    const Failing cases[] = {{"metaTexture t;", "!!! Command 'metaTexture' is not available in this build"}};
    expectFailures(cases);
}

} // namespace
