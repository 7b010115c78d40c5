// Nodes that build shader graphs out of other nodes: chains and weighted mixes, two-sided
// materials, the one-input filters (pass-through, visibility, GI desaturation, colour), the
// tone-mapping filter, and the wireframe. Each compiles, through the context, into the products of
// its inputs combined by the low-level combiners.
//
// Every stored input carries one use of its node. Inputs are compiled through the context, so a
// graph that reaches back to itself is cut off there with a default product. An empty input
// slot is skipped by the flag queries and gives the default product where a product is asked of
// it.
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "script/shader_node.h"
#include "script/typepointer.h"
#include "shading/scene_nodes.h"

// A node with an array of input nodes.
class MMixerBase : public MShaderNode {
public:
    MMixerBase(MMixerBase const&) = delete;
    MMixerBase& operator=(MMixerBase const&) = delete;

    // The OR of the inputs' flags (back-side flags, extra buffers); the first input's light group.
    int flags(SettingsOsMesh const& settings) const override;
    int backSideFlags() const override;
    int lightGroup() const override;
    int postProcessBuffers() const override;
    // Passes a change trace on to the inputs, remembering per trace stamp what it found.
    void dirtOp(DirtTraceOp& op) override;

    int heldNodeCount() const override { return count; }
    MShaderNode const* heldNode(int i) const override { return input(i); }

    int inputCount() const { return count; }
    // Input i, null for an empty slot or an index outside the node.
    MShaderNode* input(int i) const { return i >= 0 && i < count ? inputs[i].get() : nullptr; }

protected:
    MMixerBase() = default;
    // Input i holds the node of input i - 1. The walks whose answer a second visit would not
    // change (the ORed flags, linearity) skip it, so that a chain of nodes each holding its
    // input twice is walked once per level.
    bool repeats(int i) const { return i > 0 && inputs[i].get() == inputs[i - 1].get(); }
    // Stores node in slot i (one use taken, the previous node released); false for an index
    // outside the node.
    bool store(int i, MShaderNode* node);

    // Input i's product of each kind through the context; the default product for an empty slot.
    ToneMapper* toneMapperOf(MShaderCompileContext& ctx, int i) const;
    Surface* backgroundOf(MShaderCompileContext& ctx, int i) const;
    Texture* textureOf(MShaderCompileContext& ctx, int i) const;
    Surface* surfaceOf(MShaderCompileContext& ctx, int i) const;
    Blend* blendOf(MShaderCompileContext& ctx, int i) const;
    Environment* environmentOf(MShaderCompileContext& ctx, int i) const;

    typepointer<MShaderNode>* inputs = nullptr;
    int32_t count = 0;
};

// The change trace of a node with inputs: a trace of stamps (state 2) visits the node once per
// stamp and repeats what it found; the trace goes on to the inputs while it is pending.
void traceInputs(MShaderNode& node, DirtTraceOp& op, typepointer<MShaderNode> const* inputs, int count);

// A sequence of inputs: tone mappers applied in turn, environments in turn, post-processing in
// turn. Its texture, surface, blend and background are the defaults.
class MChain : public MMixerBase {
public:
    // The most inputs one node takes.
    static constexpr int maxInputs = 65536;
    // n empty inputs (none for n <= 0, above maxInputs, or when the memory cannot be had).
    explicit MChain(int n);
    ~MChain() override;

    // Stores node in slot i; 1 done, 0 for an index outside the node.
    int setChain(int i, MShaderNode* node);

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Surface* getBackground(MShaderCompileContext& ctx) const override { return getDummyBackground(ctx); }
    Texture* getTexture(MShaderCompileContext& ctx) const override { return getDummyTexture(ctx); }
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getDummySurface(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;
    bool isLinearToneMapper() const override;
};

// A weighted mix: as a surface (or background) the weighted sum of the inputs' surfaces, as a
// tone mapper the weighted sum of their tone mappers.
class MMix : public MChain {
public:
    explicit MMix(int n);
    ~MMix() override;

    // Stores node and its weight in slot i; 1 done, 0 for an index outside the node.
    int setChain(int i, MShaderNode* node, rgba const& weight);
    rgba weight(int i) const { return i >= 0 && i < count ? weights[i] : rgba(0.0f, 0.0f, 0.0f, 0.0f); }

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Surface* getBackground(MShaderCompileContext& ctx) const override { return getSurfaceExtended(ctx, 1); }
    Surface* getSurfaceExtended(MShaderCompileContext& ctx, int background) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getSurfaceExtended(ctx, 0); }
    bool isLinearToneMapper() const override;

private:
    // An input with a node and a weight whose mean of r, g, b is above 0.
    bool active(int i) const;
    rgba* weights = nullptr;
};

