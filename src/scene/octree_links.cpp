// Leaf links: a cached leaf keeps, for each of its six faces, the element across that face (the
// smallest one that still covers the whole face), so that the walk steps to the next leaf
// without climbing the tree. Links are refreshed wherever the tree changed.

#include "scene/octree.h"

namespace {

float bound(Cube const& c, int axis, bool upper) {
    return upper ? c.upper[axis] : c.lower[axis];
}

// Down from the candidate towards the leaf while a child still spans the leaf's whole face on the
// link's axis. The child is chosen by the leaf's centre, which lies on the leaf's side of the
// face; time is compared like space, and a child must hold the leaf's time span too, since the
// walk follows a link at any time.
OctElement* descendCovering(OctElement* candidate, OctElement const* leaf, int axis) {
    CubeTime const& lc = leaf->cube;
    float centre[4] = {(lc.lower.x + lc.upper.x) * 0.5f, (lc.lower.y + lc.upper.y) * 0.5f,
                       (lc.lower.z + lc.upper.z) * 0.5f, (lc.t0 + lc.t1) * 0.5f};
    while (candidate && candidate->isNode()) {
        CubeTime const& s = candidate->child(0)->cube;
        float split[4] = {s.upper.x, s.upper.y, s.upper.z, s.t1};
        int i = 0;
        for (int a = 0; a < 4; a++)
            if (centre[a] > split[a]) i |= 1 << a;
        OctElement* c = candidate->child(i & candidate->kind);
        if (!c) break;
        bool covers = c->cube.t0 <= lc.t0 && c->cube.t1 >= lc.t1;
        for (int a = 0; a < 3 && covers; a++)
            if (a != axis) covers = c->cube.lower[a] <= lc.lower[a] && c->cube.upper[a] >= lc.upper[a];
        if (!covers) break;
        candidate = c;
    }
    return candidate;
}

// The element across face i of the leaf, or null on the boundary of the tree.
OctElement* neighbour(OctElement const* leaf, int face) {
    int axis = face >> 1;
    bool up = face & 1;
    float f = bound(leaf->cube, axis, up);
    OctElement const* e = leaf;
    for (;;) {
        OctElement const* p = e->parent;
        if (!p) return nullptr;
        if (bound(p->cube, axis, up) != f)
            return descendCovering(p->child(p->kind & (e->childIndex ^ (1 << axis))), leaf, axis);
        e = p;
    }
}

// Whether the face lies against the region's boundary (the face of the region opposite it, the
// two other axes overlapping).
bool againstRegion(CubeTime const& leaf, int face, CubeTime const& region) {
    int axis = face >> 1;
    bool up = face & 1;
    if (bound(leaf, axis, up) != bound(region, axis, !up)) return false;
    for (int a = 0; a < 3; a++)
        if (a != axis && (leaf.lower[a] > region.upper[a] || leaf.upper[a] < region.lower[a])) return false;
    return true;
}

} // namespace

void oct_leaflist_cached::setCache(OctElement* leaf, OctSetCacheInfo const& info) {
    for (int face = 0; face < 6; face++)
        if (!info.facesOnRegion || againstRegion(leaf->cube, face, info.region))
            leaf->setChild(face, neighbour(leaf, face));
}

void oct_nodelist::setCache(OctElement* node, OctSetCacheInfo const& info) {
    if (node == info.skip) return;
    for (int i = 0, n = OctElement::slotsOf(node->kind); i < n; i++) {
        OctElement* c = node->child(i);
        if (!c || c == info.skip || !c->cube.intersects(info.region)) continue;
        if (c->isNode())
            setCache(c, info);
        else if (c->kind == OctElement::kindCached)
            oct_leaflist_cached::setCache(c, info);
    }
}

void Octree::refreshLinks(CubeTime const& region, OctElement const* skip) {
    OctElement* root = rootElement();
    if (!root || root == skip) return;
    OctSetCacheInfo info{region, skip, flags, skip != nullptr};
    if (root->isNode())
        oct_nodelist::setCache(root, info);
    else if (root->kind == OctElement::kindCached)
        oct_leaflist_cached::setCache(root, info);
}

