// The calls the instance makes on the LightWave library, registered at start-up.
#include "lightwave/lightwave_registration.h"

#include "instance/lightwave_calls.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/lw_plugin.h"
#include "lightwave/object/lw_core_tools.h"

namespace {

// Structure sizes handed to the host port when linking; the port accepts or refuses them.
const int lwPortSizes[13] = {272, 952, 544, 712, 328, 104, 72, 64, 88, 152, 40, 80, 144};
// The first host-port version whose thread hooks start the instance's threads.
const int lwPortThreadHooksVersion = 9001;

AnimSceneLW* makeScene(winstance& owner) {
    return new AnimSceneLW(owner);
}

void deleteScene(AnimSceneLW* scene) {
    delete scene;
}

int loadSceneText(AnimSceneLW& scene, const char* text, const char* name, const char* openedAs,
                  std::shared_ptr<cextFolderFence> folder) {
    scene.defaults();
    scene.openedFile = openedAs ? openedAs : "";
    scene.openedFolder = std::move(folder);
    return scene.parseLwsc(text, name, 1);
}

LwCoreTools* makeCoreTools() {
    return new LwCoreTools();
}

LwPlugin* linkHostPort(module& slot) {
    // The port slot only ever holds a host port.
    LwPlugin* port = static_cast<LwPlugin*>(&slot);
    return port->link(lwPortSizes) > 0 ? port : nullptr;
}

c_thread_base_overloads* hostThreadHooks(LwPlugin& port) {
    return port.link(nullptr) >= lwPortThreadHooksVersion ? port.threadOverloads : nullptr;
}

const LightWaveCalls calls{makeScene,     deleteScene,  loadSceneText,
                           makeCoreTools, linkHostPort, hostThreadHooks};

} // namespace

void registerLightWave() {
    setLightWaveCalls(&calls);
    registerAnimatedSceneCalls();
}
