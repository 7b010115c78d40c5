// The shader-node compile context and the cache through which one compile pass reuses products.
#include "shading/shader_compile_context.h"

#include <cstring>
#include <limits>

#include "scene/os_base.h"
#include "platform/text_stream.h"
#include "shapes/extra_buf_flags.h"
#include "scene/scene_core.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "script/shader_node.h"
#include "shading/texture.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"
#include "surfaces/surface.h"
#include "surfaces/surface_filter.h"

// ---------------------------------------------------------------- cache

bool MShaderCompileCache::find(MShaderCompiledId const& id, void*& product) const {
    auto it = index.find(id);
    if (it == index.end()) return false;
    // A miss leaves product untouched; findCache relies on this and sets it to null beforehand.
    product = entries[it->second].second;
    return true;
}

void MShaderCompileCache::add(MShaderCompiledId const& id, void* product) {
    auto it = index.find(id);
    if (it != index.end()) {
        // Overwriting in place keeps the entry's position, so the numbers held in index stay
        // valid.
        entries[it->second].second = product;
        return;
    }
    // The index stores positions rather than pointers, since the vector may move its entries as it
    // grows. The size must be read before the entry is appended, when it is still the new entry's
    // position.
    index.emplace(id, entries.size());
    entries.emplace_back(id, product);
}

// ---------------------------------------------------------------- construction

MShaderCompileContext::MShaderCompileContext(ObjectHolder* g, OsMeshConfig const& cfg, int f,
                                             MShaderCompileCache* c)
    : flags(f), config(&cfg), alloc(g ? &g->content : nullptr), cache(c), group(g),
      scene(g ? g->core() : nullptr), links(g ? &g->secondLinks : nullptr) {
    // This use is paired with the dropUse in the destructor, so the cache outlives the context
    // even if its creator lets go first.
    if (cache) cache->addUse();
}

MShaderCompileContext::~MShaderCompileContext() {
    if (cache) cache->dropUse();
}

// The base is constructed before the two members, so it may only store their addresses here and
// must not use them.
MShaderCompileContextWithHolder::MShaderCompileContextWithHolder(int f)
    : MShaderCompileContext(f, &ownAllocator, &ownLinks) {}

MShaderCompileContextWithHolder::MShaderCompileContextWithHolder(OsMeshConfig const& cfg, int f)
    : MShaderCompileContextWithHolder(f) {
    config = &cfg;
}

// No cache is passed on: scratch products die with this context, and a shared cache would keep
// pointers to freed memory.
MShaderCompileContextWithHolder::MShaderCompileContextWithHolder(MShaderCompileContext const& other)
    : MShaderCompileContextWithHolder(other.flags) {
    copySettings(other);
}

MShaderCompileContextWithHolderAndCfg::MShaderCompileContextWithHolderAndCfg(int f)
    : MShaderCompileContextWithHolder(f), ownConfig(nullptr) {
    wsettings defaults;
    // When memory runs out config stays null, which the settings accessors answer with null or 0.
    ownConfig = new (std::nothrow) OsMeshConfig(defaults);
    config = ownConfig;
}

MShaderCompileContextWithHolderAndCfg::~MShaderCompileContextWithHolderAndCfg() {
    delete ownConfig;
}

void MShaderCompileContext::copySettings(MShaderCompileContext const& other) {
    flags = other.flags;
    config = other.config;
    scene = other.scene;
    // A scratch compile continues the caller's chain: a cycle through it is still a cycle.
    depth = other.depth;
    // Only the first depth entries of the chain are set, so only those are copied.
    std::memcpy(chain, other.chain, sizeof(chain[0]) * size_t(depth));
    // The scratch compile counts as a graph of its own that starts here: its first node is
    // measured for size, and its products are forgotten once the chain is back to this length.
    graphDepth = depth;
}

// ---------------------------------------------------------------- accessors

OsBase* MShaderCompileContext::os() const {
    return group ? group->objectSet : nullptr;
}

