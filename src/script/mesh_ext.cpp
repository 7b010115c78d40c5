/*
 * Keeps a mesh's polygons and tags in growing tables. A polygon's data and its tag index sit at
 * the same number in two parallel arrays that grow together, while tags are held as pointers in a
 * table of their own. The add methods append and return the position used; freePolysAndTags
 * empties everything, and the destructor relies on it.
 */
#include "script/mesh_ext.h"

#include <cstring>

#include "platform/text_stream.h"

void Mesh::TagInfo::display(PGTextStream& stream) const {
    stream << "tag " << name.c_str();
}

Mesh::Mesh(unsigned long polygonRoom)
    : polys(nullptr), polyTags(nullptr), polyCount(0), polyRoom(0), tagTable(nullptr), tags(0), tagRoom(0) {
    if (polygonRoom) {
        polys = new Polygon[polygonRoom];
        polyTags = new uint32_t[polygonRoom];
        polyRoom = polygonRoom;
    }
}

Mesh::~Mesh() {
    freePolysAndTags();
}

unsigned long Mesh::addPolygon(const uint32_t* vertices, uint32_t count, uint32_t tag, uint32_t group,
                               uint8_t flags) {
    // A full table doubles, from nothing to 8, then 16: polygon numbers stay valid, but references
    // from polygon() do not.
    if (polyCount == polyRoom) {
        const unsigned long room = polyRoom ? polyRoom * 2 : 8;
        Polygon* p = new Polygon[room];
        uint32_t* t = new uint32_t[room];
        if (polyCount) {
            // Copies the vertices pointers, not the indices, so the new array takes over those
            // allocations and they must not be freed here.
            memcpy(p, polys, polyCount * sizeof(Polygon));
            memcpy(t, polyTags, polyCount * sizeof(uint32_t));
        }
        delete[] polys;
        delete[] polyTags;
        polys = p;
        polyTags = t;
        polyRoom = room;
    }
    Polygon& p = polys[polyCount];
    p.vertices = new uint32_t[count ? count : 1];
    if (count) memcpy(p.vertices, vertices, count * sizeof(uint32_t));
    p.vertexCount = count;
    p.group = group;
    p.flags = flags;
    polyTags[polyCount] = tag;
    return polyCount++;
}

unsigned long Mesh::addTag(TagInfo* tag) {
    if (tags == tagRoom) {
        const unsigned long room = tagRoom ? tagRoom * 2 : 4;
        TagInfo** t = new TagInfo*[room];
        if (tags) memcpy(t, tagTable, tags * sizeof(TagInfo*));
        delete[] tagTable;
        tagTable = t;
        tagRoom = room;
    }
    tagTable[tags] = tag;
    return tags++;
}

void Mesh::freePolysAndTags() {
    for (unsigned long i = 0; i < polyCount; ++i)
        delete[] polys[i].vertices;
    delete[] polys;
    delete[] polyTags;
    polys = nullptr;
    polyTags = nullptr;
    // With counts at 0 and pointers null, the destructor may follow an explicit call, and adding
    // can start over.
    polyCount = polyRoom = 0;
    for (unsigned long i = 0; i < tags; ++i)
        delete tagTable[i];
    delete[] tagTable;
    tagTable = nullptr;
    tags = tagRoom = 0;
}
