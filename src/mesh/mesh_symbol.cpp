// The script symbol of a mesh: one counted use of an editable mesh, and what it prints and clears.
#include "mesh/mesh_symbol.h"

#include "platform/text_stream.h"

sl_mesh::sl_mesh() : mesh(new MeshExt) {}

sl_mesh::sl_mesh(MeshExt* m) : mesh(m) {}

sl_mesh::~sl_mesh() {}

bool sl_mesh::clear() {
    if (mesh) mesh->freePolysAndTags();
    return true;
}

int sl_mesh::info(Parser&, PGTextStream& stream, int level, unsigned long index) {
    stream << "    ";
    if (level != 0) {
        stream << pgtsEndLine;
        return 1;
    }
    MeshExt* m = mesh.get();
    const unsigned long count = m ? m->tagCount() : 0;
    if (index != ~0ul) {
        // Checks the index against count before the lookup. A null mesh has count 0, so any index
        // ends in the not-found message, as does an empty slot inside the range.
        Mesh::TagInfo* tag = m && index < count ? m->tag(index) : nullptr;
        if (tag)
            tag->display(stream);
        else
            stream << "**! Tag not found" << pgtsEndLine;
        stream << pgtsEndLine;
        return 1;
    }
    stream << " tags" << pgtsEndLine;
    // Empty slots print their header without a description and still count: tags in slots 0 and 2
    // give three headers, two descriptions and a total of 3.
    for (unsigned long i = 0; i < count; i++) {
        stream << "    "
               << " Tag: " << i << pgtsEndLine;
        if (Mesh::TagInfo* tag = m->tag(i)) tag->display(stream);
    }
    stream << "    Total tags: " << count << pgtsEndLine;
    return 1;
}