VmapNDim const* MShaderCompileContext::staticVmapOf(OsBase const* set, ObjectHolderSharedLinks* links,
                                                    char const* name, int linkFlags) {
    if (!set || !name) return nullptr;
    VmapLink link = set->findVmap(name);
    VertexMap* map = vmapOf(link);
    VmapNDim* nd = map ? map->isNDimMap() : nullptr;
    // The link is added only for a map that is really returned; a map of another kind is neither
    // kept alive nor handed out.
    if (nd && links) links->add(link, linkFlags);
    return nd;
}

VmapNDim const* MShaderCompileContext::findStaticVmap(char const* name, int linkFlags) const {
    return staticVmapOf(vmapSet ? vmapSet : os(), links, name, linkFlags);
}

VmapNDim const* MShaderCompileContext::needStaticVmap(char const* name, int linkFlags, char const* reader) {
    VmapNDim const* map = findStaticVmap(name, linkFlags);
    if (map || !name) return map;
    for (t_string const& s : missingVmaps)
        if (std::strcmp(s.c_str(), name) == 0) return nullptr;
    // The name is noted before a scene is looked for, so a repeated request stays silent whether
    // or not a line could be printed.
    missingVmaps.emplace_back(name);
    SceneCore* s = group && group->core() ? group->core() : scene;
    if (s)
        s->pout() << "**! Vertex map '" << name << "' not found on the object: " << reader
                  << " has nothing to read" << pgtsEndLine;
    return nullptr;
}

SettingsOsMesh const* MShaderCompileContext::seto() const {
    return config ? &config->mesh : nullptr;
}

SettingsFinalGather const* MShaderCompileContext::fgs() const {
    return config ? &config->finalGather : nullptr;
}

SettingsPhotonSurface const* MShaderCompileContext::pms() const {
    return config ? &config->photonSurface : nullptr;
}

float MShaderCompileContext::backgroundSampleWeight() const {
    return config ? static_cast<float>(config->backgroundQuality.minSamples) : 0.0f;
}

float MShaderCompileContext::luminousMeshSampleWeight() const {
    return config ? static_cast<float>(config->lemQuality.minSamples) : 0.0f;
}

// ---------------------------------------------------------------- compiling nodes

bool MShaderCompileContext::enter(MShaderNode const* node) {
    // The cycle test comes before the depth test, so a repeated node on a full chain is reported
    // as a cycle. A refused node is not pushed, and the caller must then not call leave().
    for (int i = 0; i < depth; ++i)
        if (chain[i] == node) {
            problemBits |= problemCycle;
            ++cutOffs;
            return false;
        }
    if (depth >= maxDepth) {
        problemBits |= problemDepth;
        ++cutOffs;
        return false;
    }
    chain[depth++] = node;
    return true;
}

template <class P, class Compile, class StandIn>
P* MShaderCompileContext::compileOnce(MShaderNode const* node, MShaderCompiledId::Type kind, bool cached,
                                      Compile compile, StandIn standIn) {
    // A null product counts as not found here, so such a node goes on to the graph's own table
    // and, failing that, compiles again.
    if (cached)
        if (void* found = findCache(node, kind)) return static_cast<P*>(found);
    // flagDummyUsed records what a compile met rather than what was asked for. Left in the key, it
    // would give one node two entries, depending on whether an earlier sibling had used a default
    // product.
    MShaderCompiledId key{node, kind, flags & ~int(flagDummyUsed)};
    auto found = compiled.find(key);
    if (found != compiled.end()) {
        if (found->second.dummy) flags |= flagDummyUsed;
        return static_cast<P*>(found->second.product);
    }
    // Holds only for the node that starts a graph; its inputs arrive with a longer chain and are
    // already covered by that measurement.
    if (depth == graphDepth) {
        // Compiled, the graph is evaluated once per use of each node at every hit: one too large
        // unfolded is refused whole. (A cycle is left to the chain's guard, which names it.)
        ShaderGraphMeasure m =
            shaderGraphMeasure(node, std::numeric_limits<int>::max() - 1, MShaderNode::maxGraphSize);
        // The refusal happens before enter(), so the chain is unchanged and no leave() is due.
        if (!m.cycle && m.size > MShaderNode::maxGraphSize) {
            problemBits |= problemSize;
            return standIn();
        }
    }
    if (!enter(node)) return standIn();
    // The mark this compile leaves is remembered with its product.
    int outerMark = flags & flagDummyUsed;
    // Cleared so that the flag read after compile() tells about this node alone. The earlier mark
    // is put back with an or, so neither is lost.
    flags &= ~int(flagDummyUsed);
    // A product with a part cut off where the chain ran too deep is not reused where the node
    // sits higher up.
    uint64_t cutBefore = cutOffs + ShaderGraphStep::refused() + ShaderGraphStep::refusedOversized();
    P* product = compile();
    bool dummy = (flags & flagDummyUsed) != 0;
    flags |= outerMark;
    // The node is still on the chain here. With graphDepth 0 the starting node has depth 1 and is
    // not stored, as leave() would clear the table at once; its inputs have depth 2 or more and
    // are.
    if (depth > graphDepth + 1 &&
        cutOffs + ShaderGraphStep::refused() + ShaderGraphStep::refusedOversized() == cutBefore)
        compiled.emplace(key, Compiled{product, dummy});
    leave();
    if (cached) addCache(node, kind, product);
    return product;
}

