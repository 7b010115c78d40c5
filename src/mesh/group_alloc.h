// Room for one record in an object group's content arena, freed with the group's content and
// never one by one.
#pragma once

#include <cstddef>
#include <new>

#include "scene/object_holder.h"

template <class T> T* inGroup(ObjectHolder* group) {
    int align = group->content.getAlignment();
    if (static_cast<size_t>(align) < alignof(T)) align = static_cast<int>(alignof(T));
    void* memory = group->content.allocAligned(sizeof(T), align);
    return memory ? new (memory) T() : nullptr;
}
