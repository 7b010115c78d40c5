/*
 * Checks that gettptr hands out a node only when the symbol holds one of the requested class, and
 * which error is left otherwise. The fixture binds a texture, a surface and a number to symbols,
 * and read() parses one name at a time against them.
 */
#include "commands/symbol_creation.h"

#include <gtest/gtest.h>

#include "instance/test_support/script_run_fixture.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

class PlainTexture : public MTexture {
public:
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getDummyTexture(ctx); }
};

class PlainSurface : public MSurface {
public:
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getDummySurface(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
};

class TextureArguments : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so stop here before parser
        // is used.
        if (HasFatalFailure()) return;
        texture = new PlainTexture;
        parser->symbh()->replace("tex", new ScriptSymbol(new sl_shaderNode(texture)));
        parser->symbh()->replace("surf", new ScriptSymbol(new sl_shaderNode(new PlainSurface)));
        parser->symbh()->replace("num", new ScriptSymbol(new sl_double(1)));
    }
    MTexture* read(const char* text) {
        // Drops the error of the previous read, so each case sees only its own.
        parser->clearError();
        parser->source->setCursor(text);
        return gettptr<MTexture>(*parser, "Texture required");
    }

    // Not counted: valid only while the symbol "tex" holds the node.
    MTexture* texture = nullptr;
};

TEST_F(TextureArguments, OnlyTextureNodesAreHandedOut) {
    EXPECT_EQ(read("tex"), texture);
    EXPECT_TRUE(parser->ok());
    // The symbol alone holds the node.
    EXPECT_EQ(texture->getUseCount(), 1u);
    // For "missing", gettptr also calls throwError with "Texture required"; the expected text
    // shows that the first message stays.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {{"surf", "Texture required"}, {"num", "Texture required"}, {"missing", "Unknown symbol"}};
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.text), nullptr) << c.text;
        EXPECT_FALSE(parser->ok());
        EXPECT_STREQ(parser->source->error.reportText(), c.message) << c.text;
    }
    // Describe mode records nothing of its own.
    parser->execute = false;
    EXPECT_EQ(read("surf"), nullptr);
    EXPECT_TRUE(parser->ok());
    parser->execute = true;
}

} // namespace
