// Objects that the scene-description commands make in, or take from, the current object group.
// What they make lives in the group's content allocator and goes with the group's content as a
// whole; nothing of it is freed on its own.
#pragma once

#include <cstddef>
#include <new>

#include "instance/vorn_script_parser.h"
#include "scene/object_holder.h"

// Aligned room in the current group's content allocator; null with an error when there is no
// group or no memory.
void* groupStorage(VornScriptParser& p, size_t size, size_t alignment);

template <class T, class... A> T* makeInGroup(VornScriptParser& p, A const&... args) {
    void* memory = groupStorage(p, sizeof(T), alignof(T));
    return memory ? new (memory) T(args...) : nullptr;
}

// Objects built around others (surface filters, light wrappers and groups) form chains that
// shading and lighting walk by recursion on the render threads; a chain may nest as deep as a
// script may (NestingBudget::maxLevels). False, with the error "<what> nested more than N levels
// deep", when an object whose chain is already that deep (nesting) would be built around.
bool chainRoomLeft(VornScriptParser& p, int nesting, const char* what);

// The object of kind T that the symbol named next holds in the current group. A missing symbol
// and a symbol of another group have their errors from the reader; a symbol that holds no such
// object gives the message while the statement runs. Null in all those cases.
template <class T> T* groupSymbolObject(VornScriptParser& p, const char* message) {
    ScriptSymbolCore* core = p.gsch();
    T* object = nullptr;
    if (!core->get(object, p.currentHolder()) || !object) {
        object = nullptr;
        if (p.executing()) p.throwError(message);
    }
    return object;
}
