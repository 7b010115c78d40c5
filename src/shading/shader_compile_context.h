// The state every shader-node compile receives: where products are allocated, which object group
// and scene they are for, which mesh configuration applies, which variant of a product is wanted
// (the flag word) and an optional cache through which one compile pass reuses the products of a
// node that several materials share.
//
// It also offers the folding operations through which node kinds combine textures and surfaces.
// They fold constants away instead of adding wrappers, so that a material multiplied by white or
// by a constant costs nothing while rendering.
//
// Nodes compile their inputs through the context (getTexture(node), compileSurface(node), ...):
// the context keeps the chain of nodes being compiled, so a graph that reaches a node already on
// the chain (a cycle) or nests deeper than any sane graph is cut off with a default product and
// reported through problems(), instead of recursing without end. While one graph is compiled
// (from the first request until it returns) the context remembers each node's product of each
// kind and variant, so a node that several nodes of the graph share is compiled once and its
// product reused; a graph too large unfolded is refused before it is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/multi_byte_allocator.h"
#include "core/rgb.h"
#include "core/t_string.h"
#include "core/use_counted.h"
#include "scene/object_placement.h"
#include "scene/vmap_kinds.h"
#include "scene/shared_holder_hub.h"
#include "script/shader_node.h"

class OsMeshConfig;
class OsBase;
class ObjectHolder;
class SceneCore;
class MShaderNode;
class Texture;
class Surface;
class Blend;
class ToneMapper;
class Environment;
class Mapping;
struct SettingsOsMesh;
struct SettingsFinalGather;
struct SettingsPhotonSurface;
struct extra_buf_flags;

// The key of a cached product: the node, the kind of product and the variant flags.
struct MShaderCompiledId {
    // The kinds from typeSurface on key only the products one graph's compile shares.
    enum Type : int32_t {
        typeTexture = 2,
        typeBlend = 5,
        typeColourTexture = 7,
        typeSurface = 100,
        typeSurfaceForm,    // getSurfaceExtended, switch 0
        typeBackgroundForm, // getSurfaceExtended, switch non-zero
        typeBackground,
        typeToneMapper,
        typeEnvironment,
        typeMapping,
    };

    MShaderNode const* node;
    Type kind;
    int32_t flags;

    bool operator==(MShaderCompiledId const& o) const {
        return node == o.node && kind == o.kind && flags == o.flags;
    }
    struct Hash {
        size_t operator()(MShaderCompiledId const& id) const {
            // The node address carries the most bits; its low three are alignment.
            uint64_t h = (reinterpret_cast<uintptr_t>(id.node) >> 3) * uint64_t(uint32_t(id.kind) + 97u) *
                         uint64_t(uint32_t(id.flags) + 3u);
            return size_t(h ^ (h >> 29));
        }
    };
};

// Products by key for one compile pass. Use-counted: the creator holds one use, each context made
// with it another. Entries are kept in insertion order; the products belong to their allocator.
class MShaderCompileCache : public UseCounted<MShaderCompileCache> {
public:
    MShaderCompileCache() = default;

    // The stored product (possibly null) when the key was added; false otherwise.
    bool find(MShaderCompiledId const& id, void*& product) const;
    // Stores the product under the key (a later add of an equal key replaces it).
    void add(MShaderCompiledId const& id, void* product);
    size_t count() const { return entries.size(); }

private:
    std::vector<std::pair<MShaderCompiledId, void*>> entries;
    std::unordered_map<MShaderCompiledId, size_t, MShaderCompiledId::Hash> index;
};

class MShaderCompileContext {
public:
    // Flag word: bits 0x2 to 0x100 select product variants and are part of the cache key.
    enum : int {
        flagColoursOnly = 0x2,
        flagNoTail = 0x4,
        flagNoInstanceTextures = 0x8,
        flagFrontSide = 0x10,
        flagBackSide = 0x20,
        flagBump = 0x40, // images and uv maps are read for bump mapping
        flagBumpTexture = 0x80,
        flagNormalMap = 0x100,
        flagNoMipMaps = 0x200,
        flagDummyUsed = 0x10000, // a default product stood in
        cacheKeyMask = 0x1fe,
    };
    // What went wrong while compiling (problems()).
    enum : int {
        problemCycle = 0x1, // a node was reached again while it was being compiled
        problemDepth = 0x2, // inputs nested deeper than maxDepth
        problemGone = 0x4,  // a node names an object that no longer exists (a default stood in)
        problemSize = 0x8,  // a graph larger unfolded than MShaderNode::maxGraphSize
    };
    static constexpr int maxDepth = MShaderNode::maxGraphDepth;

