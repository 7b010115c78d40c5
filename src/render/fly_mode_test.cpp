// The fly mode driven by key events of a window that draws into memory: each key moves or turns
// the camera by the time it was held, and Escape lands. The window's clock moves 100 ms each time
// its input is read, so the times held are exact.
#include <gtest/gtest.h>

#include <vector>

#include "platform/px_base.h"
#include "render/pv_raytrace.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/test_support/memory_pixels.h"
#include "render/test_support/render_instance.h"
#include "render/test_support/threads_module.h"
#include "scene/object_holder.h"
#include "shapes/shape_plane_sphere.h"
#include "shading/blend.h"
#include "surfaces/surface_diffuse.h"

namespace {

// A key going down (pressed 1) or up at the n-th read of the window's input.
struct KeyStep {
    int read;
    int code;
    unsigned char pressed;
};

class ScriptedPixels;

class ScriptedFrame : public PXFrame {
public:
    ScriptedFrame(PXBase* base, ScriptedPixels& p) : PXFrame(base), pixels(p) {}
    PXInputCounters* getKeyCounters() override;
    void getKeyEvent(PXEvent& e) override;
    ScriptedPixels& pixels;
};

class ScriptedPixels : private MemoryPixelsRoot, public PXBase {
public:
    ScriptedPixels() : PXBase(&frameRoot) {}
    PXFrame* createFrame() override { return new ScriptedFrame(this, *this); }
    ManualClockRoot& clock() { return frameRoot; }

    std::vector<KeyStep> script;
    size_t next = 0;
    int reads = 0;
};

PXInputCounters* ScriptedFrame::getKeyCounters() {
    pixels.clock().now += 100;
    pixels.reads++;
    return PXFrame::getKeyCounters();
}

void ScriptedFrame::getKeyEvent(PXEvent& e) {
    e = PXEvent();
    if (pixels.next >= pixels.script.size() || pixels.script[pixels.next].read > pixels.reads) return;
    KeyStep const& s = pixels.script[pixels.next++];
    e.type = PXEvent::key;
    e.code = s.code;
    e.pressed = s.pressed;
}

constexpr float turnRate = 0.00094247784f;
constexpr int W = 40, H = 30;

struct FlyStage {
    explicit FlyStage(int threads) : instance(&pixels, threads) {
        ObjectHolder* group = instance.scene().defaultHolder();
        group->openForAdding(0);
        group->addObject(&ball, &white, &opaque, 0);
        group->closeForAdding(0);
        view().setRenderSize(W, H);
        view().cd.focalDistance = 30.0f;
    }
    RenderView& view() { return *instance.scene().getDefaultView(); }

    SurfaceDefault white;
    b_total opaque;
    ShapeSphere ball{vec(0.0f, 0.0f, 5.0f), 1.0f};
    ThreadsModule threadsModule;
    ScriptedPixels pixels;
    RenderInstance instance;
};

// Each case holds one key for five reads (500 ms) at fly speed 1 (1 / 1000 per ms): W moves
// forward along the camera's third axis, A to the left along the first, R up along the second;
// the right arrow turns the heading, ',' banks only. Escape lands; the preview mode the fly mode
// made for itself goes with it, the camera stays where it was flown.
TEST(FlyMode, KeysMoveAndTurnTheCamera) {
    struct Case {
        int code;
        vec move; // in the camera's starting axes
        vec turn; // heading, pitch, bank
    } const cases[] = {
        {87, vec(0.0f, 0.0f, 0.5f), vec(0.0f, 0.0f, 0.0f)},
        {65, vec(-0.5f, 0.0f, 0.0f), vec(0.0f, 0.0f, 0.0f)},
        {82, vec(0.0f, -0.5f, 0.0f), vec(0.0f, 0.0f, 0.0f)},
        {4, vec(0.0f, 0.0f, 0.0f), vec(turnRate * 500.0f, 0.0f, 0.0f)},
        {44, vec(0.0f, 0.0f, 0.0f), vec(0.0f, 0.0f, -turnRate * 500.0f)},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(testing::Message() << "key " << k.code);
        FlyStage stage(2);
        RenderView& view = stage.view();
        axis start = view.cd.ori;
        vec startPos = view.cd.pos;
        vec startHpb;
        start.get_hpb(&startHpb);
        stage.pixels.script = {{3, k.code, 1}, {8, k.code, 0}, {12, Preview::keyEscape, 1}};
        ASSERT_EQ(view.flayer(0, 1.0f, 0.0f), 1);

        vec expected = startPos + start[0] * k.move.x + start[1] * k.move.y + start[2] * k.move.z;
        EXPECT_NEAR(view.cd.pos.x, expected.x, 1e-4f);
        EXPECT_NEAR(view.cd.pos.y, expected.y, 1e-4f);
        EXPECT_NEAR(view.cd.pos.z, expected.z, 1e-4f);
        vec hpb;
        view.cd.ori.get_hpb(&hpb);
        EXPECT_NEAR(hpb.x, startHpb.x + k.turn.x, 1e-4f);
        EXPECT_NEAR(hpb.y, startHpb.y + k.turn.y, 1e-4f);
        EXPECT_NEAR(hpb.z, startHpb.z + k.turn.z, 1e-4f);
        EXPECT_EQ(view.previewMode(), nullptr) << "the mode made for the flight goes";
        EXPECT_EQ(stage.instance.scene().previewer().runState(), Previewer::stopped);
        std::string printed = stage.instance.out.take();
        EXPECT_NE(printed.find("*** Scene fly mode.\n"), std::string::npos) << printed;
        // The quit line is flushed without a line end; the landing follows on it.
        EXPECT_NE(printed.find("Quit   - 'Esc', window close  * Flayer has landed..."), std::string::npos)
            << printed;
    }
}

// A preview mode the view had before stays after landing; without a window there is nothing to
// steer.
TEST(FlyMode, KeepsAModeItFoundAndNeedsAWindow) {
    FlyStage stage(1);
    RenderView& view = stage.view();
    auto* mode = new PvRaytrace(0, 0);
    stage.instance.scene().setPreviewer(&view, mode);
    stage.pixels.script = {{2, Preview::keyEscape, 1}};
    ASSERT_EQ(view.flayer(0, 0.0f, 0.0f), 1);
    EXPECT_EQ(view.previewMode(), mode);
    stage.instance.scene().previewer().stop();

    RenderInstance windowless;
    RenderView& bare = *windowless.scene().getDefaultView();
    vec before = bare.cd.pos;
    EXPECT_EQ(bare.flayer(0, 1.0f, 1.0f), 1);
    EXPECT_EQ(bare.cd.pos.x, before.x);
    EXPECT_EQ(bare.previewMode(), nullptr);
    EXPECT_NE(windowless.out.take().find("**! View has no frame. Cannot start flayer.\n"), std::string::npos);
}

} // namespace
