// Script symbols that stand for scene objects: they hold no script value but
// a pointer or a counted link to the object, and answer the typed getter of
// their kind.
//   - Object-group objects (shapes, blends, textures, mappings, surfaces,
//     lights, shape selections) live in the allocators of the group they were
//     made in; the core keeps a plain pointer and the group.
//   - Shared objects (bitmaps and their kinds, vertex maps, fibre packs, other
//     shared objects) are held by a counted link to their registry entry.
//   - Shader nodes, animated items and group handles are held by a counted
//     pointer (the mesh symbol lives with the meshes).
// None of them can be assigned to with "=".
#pragma once

#include "script/anim_object.h"
#include "script/misc_shared_object.h"
#include "script/object_group_handle.h"
#include "script/script_symbol.h"
#include "script/shared_link.h"
#include "script/typepointer.h"

class MShaderNode;

// ---------------------------------------------------------------- object-group objects

class SymbolCoreHolderLinked : public ScriptSymbolCore {
public:
    bool setHolder(ObjectHolder* group) override {
        holder = group;
        handle.release();
        return true;
    }
    bool setHolder(ObjectHolder* group, ObjectHolderPointer* groupHandle) override {
        holder = group;
        handle.set(groupHandle);
        generation = groupHandle ? groupHandle->contentGeneration : 0;
        return true;
    }
    // Null once the group, or the content the object belonged to, is gone.
    ObjectHolder* getHolder() const override { return alive() ? holder : nullptr; }

    // The group the object was made in. A copy of the symbol (in an array, a reference, an
    // argument) can outlive the group: the handle tells whether the object still exists.
    ObjectHolder* holder = nullptr;
    typepointer<ObjectHolderPointer> handle;
    uint64_t generation = 0;

protected:
    bool alive() const {
        if (!handle) return true;
        return handle->group == holder && handle->contentGeneration == generation;
    }
    void copyHolderTo(SymbolCoreHolderLinked& copy) const {
        copy.holder = holder;
        copy.handle = handle;
        copy.generation = generation;
    }
};

// One object kind of a group: the pointer is not counted (the group owns the object).
template <class Self, class T, int Code> class SymbolCoreObjectLinked : public SymbolCoreHolderLinked {
public:
    bool setdata(void* pointer) override {
        object = static_cast<T*>(pointer);
        return true;
    }
    using ScriptSymbolCore::get;
    // The object (null when none was stored or it is gone with its group); the group argument is
    // not used.
    bool get(T*& out, ObjectHolder*) const override {
        out = alive() ? object : nullptr;
        return true;
    }
    int getType() const override { return Code; }
    ScriptSymbolCore* clone() const override { return new Self; }
    datatype* allocCopy(DtAllocator*) const override {
        Self* copy = new Self;
        copy->object = object;
        copyHolderTo(*copy);
        static_cast<const Self*>(this)->copyExtras(*copy);
        return copy;
    }
    void copyExtras(Self&) const {}

    T* object = nullptr;
};

class sl_shape : public SymbolCoreObjectLinked<sl_shape, Shape, sstShape> {};
class sl_blend : public SymbolCoreObjectLinked<sl_blend, Blend, sstBlend> {};
class sl_texture : public SymbolCoreObjectLinked<sl_texture, Texture, sstTexture> {};
class sl_surface : public SymbolCoreObjectLinked<sl_surface, Surface, sstSurface> {};
class sl_light : public SymbolCoreObjectLinked<sl_light, Light, sstLight> {};
// A shape selection; it reports the light's type code.
class sl_portalGeom : public SymbolCoreObjectLinked<sl_portalGeom, SkyportalGeometry, sstLight> {};

// A mapping and the vertex map it reads (one counted use).
class sl_mapping : public SymbolCoreObjectLinked<sl_mapping, Mapping, sstMapping> {
public:
    VmapLink* getMappingVertexMap() override { return &vertexMap; }
    void copyExtras(sl_mapping& copy) const { copy.vertexMap.assign(vertexMap); }

    VmapLink vertexMap; // released with the core
};

// ---------------------------------------------------------------- shared objects

class symbol_share_linked : public ScriptSymbolCore {
public:
    ~symbol_share_linked() override { unlink(); }

    // Takes one use of the new link's object, then lets go of the old one.
    bool setsharedlink(SharedHolderLinkBase const& newLink) override;
    // Releases the held use; the link becomes empty.
    void unlink() { link.release(); }

    SharedHolderLinkRaw link;

protected:
    // Counted outputs: release what they held, take one use of the link's object.
    bool giveLink(SharedHolderLinkAutoBase& out) const {
        out.assign(link);
        return true;
    }
    template <class Self> datatype* copyOf() const {
        Self* copy = new Self;
        copy->link.assign(link);
        return copy;
    }
};

