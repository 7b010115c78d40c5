// Test helper: scripts run through an instance whose LightWave scene is emptied after each test,
// with a temporary folder for the files the scripts read.
#pragma once

#include <string>

#include "instance/test_support/script_run_fixture.h"
#include "lightwave/anim_scene_lw.h"

class LwCommandRun : public ScriptFilesTest {
protected:
    void TearDown() override {
        if (w && w->ascene()) w->ascene()->defaults();
        ScriptFilesTest::TearDown();
    }
    // Runs the statements, which must succeed; what they printed.
    std::string ok(const std::string& script) {
        int result = 1;
        std::string printed = run(script, &result);
        EXPECT_EQ(result, 0) << script << "\n" << printed;
        return printed;
    }
    AnimSceneLW& lw() { return *w->ascene(); }
};
