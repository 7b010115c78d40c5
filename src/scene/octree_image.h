// A checked reader of compute-engine octree images (the serializer's output with address base 0,
// so that every address is an image offset). It follows the image from its scene record through
// the tree record, the static list, every element and every listed triangle, and decodes each
// record field by field in the image's byte order and alignments. Images come from outside the
// octree's own memory (a device buffer, a file): every address, length and count is checked
// against the image before it is used, and a bad image is refused with one "!!! " line.
#pragma once

#include "core/cube.h"
#include "core/rebiner_settings.h"
#include "core/vec.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class PGTextStream;

struct OctreeImage {
    struct Element {
        uint64_t offset;
        CubeTime cube;
        uint64_t parent; // offset of the parent's record, 0 for the sentinel's null parent
        uint8_t kind, level, childIndex, listOffset;
        std::vector<uint64_t> slots;  // child slots of a node, face links of a cached leaf (0 null)
        std::vector<uint64_t> shapes; // the shape list's entries, without the terminator
    };
    struct Triangle {
        uint64_t offset;
        int32_t kind;
        uint64_t object; // the render object's handle
        vec a, b, c, n;
        float d;
    };

    uint64_t treeOffset = 0; // 0 when the scene has no octree
    CubeTime cube{};
    uint64_t staticListOffset = 0;
    uint64_t rootOffset = 0;
    std::vector<uint64_t> staticList;
    std::vector<Element> elements; // depth first from the root; the sentinel among them
    std::vector<Triangle> triangles;

    // Reads an image written with these settings; false, after a "!!! " line on out, when it
    // is not one.
    bool read(unsigned char const* data, uint64_t size, RebinerSettings const& settings, PGTextStream& out);

    Element const* elementAt(uint64_t offset) const {
        auto i = elementIndex.find(offset);
        return i == elementIndex.end() ? nullptr : &elements[i->second];
    }
    Triangle const* triangleAt(uint64_t offset) const {
        auto i = triangleIndex.find(offset);
        return i == triangleIndex.end() ? nullptr : &triangles[i->second];
    }

private:
    std::unordered_map<uint64_t, size_t> elementIndex, triangleIndex;
};