namespace {

// The links of the cached leaves below e (a subtree just built), as a refresh gives them, from
// the elements across e's faces (`across`, null on the tree's boundary). Each child takes the
// element across each of its faces from its parent: across a split, the sibling slot a climb from
// any leaf of the child would reach at the parent; on the parent's face, the parent's own, taken
// down towards the child while it covers the child's face. A leaf's link is the element across
// taken down towards the leaf: going down towards the child first and then on towards the leaf
// passes the same elements as going down towards the leaf at once (an element that covers the
// child's face covers the leaf's, and its child on the leaf's side is the same for both), so the
// links are those of the climb from each leaf, which the subtree's leaves share this way.
void linkLeaf(OctElement* e, OctElement* const* across) {
    for (int face = 0; face < 6; face++)
        e->setChild(face, across[face] ? descendCovering(across[face], e, face >> 1) : nullptr);
}

// The child of node e in slot i that the links are passed down to (null for an empty slot, and
// for a slot the split leaves unused, which may repeat a neighbour: each child once, from its own
// slot), and the elements across its faces (a) from those across e's (across).
OctElement* childAcross(OctElement* e, int i, OctElement* const* across, OctElement** a) {
    OctElement* c = e->child(i);
    if (!c || c->parent != e || c->childIndex != i) return nullptr;
    for (int face = 0; face < 6; face++) {
        int axis = face >> 1;
        bool up = face & 1;
        if (bound(c->cube, axis, up) != bound(e->cube, axis, up))
            a[face] = e->child(e->kind & (i ^ (1 << axis)));
        else
            a[face] = across[face] ? descendCovering(across[face], c, axis) : nullptr;
    }
    return c;
}

void linkBelow(OctElement* e, OctElement* const* across) {
    if (e->kind == OctElement::kindCached) {
        linkLeaf(e, across);
        return;
    }
    if (!e->isNode()) return;
    for (int i = 0, n = OctElement::slotsOf(e->kind); i < n; i++) {
        OctElement* a[6];
        if (OctElement* c = childAcross(e, i, across, a)) linkBelow(c, a);
    }
}

} // namespace

void Octree::planLinks(std::vector<LinkPiece>& pieces, size_t want) {
    pendingWork &= uint8_t(~pendingCacheRefresh);
    if (!(flags & OctreeBuildSettings::flagCachedLeaves) || !core.root) return;
    LinkPiece top{core.root, {}};
    for (int face = 0; face < 6; face++)
        top.across[face] = neighbour(core.root, face);
    // Breadth first: an inner node gives way to its children until there are enough pieces; the
    // nodes given way are linked by then (an inner node keeps no links of its own).
    std::vector<LinkPiece> queue(1, top);
    size_t next = 0, leaves = 0;
    while (next < queue.size() && queue.size() - next + leaves < want) {
        LinkPiece const p = queue[next++];
        if (!p.sub->isNode()) {
            if (p.sub->kind == OctElement::kindCached) {
                pieces.push_back(p);
                leaves++;
            }
            continue;
        }
        for (int i = 0, n = OctElement::slotsOf(p.sub->kind); i < n; i++) {
            LinkPiece c;
            if ((c.sub = childAcross(p.sub, i, p.across, c.across))) queue.push_back(c);
        }
    }
    pieces.insert(pieces.end(), queue.begin() + static_cast<std::ptrdiff_t>(next), queue.end());
}

void Octree::linkPiece(LinkPiece const& piece) {
    linkBelow(piece.sub, piece.across);
}

void Octree::linkSubtree(OctElement* sub, OctElement** across) {
    // A leaf's face on a face of the subtree lies within it, so the climb from the leaf passes the
    // subtree's root and goes on as the subtree's own climb does; the element covering the
    // subtree's face covers the leaf's too, and the descent towards the leaf passes through it.
    for (int face = 0; face < 6; face++)
        across[face] = neighbour(sub, face);
    linkBelow(sub, across);
}

namespace {

// The cached leaves of the element that lie against the plane at f on the axis (the element on
// the far side of it from the subtree) and meet the subtree's face: those whose link across the
// plane named the replaced element now link into the subtree.
void relinkIn(OctElement* e, OctElement* sub, OctElement const* replaced, int axis, bool up, float f) {
    if (e->kind == OctElement::kindCached) {
        int face = axis * 2 + (up ? 0 : 1); // the face towards the subtree
        if (e->child(face) == replaced) e->setChild(face, descendCovering(sub, e, axis));
        return;
    }
    if (!e->isNode()) return;
    CubeTime const& r = sub->cube;
    for (int i = 0, n = OctElement::slotsOf(e->kind); i < n; i++) {
        OctElement* c = e->child(i);
        if (!c || bound(c->cube, axis, !up) != f || c->cube.t0 > r.t1 || c->cube.t1 < r.t0) continue;
        bool meets = true;
        for (int a = 0; a < 3 && meets; a++)
            if (a != axis) meets = c->cube.lower[a] <= r.upper[a] && c->cube.upper[a] >= r.lower[a];
        if (meets) relinkIn(c, sub, replaced, axis, up, f);
    }
}

} // namespace

void Octree::relinkAcross(OctElement* sub, OctElement const* replaced, OctElement* const* across) {
    // A leaf links to the replaced element only when its face lies within one of the replaced
    // element's faces, so it lies in the smallest element that covers that face from across (two
    // elements are nested or apart, and a leaf holds no other element). The replacement has the
    // replaced element's place and cube; every other link stays what it was.
    for (int face = 0; face < 6; face++) {
        int axis = face >> 1;
        bool up = face & 1;
        if (across[face]) relinkIn(across[face], sub, replaced, axis, up, bound(sub->cube, axis, up));
    }
}
