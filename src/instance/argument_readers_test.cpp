#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "script/script_tokens.h"

namespace {

// Readers run on argument text put directly under the cursor of the expression source.
class Readers : public ::testing::Test {
protected:
    void SetUp() override {
        file = fopen("/dev/null", "w");
        stream = new PGStdioStream(nullptr, nullptr, file);
        stream->increaseUseCount();
        w = new winstance(root, nullptr, stream, nullptr, nullptr, nullptr);
        w->reset(1);
        p = new VornScriptParser(*w->scene());
    }
    void TearDown() override {
        delete p;
        delete w;
        stream->decreaseUseCount();
        fclose(file);
    }
    // Puts the text under the cursor with a clear error record.
    void at(const char* text) {
        p->clearError();
        p->source->setCursor(text);
    }
    std::string error() const {
        const ParseError& e = p->source->error;
        return e.ok() ? "" : e.reportText();
    }

    MultLinux root;
    FILE* file = nullptr;
    PGStdioStream* stream = nullptr;
    winstance* w = nullptr;
    VornScriptParser* p = nullptr;
};

TEST_F(Readers, Colours) {
    at("(0.5, 0.25, 1)");
    rgb c = p->get_rgb();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.b, 1.0f);
    at("(1, 2)");
    c = p->get_rgb();
    EXPECT_EQ(error(), "Vector of length 3 required");
    EXPECT_EQ(c.r, 0.0f);

    struct Case {
        const char* text;
        const char* error;
        float r, a;
    } cases[] = {
        {"(0.1, 0.2, 0.3, 0.4)", "", 0.1f, 0.4f},
        {"(0.1, 0.2, 0.3)", "", 0.1f, 1.0f},
        {"0.7", "", 0.7f, 1.0f},
        {"(0.7)", "", 0.7f, 1.0f},
        {"(1, 2)", "Vector of length 1, 3 or 4 required", 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        at(k.text);
        rgba v = p->get_rgba(1.0f);
        EXPECT_EQ(error(), k.error) << k.text;
        EXPECT_EQ(v.r, k.r) << k.text;
        EXPECT_EQ(v.a, k.a) << k.text;
    }
    // A grey keeps its value in all three channels.
    at("0.25");
    rgba grey = p->get_rgba(1.0f);
    EXPECT_EQ(grey.g, 0.25f);
    EXPECT_EQ(grey.b, 0.25f);
}

TEST_F(Readers, ShortVectors) {
    float v[4];
    at("(1, 2, 3)");
    p->getVec4d(v, "xyzw", 9.0f);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(v[3], 9.0f);
    at("(1, 2, 3)");
    p->getVec4d(v, "xyzw", -1.0f);
    EXPECT_EQ(error(), "Vector of length 4 required");
    EXPECT_EQ(v[0], 0.0f);
    at("(1, 2)");
    p->getVec4d(v, "xyzw", 0.0f);
    EXPECT_EQ(error(), "Vector of length 3 or 4 required");
    at("(1, 2, 3, 4)");
    p->getVec4d(v, "xyzw", -1.0f);
    EXPECT_EQ(v[3], 4.0f);

    at("(3, 4)");
    vec2d d = p->getVec2d();
    EXPECT_EQ(d.y, 4.0f);
    at("(3, 4, 5)");
    d = p->getVec2d();
    EXPECT_EQ(error(), "Vector of length 2 required");
    EXPECT_EQ(d.x, 0.0f);

    // setnum changes its target only when the value was read.
    vec target(7, 7, 7);
    at("(1, 2)");
    p->setnum(target);
    EXPECT_EQ(error(), "Vector of length 3 required");
    EXPECT_EQ(target.x, 7.0f);
    at("(1, 2, 3)");
    p->setnum(target);
    EXPECT_EQ(target.z, 3.0f);
    void* id = nullptr;
    at("12");
    p->setnum(id);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(id), 12u);
}

