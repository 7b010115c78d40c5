// The LightWave scene of a render instance: the instance's animated scene (50 frames per second).
// The LWSC entry accepts a text that begins with "LWSC" and keeps its name; the LightWave item
// kinds, the object loader and the host link come with the LightWave scene import.
#pragma once

#include <cstring>

#include "core/t_string.h"
#include "lightwave/scene/anim_scene.h"

class winstance;

class AnimSceneLW : public AnimSceneRoot {
public:
    explicit AnimSceneLW(winstance& owner);
    AnimSceneLW(const AnimSceneLW&) = delete;
    AnimSceneLW& operator=(const AnimSceneLW&) = delete;
    ~AnimSceneLW() override;

    winstance& instance() const { return w; }
    Scene* renderScene() override;

    // Takes every item out of the render scene and empties the scene.
    virtual void defaults();
    // Parses LWSC text under a name (flag 1: embedded script chunks run); 1 on success, 0 when
    // the text is not a LightWave scene.
    virtual int parseLwsc(const char* text, const char* sceneName, int flags) {
        (void)flags;
        if (!text || std::strncmp(text, "LWSC", 4) != 0) return 0;
        name = sceneName;
        return 1;
    }

    t_string name; // the scene's name, empty when none is loaded

private:
    winstance& w;
};
