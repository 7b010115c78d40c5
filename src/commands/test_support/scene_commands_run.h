// Test helper: an interpreter over a fresh instance with the scene-description readers
// registered, running statements that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "commands/scene_content_commands.h"
#include "core/rgb.h"
#include "render/render_view.h"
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
    // Runs a script that renders a w x h frame, which must succeed without a "!!! " line, and reads
    // the view's picture back, row by row (black and a failure when there is none of that size).
    std::vector<rgb> renderPicture(const std::string& script, int w, int h) {
        std::string printed = ok(script);
        EXPECT_NE(printed.find("*** Frame rendering done."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("!!!"), std::string::npos) << printed;
        std::vector<rgb> p(size_t(w * h), rgb(0, 0, 0));
        Bitmap* b = this->parser->view()->screen();
        if (!b || b->width() != w || b->height() != h) {
            ADD_FAILURE() << "no picture";
            return p;
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                b->getcol(x, y, &p[size_t(y * w + x)]);
        return p;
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
