// The render scene of one program instance: settings, text stream, debug flags, thread count,
// scene time and views, through which the rest of the renderer reaches them.
#include "render/scene.h"

#include <cfloat>
#include <new>

#include "gi/photon_data.h"
#include "lights/light.h"
#include "render/scene_registries.h"
#include "scene/bitmap_holder.h"
#include "scene/vertex_map.h"
#include "platform/px_base.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "gi/fg_cells.h"
#include "gi/illum_time_holder.h"
#include "gi/irradiance_octree.h"
#include "render/render_view.h"
#include "shapes/rgb_multi.h"
#include "sampling/scene_maintance.h"
#include "scene/object_holder.h"
#include "lights/background_nodes.h"
#include "shading/environment.h"
#include "shading/scene_nodes.h"
#include "surfaces/sss_data.h"
#include "shading/shader_compile_context.h"

// The order of construction matters. The time window comes first because the photon data and the
// irradiance octree are handed its pointer. The scene store and the previewer must exist before
// the two defaults calls at the end: defaultsExceptView resets the store, and defaultsView stops
// the previewer before it replaces the views.
Scene::Scene(RenderHost& owner) : SceneCore(owner) {
    timeWindow_ = new illum_time_holder(this);
    photons_ = new PhotonData(owner.settings()->photons, timeWindow_);
    irradiance_ = new IrradianceOctree(this, &owner.settings()->ilum, timeWindow_);
    scattering_ = new sss_data;
    fgCells_ = new FgCellsHolder;
    fgCells_->scene = this;
    depthMapping_.set(z_tone_mapper::modeLinear, 0.0f, FLT_MAX, FLT_MAX, 0.0f);
    holder_ = new SceneHolder(*this, *this, owner);
    bitmaps_ = new BitmapHolder(owner.paths(), &owner.settings()->bitmapCompression);
    vertexMaps_ = new VertexMapHolder;
    fiberPacks_ = new FiberPackHolder;
    sharedObjects_ = new MiscSharedObjectHolder;
    previewer_ = new Previewer(*this);
    defaultsExceptView();
    defaultsView();
}

// The two lists of the registry are walked one after the other, and an entry whose object is null
// is skipped.
void VertexMapHolder::flushCaches() {
    names._clr_cache();
    for (NamedObjectInfo* e : {names.firstNamed(), names.firstUnnamed()})
        for (; e; e = e->next)
            if (e->object) static_cast<VertexMap*>(e->object)->flushCaches();
}

void Scene::displayViews(PGTextStream& out) const {
    for (NamedObjectInfo* e : {views_.names.firstNamed(), views_.names.firstUnnamed()})
        for (; e; e = e->next)
            static_cast<RenderView*>(e->object)->display(out, static_cast<NamedObjectEntry<RenderView>*>(e),
                                                         0);
}

Scene::~Scene() {
    // Preview threads read the views and their modes.
    previewer_->stop();
    freeAll();
    delete maintenance_;
    maintenance_ = nullptr;
    views_.totalFree();
    defaultView_ = activeView_ = nullptr;
    delete previewer_;
    previewer_ = nullptr;
    delete holder_;
    fgCells_->free();
    delete fgCells_;
    delete timeWindow_;
    delete irradiance_;
    delete scattering_;
    delete photons_;
    dropCompiled();
    // The "flood" orders link a bitmap of the registry deleted below.
    pixelOrder_.defaults();
    // After the store: its groups hold links into the registries. Each registry frees its
    // objects first, the later registries before the earlier ones, so that an object that links
    // into an earlier registry lets go while that registry still stands.
    sharedObjects_->totalFree();
    delete sharedObjects_;
    fiberPacks_->totalFree();
    delete fiberPacks_;
    vertexMaps_->totalFree();
    delete vertexMaps_;
    delete bitmaps_; // frees its bitmaps itself
}

