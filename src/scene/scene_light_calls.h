// What the scene store asks of the lights it holds, which are built above it: to release a light
// (with its portal picker), to prepare or end a light's frame, a light's power for the listing, to
// build and free the lights' portal pickers across the groups, and to free a light picker. The
// lights register the answers as their library is loaded (setSceneLightCalls); until then the
// store holds no light and no picker to ask about. The calls are made at scene load, frame start
// and release, never per ray.
#pragma once

class LightPicker;
class ObjectHolder;
class Scene;
class SceneCore;
class SceneHolder;
struct LightInfo;

struct SceneLightCalls {
    void (*release)(LightInfo& info, ObjectHolder const& group);
    bool (*initExitRaytrace)(LightInfo& info, ObjectHolder& group, int phaseFlags);
    float (*powerSlow)(LightInfo const& info, SceneCore const& scene);
    void (*initPortalPickers)(SceneHolder& scene, char mode);
    void (*freePortalPickers)(SceneHolder& scene);
    void (*freeLightPicker)(LightPicker* picker);
};

// The registered calls; null while none are registered.
const SceneLightCalls* sceneLightCalls();
void setSceneLightCalls(const SceneLightCalls* calls);