// A node already on the chain gets its default product of that kind (a mapping has none).
Texture* MShaderCompileContext::getTexture(MShaderNode const* node) {
    if (!node) return nullptr;
    // The node's own getTexture may call back into this context for its inputs, and that recursion
    // is what the chain guards.
    return compileOnce<Texture>(
        node, MShaderCompiledId::typeTexture, true, [&] { return node->getTexture(*this); },
        [&] { return node->getDummyTexture(*this); });
}

Blend* MShaderCompileContext::getBlend(MShaderNode const* node) {
    if (!node) return nullptr;
    return compileOnce<Blend>(
        node, MShaderCompiledId::typeBlend, true, [&] { return node->getBlend(*this); },
        [&] { return node->getDummyBlend(*this); });
}

Surface* MShaderCompileContext::compileSurface(MShaderNode const* node) {
    if (!node) return nullptr;
    // Without the compile cache, a surface is still shared among the nodes of one graph, but a
    // later request from outside compiles it anew.
    return compileOnce<Surface>(
        node, MShaderCompiledId::typeSurface, false, [&] { return node->getSurface(*this); },
        [&] { return node->getDummySurface(*this); });
}

Surface* MShaderCompileContext::compileSurfaceExtended(MShaderNode const* node, int background) {
    if (!node) return nullptr;
    return compileOnce<Surface>(
        node, background ? MShaderCompiledId::typeBackgroundForm : MShaderCompiledId::typeSurfaceForm, false,
        [&] { return node->getSurfaceExtended(*this, background); },
        [&] { return background ? node->getDummyBackground(*this) : node->getDummySurface(*this); });
}

Surface* MShaderCompileContext::compileBackground(MShaderNode const* node) {
    if (!node) return nullptr;
    return compileOnce<Surface>(
        node, MShaderCompiledId::typeBackground, false, [&] { return node->getBackground(*this); },
        [&] { return node->getDummyBackground(*this); });
}

ToneMapper* MShaderCompileContext::compileToneMapper(MShaderNode const* node) {
    if (!node) return nullptr;
    return compileOnce<ToneMapper>(
        node, MShaderCompiledId::typeToneMapper, false, [&] { return node->getToneMapper(*this); },
        [&] { return node->getDummyToneMapper(*this); });
}

Environment* MShaderCompileContext::compileEnvironment(MShaderNode const* node) {
    if (!node) return nullptr;
    return compileOnce<Environment>(
        node, MShaderCompiledId::typeEnvironment, false, [&] { return node->getEnvironment(*this); },
        [&] { return node->getDummyEnvironment(*this); });
}

Mapping* MShaderCompileContext::compileMapping(MShaderNode const* node) {
    if (!node) return nullptr;
    return compileOnce<Mapping>(
        node, MShaderCompiledId::typeMapping, false, [&] { return node->getMapping(*this); },
        [] { return static_cast<Mapping*>(nullptr); });
}