// Each slot holds one use of its node. The new node's use is taken before the old one is dropped,
// so a node kept alive only through the old one survives the exchange. The slot is also rewritten
// before the drop, so it does not point at a node that is going away. A null node just empties the
// slot.
void Scene::link(MShaderNode*& place, MShaderNode* node) {
    if (place == node) return;
    if (node) node->addUse();
    MShaderNode* old = place;
    place = node;
    if (old) old->dropUse();
}

// The compiled pointers refer to objects in the allocator emptied here, so they must be cleared in
// the same step. The null ray tone mapper also tells recreateGlobalSceneObjects that everything
// has to be built again.
void Scene::dropCompiled() {
    globalLinks_.free();
    globalObjects_.free();
    compiledToneMapper_ = nullptr;
    compiledEdgeToneMapper_ = nullptr;
    compiledEnvironment_ = nullptr;
    // Rays that miss still need a surface to ask.
    background_.surface = &neutralBackground_;
    background_.blend = nullptr;
}

// Afterwards the node slots are null, although recreateGlobalSceneObjects and getXtraBufferFlags
// dereference the background and post-processor nodes without a check. defaultsExceptView fills
// all five slots again.
void Scene::freeAll() {
    freeThreadsDependent();
    link(backgroundNode_, nullptr);
    link(edgeToneMapperNode_, nullptr);
    link(rayToneMapperNode_, nullptr);
    link(postProcessorNode_, nullptr);
    link(environmentNode_, nullptr);
}

// The products are dropped even when the same node is given again, unlike in setEdgeToneMapper,
// which returns early in that case.
void Scene::setEnvironment(MShaderNode* node) {
    link(environmentNode_, node ? node : new MDummy);
    dropCompiled();
}

// The light is replaced along with the node, so a null light leaves the scene without a background
// light.
void Scene::setBackground(MShaderNode* node, Light* light) {
    link(backgroundNode_, node ? node : new MDummy);
    setBackgroundLight(light);
    dropCompiled();
}

void Scene::setPostProcessor(MShaderNode* node) {
    link(postProcessorNode_, node ? node : new MDummy);
}

void Scene::setRayToneMapper(MShaderNode* node) {
    link(rayToneMapperNode_, node ? node : new MDummy);
    dropCompiled();
}

void Scene::setEdgeToneMapper(MShaderNode* node) {
    if (node == edgeToneMapperNode_) return;
    link(edgeToneMapperNode_, node ? node : new MDummy);
    dropCompiled();
}

void Scene::recreateGlobalSceneObjects() {
    // The ray tone mapper stands for the whole set: dropCompiled clears all the products together,
    // so one that is present means the others were built too.
    if (compiledToneMapper_) return;
    MShaderCompileContext ctx(&globalObjects_);
    compiledToneMapper_ = ctx.compileToneMapper(rayToneMapperNode_);
    // A node that yields no tone mapper falls back to the one of a default description, allocated
    // through the same context and so released by the same dropCompiled.
    if (!compiledToneMapper_) compiledToneMapper_ = MToneMapDescription().getToneMapper(ctx);
    // One node may serve both (the defaults share it): compiled once.
    compiledEdgeToneMapper_ = edgeToneMapperNode_ == rayToneMapperNode_
                                  ? compiledToneMapper_
                                  : ctx.compileToneMapper(edgeToneMapperNode_);
    if (!compiledEdgeToneMapper_) compiledEdgeToneMapper_ = compiledToneMapper_;
    Surface* bg = MBackground::fromNode(*backgroundNode_, ctx);
    background_.surface = bg ? bg : &neutralBackground_;
    background_.blend = nullptr;
    compiledEnvironment_ = ctx.compileEnvironment(environmentNode_);
}

