// The LightWave scene of a render instance. Minimal form: the reset, the entry that takes LWSC
// text, which accepts a text that begins with "LWSC" and keeps its name, and the scene's items
// with their lookup by name; the item kinds, the object loader and the host link come with the
// LightWave scene import.
#pragma once

#include <cstring>
#include <vector>

#include "core/t_string.h"
#include "script/anim_object.h"
#include "script/typepointer.h"

class winstance;

class AnimSceneLW {
public:
    explicit AnimSceneLW(winstance& owner) : w(owner) {}
    AnimSceneLW(const AnimSceneLW&) = delete;
    AnimSceneLW& operator=(const AnimSceneLW&) = delete;
    virtual ~AnimSceneLW() = default;

    winstance& instance() const { return w; }

    // Empties the scene.
    virtual void defaults() {
        name.free();
        items.clear();
    }
    // Parses LWSC text under a name (flag 1: embedded script chunks run); 1 on success, 0 when
    // the text is not a LightWave scene.
    virtual int parseLwsc(const char* text, const char* sceneName, int flags) {
        (void)flags;
        if (!text || std::strncmp(text, "LWSC", 4) != 0) return 0;
        name = sceneName;
        return 1;
    }

    // Adds an item (the scene takes one use); false for no item.
    bool addObject(AnimObject* item) {
        if (!item) return false;
        items.emplace_back(item);
        return true;
    }
    // The first item of that name, null when there is none.
    AnimObject* findObject(const char* itemName) const {
        if (!itemName) return nullptr;
        for (const typepointer<AnimObject>& item : items)
            if (std::strcmp(item->name.c_str(), itemName) == 0) return item.get();
        return nullptr;
    }

    t_string name; // the scene's name, empty when none is loaded
    std::vector<typepointer<AnimObject>> items;

private:
    winstance& w;
};