char const* MShaderCompileContext::problemText() const {
    // Uses problems() rather than the member, so that refused input walks count too. When several
    // bits are set the first match wins: 0x1 and 0x8 together give the cycle message.
    int problemBits = problems();
    if (problemBits & problemCycle) return "Shader node graph refers back to itself";
    if (problemBits & problemDepth) return "Shader node graph nested too deep";
    if (problemBits & problemSize) return shaderGraphTooLargeText;
    if (problemBits & problemGone) return "Shader node names an object that no longer exists";
    return nullptr;
}

void MShaderCompileContext::addCache(MShaderNode const* node, MShaderCompiledId::Type kind, void* product) {
    if (cache) cache->add({node, kind, flags & cacheKeyMask}, product);
}

void* MShaderCompileContext::findCache(MShaderNode const* node, MShaderCompiledId::Type kind) const {
    void* product = nullptr;
    if (cache) cache->find({node, kind, flags & cacheKeyMask}, product);
    return product;
}

// ---------------------------------------------------------------- texture folding

namespace {

bool isWhite(rgb const& c) {
    // The comparison is exact, so a multiplication is dropped only when it would change nothing;
    // 0.999 still gets its filter.
    return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f;
}

bool isBlack(rgb const& c) {
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
}

} // namespace

Texture* MShaderCompileContext::getRgbTexture(rgb const& c) {
    if (isBlack(c)) return make<TextureBlack>();
    return make<TextureColor>(rgba(c.r, c.g, c.b, 1.0f));
}

Texture* MShaderCompileContext::getConstTexture(float v) {
    return getRgbTexture(rgb(v, v, v));
}

Texture* MShaderCompileContext::get_t_2(Texture* a, Texture* b) {
    rgb ca, cb;
    // Both textures must be non-null; addFilter is the entry that accepts null.
    bool constA = a->color(&ca), constB = b->color(&cb);
    if (constA && isWhite(ca)) return b;
    if (constB && isWhite(cb)) return a;
    // A texture that cannot take the constant into itself returns null, and the next way is tried.
    // The filter node, which costs an evaluation of both textures, comes last.
    if (constA)
        if (Texture* t = b->cloneMultiplier(*this, ca)) return t;
    if (constB)
        if (Texture* t = a->cloneMultiplier(*this, cb)) return t;
    return make<TextureTextureFilter>(a, b);
}

Texture* MShaderCompileContext::addFilter(Texture* a, Texture* b) {
    // A missing texture means no filtering, so the other one passes through; two missing ones give
    // null.
    if (a && b) return get_t_2(a, b);
    return a ? a : b;
}

Texture* MShaderCompileContext::addRgbFilter(Texture* t, rgb const& m) {
    if (isWhite(m)) return t;
    if (!t) return nullptr;
    if (Texture* c = t->cloneMultiplier(*this, m)) return c;
    Texture* colour = make<TextureColor>(rgba(m.r, m.g, m.b, 1.0f));
    // Without memory for the colour the result is null rather than a filter over a null texture.
    return colour ? make<TextureTextureFilter>(t, colour) : nullptr;
}

Texture* MShaderCompileContext::addConstFilter(Texture* t, float v) {
    if (v == 1.0f) return t;
    return addRgbFilter(t, rgb(v, v, v));
}

Texture* MShaderCompileContext::getTextureOrConstantGrayMultiplier(MShaderNode const* node, float& weight) {
    if (!node) return nullptr;
    {
        // A trial compile, so that a plain grey leaves nothing behind in the target allocator.
        MShaderCompileContextWithHolder scratch(*this);
        Texture* t = scratch.getTexture(node);
        // The scratch context's findings would vanish with it. Passing on cutOffs also keeps an
        // enclosing compileOnce from remembering a product whose part was cut off in the trial.
        problemBits |= scratch.problems();
        cutOffs += scratch.cutOffs;
        rgb c;
        if (t && t->color(&c) && c.r == c.g && c.g == c.b) {
            // The grey is the mean of three equal channels: for (0.5, 0.5, 0.5) and weight 2 the
            // factor is 1.5 * 0.3333 = 0.5, and weight becomes 1. The null result then means there
            // is no texture left to evaluate.
            weight *= (c.r + c.g + c.b) * 0.333333343f;
            return nullptr;
        }
    }
    // The trial's texture was freed with the scratch allocator, so it is compiled again into this
    // context's own.
    return getTexture(node);
}

