// The counted handle of an object group: script symbols and the render
// information keep a group through it. The scene store makes the handles of
// its groups and decides, in delHolder, how a group leaves the scene.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class ObjectHolder;

class ObjectHolderPointer {
public:
    // A handle of the group under the name (null or "" for the unnamed default group).
    ObjectHolderPointer(const char* groupName, ObjectHolder* holder)
        : name(groupName ? groupName : ""), group(holder) {}
    ObjectHolderPointer(const ObjectHolderPointer&) = delete;
    ObjectHolderPointer& operator=(const ObjectHolderPointer&) = delete;
    virtual ~ObjectHolderPointer() {}

    void addUse() { ++useCount; }
    // Releases one use; the last one deletes the handle (not the group).
    void dropUse() {
        if (useCount <= 1)
            delete this;
        else
            --useCount;
    }

    // Takes the group out of the scene (a named group is deleted, the default
    // group emptied); afterwards the handle has no group. The scene store's
    // handles do the removal; the base only lets go of the group.
    virtual void delHolder() { group = nullptr; }

    uint64_t useCount = 0;
    t_string name;
    ObjectHolder* group;
};
