// Counted links to vertex maps, and the table of named maps that each editable mesh and object
// set owns.
#include "mesh/vmap_links.h"

#include "core/t_string.h"

int VmapVecLink::set(const VmapLink& link) {
    VertexMap* m = vmapOf(link);
    if (!m || !m->isVecMap()) {
        release();
        return 0;
    }
    assign(link);
    return 1;
}

int VmapVecLink::set(const VmapLink& link, char polygonIndexed) {
    VertexMap* m = vmapOf(link);
    if (!m || !m->isVecMap()) {
        release();
        return 0;
    }
    m->setIndexKind(polygonIndexed ? VertexMap::indexPerCorner : VertexMap::indexPerPoint);
    assign(link);
    return 1;
}

void VertexMapLinksHolder::add(const VmapLink& link, const char* name) {
    Base::pair_type pair(HashableCharPtr(t_string::allocCharsCopy(name ? name : "")), link);
    Base::add(pair);
}

void VertexMapLinksHolder::remove(Node* n) {
    // The hash removes the entry found for the name, which is the one that a lookup of that
    // name reaches; its name goes after the node.
    char* name = const_cast<char*>(n->key.ptr);
    Base::sub(*n);
    t_string::freeChars(name);
}

void VertexMapLinksHolder::replace(const VmapLink& link, const char* name) {
    Base::pair_type* p = findEntry(HashableCharPtr(name));
    if (link.isEmpty()) {
        if (p) remove(static_cast<Node*>(p));
        return;
    }
    if (p)
        p->value.assign(link);
    else
        add(link, name);
}

VmapLink VertexMapLinksHolder::find(const char* name) const {
    VmapLink out;
    if (const Base::pair_type* p = findEntry(HashableCharPtr(name))) out.assign(p->value);
    return out;
}

static int64_t usesOf(const VmapLink& l) {
    if (l.isEmpty()) return 0;
    if (SharedHolderEntry* e = l.entry()) return e->useCount;
    if (l.flags & SharedHolderLinkBase::flagUncounted) return 0;
    return static_cast<int64_t>(l.bareObject()->getUseCount());
}

void VertexMapLinksHolder::flush() {
    for (Node* n = first(); n;) {
        Node* next = n->next;
        if (usesOf(n->value) == 1) remove(n);
        n = next;
    }
}

void VertexMapLinksHolder::free() {
    // Names outlive their nodes by one step: collect them, free the pairs, then the names.
    unsigned long count = 0;
    for (Node* n = first(); n; n = n->next)
        ++count;
    char** names = count ? new char*[count] : nullptr;
    unsigned long i = 0;
    for (Node* n = first(); n; n = n->next)
        names[i++] = const_cast<char*>(n->key.ptr);
    Base::free();
    for (i = 0; i < count; ++i)
        t_string::freeChars(names[i]);
    delete[] names;
}
