// The fly mode: the user steers the view's camera through the scene with keys and the mouse
// while the previewer keeps rendering the view. The loop runs on the interpreter's thread; the
// previewer is paused before every camera change, so no preview thread reads a camera
// description that is being changed.
#include <new>

#include "scene/render_host.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/pv_raytrace.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

// The keys of the fly mode, in the order the steps read them (platform key codes).
int flyKeys[] = {65, 68, 82, 70, 83, 87, 3, 4, 5, 6, 44, 46, 0};
enum {
    keyLeft,
    keyRight,
    keyUp,
    keyDown,
    keyBack,
    keyForward,
    turnLeft,
    turnRight,
    pitchUp,
    pitchDown,
    bankLeft,
    bankRight,
    keyCount
};

// Radians per millisecond a rotation key is held.
constexpr float turnRate = 0.00094247784f;

// The key and mouse counters of one pass, and those of the pass before.
struct FlyInput {
    int32_t held[keyCount];
    pgPoint position;
    int32_t button;

    void read(PGKeyTimeInfo const& keys, PGMouseTimeInfo const& moving, PGMouseTimeInfo const& buttons) {
        for (int i = 0; i < keyCount; i++)
            held[i] = keys.record(i).down;
        position = moving.position;
        button = buttons.buttons.record(0).down;
    }
};

} // namespace

int RenderView::flayer(int flags, float flySpeed, float mouseSensitivity) {
    (void)flags;
    PXFrame* frame = preview.frame();
    if (!frame) {
        pout() << "**! View has no frame. Cannot start flayer." << pgtsEndLine;
        return 1;
    }
    bool created = false;
    if (!previewMode()) {
        sc.stopPreviewer(0, 0);
        auto* mode = new (std::nothrow) PvRaytrace(0, 0);
        if (!mode) return 0;
        sc.setPreviewer(this, mode);
        created = true;
    }
    Previewer& pv = sc.previewer();
    // The preview threads' key checks would take the window's input from under the loop.
    preview.holdInput(true);
    if (!pv.start(nullptr)) {
        preview.holdInput(false);
        if (created) {
            pv.stop();
            sc.setPreviewer(this, nullptr);
        }
        return 0;
    }
    float rotation = mouseSensitivity;
    if (rotation == 0.0f) {
        int dpi = frame->internalGetMouseRawDPI();
        rotation = dpi ? 1.0f / static_cast<float>(dpi) : 0.005f;
    }
    float speed = flySpeed;
    if (speed == 0.0f) {
        float extent = sc.boundingBox().maxRadius();
        speed = extent > 0.0f ? 5.0f / extent : 1.0f;
    }
    PGTextStream& out = pout();
    out << "*** Scene fly mode." << pgtsEndLine;
    out << "     Rotate - mouse hold and move, arrow keys, ',' '.'" << pgtsEndLine;
    out << "     Move   - 'W','S','A','D', 'R','F'" << pgtsEndLine;
    out << "     Quit   - 'Esc', window close" << pgtsFlush;

    frame->setMouseCapture(1);
    PXBase* base = frame->owner();
    PGKeyTimeInfo* keys = base->createPGKeyTimeInfo(flyKeys);
    PGMouseTimeInfo* moving = base->createPGMouseTimeInfo();
    PGMouseTimeInfo* buttons = base->createPGMouseTimeInfo();
    keys->increaseUseCount();
    moving->increaseUseCount();
    buttons->increaseUseCount();
    auto refresh = [&](PXInputCounters* counters) {
        counters->keyTime(*keys);
        counters->mouseRawTime(*moving);
        counters->mouseTime(*buttons);
    };
    FlyInput now{}, before{};
    if (PXInputCounters* counters = frame->getKeyCounters()) refresh(counters);
    now.read(*keys, *moving, *buttons);
    before = now;

    vec hpb;
    cd.ori.get_hpb(&hpb);
    speed *= 0.001f;
    float sx = cd.mirrorX < 0 ? -1.0f : 1.0f, sy = cd.mirrorY < 0 ? -1.0f : 1.0f;
    RenderHost& w = sc.instance();

    bool escape = false;
    while (!escape && preview.checkKeys()) {
        bool focus = frame->hasFocus();
        PXInputCounters* counters = focus ? frame->getKeyCounters() : nullptr;
        if (counters) {
            refresh(counters);
            now.read(*keys, *moving, *buttons);
            for (int typed = counters->keyGet(); typed; typed = counters->keyGet())
                if (typed == Preview::keyEscape) escape = true;
            if (escape) break;
        }
        bool keyChanged = false;
        for (int i = 0; i < keyCount; i++)
            keyChanged |= now.held[i] != before.held[i];
        bool mouseMoved = now.position.x != before.position.x || now.position.y != before.position.y;
        bool due = counters && ((keyChanged && speed > 0.0f) ||
                                (rotation > 0.0f && mouseMoved && now.button != before.button));
        if (due) {
            // The preview may reach its first coarse picture before it pauses for the change.
            Previewer::InterruptLevelTimeCondition until(previewMode(), 2, 0, sc);
            pv.sceneNotify(0, Previewer::notifyPause, &until);
            if (PXInputCounters* again = frame->getKeyCounters()) {
                refresh(again);
                now.read(*keys, *moving, *buttons);
            }
            auto held = [&](int k) { return static_cast<float>(now.held[k] - before.held[k]); };
            float dx = static_cast<float>(now.position.x - before.position.x);
            float dy = static_cast<float>(now.position.y - before.position.y);
            hpb.x += sx * (turnRate * (held(turnRight) - held(turnLeft)) + dx * rotation);
            hpb.y -= sy * (dy * rotation + turnRate * (held(pitchDown) - held(pitchUp)));
            hpb.z += turnRate * (held(bankRight) - held(bankLeft));
            // The camera keeps the lengths of its axes.
            axis turned;
            HPBrad2axis(hpb.x, hpb.y, hpb.z, &turned);
            vec_hpb_scl split(cd.ori);
            axis placed = turned;
            placed.dot_multiply(split.scl);
            cd.ori = placed;
            float side = sx * (held(keyRight) - held(keyLeft));
            float vertical = sy * (held(keyDown) - held(keyUp));
            float forward = held(keyForward) - held(keyBack);
            cd.pos += (turned[0] * side + turned[1] * vertical + turned[2] * forward) * speed;
            invalidateViewShaders();
            recreateViewShaders();
            previewerNotify(8);
            pv.start(nullptr);
        } else {
            w.sleep(33);
        }
        before = now;
    }

    frame->setMouseCapture(0);
    preview.holdInput(false);
    if (created) {
        sc.stopPreviewer(0, 0);
        sc.setPreviewer(this, nullptr);
    }
    out << "  * Flayer has landed..." << pgtsEndLine;
    keys->decreaseUseCount();
    moving->decreaseUseCount();
    buttons->decreaseUseCount();
    return 1;
}
