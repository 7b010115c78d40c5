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

// The readers registered over any script fixture (Base: ScriptRunTest, or ScriptFilesTest for
// scripts that read and write files).
template <class Base> class SceneCommandsOver : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        registerSceneContentCommands();
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        Base::TearDown();
    }
    // Runs the statements, which must succeed; what they printed.
    std::string ok(const std::string& script) {
        int result = 1;
        std::string out = this->run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << out;
        return out;
    }
    // The object of class T that the symbol of that name holds, or null.
    template <class T> T* heldObject(const char* name) {
        ScriptSymbol* s = this->parser->findSymbol(name);
        typepointer<T> object;
        return s && s->core && s->core->get(object) ? object.get() : nullptr;
    }
};

class SceneCommandsRun : public SceneCommandsOver<ScriptRunTest> {
protected:
    // The shader node the symbol of that name holds, or null.
    MShaderNode* held(const char* name) { return heldObject<MShaderNode>(name); }
};
