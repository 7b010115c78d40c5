// What the instance asks of the LightWave library: its animated scene, the bridge object a host is
// given and the host port's checks. The LightWave scenes build on the instance, so their library
// sits above it and registers these calls at start-up (registerLightWave, part of
// registerScriptCommands); the instance holds the scene and the port by pointer only. Without them
// an instance has no animated scene and no host port. The calls are made as an instance is reset,
// a scene file is read or a host port is asked for, never per ray.
#pragma once

#include <cstdint>
#include <memory>

class AnimSceneLW;
class cextFolderFence;
class LwCoreTools;
class LwPlugin;
class c_thread_base_overloads;
class module;
class winstance;

// The largest LightWave scene file read whole.
constexpr uint64_t lightWaveSceneMaxFileSize = 256ull << 20;

struct LightWaveCalls {
    // A new, empty animated scene of the instance; the instance deletes it through deleteScene.
    AnimSceneLW* (*makeScene)(winstance& owner);
    void (*deleteScene)(AnimSceneLW* scene);
    // Empties the scene and reads the scene text with its script chunks: the reader's answer (1
    // on success). openedAs and folder: the name the text's file opened under and the folder it
    // was opened in ("" and null for a text of no file), where the chunks read.
    int (*loadSceneText)(AnimSceneLW& scene, const char* text, const char* name, const char* openedAs,
                         std::shared_ptr<cextFolderFence> folder);
    // A new bridge object for a host (the core module's factory).
    LwCoreTools* (*makeCoreTools)();
    // The host port in the registry's port slot once the host accepted the sizes of the shared
    // records; null when it refused them.
    LwPlugin* (*linkHostPort)(module& slot);
    // The thread hooks through which the port's host starts a thread group's threads; null when
    // its version has none or it gives none.
    c_thread_base_overloads* (*hostThreadHooks)(LwPlugin& port);
};

// The registered calls; null while none are registered.
const LightWaveCalls* lightWaveCalls();
void setLightWaveCalls(const LightWaveCalls* calls);