TEST_F(Readers, EnumerationsAndSymbols) {
    at("lightAdd");
    EXPECT_EQ(p->get_enum(p->tokens().w_commands, "cmd"), 11);
    at("nonsense");
    EXPECT_EQ(p->get_enum(p->tokens().w_commands), 0);
    EXPECT_EQ(error(), "Unknown enum string");

    at("missing");
    EXPECT_EQ(p->gs(), ScriptSymbolCore::null_core());
    EXPECT_EQ(error(), "Unknown symbol");
    EXPECT_EQ(p->source->error.code, ParseError::UnknownSymbol);
    // Describe mode reports nothing.
    p->execute = false;
    at("missing");
    EXPECT_EQ(p->gss(), nullptr);
    EXPECT_EQ(error(), "");
    p->execute = true;
}

TEST_F(Readers, BitFlagsWithMask) {
    struct Case {
        const char* text;
        int before;
        char maskOptional;
        int after;
    } cases[] = {
        {"5, 4;", 0x3, 0, 0x7},   // only bit 2 may change: set
        {"0, 1;", 0x3, 0, 0x2},   // only bit 0 may change: cleared
        {"8;", 0x3, 1, 0x8},      // no mask: every bit
        {"8, -1;", 0xff, 0, 0x8}, // mask -1: every bit
    };
    for (const Case& c : cases) {
        at(c.text);
        int flags = c.before;
        EXPECT_EQ(p->parseBitFlagsWithMask(&flags, c.maskOptional), c.after) << c.text;
        EXPECT_EQ(flags, c.after) << c.text;
        EXPECT_EQ(error(), "") << c.text;
    }
    // A mask that is not optional must be there.
    at("8;");
    int flags = 1;
    p->parseBitFlagsWithMask(&flags, 0);
    EXPECT_EQ(error(), "Unexpected end of expression");
    EXPECT_EQ(flags, 1);
}

TEST_F(Readers, DataSections) {
    at("{1, 2; 3, 4}");
    ASSERT_EQ(p->getDoubleVarlen(), 4u);
    EXPECT_EQ(p->numbers.items[3], 4.0);
    ASSERT_EQ(p->rowEnds.count, 1u); // the last row is not marked
    EXPECT_EQ(p->rowEnds.items[0], 2u);

    at("{}");
    EXPECT_EQ(p->getDoubleVarlen(), 0u);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(p->rowEnds.count, 0u);

    // A single vector without braces where single values are allowed, and where they are not.
    at("(1, 2)");
    EXPECT_EQ(p->getAnimUv(), 1u);
    at("(1, 2)");
    EXPECT_EQ(p->getColorsVarlen(), 0u);

    at("{(1, 2), (3, 4, 5)}");
    EXPECT_EQ(p->getVectorSection(2, 0), 2u);
    EXPECT_EQ(error(), "Vector does not match dim==2");

    at("{(1, 2, 3), (4, 5, 6)}, next");
    EXPECT_EQ(p->getVecVarlen(), 2u);
    EXPECT_EQ(p->vecs.items[1].z, 6.0f);
    EXPECT_STREQ(p->source->cursor(), " next");

    // Stacks are reused: a smaller section does not shrink the capacity.
    size_t capacity = p->numbers.capacity;
    at("{9}");
    EXPECT_EQ(p->getDoubleVarlen(), 1u);
    EXPECT_EQ(p->numbers.capacity, capacity);

    // A bad value ends the section with 0.
    at("{1, 'x', 3}");
    EXPECT_EQ(p->getDoubleVarlen(), 0u);
    EXPECT_EQ(error(), "Number required");

    // Symbols: a missing one is an unknown symbol.
    p->parseScene("var s1 = 1; var s2 = 2;", "decl", 0);
    at("{s1, s2}");
    EXPECT_EQ(p->getSymbolsVarlen(0), 2u);
    EXPECT_EQ(p->symbolCores.items[1], p->findSymbol("s2")->core);
    at("{s1}");
    EXPECT_EQ(p->getSymbolsVarlen(1), 1u);
    EXPECT_EQ(p->symbolCores.count, 3u);
    at("{s1, nope}");
    EXPECT_EQ(p->getSymbolsVarlen(0), 0u);
    EXPECT_EQ(error(), "Unknown symbol");
}

} // namespace
