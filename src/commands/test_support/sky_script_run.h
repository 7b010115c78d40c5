// Test helper: an instance with the scene-description readers registered and the sky data files
// mounted, running statements that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/scene_content_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "instance/test_support/script_run_fixture.h"
#include "lights/sky_test_data.h"

class SkyScriptRun : public SkyDataTest, public ScriptRun {
protected:
    void SetUp() override {
        SkyDataTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startInstance());
        registerSceneContentCommands();
        registerDialect2();
    }
    void TearDown() override {
        setSceneContentParsers(nullptr);
        stopInstance();
        SkyDataTest::TearDown();
    }
    void ok(const std::string& statements) {
        int result = 1;
        std::string printed = run(statements, &result);
        ASSERT_EQ(result, 0) << statements << "\n" << printed;
    }
};