    // Over a bare allocator (and the placement of the object set being compiled).
    explicit MShaderCompileContext(MultiByteAllocator* a = nullptr, OsMeshAddInfoBase const* p = nullptr,
                                   int f = 0)
        : flags(f), alloc(a), place(p) {}
    // Over an object group: its content allocator and shared links, its scene; the cache gains
    // one use for the context's life.
    MShaderCompileContext(ObjectHolder* group, OsMeshConfig const& config, int flags,
                          MShaderCompileCache* cache);
    MShaderCompileContext(MShaderCompileContext const&) = delete;
    MShaderCompileContext& operator=(MShaderCompileContext const&) = delete;
    virtual ~MShaderCompileContext();

    // The static vertex map of that name of the object set whose materials are compiled (the
    // one named by setVmapSource, else the set attached to the group), kept alive by the
    // context's shared links (taken with the given link flags) for as long as they live; null
    // when the set has none.
    virtual VmapNDim const* findStaticVmap(char const* name, int linkFlags) const;
    // The same, and when there is no such map a "**! " line that names it and what reads it
    // (reader, e.g. "the texture's UV mapping"; once per name and context: one compile pass
    // over a set's materials).
    VmapNDim const* needStaticVmap(char const* name, int linkFlags, char const* reader);
    // The set's static map of that name, its link added to links with the flags (when both
    // exist); null when the set has none.
    static VmapNDim const* staticVmapOf(OsBase const* set, ObjectHolderSharedLinks* links, char const* name,
                                        int linkFlags);
    // The object set whose vertex maps the materials read; the group's attached set when none is
    // given (a set that works on a group without being attached names itself).
    void setVmapSource(OsBase const* set) { vmapSet = set; }

    MultiByteAllocator* allocator() const { return alloc; }
    // The object set's placement, null when the group has none.
    OsMeshAddInfoBase const* placement() const { return place; }
    // The placement products of an object set are compiled for (kept by the caller).
    void setPlacement(OsMeshAddInfoBase const* p) { place = p; }
    MShaderCompileCache* compileCache() const { return cache; }
    ObjectHolder* objectGroup() const { return group; }
    SceneCore* sc() const { return scene; }
    // The object set attached to the group; null without either.
    OsBase* os() const;
    // The shared-link set in which products register what they point at; null when the
    // context targets a bare allocator.
    ObjectHolderSharedLinks* sfcLinks() const { return links; }
    // The configuration's records; null without a configuration.
    SettingsOsMesh const* seto() const;
    SettingsFinalGather const* fgs() const;
    SettingsPhotonSurface const* pms() const;
    // The minimum samples of the background light and of luminous meshes, by which emitting
    // products weight their light; 0 without a configuration.
    float backgroundSampleWeight() const;
    float luminousMeshSampleWeight() const;

    // A product built in the allocator; null without an allocator or memory. Products are never
    // destroyed one by one: the allocator frees them all at once.
    template <class T, class... Args> T* make(Args&&... args) const {
        if (!alloc) return nullptr;
        void* m = alloc->allocAligned(sizeof(T), alignof(T) > 8 ? int(alignof(T)) : 8);
        return m ? new (m) T(std::forward<Args>(args)...) : nullptr;
    }
    // Raw room for a product that keeps a run of entries behind itself.
    void* room(unsigned long bytes) const { return alloc ? alloc->allocAligned(bytes, 8) : nullptr; }

    // ---- compiling nodes: guarded against cycles; a cut-off compile gives the default product
    // The node's texture, through the cache when there is one (a null entry compiles again).
    Texture* getTexture(MShaderNode const* node);
    // The node's blend, through the cache when there is one.
    Blend* getBlend(MShaderNode const* node);
    // Never cached: every call compiles anew.
    Surface* compileSurface(MShaderNode const* node);
    Surface* compileSurfaceExtended(MShaderNode const* node, int background);
    Surface* compileBackground(MShaderNode const* node);
    ToneMapper* compileToneMapper(MShaderNode const* node);
    Environment* compileEnvironment(MShaderNode const* node);
    Mapping* compileMapping(MShaderNode const* node);
    // Adds a product under (node, kind, flag word & cacheKeyMask); nothing without a cache.
    void addCache(MShaderNode const* node, MShaderCompiledId::Type kind, void* product);
    // Looks (node, kind, flag word & cacheKeyMask) up; null when absent or without a cache.
    void* findCache(MShaderNode const* node, MShaderCompiledId::Type kind) const;
    // problem... bits found so far (cleared only by a new context); a walk over node inputs cut
    // off at the depth bound while the context lived counts as problemDepth, one cut off at the
    // size bound as problemSize.
    int problems() const {
        return problemBits | (ShaderGraphStep::refused() != refusedAtStart ? int(problemDepth) : 0) |
               (ShaderGraphStep::refusedOversized() != oversizedAtStart ? int(problemSize) : 0);
    }
    void addProblem(int bits) { problemBits |= bits; }
    // The message for what problems() found; null when the compile was sound.
    char const* problemText() const;

