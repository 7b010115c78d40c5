// One render of a view on the previewer's thread, so that the interpreter stays free meanwhile.
#include "render/scene_async_renderer.h"

#include <new>

#include "scene/render_host.h"
#include "platform/pt_base.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"

SceneAsynchronousRenderer::SceneAsynchronousRenderer(RenderView& v, AnimSceneLW* a) : anim(a) {
    view = &v;
}

SceneAsynchronousRenderer::~SceneAsynchronousRenderer() {
    if (stream) stream->decreaseUseCount();
}

void SceneAsynchronousRenderer::run() {
    // The render's own answer is kept only here, since run returns nothing; it is stored
    // atomically so another thread can read it.
    result.store(view->render(anim));
}

bool SceneAsynchronousRenderer::sceneNotify(uint32_t flags, int mode) {
    (void)flags;
    (void)mode;
    // The pointer is loaded once into a local, so the null test and the call see the same
    // previewer.
    if (Previewer* p = previewer.load()) p->setInterrupt(Previewer::requestStop, nullptr);
    return false;
}

void SceneAsynchronousRenderer::init() {
    PTBase* base = view->scene().instance().textBase();
    PGTextStream* s = base ? base->createStream() : nullptr;
    if (!s) return;
    // Taken before the old use is dropped, so a repeated init stays sound even if both pointers
    // name one stream.
    s->increaseUseCount();
    if (stream) stream->decreaseUseCount();
    stream = s;
    view->setOwnStream(s);
}

void SceneAsynchronousRenderer::exit() {
    view->scene().destroyClosedPreviews(nullptr);
    // Only the view's pointer is cleared; the use taken in init lasts until the next init or the
    // destructor.
    view->setOwnStream(nullptr);
}

bool RenderView::renderAsynchronous(AnimSceneLW* anim) {
    auto* renderer = new (std::nothrow) SceneAsynchronousRenderer(*this, anim);
    if (!renderer) return false;
    bool started = sc.previewer().startProcess(renderer);
    // The previewer holds its own use while the render runs.
    renderer->release();
    return started;
}
