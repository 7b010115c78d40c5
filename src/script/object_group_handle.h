// The counted handle of an object group: script symbols and the render
// information keep a group through it. The scene store makes the handles of
// its groups and decides, in delHolder, how a group leaves the scene.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/use_counted.h"

class ObjectHolder;

class ObjectHolderPointer : public UseCounted<ObjectHolderPointer> {
public:
    // A handle of the group under the name (null or "" for the unnamed default group).
    ObjectHolderPointer(const char* groupName, ObjectHolder* holder)
        : name(groupName ? groupName : ""), group(holder) {}
    virtual ~ObjectHolderPointer() {}

    // addUse/dropUse: the last use deletes the handle (not the group).

    // Takes the group out of the scene (a named group is deleted, the default
    // group emptied); afterwards the handle has no group. The scene store's
    // handles do the removal; the base only lets go of the group.
    virtual void delHolder() { group = nullptr; }

    using UseCounted::useCount;
    t_string name;
    ObjectHolder* group;
};
