// The scene-wide items of a LightWave scene: the ambient light, the backdrop and the environment,
// each an item of the animated scene that brings the scene file's values into the render scene at
// every update.
#pragma once

#include "lightwave/scene/anim_scene.h"

class AnimSceneLW;
class Light;
class MShaderNode;

// "lw:ambient": an ambient light of the scene's ambient colour times its intensity.
class AnimLwAmbient : public AnimGroupPtrObject {
public:
    explicit AnimLwAmbient(AnimSceneLW* owner);
    int addToScene(AnimAddData const& record) override;
    const char* getDescription() override { return "LightWave ambient light"; }

private:
    AnimSceneLW* lw;
};

// "lw:backdrop": the render scene's background from the scene's backdrop colours, and the light
// that background sends.
class AnimLwBackdrop : public AnimGroupPtrObject {
public:
    explicit AnimLwBackdrop(AnimSceneLW* owner);
    // The backdrop claims the scene's background; a background item made after it takes over.
    int globalHandler() override { return 0; }
    bool activeItem() override { return (flags & flagActive) && scene && scene->globalItem(0) == this; }
    int addToScene(AnimAddData const& record) override;
    // The render scene lets go of the background light before its group goes.
    void removeFromScene() override;
    const char* getDescription() override { return "LightWave backdrop"; }

private:
    AnimSceneLW* lw;
    Light* light = nullptr;         // the background light made last, in the item's group
    typepointer<MShaderNode> shown; // the background node installed last (held, so that its
                                    // address stands for it alone)
};

// "lw:environment": the host's environment modifier; without a host it brings nothing.
class AnimLwEnvironment : public AnimGroupPtrObject {
public:
    explicit AnimLwEnvironment(AnimSceneLW* owner);
    // 0 without the update's collector of environment nodes.
    int addToScene(AnimAddData const& record) override;
    const char* getDescription() override { return "LightWave environment"; }

private:
    AnimSceneLW* lw;
};
