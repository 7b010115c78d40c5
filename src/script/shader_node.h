// Shader-graph nodes: the descriptions of materials, textures, tone mappers, backgrounds,
// environments and cameras that scripts and importers build. A node never takes part in
// rendering; it is compiled, through a compile context, into the low-level products render
// objects hold (textures, surfaces, blends, tone mappers, environments, mappings, cameras).
//
// Every node answers every kind of request: a node without a meaningful product of the asked kind
// returns a harmless default product (the getDummy... family below), never null while the context
// has an allocator. Compiling is const on the node and happens only on the thread that builds the
// scene; nodes are use-counted with plain counts on that thread.
//
// Declared with the script, whose symbols hold nodes through this interface and which sits below
// the shading; the default products and the node kinds are defined with the shading code
// (shading/shader_node.cpp), because they build textures, surfaces and cameras of the layers
// above the script.
#pragma once

#include <cstdint>

#include "core/update_timer.h"
#include "core/use_counted.h"

class MTexture;
class MSurface;
class MBackground;
class MToneMapper;
class MBypassLowLevel;
class MExtractAlpha;
class MDummy;
class MStandardSurface;
class MStandardTexture;
class MShaderCompileContext;
class MetaCamera;
class ToneMapper;
class Surface;
class Texture;
class Blend;
class Camera;
class Environment;
class Mapping;
class Bitmap;
class extra_buffers;
struct SettingsOsMesh;
struct DirtTraceOp;

// A material's light record: emission amount (positive when the surface emits light) and light
// group.
struct MSurfaceLightInfo {
    float amount = 0.0f;
    int32_t group = 0;
};

// What the mesh conversion collects per shape node; the standard surface fills the texture.
struct sh_node_extra_data {
    Texture* texture = nullptr;
};

class MShaderNode : public UseCounted<MShaderNode> {
public:
    // Set in the context's flag word whenever a default product stood in for a missing one.
    enum : int { flagDummyUsed = 0x10000 };
    // The most nodes on one chain down a graph's inputs. Every walk over inputs (compiling, the
    // flag and light-group queries, change traces ...) stops at this depth, and the commands
    // refuse to form a graph deeper than it.
    static constexpr int maxGraphDepth = 256;
    // The most nodes a graph may have unfolded into a tree, a shared node counted once per use
    // (a node counts one plus its inputs). A compiled graph is evaluated once per use of a node
    // at every hit, so this bounds a hit's work; the commands refuse to form a larger graph, a
    // compile refuses one that grew larger, and walks over inputs stop after this many steps.
    static constexpr uint64_t maxGraphSize = uint64_t(1) << 20;

    MShaderNode() = default;
    virtual ~MShaderNode() {}

    // Releases one use; the last one destroys the node. A node releases its inputs as it is
    // destroyed, so a long chain would otherwise be destroyed one nested call per node: nodes
    // freed while another is being destroyed wait in a queue and are destroyed in turn.
    void dropUse();

    // Resets the node's own attributes. Base: nothing.
    virtual void clear() {}
    // Material flag bits under the mesh settings; back-side flag bits (0x20000 when the back side
    // shades differently); light group. Base: 0.
    virtual int flags(SettingsOsMesh const& settings) const {
        (void)settings;
        return 0;
    }
    virtual int backSideFlags() const { return 0; }
    virtual int lightGroup() const { return 0; }

