// The LightWave scene of a render instance. Minimal form: the reset and the entry that takes
// LWSC text, which accepts a text that begins with "LWSC" and keeps its name; items, the object
// loader and the host link come with the LightWave scene import.
#pragma once

#include <cstring>

#include "core/t_string.h"

class winstance;

class AnimSceneLW {
public:
    explicit AnimSceneLW(winstance& owner) : w(owner) {}
    AnimSceneLW(const AnimSceneLW&) = delete;
    AnimSceneLW& operator=(const AnimSceneLW&) = delete;
    virtual ~AnimSceneLW() = default;

    winstance& instance() const { return w; }

    // Empties the scene.
    virtual void defaults() { name.free(); }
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