void Scene::tonemap(RgbMulti& sample) const {
    for (int i = 0; i < sample.h.rgbCount; ++i) {
        rgb& c = sample.c[sample.h.rgbSlots[i]];
        // The mapper works on a four-component copy. Every active channel starts from the sample's
        // own alpha, and only the colour is written back, so a change the mapper makes to alpha is
        // lost.
        rgba v(c.r, c.g, c.b, sample.alpha);
        compiledToneMapper_->map(&v);
        c = v;
    }
    sample.distance = depthMapping_.map(sample.distance);
}

int Scene::getGlobalSurfaceFlags() const {
    if (*debug() & 0x200) pout() << "DBG sflags" << pgtsEndLine;
    // The union over all geometry, cached in the global octree until its groups change.
    GroupOctree* tree = holder_->octree();
    // The value -1 means not yet computed. A scene without surfaces gives 0, which is a valid
    // cached result and is not computed again.
    if (tree->surfaceFlags == -1) {
        int all = 0;
        for (ObjectHolder* g = tree->firstGroup(); g; g = g->octNext) {
            MultiAllocatorSmallBase::Pointer p;
            if (!g->objects.init_firstl(&p)) continue;
            for (ShapeObject* o = g->objects.current(&p); o; o = g->objects.next(&p))
                if (o->surface) all |= o->surface->usesMap(o);
        }
        tree->surfaceFlags = all;
    }
    int flags = tree->surfaceFlags;
    // The environment's flags go into the local copy and not into the cache, so exchanging the
    // environment does not make the cached geometry flags stale.
    if (compiledEnvironment_) flags |= compiledEnvironment_->usesmap();
    // 0xC00 is 0x400 and 0x800 together. Flags of 0x402 stay as they are, while 0x6 becomes 0x4
    // because neither of the two bits is present.
    if (!(flags & 0xC00)) flags &= ~0x2;
    return flags;
}

int Scene::getXtraBufferFlags() const {
    // The shift moves surface flag 0x800000 (bit 23) down to bit 2, giving buffer flag 4; the mask
    // discards the other surface flags.
    return static_cast<int>(edgeDetector_.needBuffers()) | ((getGlobalSurfaceFlags() >> 21) & 4) |
           postProcessorNode_->postProcessBuffers();
}

// ---------------------------------------------------------------- lights

void Scene::setBackgroundLight(Light* light) {
    if (backgroundLight_) backgroundLight_->linkBackground(0);
    backgroundLight_ = light;
    if (light) light->linkBackground(1);
}

int Scene::initLightCache() {
    if (*debug() & 0x200) pout() << "DBG init light cache" << pgtsEndLine;
    return holder_->lightCache.init(holder_);
}

int Scene::setAmbientLight(rgb const& colour, const char* name) {
    // The test is written as a negation so that a NaN mean also takes the deletion path. A colour
    // of (0.3, 0, 0) has mean 0.1 and makes a light; (0.5, -0.5, 0) has mean 0 and deletes the
    // group.
    if (!((colour.r + colour.g + colour.b) / 3.0f > 0.0f)) return holder_->del_oh(name);
    ObjectHolder* group = holder_->get_oh_safe(name, nullptr, 0);
    if (!group) return 0;
    group->free();
    // The light is built in the group's own content memory, so there is no separate delete for it.
    // The group has already been emptied here, and a failed allocation leaves it without its
    // former content.
    void* memory = group->content.allocAligned(sizeof(LightAmbient), group->content.getAlignment());
    if (!memory) return 0;
    LightAmbient* light = new (memory) LightAmbient();
    light->flags = 1;
    light->words.color = colour;
    return group->addLight(light) ? 1 : 0;
}

void Scene::ViewHolder::free_object(RenderView* view) {
    delete view;
}

