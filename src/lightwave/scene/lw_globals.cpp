// The scene-wide items of a LightWave scene: the ambient light, the backdrop and the environment,
// each bringing the scene file's values into the render scene.
#include "lightwave/scene/lw_globals.h"

#include "render/settings_snapshots.h"
#include "instance/winstance.h"
#include "render/wsettings.h"
#include "lightwave/anim_scene_lw.h"
#include "lights/background_lights.h"
#include "lights/background_nodes.h"
#include "lightwave/object/host_shading_nodes.h"
#include "shading/combining_nodes.h"
#include "render/previewer.h"
#include "render/scene.h"
#include "scene/object_holder.h"
#include "shading/shader_compile_context.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

namespace {

// A null scene is let through because the environment item calls this before it has looked at its
// scene.
void pausePreview(Scene* scene) {
    if (scene) scene->previewer().sceneNotify(AnimScene::previewChange, Previewer::notifyPause, nullptr);
}

} // namespace

AnimLwAmbient::AnimLwAmbient(AnimSceneLW* owner) : AnimGroupPtrObject(owner), lw(owner) {
    setName("lw:ambient");
}

// Returns 1 on each path, so an ambient light that comes to nothing is not reported as a failure.
int AnimLwAmbient::addToScene(AnimAddData const& record) {
    // Set ahead of the early returns: a dark ambient, or an update without a render scene, still
    // counts as added.
    setFlag(flagAdded, true);
    AnimSceneLW::Ambient const& a = lw->ambient;
    // Written as a negated comparison so that a NaN intensity is turned away along with zero and
    // negative ones.
    if (!(a.intensity > 0.0f) || !record.scene) return 1;
    pausePreview(record.scene);
    rgb c(1.0f, 1.0f, 1.0f);
    if (a.color)
        c = rgb(a.color->channel(0)->evalEnvelope(lw->time, 0.0f),
                a.color->channel(1)->evalEnvelope(lw->time, 0.0f),
                a.color->channel(2)->evalEnvelope(lw->time, 0.0f));
    // The product is not clamped: colour (0.5, 0.25, 1) at intensity 2 gives (1, 0.5, 2).
    c = rgb(c.r * a.intensity, c.g * a.intensity, c.b * a.intensity);
    lw->unmapLightColour(c);
    // Tests the mean after the unmapping, on the very value the scene would get. One lit channel
    // is enough: (0, 0, 0.3) has mean 0.1 and passes. A black result returns before a group is
    // taken.
    if (!((c.r + c.g + c.b) / 3.0f > 0.0f)) return 1;
    if (!takeGroup(record, name.c_str(), false)) return 1;
    t_string buffer;
    record.scene->setAmbientLight(c, record.prefixedName(name.c_str(), buffer));
    return 1;
}

AnimLwBackdrop::AnimLwBackdrop(AnimSceneLW* owner) : AnimGroupPtrObject(owner), lw(owner) {
    setName("lw:backdrop");
}

void AnimLwBackdrop::removeFromScene() {
    // The backdrop leaves the picture with its item (switched off, or about to be added anew); a
    // background set since by someone else stays.
    Scene* renderScene = lw->renderScene();
    if (renderScene) {
        // Node and light are matched separately, and a null member never matches. If another node
        // has been installed but the light is still this item's, only the light is taken out and
        // that node stays.
        const bool ownNode = shown && renderScene->backgroundNode() == shown.get();
        const bool ownLight = light && renderScene->backgroundLight() == light;
        if (ownNode)
            renderScene->setBackground(nullptr, nullptr);
        else if (ownLight)
            renderScene->setBackground(renderScene->backgroundNode(), nullptr);
    }
    // Cleared before the base class call, because the light belongs to the item's group and the
    // pointer must not outlast it.
    light = nullptr;
    shown.release();
    AnimGroupPtrObject::removeFromScene();
}

