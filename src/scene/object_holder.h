// An object group of the scene store as the command readers see it so far: its two sets of links
// to shared objects. The first set keeps objects for the group's whole life; the second holds the
// objects its content uses and is released with the content. Each set holds one use of every
// target it contains, once per target. The full group (content arenas, octree membership,
// symbols, lights) comes with the scene store.
#pragma once

#include <cstddef>
#include <vector>

#include "script/shared_link.h"

// A set of counted links, unique by target.
class ObjectHolderSharedLinks {
public:
    ObjectHolderSharedLinks() = default;
    ObjectHolderSharedLinks(const ObjectHolderSharedLinks&) = delete;
    ObjectHolderSharedLinks& operator=(const ObjectHolderSharedLinks&) = delete;
    ~ObjectHolderSharedLinks() { free(); }

    // Adds the link unless it links no object; a target already in the set is not added again.
    // A newly stored link takes one use of its target; the flags are ORed into the stored link
    // in both cases. Returns 1.
    int add(SharedHolderLinkAutoBase const& link, int flags) {
        SharedHolderLinkRaw probe;
        probe.pointer = link.pointer;
        probe.flags = link.flags;
        bool linksObject = probe.linkedPointer() != nullptr;
        probe.pointer = nullptr; // the probe took no use
        if (!linksObject) return 1;
        SharedHolderLinkRaw* stored = find(link.pointer);
        if (!stored) {
            links_.emplace_back();
            stored = &links_.back();
            stored->assign(link);
        }
        stored->flags |= static_cast<uint64_t>(static_cast<uint32_t>(flags));
        return 1;
    }
    // The stored link of a target, null when the set has none.
    SharedHolderLinkRaw* find(const void* target) {
        for (SharedHolderLinkRaw& l : links_)
            if (l.pointer == target) return &l;
        return nullptr;
    }
    size_t count() const { return links_.size(); }
    // Releases one use of every stored link; the set becomes empty.
    void free() {
        std::vector<SharedHolderLinkRaw> released;
        released.swap(links_);
        // Destroying the links releases their uses.
    }

private:
    std::vector<SharedHolderLinkRaw> links_;
};

class ObjectHolder {
public:
    ObjectHolder() = default;
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;

    ObjectHolderSharedLinks firstLinks;  // kept for the group's whole life
    ObjectHolderSharedLinks secondLinks; // released with the group's content
};
