// What an octree prints about itself: the summary line and, on request, element statistics.

#include "core/cube_text.h"
#include "platform/text_stream.h"
#include "scene/octree.h"

#include <climits>
#include <cstdint>

namespace {

// Prints a one-line summary of an octree and, on request, figures from a walk over its elements. A
// tree without a root ends the line early. Otherwise the root is entered into a fresh OctStats
// first, because the recursive walk counts only children, and the walk runs only if the root is a
// node. All levels of the recursion add to the same fields. List lengths come from counting
// pointers up to the closing null.
uint64_t listLength(OctElement const* e) {
    uint64_t n = 0;
    if (e->listOffset)
        for (Shape* const* l = e->list(); *l; l++)
            n++;
    return n;
}

} // namespace

// On entry depth is this node's own level; it is raised for the children and restored at the end.
// deepest follows nodes only, so leaves one level further down do not raise it.
void OctStats::countStats(OctElement const* node) {
    if (depth > deepest) deepest = depth;
    if (node->listOffset) nodesWithList++;
    nodes++;
    depth++;
    for (int i = 0, n = OctElement::slotsOf(node->kind); i < n; i++) {
        OctElement const* c = node->child(i);
        if (!c) continue;
        // Child nodes count here too, so the figure printed as Leafs covers every element.
        elements++;
        uint64_t len = listLength(c);
        if (len) {
            entries += len;
            if (len > longest) longest = len;
            if (depth < lowestListed) lowestListed = depth;
        } else {
            empty++;
        }
        // A cached leaf's slots hold links to neighbours across its faces; following them would
        // leave this subtree.
        if (c->isNode()) countStats(c);
    }
    depth--;
}

void Octree::displayOctreeInfo(PGTextStream& out, int detail, char const* label) const {
    out << "--- " << ((flags & OctreeBuildSettings::flagRayCache) ? "Raycache" : "Octree");
    if (label) out << " " << label;
    if (!name.isEmpty()) out << " '" << name.get() << "'";
    OctElement const* root = rootElement();
    if (!root) {
        out << " is empty" << pgtsEndLine;
        return;
    }
    // The pointer form prints upper-case hexadecimal without leading zeros.
    out << " G=" << static_cast<unsigned long>(counts.statics)
        << " L=" << static_cast<unsigned long>(counts.tree) << " RM=" << settings->recurse_max << " F=0x"
        << reinterpret_cast<void const*>(uintptr_t(flags)) << pgtsEndLine;
    if (!detail) return;
    out << "    Statistics:" << pgtsEndLine;
    OctStats st;
    st.elements = 1;
    if (uint64_t len = listLength(root)) {
        st.entries = st.longest = len;
        st.lowestListed = 0;
    } else {
        st.empty = 1;
    }
    if (root->isNode()) st.countStats(root);
    out << "     Leafs      :" << static_cast<unsigned long>(st.elements) << pgtsEndLine;
    out << "     Empty leafs:" << static_cast<unsigned long>(st.empty) << " ("
        << static_cast<unsigned long>(uint64_t(st.empty) * 100 / st.elements) << "%)";
    out << "\n     Nodes      :" << static_cast<unsigned long>(st.nodes);
    uint32_t emptyNodes = st.nodes - st.nodesWithList;
    out << "\n     Empty nodes:" << static_cast<unsigned long>(emptyNodes);
    // A leaf root gives no nodes to divide by. The 64-bit product cannot wrap, as 42949673 * 100
    // would in 32 bits.
    if (st.nodes) out << " (" << static_cast<unsigned long>(uint64_t(emptyNodes) * 100 / st.nodes) << "%)";
    out << "\n     MaxObj     :" << static_cast<unsigned long>(st.longest);
    if (st.elements > st.empty) {
        out << "\n     AvgObj     :" << float(st.entries) / float(st.elements);
        out << "\n     AvgObj     :" << float(st.entries) / float(st.elements - st.empty)
            << " (without empty leafs)";
    }
    out << "\n     MinLeafLvl :" << st.lowestListed;
    out << "\n     Depth      :" << st.deepest;
    out << "\n     Mem        :";
    out.printMem(static_cast<unsigned long>(memoryInUse()));
    out << pgtsEndLine;
    Cube const& c = core.cube;
    // The negated test also lets a NaN volume through to the printout.
    if (!(c.volume() > 0.0f) || c.upper.x < c.lower.x || c.upper.y < c.lower.y || c.upper.z < c.lower.z) {
        out << "    BoundBox    : " << pgtsEndLine;
        out << "     " << Cube(c.lower, c.upper) << pgtsEndLine;
    }
}
