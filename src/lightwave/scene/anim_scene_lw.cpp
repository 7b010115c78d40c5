#include "lightwave/anim_scene_lw.h"

#include "instance/winstance.h"

AnimSceneLW::AnimSceneLW(winstance& owner) : w(owner) { framesPerSecond = 50.0f; }

AnimSceneLW::~AnimSceneLW() {
    // The render scene may already be gone (the instance deletes it first on some paths): the
    // items let go of their groups without touching the scene store.
    free();
}

Scene* AnimSceneLW::renderScene() { return w.scene(); }

void AnimSceneLW::defaults() {
    removeAndFree();
    defaultFlags();
    name.free();
}
