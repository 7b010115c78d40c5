/*
 * Checks variable lookup of the 2.x dialect against a live interpreter: scripts define or read
 * variables, and the lookups in between must see and change the same cores. A second fixture adds
 * the scene content commands and prints what w2 blocks leave in the variables.
 */
#include "commands/scene_parser.h"
#include "commands/scene_content_commands.h"

#include <iostream>

#include <gtest/gtest.h>

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "script/symbols_stack.h"
#include "script/value_symbols.h"

namespace {

using DialectVariables = ScriptRunTest;

TEST_F(DialectVariables, MissingNamesAreCreatedExistingOnesShared) {
    run("var b = 3; vector v = (1, 2, 3);");
    scene_parser dialect(*parser);
    sl_double* a = dialect.findOrInitSymbol<sl_double>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value.value, 0.0);
    a->value.value = 5;
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("a"), a);
    sl_double* b = dialect.findOrInitSymbol<sl_double>("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->value.value, 3.0);
    b->value.value = 4;
    // The script must see both direct writes: a was created as 0 and set to 5, b went from 3 to 4,
    // so the sum is 9.
    EXPECT_EQ(run("echo a + b;"), "9\n");
    sl_array* list = dialect.findOrInitSymbol<sl_array>("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->value.size(), 0u);
    EXPECT_TRUE(parser->ok());
}

TEST_F(DialectVariables, WrongKindAndDescribeModeGiveNothing) {
    run("vector v = (1, 2, 3);");
    scene_parser dialect(*parser);
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("v"), nullptr);
    EXPECT_EQ(parser->source->error.code, ParseError::TypeMismatch);
    // Without this the next error check could still see the mismatch.
    parser->clearError();
    parser->execute = false;
    EXPECT_EQ(dialect.findOrInitSymbol<sl_double>("fresh"), nullptr);
    EXPECT_STREQ(parser->source->error.message.c_str(), "Bad symbol id");
    parser->execute = true;
    parser->clearError();
    // The refused lookup must not have left a symbol behind.
    EXPECT_EQ(parser->symbh()->find("fresh"), nullptr);
}

} // namespace

namespace {

class Dialect : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        registerSceneContentCommands();
    }
};

TEST_F(Dialect, Scratch) {
    std::cout << run("w2 {\n axes ax 1 0 0 0 1 0 0 0 1\n hpbaxes h 0.5 0 0\n eyeaxes e\n}\necho ax; echo h; echo e; axes q = axes((1,0,0),(0,1,0),(0,0,1)); echo q;") << std::endl;
    // Reads ax and h from the script above, so the order matters.
    std::cout << run("w2 {\n axesmult ax h\n}\necho ax;") << std::endl;
}

} // namespace