    // Products, allocated in the context's allocator. Every concrete kind supplies the tone
    // mapper, texture, surface, blend, environment and post-processing.
    virtual ToneMapper* getToneMapper(MShaderCompileContext& ctx) const = 0;
    // Base: the plain perspective camera of the meta camera.
    virtual Camera* getCamera(MShaderCompileContext& ctx, MetaCamera& meta);
    // A background surface. Base: an emitting background over this node's texture.
    virtual Surface* getBackground(MShaderCompileContext& ctx) const;
    // The background (switch non-zero) or the surface (switch zero).
    virtual Surface* getSurfaceExtended(MShaderCompileContext& ctx, int background) const;
    virtual Texture* getTexture(MShaderCompileContext& ctx) const = 0;
    virtual Surface* getSurface(MShaderCompileContext& ctx) const = 0;
    virtual Blend* getBlend(MShaderCompileContext& ctx) const = 0;
    virtual Environment* getEnvironment(MShaderCompileContext& ctx) const = 0;
    // Base: no mapping.
    virtual Mapping* getMapping(MShaderCompileContext& ctx) const {
        (void)ctx;
        return nullptr;
    }
    virtual void getNodeExtras(MShaderCompileContext& ctx, sh_node_extra_data& data, int flags) const {
        (void)ctx;
        (void)data;
        (void)flags;
    }
    // Base: light 0 in group 0.
    virtual void getSurfaceLightInfo(MSurfaceLightInfo& info) const {
        info.amount = 0.0f;
        info.group = 0;
    }
    // Changes a finished image, reading the render's extra buffers (may be null); non-zero when
    // the node did its work.
    virtual int postProcess(Bitmap* image, extra_buffers const* buffers) const = 0;
    // The extra buffers the node's post-processing needs (0: no post-processing).
    virtual int postProcessBuffers() const { return 0; }

    // The nodes this node holds, whatever their role (inputs, tone mappers, linked mappings):
    // what the checks of a graph being formed walk. Slots may be empty. Base: none.
    virtual int heldNodeCount() const { return 0; }
    virtual MShaderNode const* heldNode(int i) const {
        (void)i;
        return nullptr;
    }

    // The down-casts of the graph: a kind answers its own class with itself, the others null.
    virtual MShaderNode* isMCamera() { return nullptr; }
    virtual MTexture* isMTexture() { return nullptr; }
    virtual MSurface* isMSurface() { return nullptr; }
    virtual MBackground* isMBackground() { return nullptr; }
    virtual MToneMapper* isMToneMapper() { return nullptr; }
    virtual MBypassLowLevel* isMBypassLowLevel() { return nullptr; }
    virtual MExtractAlpha* isMExtractAlpha() { return nullptr; }
    virtual MDummy* isMDummy() { return nullptr; }
    // The standard material and texture nodes, whose attributes the material commands set.
    virtual MStandardSurface* isMStandardSurface() { return nullptr; }
    virtual MStandardTexture* isMStandardTexture() { return nullptr; }
    // Whether the node's tone mapper changes nothing (texture tone filtering is then skipped).
    virtual bool isLinearToneMapper() const { return false; }
    virtual bool hasAlphaChannel(MShaderCompileContext& ctx) const {
        (void)ctx;
        return false;
    }

    // The node's part of a change trace: a compare-stamps trace (state 2) that finds the node
    // newer than its stamp is marked as having found a change.
    virtual void dirtOp(DirtTraceOp& op);

    // ---- default products; those that stand in for a missing product mark the context
    ToneMapper* getDummyToneMapper(MShaderCompileContext& ctx) const;
    static Camera* getDummyCamera(MShaderCompileContext& ctx, MetaCamera& meta);
    Surface* getDummyBackground(MShaderCompileContext& ctx) const;
    Texture* getDummyTexture(MShaderCompileContext& ctx) const;
    Surface* getDummySurface(MShaderCompileContext& ctx) const;
    Blend* getDummyBlend(MShaderCompileContext& ctx) const;
    Environment* getDummyEnvironment(MShaderCompileContext& ctx) const;
    // A background that looks the given surface up in the ray's direction.
    Surface* getBackgroundFromSurface(MShaderCompileContext& ctx, Surface* s) const;
    // An emitting background over this node's texture, weighted by the background light's
    // samples.
    Surface* getBackgroundFromTexture(MShaderCompileContext& ctx) const;
    Texture* getTextureFromBackground(MShaderCompileContext& ctx) const;
    Texture* getTextureFromSurface(MShaderCompileContext& ctx) const;
    // A light-emitting surface over this node's texture, weighted by the luminous meshes' samples.
    Surface* getSurfaceFromTexture(MShaderCompileContext& ctx) const;
    Blend* getBlendFromTexture(MShaderCompileContext& ctx) const;