// A bitmap; its member "size" gives (width, height).
class sl_bitmap : public symbol_share_linked {
public:
    using ScriptSymbolCore::get;
    bool get(SharedLinkAuto<Bitmap>& out) const override { return giveLink(out); }
    long member(Parser const& parser, char const* name) override;
    bool execute(Parser& parser, parser_func f) override;
    // The bitmap's description.
    int info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    int getType() const override { return sstBitmap; }
    ScriptSymbolCore* clone() const override { return new sl_bitmap; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_bitmap>(); }
};

class sl_displacemap : public sl_bitmap {
public:
    using sl_bitmap::get;
    bool get(SharedLinkAuto<DisplaceMap>& out) const override { return giveLink(out); }
    int getType() const override { return sstDisplaceMap; }
    ScriptSymbolCore* clone() const override { return new sl_displacemap; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_displacemap>(); }
};

class sl_shadowmap : public sl_bitmap {
public:
    using sl_bitmap::get;
    bool get(SharedLinkAuto<ShadowMap>& out) const override { return giveLink(out); }
    int getType() const override { return sstShadowMap; }
    ScriptSymbolCore* clone() const override { return new sl_shadowmap; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_shadowmap>(); }
};

class sl_vertexmap : public symbol_share_linked {
public:
    using ScriptSymbolCore::get;
    bool get(VmapLink& out) const override { return giveLink(out); }
    // "    size=" entries " dim=" dimension.
    int info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    int getType() const override { return sstVertexMap; }
    ScriptSymbolCore* clone() const override { return new sl_vertexmap; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_vertexmap>(); }
};

class sl_fiberpack : public symbol_share_linked {
public:
    using ScriptSymbolCore::get;
    bool get(SharedLinkAuto<FiberPack>& out) const override { return giveLink(out); }
    int getType() const override { return sstFiberPack; }
    ScriptSymbolCore* clone() const override { return new sl_fiberpack; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_fiberpack>(); }
};

// Another shared object; bitmaps, displacement maps and textures it offers
// are asked of the object itself.
class sl_sharedObject : public symbol_share_linked {
public:
    using ScriptSymbolCore::get;
    bool get(SharedLinkAuto<MiscSharedObject>& out) const override { return giveLink(out); }
    bool get(SharedLinkAuto<Bitmap>& out) const override;
    bool get(SharedLinkAuto<DisplaceMap>& out) const override;
    bool get(Texture*& out, ObjectHolder* group) const override;
    // The object's type name, then its own details.
    int info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    int getType() const override { return sstSharedObject; }
    ScriptSymbolCore* clone() const override { return new sl_sharedObject; }
    datatype* allocCopy(DtAllocator*) const override { return copyOf<sl_sharedObject>(); }

private:
    MiscSharedObject* object() const { return static_cast<MiscSharedObject*>(link.linkedPointer()); }
};

// ---------------------------------------------------------------- counted objects

class sl_shaderNode : public ScriptSymbolCore {
public:
    sl_shaderNode() = default;
    explicit sl_shaderNode(MShaderNode* n) : node(n) {}
    ~sl_shaderNode() override;

    using ScriptSymbolCore::get;
    bool get(typepointer<MShaderNode>& out) const override {
        out = node;
        return true;
    }
    bool get(typepointer<MTexture>& out) const override;
    bool get(typepointer<MSurface>& out) const override;
    bool clear() override;
    int getType() const override { return sstShaderNode; }
    ScriptSymbolCore* clone() const override { return new sl_shaderNode; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_shaderNode(node.get()); }

    typepointer<MShaderNode> node; // null until a node is stored
};

class sl_animob : public ScriptSymbolCore {
public:
    explicit sl_animob(AnimObject* object = nullptr) : item(object) {}

    using ScriptSymbolCore::get;
    // The item's name (empty without an item).
    bool get(Parser& parser, t_string& out) const override;
    // Level 1: the envelope keys; otherwise the name and the description.
    int info(Parser& parser, PGTextStream& stream, int level, unsigned long index) override;
    int getType() const override { return sstAnimOb; }
    ScriptSymbolCore* clone() const override { return new sl_animob; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_animob(item.get()); }

    typepointer<AnimObject> item;
};

// An object group's handle. With the delete flag the symbol owns the group:
// destroying the core takes the group out of the scene. Copies never own it.
class sl_group : public ScriptSymbolCore {
public:
    explicit sl_group(ObjectHolderPointer* group = nullptr, bool deleteWithSymbol = false)
        : handle(group), deleteGroup(deleteWithSymbol) {}
    ~sl_group() override;

    using ScriptSymbolCore::get;
    bool get(typepointer<ObjectHolderPointer>& out) const override;
    // The group's name (empty for the default group or without a handle).
    bool get(Parser& parser, t_string& out) const override;
    int getType() const override { return sstGroup; }
    ScriptSymbolCore* clone() const override { return new sl_group; }
    // The same handle, without the delete flag.
    datatype* allocCopy(DtAllocator*) const override { return new sl_group(handle.get(), false); }

    typepointer<ObjectHolderPointer> handle;
    bool deleteGroup;
};