// One or two inputs kept inside the node.
template <int N> class MMixer : public MMixerBase {
protected:
    MMixer() {
        inputs = slots;
        count = N;
    }
    typepointer<MShaderNode> slots[N];
};

// One input, every request passed to it (the default product without one).
class MFilter : public MMixer<1> {
public:
    // The input stored with a use when not null.
    explicit MFilter(MShaderNode* node = nullptr);
    void setInput(MShaderNode* node) { inputs[0].set(node); }

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Surface* getBackground(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap* image, extra_buffers const* buffers) const override;
    void getSurfaceLightInfo(MSurfaceLightInfo& info) const override;
};

// Hides its input's surface from chosen rays: flags 1 unseen by rays, 2 by the camera, 4 by GI,
// 8 by photons.
class MVisibilityFlags : public MFilter {
public:
    MVisibilityFlags(MShaderNode* node, int f) : MFilter(node), visibility(f) {}
    Surface* getBackground(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;

    int32_t visibility;
};

// Desaturates and scales what its input's surface returns to secondary rays, up to a limit.
class MGIDesaturate : public MFilter {
public:
    // A limit of 0 or less means none.
    MGIDesaturate(MShaderNode* node, float desaturation, float multiplier, float limit);
    Surface* getSurface(MShaderCompileContext& ctx) const override;

    float desaturation;
    float multiplier;
    float limit;
};

// Passes every request but the texture to its input; the base of the alpha extraction.
class MFilterDefaultPass : public MFilter {
public:
    using MFilter::MFilter;
};

// The alpha channel of its input's texture as a grey texture: alpha from the range start to the
// range stop becomes 0 to 1; an input without alpha gives the default alpha.
class MExtractAlpha : public MFilterDefaultPass {
public:
    MExtractAlpha(MShaderNode* node, float start, float stop, float defaultValue)
        : MFilterDefaultPass(node), rangeStart(start), rangeStop(stop), defaultAlpha(defaultValue) {}
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    MExtractAlpha* isMExtractAlpha() override { return this; }

    float rangeStart;
    float rangeStop;
    float defaultAlpha;
};

// Its input's texture and surface multiplied by a colour.
class MFilterColor : public MMixer<1> {
public:
    MFilterColor(MShaderNode* node, rgb const& c);
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }

    rgb colour;
};

// A front (input 0) and a back (input 1) material: textures, surfaces and blends that choose by
// the side a ray meets.
class MTwoSide : public MMixer<2> {
public:
    MTwoSide(MShaderNode* front, MShaderNode* back);
    // A back that is the front node is compiled once and shows on both sides: it counts once in
    // the graph's size.
    MShaderNode const* heldNode(int i) const override { return i == 1 && repeats(1) ? nullptr : input(i); }
    int backSideFlags() const override { return MMixerBase::backSideFlags() | 0x20000; }
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Surface* getBackground(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override;
    Blend* getBlend(MShaderCompileContext& ctx) const override;
    Environment* getEnvironment(MShaderCompileContext& ctx) const override;
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }
};

// The texture of input 0 seen through the tone mapper of input 1; as a surface it emits that
// texture.
class MFilterToneMap : public MMixer<2> {
public:
    MFilterToneMap(MShaderNode* node, MShaderNode* toneMapper);
    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    Texture* getTexture(MShaderCompileContext& ctx) const override;
    Surface* getSurface(MShaderCompileContext& ctx) const override { return getSurfaceFromTexture(ctx); }
    Blend* getBlend(MShaderCompileContext& ctx) const override { return getDummyBlend(ctx); }
    Environment* getEnvironment(MShaderCompileContext& ctx) const override {
        return getDummyEnvironment(ctx);
    }
    int postProcess(Bitmap*, extra_buffers const*) const override { return 0; }
};

// A black wireframe over the mesh's triangles; needs the uv coordinates of the hits.
class MWire : public MDummy {
public:
    int flags(SettingsOsMesh const&) const override { return 0x20000; }
    Surface* getSurface(MShaderCompileContext& ctx) const override;
};

// ---- surfaces several node kinds build
class SurfaceHybrid;
struct SurfaceHybridPercentEntry;
// A hybrid of n entries (copied into the context's allocator), initialised; null without memory.
SurfaceHybrid* newSurfaceHybrid(MShaderCompileContext& ctx, SurfaceHybridPercentEntry const* entries, int n);
// The front surface where rays meet the front, the back surface (seeing the hit turned round)
// where they meet the back.
Surface* newSideFlipSwitch(MShaderCompileContext& ctx, Surface* front, Surface* back);
// The same without turning the hit round: the back surface shades the back as it is.
Surface* newSideSwitch(MShaderCompileContext& ctx, Surface* front, Surface* back);
