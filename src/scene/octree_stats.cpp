// What an octree prints about itself.

#include "platform/text_stream.h"
#include "scene/octree.h"

#include <cstdint>

void Octree::displayOctreeInfo(PGTextStream& out, int detail, char const* label) const {
    (void)detail;
    out << "--- " << ((flags & OctreeBuildSettings::flagRayCache) ? "Raycache" : "Octree");
    if (label) out << " " << label;
    if (!name.isEmpty()) out << " '" << name.get() << "'";
    if (!core.root) {
        out << " is empty" << pgtsEndLine;
        return;
    }
    // The pointer form prints upper-case hexadecimal without leading zeros.
    out << " G=" << static_cast<unsigned long>(counts.statics) << " L=" << static_cast<unsigned long>(counts.tree)
        << " RM=" << settings->recurse_max << " F=0x" << reinterpret_cast<void const*>(uintptr_t(flags))
        << pgtsEndLine;
}
