#include "render/scene.h"

#include <cfloat>

#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "scene/object_holder.h"

Scene::Scene(winstance& owner) : w(owner), holder_(nullptr) {
    depthMapping_.set(z_tone_mapper::modeLinear, 0.0f, FLT_MAX, FLT_MAX, 0.0f);
    holder_ = new SceneHolder(*this);
    defaultsExceptView();
    defaultsView();
}

Scene::~Scene() {
    freeThreadsDependent();
    views_.totalFree();
    defaultView_ = activeView_ = nullptr;
    delete holder_;
}

void Scene::ViewHolder::free_object(RenderView* view) {
    delete view;
}

void Scene::defaultsExceptView() {
    time_ = 0.0f;
    frame_ = 0;
    motionBlur_ = 0.0f;
    compiledToneMapper_ = nullptr;
    compiledEnvironment_ = nullptr;
    backgroundLight_ = nullptr;
    holder_->initHolder();
}

void Scene::defaultsView() {
    views_.totalFree();
    PXFrame* frame = w.pixelBase() ? w.pixelBase()->getMainFrame() : nullptr;
    defaultView_ = activeView_ = new RenderView(*this, frame, nullptr);
    views_.add(defaultView_, nullptr, "<default_view>");
}

RenderView* Scene::findView(const char* name, bool create) {
    if (!name || !*name) return defaultView_;
    if (NamedObjectEntry<RenderView>* e = views_.find(name)) return e->get();
    if (!create) return nullptr;
    PXFrame* frame = w.pixelBase() ? w.pixelBase()->createFrame() : nullptr;
    if (frame) {
        int n = ++viewWindowCounter_;
        frame->move(pgPoint{40 + 30 * ((n / 10) % 10) + (n % 100), 40 + 30 * (n % 10)});
    }
    RenderView* view = new RenderView(*this, frame, name);
    views_.add(view, name, nullptr);
    return view;
}

void Scene::delView(const char* name) {
    if (!name || !*name) return;
    NamedObjectEntry<RenderView>* e = views_.find(name);
    if (!e) return;
    if (e->get() == activeView_) activeView_ = defaultView_;
    views_.remove(e);
}

int Scene::destroyClosedPreviews(RenderView* view) {
    int result = 0;
    auto visit = [&](NamedObjectInfo* e) {
        for (; e; e = e->next) {
            RenderView* v = static_cast<RenderView*>(e->object);
            int pressed = v->preview.closePressed();
            result |= pressed;
            // Only a pressed close button closes; close-later and Escape answers just stop the
            // check (re-arming close-later for them would stop every later check too).
            if (!(pressed & 1)) continue;
            if (v == view) {
                v->preview.setCloseLater(1);
            } else {
                stopPreviewer(0, 0);
                v->removePreviewMode();
                v->closePreview();
            }
        }
    };
    visit(views_.names.firstNamed());
    visit(views_.names.firstUnnamed());
    return result;
}

bool Scene::checkKeys() {
    if (destroyClosedPreviews(nullptr)) return false;
    if (pout().interrupted()) return false;
    return respond();
}

ObjectHolder* Scene::removeHolder(const char* name, ObjectHolder* group) {
    if (!name && !group) return nullptr;
    SceneHolder::GroupElement* element = nullptr;
    if (name && *name) {
        element = holder_->get_oh_el(name);
        if (!element) return nullptr;
    } else {
        // The group's own element; the default group (empty name) is only emptied.
        if (!group) group = holder_->uh();
        for (SceneHolder::GroupElement* e = holder_->firstGroup(); e; e = e->next)
            if (e->group == group) element = e;
        if (!element) return nullptr;
    }
    if (!group) group = element->group;
    group->free();
    if (element == holder_->firstGroup())
        holder_->del_oh(nullptr);
    else
        holder_->delOh(element);
    return group;
}
