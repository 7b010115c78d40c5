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
        : name(groupName ? groupName : ""), group(holder), unnamed(groupName == nullptr) {}
    virtual ~ObjectHolderPointer() {}

    // addUse/dropUse: the last use deletes the handle (not the group).

    // Takes the group out of the scene (a named group is deleted, the default
    // group emptied); afterwards the handle has no group. The scene store's
    // handles do the removal; the base only lets go of the group.
    virtual void delHolder() { group = nullptr; }

    // The group's name, or "<unnamed object group>" for a group made without one (the default
    // group's empty name is returned as it is).
    const char* getDisplayableName() const { return unnamed ? "<unnamed object group>" : name.c_str(); }

    using UseCounted::useCount;
    t_string name;
    ObjectHolder* group;
    bool unnamed;
    // Raised whenever the group's content is freed: objects recorded under an older value are
    // gone even though the group lives on.
    uint64_t contentGeneration = 0;
};