void Scene::defaultsExceptView() {
    pixelOrder_.defaults();
    time_ = 0.0f;
    frame_ = 0;
    motionBlur_ = 0.0f;
    edgeDetector_.defaults();
    backgroundLight_ = nullptr;
    MToneMapDescription linear;
    // One node fills both tone mapper slots, each with a use of its own, so replacing one later
    // leaves the other intact. The neutral node below is shared by three slots in the same way.
    MShaderNode* toneMapper = new MToneMapperSingle(linear);
    link(rayToneMapperNode_, toneMapper);
    link(edgeToneMapperNode_, toneMapper);
    MShaderNode* neutral = new MDummy;
    link(backgroundNode_, neutral);
    link(environmentNode_, neutral);
    link(postProcessorNode_, neutral);
    holder_->initHolder();
    dropCompiled();
}

void Scene::defaultsView() {
    // The views go, and with them the modes that preview threads work on.
    previewer_->stop();
    views_.totalFree();
    // The instance's own display frame: instances on threads of their own each show theirs.
    PXFrame* frame = w.gfx();
    // Without a display frame of its own the instance uses the main frame of the pixel base;
    // without a pixel base the view is made with a null frame.
    if (!frame && w.pixelBase()) frame = w.pixelBase()->getMainFrame();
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
        // Windows step down 30 pixels at a time and start a new column after ten. Window 1 lands
        // at (41, 70), window 12 at (82, 100), and window 101 at (41, 70) again. The counter rises
        // only when a frame was made, and delView does not lower it.
        frame->move(pgPoint{40 + 30 * ((n / 10) % 10) + (n % 100), 40 + 30 * (n % 10)});
    }
    RenderView* view = new RenderView(*this, frame, name);
    // A new view starts with the default view's camera.
    if (defaultView_) view->cd = defaultView_->cd;
    views_.add(view, name, nullptr);
    return view;
}

void Scene::delView(const char* name) {
    // The empty name, which findView takes as the default view, is refused, so the default view
    // remains as the fallback for the active view below.
    if (!name || !*name) return;
    NamedObjectEntry<RenderView>* e = views_.find(name);
    if (!e) return;
    if (e->get() == activeView_) activeView_ = defaultView_;
    // Preview threads must not meet the view's mode again.
    if (e->get()->previewMode()) stopPreviewer(0, 1);
    views_.remove(e);
    previewer_->viewsChanged();
}

// The mode belongs to the callee from here on, which is why it is deleted when there is no view to
// take it. A null mode with a valid view takes the view's current mode away.
Previewer* Scene::setPreviewer(RenderView* view, PvMode* mode) {
    if (!view) {
        delete mode;
        return previewer_;
    }
    if (mode) mode->setView(view);
    view->setPreviewer(mode);
    previewer_->viewsChanged();
    return previewer_;
}

void Scene::stopPreviewer(int bits, char keep) {
    previewer_->sceneNotify(static_cast<uint32_t>(bits),
                            keep ? Previewer::notifyPause : Previewer::notifyStop, nullptr);
}

bool Scene::respond() const {
    return !previewer_->process() || !previewer_->interrupted();
}

int Scene::destroyClosedPreviews(RenderView* view) {
    int result = 0;
    // Closing a preview leaves its view in the registry, so the walk can go on to the next entry.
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
                // The previewer is stopped before the mode is removed, because its threads may
                // still be working on that mode; the window closes last.
                stopPreviewer(0, 0);
                v->removePreviewMode();
                previewer_->viewsChanged();
                v->closePreview();
            }
        }
    };
    visit(views_.names.firstNamed());
    visit(views_.names.firstUnnamed());
    return result;
}

bool Scene::checkKeys() {
    // The previews are asked first, so pressed close buttons are acted on even when the text
    // stream is interrupted. With no view given, every pressed window closes at once instead of
    // after the task.
    if (destroyClosedPreviews(nullptr)) return false;
    if (pout().interrupted()) return false;
    return respond();
}

ObjectHolder* Scene::removeHolder(const char* name, ObjectHolder* group) {
    // An empty name passes this test even without a group: it selects the default group further
    // down.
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
        // A group that is not in the store is left untouched, since nothing has been freed up to
        // this point.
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