    // ---- texture folding (results in the allocator)
    Texture* getRgbTexture(rgb const& c);
    Texture* getConstTexture(float v);
    // The product of two textures, folding white and constants away.
    Texture* get_t_2(Texture* a, Texture* b);
    Texture* addFilter(Texture* a, Texture* b);
    Texture* addRgbFilter(Texture* t, rgb const& m);
    Texture* addConstFilter(Texture* t, float v);
    // Null with weight scaled when the node's texture is a constant grey; else its texture.
    Texture* getTextureOrConstantGrayMultiplier(MShaderNode const* node, float& weight);
    // The texture seen through the inverse of the node's tone mapper (absorbed when it can).
    Texture* addToneFilter(Texture* t, MShaderNode const* toneNode);

    // ---- surface folding
    Surface* addRgbFilter(Surface* s, rgb const& m);
    Surface* addFilter(Surface* s, Texture* t, char mode);
    // Hides the surface from the rays the material flags name (unseenByCam 0x200, unseenByRays
    // 0x400, unseenByGi 0x800, unseenByPhotons 0x40000).
    Surface* addVisibilityMatFlags(Surface* s, int materialFlags);
    static Surface* addVisibilityMatFlags(MultiByteAllocator* a, Surface* s, int materialFlags);
    // Tags the surface for the id and edge buffers.
    Surface* addSurfaceIds(int materialFlags, void const* material, void const* objectSet,
                           extra_buf_flags const& slot, Surface* s);
    // The one black surface of this context.
    Surface* blackSurface();

    int flags;
    // The settings surfaces are made with (final gathering, photon surfaces, the object set's
    // surface flags); null when the compilation has none.
    OsMeshConfig const* config = nullptr;

protected:
    MShaderCompileContext(int f, MultiByteAllocator* a, ObjectHolderSharedLinks* l)
        : flags(f), alloc(a), links(l) {}
    // The scratch contexts copy the caller's flags, configuration and scene.
    void copySettings(MShaderCompileContext const& other);

private:
    // Pushes the node on the compile chain; false (and a problem bit) when it is already on it or
    // the chain is full.
    bool enter(MShaderNode const* node);
    // Pops it; the graph's products are forgotten once its compile has returned.
    void leave() {
        if (--depth == graphDepth && !compiled.empty()) compiled.clear();
    }
    // The node's product of the kind for the flag word: the one this graph's compile already made,
    // else compile() under the chain's guard; standIn() when the guard refuses the node, or when
    // the node starts a graph too large unfolded.
    // With cached, the compile cache is asked first and given the product.
    template <class P, class Compile, class StandIn>
    P* compileOnce(MShaderNode const* node, MShaderCompiledId::Type kind, bool cached, Compile compile,
                   StandIn standIn);

    // A product of the graph being compiled, and whether its compile marked the flag word with
    // flagDummyUsed (a reuse marks it again).
    struct Compiled {
        void* product;
        bool dummy;
    };

    MultiByteAllocator* alloc;
    MShaderCompileCache* cache = nullptr;
    OsMeshAddInfoBase const* place = nullptr;
    ObjectHolder* group = nullptr;
    SceneCore* scene = nullptr;
    Surface* black = nullptr;
    ObjectHolderSharedLinks* links = nullptr;
    OsBase const* vmapSet = nullptr;
    std::vector<t_string> missingVmaps; // names already reported by needStaticVmap
    int problemBits = 0;
    uint64_t refusedAtStart = ShaderGraphStep::refused();
    uint64_t oversizedAtStart = ShaderGraphStep::refusedOversized();
    std::unordered_map<MShaderCompiledId, Compiled, MShaderCompiledId::Hash> compiled;
    int graphDepth = 0;   // the chain's length where a graph's compile starts
    uint64_t cutOffs = 0; // nodes the chain's guard refused
    int depth = 0;
    MShaderNode const* chain[maxDepth];
};

// A context that owns its allocator and shared links: its products die with it.
class MShaderCompileContextWithHolder : public MShaderCompileContext {
public:
    MShaderCompileContextWithHolder(OsMeshConfig const& cfg, int f);
    // The scratch context of a folding operation: the other's flags, configuration and scene.
    explicit MShaderCompileContextWithHolder(MShaderCompileContext const& other);

    MultiByteAllocator ownAllocator{65536, 32, 8};
    ObjectHolderSharedLinks ownLinks;

protected:
    explicit MShaderCompileContextWithHolder(int f);
};

// The same with its own configuration, made from the default render settings.
class MShaderCompileContextWithHolderAndCfg : public MShaderCompileContextWithHolder {
public:
    explicit MShaderCompileContextWithHolderAndCfg(int f);
    ~MShaderCompileContextWithHolderAndCfg() override;

private:
    OsMeshConfig* ownConfig;
};
