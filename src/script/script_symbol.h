// Script symbols: every named thing of a script is a symbol (a name in a
// symbol table) holding one use of a counted core. The core holds the value
// or the scene object and is at the same time a script value: the expression
// parser pushes references to cores and operators act on them through the
// value operations; command handlers ask a core for the typed object they
// need through the typed getters, which answer false unless the core's kind
// holds that kind of object.
#pragma once

#include <cstdint>

#include "core/block_recycler.h"
#include "core/use_counted.h"
#include "script/datatype.h"
#include "script/symbol_name.h"
#include "script/symbol_table.h"
#include "script/typepointer.h"

class PGTextStream;
class Parser;
class VornScriptParser;
class symbol_oo_core;

// Objects of other subsystems that cores hand out; only references and
// pointers to them pass through here.
class ObjectHolder;
class ObjectHolderPointer;
class SharedHolderLinkBase;
template <class T> class SharedLinkAuto;
class VmapLink;
class Bitmap;
class DisplaceMap;
class ShadowMap;
class FiberPack;
class MiscSharedObject;
class Shape;
class Light;
class SkyportalGeometry;
class Blend;
class Texture;
class Mapping;
class Surface;
class MShaderNode;
class MTexture;
class MSurface;
class MeshExt;

// Kinds of cores whose classes live with the scene objects and the user
// functions.
class sl_mesh;
class sl_bitmap;
class sl_displacemap;
class sl_shadowmap;
class sl_vertexmap;
class sl_fiberpack;
class sl_sharedObject;
class sl_shape;
class sl_blend;
class sl_texture;
class sl_mapping;
class sl_surface;
class sl_light;
class sl_portalGeom;
class sl_animob;
class sl_shaderNode;
class sl_group;
class sl_function;
class sl_class;
class sl_class_method;
class sl_class_object;

// Type codes of the core kinds (getType); they index __prototyperNames.
enum ScriptSymbolTypeCode : int {
    sstUnknown = 0,
    sstString = 1,
    sstDouble = 2,
    sstVector = 3,
    sstAxes = 4,
    sstCoordSys = 5,
    sstArray = 6,
    sstMesh = 13,
    sstBitmap = 14,
    sstDisplaceMap = 15,
    sstShadowMap = 16,
    sstVertexMap = 17,
    sstFiberPack = 18,
    sstSharedObject = 19,
    sstShape = 20,
    sstBlend = 21,
    sstTexture = 22,
    sstMapping = 23,
    sstSurface = 24,
    sstLight = 25, // also the shape selection
    sstAnimOb = 27,
    sstShaderNode = 28,
    sstGroup = 29
};

class ScriptSymbolCore : public DtRoot, public UseCounted<ScriptSymbolCore> {
public:
    ScriptSymbolCore() = default;
    ~ScriptSymbolCore() override {}

    // Holders: a symbol, a value-stack reference, a function argument, a
    // class-object member, a held copy; the last one to let go deletes the
    // core. Plain counts: cores belong to the interpreter's thread.
    using UseCounted::useCount;

    int dtType() const override { return 8; }
    // The held value (null for kinds that hold none).
    virtual void* data() { return nullptr; }
    ScriptSymbolCore* symbolcore() const override { return const_cast<ScriptSymbolCore*>(this); }
    // The user-function part (null for every other kind).
    virtual symbol_oo_core* oocore() { return nullptr; }
    // A new core of the same kind with a cleared value, use count 0.
    virtual ScriptSymbolCore* clone() const { return nullptr; }
    // Pushes a reference to this core.
    bool put(Parser* parser) override;
    virtual void init(VornScriptParser const&) {}
    // Storing the object of a scene-object kind, its group, its shared link.
    virtual bool setdata(void*) { return false; }
    virtual bool setHolder(ObjectHolder*) { return false; }
    // The same through the group's handle, so that the object is known to be gone once the group
    // or its content goes.
    virtual bool setHolder(ObjectHolder* group, ObjectHolderPointer* handle) {
        (void)handle;
        return setHolder(group);
    }
    virtual bool setsharedlink(SharedHolderLinkBase const&) { return false; }

