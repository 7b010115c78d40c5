// One render of a view on the previewer's thread, so that the interpreter stays free meanwhile.
// The render writes to a stream of its own when the instance can make one; a change of the scene
// interrupts it, and the change waits until the render has ended.
#pragma once

#include <atomic>

#include "render/previewer.h"

class AnimSceneLW;
class PGTextStream;

class SceneAsynchronousRenderer : public Previewer::Process {
public:
    SceneAsynchronousRenderer(RenderView& view, AnimSceneLW* anim);
    // Releases the held stream.
    ~SceneAsynchronousRenderer() override;

    void run() override;
    // Asks the previewer to interrupt the render; the render's thread then ends.
    bool sceneNotify(uint32_t flags, int mode) override;
    // A stream of its own for the view, when the instance has a text base.
    void init() override;
    // Closed preview windows go; the view writes to the scene's stream again.
    void exit() override;

    AnimSceneLW* anim;
    PGTextStream* stream = nullptr;
    // What the render answered (RenderView::render); 0 until it has.
    std::atomic<int> result{0};
};
