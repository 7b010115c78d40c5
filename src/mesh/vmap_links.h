// Counted links to vertex maps that the mesh code passes around, and the
// table of named maps that each editable mesh (and each object set) owns.
#pragma once

#include "core/fast_hash.h"
#include "scene/vertex_map.h"

// A link that only ever holds a map answering the vector-map query.
class VmapVecLink : public VmapLink {
public:
    VmapVecLink() = default;
    VmapVecLink(const VmapVecLink& o) : VmapLink(o) {}
    VmapVecLink& operator=(const VmapVecLink& o) {
        assign(o);
        return *this;
    }

    // Takes one use of the link's map when it is a vector map (returns 1); otherwise the
    // link is released and left empty (returns 0).
    int set(const VmapLink& link);
    // The same, first setting the map's index kind: per polygon corner when polygonIndexed
    // is nonzero, else per point.
    int set(const VmapLink& link, char polygonIndexed);
    // Links a bare vector map (null empties the link).
    void set(VertexVecMap* map) { vmapLinkTo(*this, map); }

    VertexVecMap* vecMap() const {
        VertexMap* m = vmapOf(*this);
        return m ? m->isVecMap() : nullptr;
    }
};

// Named maps: pairs of an owned name and a counted link, in insertion order
// and indexed by a hash of sorted buckets. Names may repeat.
class VertexMapLinksHolder : public HashListTemplate<FastHashWithHolder<HashableCharPtr, VmapLink>> {
public:
    typedef HashListTemplate<FastHashWithHolder<HashableCharPtr, VmapLink>> Base;
    typedef Base::Node Node;

    VertexMapLinksHolder() = default;
    ~VertexMapLinksHolder() { free(); }

    // Appends a pair (one use of the link, a copy of the name).
    void add(const VmapLink& link, const char* name);
    // Non-empty link: the pair of that name takes it (or a new pair is added). Empty link:
    // the pair of that name is removed.
    void replace(const VmapLink& link, const char* name);
    // A counted copy of the named link, or an empty link.
    VmapLink find(const char* name) const;
    // Removes every pair whose map nothing else uses (which destroys those maps).
    void flush();
    // Removes every pair and the hash.
    void free();

private:
    void remove(Node* n);
};