    // Typed getters: false and the output untouched unless the kind holds
    // such an object; counted outputs release what they held and take one use
    // of the held object.
    using datatype::get;
    virtual bool get(typepointer<MShaderNode>&) const { return false; }
    virtual bool get(typepointer<MTexture>&) const { return false; }
    virtual bool get(typepointer<MSurface>&) const { return false; }
    virtual bool get(typepointer<MeshExt>&) const { return false; }
    virtual bool get(typepointer<ObjectHolderPointer>&) const { return false; }
    virtual bool get(SharedLinkAuto<Bitmap>&) const { return false; }
    virtual bool get(SharedLinkAuto<DisplaceMap>&) const { return false; }
    virtual bool get(SharedLinkAuto<ShadowMap>&) const { return false; }
    virtual bool get(VmapLink&) const { return false; }
    virtual bool get(SharedLinkAuto<FiberPack>&) const { return false; }
    virtual bool get(SharedLinkAuto<MiscSharedObject>&) const { return false; }
    // The group the object was made in (null for kinds without one).
    virtual ObjectHolder* getHolder() const { return nullptr; }
    // Scene objects; the group argument names the caller's group.
    virtual bool get(Shape*&, ObjectHolder*) const { return false; }
    virtual bool get(Light*&, ObjectHolder*) const { return false; }
    virtual bool get(SkyportalGeometry*&, ObjectHolder*) const { return false; }
    virtual bool get(Blend*&, ObjectHolder*) const { return false; }
    virtual bool get(Texture*&, ObjectHolder*) const { return false; }
    virtual bool get(Mapping*&, ObjectHolder*) const { return false; }
    virtual bool get(Surface*&, ObjectHolder*) const { return false; }
    virtual VmapLink* getMappingVertexMap() { return nullptr; }

    // The shared core that stands for a missing symbol: every typed getter
    // answers false. Made on first use, never freed by a release.
    static ScriptSymbolCore* null_core();
};

// The null core kind.
class sl_null : public ScriptSymbolCore {
public:
    using ScriptSymbolCore::get;
    ScriptSymbolCore* clone() const override { return new sl_null; }
    datatype* allocCopy(DtAllocator*) const override { return new sl_null; }
};

// A core that holds one script value of class V and hands it every operation
// that concerns the value; the kind decides how a value is assigned (copy),
// cloned and copied.
template <class V> class symbol_core_dt : public ScriptSymbolCore {
public:
    V value;

    template <class... A> explicit symbol_core_dt(A&&... args) : value(static_cast<A&&>(args)...) {}

    void* data() override { return &value; }
    // Pushes a copy of the value.
    bool put(Parser* parser) override { return value.put(parser); }
    // "=" assigns through the kind's copy and leaves a reference to this core
    // as the result; every other operation acts on the value.
    bool execute(Parser& parser, parser_func f) override;
    long member(Parser const& parser, char const* name) override { return value.member(parser, name); }
    bool clear() override { return value.clear(); }

    using ScriptSymbolCore::get;
    bool get(double& out) const override { return value.get(out); }
    bool get(Vorn::Vector& out) const override { return value.get(out); }
    bool get(Vorn::Axes& out) const override { return value.get(out); }
    bool get(Vorn::CoordSys& out) const override { return value.get(out); }
    bool get(Parser& parser, t_string& out) const override { return value.get(parser, out); }
    bool get(char const*& out) const override { return value.get(out); }

    bool constant() const override { return false; }
    int getType() const override { return value.getType(); }
    int dtSymbolType() const override { return value.dtType(); }
};

// A name in a symbol table and one use of its core.
class ScriptSymbol : public SymbolBase {
public:
    // No table, an empty name and one use of the core.
    explicit ScriptSymbol(ScriptSymbolCore* c) : core(c) {
        if (core) core->addUse();
    }
    // The same table and name, sharing the core.
    ScriptSymbol(const ScriptSymbol& other) : SymbolBase(other.owner, other.name.get()), core(other.core) {
        if (core) core->addUse();
    }
    ScriptSymbol& operator=(const ScriptSymbol&) = delete;
    // A loop declares its variables anew on every pass.
    VORN_RECYCLED_BLOCKS(ScriptSymbol)
    ~ScriptSymbol() override {
        ScriptSymbolCore* held = core;
        core = nullptr;
        if (held) held->dropUse();
    }

    ScriptSymbolCore* core;
};

// The symbol table of the interpreter.
class SymbolHolder : public SymbolHolderCastFilter<ScriptSymbol> {
public:
    explicit SymbolHolder(int kind) : SymbolHolderCastFilter<ScriptSymbol>(kind) {}
    // A loop's body makes its scope's table on every pass.
    VORN_RECYCLED_BLOCKS(SymbolHolder)

    // One line per symbol in insertion order: indent blanks, the name padded
    // to 32 characters, " : ", the core's type name, " uc:" and its use count.
    void display(PGTextStream& stream, int indent) const;
};
