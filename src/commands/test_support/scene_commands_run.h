// Test helper: an interpreter over a fresh instance with the scene-description readers
// registered, running statements that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/scene_content_commands.h"
#include "script/shader_node.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "instance/test_support/script_run_fixture.h"

class SceneCommandsRun : public ScriptRunTest {
protected:
    void SetUp() override {
        ScriptRunTest::SetUp();
        if (HasFatalFailure()) return;
        registerSceneContentCommands();
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        ScriptRunTest::TearDown();
    }
    // Runs the statements, which must succeed; what they printed.
    std::string ok(const std::string& script) {
        int result = 1;
        std::string out = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << out;
        return out;
    }
    // The shader node the symbol of that name holds, or null.
    MShaderNode* held(const char* name) {
        ScriptSymbol* s = parser->findSymbol(name);
        typepointer<MShaderNode> node;
        return s && s->core && s->core->get(node) ? node.get() : nullptr;
    }
};