    UpdateTimerValue modified;   // when the node last changed
    uint64_t lastTraceStamp = 0; // the stamp of the last trace that passed through
    uint8_t cachedOutOfDate = 1; // what that trace found

private:
    MShaderNode* nextReleased = nullptr; // the release queue, while the node waits in it
};

// The refusal of a graph past MShaderNode::maxGraphSize.
inline constexpr char shaderGraphTooLargeText[] =
    "Shader node graph too large: more than 1048576 nodes counting each use of a shared node";

// One level of a walk down a node's inputs. Levels are counted per thread across nested walks;
// a level past MShaderNode::maxGraphDepth is refused (the step is false): the walk answers as if
// the node had no inputs there, and the refusal is counted, so that whoever started the walk can
// report the graph as too deep. A walk also takes at most MShaderNode::maxGraphSize steps (one per
// node reached, once per path to it); later steps are refused and counted alike. (A graph grows
// past the bounds without any command forming it so when a node that others are already built
// over takes a new input.)
class ShaderGraphStep {
public:
    ShaderGraphStep() {
        if (depth == 0) steps = 0;
        ++depth;
        ++steps;
        allowed = depth <= MShaderNode::maxGraphDepth && steps <= MShaderNode::maxGraphSize;
        if (!allowed) ++(depth > MShaderNode::maxGraphDepth ? refusals : oversized);
    }
    ~ShaderGraphStep() { --depth; }
    ShaderGraphStep(ShaderGraphStep const&) = delete;
    ShaderGraphStep& operator=(ShaderGraphStep const&) = delete;
    explicit operator bool() const { return allowed; }
    // Levels refused on this thread so far for the depth, and steps refused for the size.
    static uint64_t refused() { return refusals; }
    static uint64_t refusedOversized() { return oversized; }

private:
    static inline thread_local int depth = 0;
    static inline thread_local uint64_t steps = 0;
    static inline thread_local uint64_t refusals = 0;
    static inline thread_local uint64_t oversized = 0;
    bool allowed;
};

// The checks of a graph being formed; they walk every node reachable once, without recursion.
struct ShaderGraphMeasure {
    int depth;     // the most nodes on one chain down (1 for a node without inputs)
    uint64_t size; // nodes unfolded: one plus the inputs' sizes
    bool cycle;    // the graph reaches back to a node on the way to it
};
// Depth counted up to depthLimit + 1 and size up to sizeLimit + 1 (the walk stops there); a
// graph that reaches back to itself counts as past both limits.
ShaderGraphMeasure shaderGraphMeasure(MShaderNode const* node, int depthLimit, uint64_t sizeLimit);
// What is wrong with holder taking input as one of its nodes: "Shader node graph refers back to
// itself" when input is holder or reaches it, "Shader node graph nested too deep" when the chain
// below input leaves no room for holder, shaderGraphTooLargeText when input unfolded leaves no
// room for holder; null when the link is sound (also for a null input).
char const* shaderGraphLinkProblem(MShaderNode const* holder, MShaderNode const* input);
// The same for a node just made over its inputs (nothing refers to it yet): too deep, too large,
// or null.
char const* shaderGraphProblem(MShaderNode const* node);

// Texture-describing nodes: as a surface they emit their texture, as a blend they are opaque.
class MTexture : public MShaderNode {
public:
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;
    MTexture* isMTexture() override { return this; }
};

// Surface-describing nodes: their texture is the error texture.
class MSurface : public MShaderNode {
public:
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;
    MSurface* isMSurface() override { return this; }
};
