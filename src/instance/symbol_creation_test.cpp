/*
 * Checks that gettptr gives a texture only for a symbol that holds a texture node, and otherwise
 * null with an error. The fixture builds an interpreter over a fresh instance that prints into
 * memory, and registers a texture, a surface and a number under names. Each read puts one such
 * name under the cursor, and the test then looks at the pointer and the error record.
 */
#include "instance/symbol_creation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "script/mesh_ext.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

class TextureArguments : public ::testing::Test {
protected:
    void SetUp() override {
        file = open_memstream(&data, &size);
        ASSERT_NE(file, nullptr);
        stream = new PGStdioStream(nullptr, nullptr, file);
        // The test's own reference, given back in TearDown after the instance is gone.
        stream->increaseUseCount();
        w = new winstance(root, nullptr, stream, nullptr, nullptr, nullptr);
        w->reset(1);
        parser = new VornScriptParser(*w->scene());
        texture = new MTexture;
        parser->symbh()->replace("tex", new ScriptSymbol(new sl_shaderNode(texture)));
        parser->symbh()->replace("surf", new ScriptSymbol(new sl_shaderNode(new MSurface)));
        parser->symbh()->replace("num", new ScriptSymbol(new sl_double(1)));
    }
    void TearDown() override {
        // Takes down in reverse order of building: the interpreter uses the instance's scene, and
        // the instance writes to the stream. The memory buffer is freed only after fclose, which
        // may still update it.
        delete parser;
        delete w;
        stream->decreaseUseCount();
        fclose(file);
        free(data);
    }
    MTexture* read(const char* text) {
        // Without this, the error of one case would still be set when the next is judged.
        parser->clearError();
        parser->source->setCursor(text);
        return gettptr<MTexture>(*parser, "Texture required");
    }

    MultLinux root;
    char* data = nullptr;
    size_t size = 0;
    FILE* file = nullptr;
    PGStdioStream* stream = nullptr;
    winstance* w = nullptr;
    VornScriptParser* parser = nullptr;
    MTexture* texture = nullptr;
};

TEST_F(TextureArguments, OnlyTextureNodesAreHandedOut) {
    // The pointer is borrowed: reading adds no use count, so it stays valid only while the symbol
    // keeps the node.
    EXPECT_EQ(read("tex"), texture);
    EXPECT_TRUE(parser->ok());
    // The symbol alone holds the node.
    EXPECT_EQ(texture->getUseCount(), 1u);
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