Texture* MShaderCompileContext::addToneFilter(Texture* t, MShaderNode const* toneNode) {
    if (!toneNode || toneNode->isLinearToneMapper() || !t) return t;
    {
        MShaderCompileContextWithHolder scratch(*this);
        ToneMapper* trial = scratch.compileToneMapper(toneNode);
        problemBits |= scratch.problems();
        cutOffs += scratch.cutOffs;
        // On success the texture has taken in the tone mapping itself and is returned as it is.
        // The trial mapper dies at the end of this block, so the texture must not keep a pointer
        // to it.
        if (trial && t->tone_map(trial)) return t;
    }
    // Reached only when the texture could not absorb the mapper, which now has to live as long as
    // the filter that points at it.
    ToneMapper* tm = compileToneMapper(toneNode);
    return tm ? make<TextureInputToneMapper>(t, tm) : nullptr;
}

// ---------------------------------------------------------------- surface folding

Surface* MShaderCompileContext::blackSurface() {
    // Made on first need and then shared by every fold to black in this context; a failed
    // allocation is tried again at the next call.
    if (!black) black = make<s_black>();
    return black;
}

Surface* MShaderCompileContext::addRgbFilter(Surface* s, rgb const& m) {
    if (isWhite(m)) return s;
    // Comes before the null test, so a missing surface multiplied by black still yields the black
    // surface, while with another colour it stays null.
    if (isBlack(m)) return blackSurface();
    if (!s) return nullptr;
    return make<SurfaceColorFilter>(s, m);
}

Surface* MShaderCompileContext::addFilter(Surface* s, Texture* t, char mode) {
    if (!t) return s;
    rgb c;
    // A constant texture is folded as a colour: white returns s itself, black the shared black
    // surface. The mode matters only for a texture that varies.
    if (t->color(&c)) return addRgbFilter(s, c);
    if (!s) return nullptr;
    return make<SurfaceTextureFilter>(s, t, mode);
}

Surface* MShaderCompileContext::addVisibilityMatFlags(Surface* s, int materialFlags) {
    return addVisibilityMatFlags(alloc, s, materialFlags);
}

Surface* MShaderCompileContext::addVisibilityMatFlags(MultiByteAllocator* a, Surface* s, int materialFlags) {
    // The mask is 0x200 + 0x400 + 0x800 + 0x40000 = 0x40e00, the four visibility flags; other
    // material flags add no wrapper. Without an allocator the surface comes back unwrapped,
    // whereas a failed allocation gives null.
    if (!(materialFlags & 0x40e00) || !s || !a) return s;
    void* m = a->allocAligned(sizeof(SurfaceVisibilityFlags), 8);
    if (!m) return nullptr;
    SurfaceVisibilityFlags* v = new (m) SurfaceVisibilityFlags(s);
    v->setFromMaterialFlags(materialFlags);
    return v;
}

Surface* MShaderCompileContext::addSurfaceIds(int materialFlags, void const* material, void const* objectSet,
                                              extra_buf_flags const& slot, Surface* s) {
    rgb c1(0.0f, 0.0f, 0.0f), c2(0.0f, 0.0f, 0.0f);
    // The first colour depends on the material and the second on the object set, so two sets that
    // share a material agree in the first only. Without this flag both stay black.
    if (materialFlags & 0x80) {
        // Ids are colours seeded by the identities, stable for one run.
        c1.frand(int(uint32_t(reinterpret_cast<uintptr_t>(material))));
        c2.frand(int(uint32_t(reinterpret_cast<uintptr_t>(objectSet))));
    } else if (slot.v == 0) {
        // With neither ids nor an extra buffer slot there is nothing to record, and the surface
        // needs no wrapper.
        return s;
    }
    if (!s) return nullptr;
    SurfaceExtraBuffersData* d = make<SurfaceExtraBuffersData>();
    if (!d) return nullptr;
    SettingsOsMesh const* mesh = seto();
    // The configuration may be missing, in which case the last argument is 0.
    d->init(s, c1, c2, mesh && (mesh->bitFlags & 0x80) ? 1 : 0);
    d->extra.v = slot.v;
    d->extra.validate();
    return d;
}
