// What compiling shader nodes into render products needs: the allocator of the object group being
// compiled, the placement of its object set and the context flags.
// Stand-in until the compile context is built: the allocator, the placement, the flags and the
// hook through which a group's vertex maps are found; the node cache and the group's own lookup
// (its object set's maps, registered in its shared links) come with it.
#pragma once

#include <new>
#include <utility>

#include "mesh/os_mesh_add_info.h"
#include "mesh/vmap_kinds.h"
#include "shapes/shape.h"

class OsMeshConfig;

class MShaderCompileContext {
public:
    explicit MShaderCompileContext(MultiByteAllocator* a = nullptr, OsMeshAddInfoBase const* p = nullptr,
                                   int f = 0)
        : alloc(a), place(p), flags(f) {}
    virtual ~MShaderCompileContext() = default;

    // Context flag: images and uv maps are read for bump mapping.
    enum : int { flagBump = 0x40 };

    // The group's static vertex map of that name, kept alive by the group's shared links (taken
    // with the given link flags) for as long as the group lives; null when the group has none.
    virtual VmapNDim const* findStaticVmap(char const* name, int linkFlags) const {
        (void)name;
        (void)linkFlags;
        return nullptr;
    }

    MultiByteAllocator* allocator() const { return alloc; }
    // The object set's placement, null when the group has none.
    OsMeshAddInfoBase const* placement() const { return place; }

    // A product built in the group's allocator; null without an allocator or memory. Products are
    // never destroyed one by one: the allocator frees them all at once.
    template <class T, class... Args> T* make(Args&&... args) const {
        if (!alloc) return nullptr;
        void* m = alloc->allocAligned(sizeof(T), alignof(T) > 8 ? int(alignof(T)) : 8);
        return m ? new (m) T(std::forward<Args>(args)...) : nullptr;
    }
    // Raw room for a product that keeps a run of entries behind itself.
    void* room(unsigned long bytes) const { return alloc ? alloc->allocAligned(bytes, 8) : nullptr; }

private:
    MultiByteAllocator* alloc;
    OsMeshAddInfoBase const* place;

public:
    int flags;
    // The settings surfaces are made with (final gathering, photon surfaces, the object set's
    // surface flags); null when the compilation has none.
    OsMeshConfig const* config = nullptr;
};