// A host's port takes precedence over the file's colours; without one, a single colour or the
// four-colour gradient is used. The node is newly made, so the caller has to hold it.
MShaderNode* AnimSceneLW::Backdrop::create(LwPlugin* port, MShaderNode* tone) const {
    auto alpha0 = [](rgb const& c) { return rgba(c.r, c.g, c.b, 0.0f); };
    // Indices into colours, in stored order. The gradient constructor takes sky, ground, zenith,
    // nadir instead, that is elements 2, 3, 1, 4.
    enum { backdropColour, zenith, sky, ground, nadir };
    MShaderNode* node;
    if (port)
        node = new MLWBackground(port);
    else if (solid)
        node = new MBackgroundSky(alpha0(colours[backdropColour]));
    else
        node = new MBackgroundSky(alpha0(colours[sky]), alpha0(colours[ground]), alpha0(colours[zenith]),
                                  alpha0(colours[nadir]), vec(0.0f, 1.0f, 0.0f), skySqueeze, groundSqueeze);
    // The tone node wraps whichever node was chosen, the host's included.
    return tone ? new MFilterToneMap(node, tone) : node;
}

MShaderNode* AnimSceneLW::Environment::create(LwPlugin* port) {
    return port ? new MLWEnvironment(port) : nullptr;
}

AnimLwEnvironment::AnimLwEnvironment(AnimSceneLW* owner) : AnimGroupPtrObject(owner), lw(owner) {
    setName("lw:environment");
}

int AnimLwEnvironment::addToScene(AnimAddData const& record) {
    // Leaves before the flag is set, so this call does not mark the item as added.
    if (!record.collector) return 0;
    pausePreview(record.scene);
    // Without a host nothing is collected, yet the item still counts as added.
    if (LwPlugin* port = lw->instance().lwport())
        record.collector->add(AnimSceneLW::Environment::create(port));
    setFlag(flagAdded, true);
    return 1;
}

int AnimLwBackdrop::addToScene(AnimAddData const& record) {
    setFlag(flagAdded, true);
    if (!record.scene) return 1;
    Scene& renderScene = *record.scene;
    pausePreview(&renderScene);
    AnimSceneLW::Backdrop const& b = lw->backdrop;
    typepointer<MShaderNode> node(b.create(winstance::of(renderScene.instance()).lwport(), b.toneNode.get()));
    // The scene lets go of the former node and light before a new light is made in the item's
    // group.
    renderScene.setBackground(nullptr, nullptr);
    // Keeps an earlier light from being installed again below when sampling is off or no group is
    // obtained.
    light = nullptr;
    wsettings const& settings = renderScene.sett();
    if (settings.lights.backgroundQuality.minSamples >= 1) {
        // The light of the backdrop, made from its emission in the item's own group.
        if (ObjectHolder* group = takeGroup(record, name.c_str(), false)) {
            OsMeshConfig config(settings);
            MShaderCompileContext ctx(group, config, 0, nullptr);
            Surface* surface = MBackground::fromNode(*node, ctx);
            // A surface that emits nothing leaves this null, and the presampling then gets a null
            // texture.
            LemSurfaceInfo const* lem = surface ? surface->isLight() : nullptr;
            winstance& w = winstance::of(renderScene.instance());
            PGTextStream* debug = (*renderScene.debug() & 1) ? &renderScene.pout() : nullptr;
            light = presampleLightBackground(
                lem ? lem->texture : nullptr, group, settings.lights.backgroundQuality,
                settings.lights.backgroundPresample, w.threadGroup(), renderScene.threads(), 1, debug);
            // Among the group's lights it lights the scene; as the scene's background light it
            // shares the background's light with the rays that meet the backdrop.
            if (light && !group->addLight(light)) light = nullptr;
            group->closeForAdding(0);
        }
    }
    // The light may be null here; the backdrop is then shown without a background light.
    renderScene.setBackground(node.get(), light);
    shown = node;
    return 1;
}
