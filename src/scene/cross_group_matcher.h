// Pairs the cross-link entries that object groups leave for each other: a light leaves an entry
// under a link name, a portal geometry leaves one under the same name, and the matcher pairs
// each light with the portals of its name, whichever groups they live in. Entries that already
// name both ends are kept as they are. A matcher lives for one picker build.
#pragma once

#include <vector>

#include "scene/object_holder.h"

// The entry as the matcher sees it.
using CrossMatchEntryBase = CrossLink;

// The pairing rule applied to the sorted entries.
class CrossLinker {
public:
    virtual ~CrossLinker() = default;
    // An entry with a source becomes the current source and clears the target; an entry with a
    // target clears a source of another name and becomes the current target; an entry with
    // neither changes nothing.
    virtual void matchSwitch(CrossMatchEntryBase const* entry, CrossMatchEntryBase const*& source,
                             CrossMatchEntryBase const*& target) const;
};

class CrossGroupMatcher {
public:
    struct Pair {
        CrossMatchEntryBase const* source;
        CrossMatchEntryBase const* target;
    };

    // An entry with both ends goes to the complete entries, any other to the half entries.
    void add(CrossMatchEntryBase const* entry);
    // Orders by name, then by type ascending: -1, 0 or 1 (for sortTable, over entry pointers).
    static int matchEntryCompare(void const* a, void const* b);
    // Sorts the half entries and pairs them by the rule; the half entries are dropped.
    void match();

    CrossLinker linker;
    std::vector<Pair> pairs;
    std::vector<CrossMatchEntryBase const*> complete;
    std::vector<CrossMatchEntryBase const*> half;
};
