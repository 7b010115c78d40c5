// Test helper: an interpreter over a fresh instance with the scene-description readers
// registered, running statements that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/scene_content_commands.h"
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
};
