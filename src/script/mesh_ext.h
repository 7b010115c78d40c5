// Meshes as the script symbols see them: the editable, use-counted mesh with
// its polygons and its table of surface tags, and the size of a vertex map.
// The mesh subsystem builds its full model on these classes.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/use_counted.h"

class PGTextStream;

class Mesh {
public:
    // One surface slot of the mesh.
    struct TagInfo {
        t_string name;
        // Writes the tag's description.
        void display(PGTextStream& stream) const;
    };

    // One polygon: its vertex indices, the group (0 for none) and the flag
    // byte (bit 0 reversed facing, bit 3 skipped).
    struct Polygon {
        uint32_t* vertices;
        uint32_t vertexCount;
        uint32_t group;
        uint8_t flags;
    };

    // An empty mesh with room for the given number of polygons.
    explicit Mesh(unsigned long polygonRoom);
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh();

    // Adds a polygon with a copy of the vertex indices and its tag index;
    // returns its number.
    unsigned long addPolygon(const uint32_t* vertices, uint32_t count, uint32_t tag, uint32_t group = 0,
                             uint8_t flags = 0);
    // Adds a tag (the mesh owns it); returns its index.
    unsigned long addTag(TagInfo* tag);
    // Frees the polygon arrays (polygon count 0), releases the tag table and
    // empties the tag storage.
    void freePolysAndTags();

    unsigned long polygonCount() const { return polyCount; }
    const Polygon& polygon(unsigned long i) const { return polys[i]; }
    uint32_t polygonTag(unsigned long i) const { return polyTags[i]; }
    unsigned long tagCount() const { return tags; }
    // Tag i, null for an empty slot or past the end.
    TagInfo* tag(unsigned long i) const { return i < tags ? tagTable[i] : nullptr; }

private:
    Polygon* polys;
    uint32_t* polyTags;
    unsigned long polyCount;
    unsigned long polyRoom;
    TagInfo** tagTable;
    unsigned long tags;
    unsigned long tagRoom;
};

// The editable mesh handed to scripts.
class MeshExt : public Mesh, public UseCounted<MeshExt> {
public:
    MeshExt() : Mesh(0) {}
};

// Per-point data of a mesh: what a description of it reads.
class VertexMap {
public:
    VertexMap(uint64_t entries, int32_t dim) : entryCount(entries), dimension(dim) {}
    virtual ~VertexMap() {}

    uint64_t entryCount;
    int32_t dimension;
};
