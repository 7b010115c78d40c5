// Pairing the cross-link entries of object groups: each light with the sky portals of its name.
#include "scene/cross_group_matcher.h"

#include "core/quick_sorter.h"

void CrossLinker::matchSwitch(CrossMatchEntryBase const* e, CrossMatchEntryBase const*& source,
                              CrossMatchEntryBase const*& target) const {
    if (e->source) {
        source = e;
        // Without this, match() would pair the new light with the previous light's last portal, as
        // it tests both ends after each entry.
        target = nullptr;
    } else if (e->target) {
        // A source of the same name stays, so one light serves a run of portals.
        if (source && source->name.compare(e->name) != 0) source = nullptr;
        target = e;
    }
}

void CrossGroupMatcher::add(CrossMatchEntryBase const* e) {
    if (e->source && e->target)
        complete.push_back(e);
    else
        half.push_back(e);
}

int CrossGroupMatcher::matchEntryCompare(void const* a, void const* b) {
    CrossMatchEntryBase const* x = *static_cast<CrossMatchEntryBase const* const*>(a);
    CrossMatchEntryBase const* y = *static_cast<CrossMatchEntryBase const* const*>(b);
    int byName = x->name.compare(y->name);
    if (byName != 0) return byName < 0 ? -1 : 1;
    // Lights must sort before portals of their name, since a portal pairs only with a source
    // already seen.
    return x->type < y->type ? -1 : (x->type > y->type ? 1 : 0);
}

void CrossGroupMatcher::match() {
    sortTable(half.data(), half.size(), matchEntryCompare);
    CrossMatchEntryBase const* source = nullptr;
    CrossMatchEntryBase const* target = nullptr;
    for (CrossMatchEntryBase const* e : half) {
        linker.matchSwitch(e, source, target);
        // Sorted entries light a, portal a, portal a, portal c give two pairs; c clears the source
        // and adds none.
        if (source && target) pairs.push_back(Pair{source, target});
    }
    half.clear();
    half.shrink_to_fit();
}
