// Light-emitting meshes: while a mesh object set builds its geometry, the shapes of the polygons
// whose material emits light are gathered per light group, so that each group becomes one area
// light over its triangles. This record counts, per group, how many shapes the group will hold
// before anything is allocated, so each group is one allocation of the right size.
#pragma once

#include <cstdint>
#include <vector>

class MeshProcessor;
class LightShapeGroup;
class MaterialList;
class KdSamplerLightWithRoot;

class LemInfo {
public:
    enum : int { RECTANGLE_LEMS = 0x1000 };

    struct LemInfoEntry {
        // First the number of shapes the group will hold, then the fill position, 0 once the
        // group is registered.
        uint64_t count = 0;
        LightShapeGroup* group = nullptr;
        uint64_t capacity = 0; // slots the group was made with
        int64_t firstTag = -1; // the first tag that emits into this entry
    };

    LemInfo() = default;
    LemInfo(const LemInfo&) = delete;
    LemInfo& operator=(const LemInfo&) = delete;
    ~LemInfo();

    // Sizes the entries for the processor's mesh: one entry per emitting tag (tags of one non-zero
    // light group share theirs), each counting the shapes of its polygons (a triangle per corner
    // beyond two; one for a rectangular quad with RECTANGLE_LEMS unless its material, in the list
    // when one is given, reads per-corner data). Nothing is kept when no tag emits or no polygon of
    // an emitting tag makes a shape.
    void alloc(MeshProcessor* processor, int flags, const MaterialList* materials = nullptr);
    // The sampler for textured emitters, made on first call (one thread, no thread group).
    KdSamplerLightWithRoot* getLightSampler();
    void free();

    // The tag's entry (shared by the tags of its group), or null for a tag that does not emit.
    LemInfoEntry* entry(uint64_t tag) const { return tag < entryCount ? entries[tag] : nullptr; }

    uint64_t entryCount = 0; // the mesh's tag count while any tag emits
    LemInfoEntry** entries = nullptr;
    std::vector<LemInfoEntry*> owned; // the distinct entries, in the order they were made
    KdSamplerLightWithRoot* lightSampler = nullptr;
};
