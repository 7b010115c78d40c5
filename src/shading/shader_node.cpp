// The shader node's stand-in products, the checks of a shader graph's links and depth, and the
// defaults of the texture and surface node kinds.
#include "script/shader_node.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dirt_trace_op.h"
#include "lights/background.h"
#include "sampling/camera_perspective.h"
#include "sampling/meta_camera.h"
#include "shading/environment.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/tone_mapper.h"
#include "surfaces/background_from_surface.h"
#include "shading/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_emission.h"

namespace {

template <class T> T* marked(MShaderCompileContext& ctx, T* product) {
    ctx.flags |= MShaderNode::flagDummyUsed;
    return product;
}

} // namespace

// ---------------------------------------------------------------- graph checks

namespace {

char const* const textCycle = "Shader node graph refers back to itself";
char const* const textTooDeep = "Shader node graph nested too deep";

} // namespace

static_assert(MShaderNode::maxGraphSize == 1048576, "the refusal text names the bound");

// Depth counts levels, a lone node being 1. Size counts a shared node once per path to it, as if
// the graph were unfolded into a tree, although the walk visits it once. A node holding one leaf
// twice has size 3. Nineteen such doubling levels over a leaf give 2^20 - 1 = 1048575, within
// maxGraphSize, and a twentieth gives 2097151, which is past it. A null node measures as zero.
ShaderGraphMeasure shaderGraphMeasure(MShaderNode const* node, int depthLimit, uint64_t sizeLimit) {
    if (!node) return {0, 0, false};
    // Returned for a cycle and for excess depth alike. Both measures lie beyond their limits, so a
    // caller that compares only depth and size refuses a cyclic graph too.
    ShaderGraphMeasure past{depthLimit + 1, sizeLimit + 1, false};
    // A depth-first walk with its own stack; a node's depth and size are known once those of all
    // its held nodes are, so a shared node is measured once however many hold it. A node met
    // again while it is on the stack closes a cycle.
    struct Known {
        // Zero can serve as the marker because a finished node has a depth of at least 1.
        int depth; // 0 while the node is on the stack
        uint64_t size;
    };
    std::unordered_map<MShaderNode const*, Known> known;
    std::vector<std::pair<MShaderNode const*, int>> stack; // node, next held node to visit
    known[node] = Known{0, 0};
    stack.emplace_back(node, 0);
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next < at->heldNodeCount()) {
            // The index must advance before the push below: growing the vector may move its
            // elements, leaving at and next dangling. Neither is touched again before the loop
            // takes a fresh reference.
            MShaderNode const* in = at->heldNode(next++);
            if (!in) continue;
            auto found = known.find(in);
            if (found == known.end()) {
                known[in] = Known{0, 0};
                stack.emplace_back(in, 0);
            } else if (found->second.depth == 0) {
                past.cycle = true;
                return past;
            }
            continue;
        }
        // Sizes saturate just past the limit, so no sum can overflow.
        int deepest = 0;
        uint64_t size = 1;
        for (int i = 0; i < at->heldNodeCount(); i++)
            if (MShaderNode const* in = at->heldNode(i)) {
                // Each non-null held node is finished by now, since one still on the stack would
                // have ended the walk as a cycle.
                Known const& k = known[in];
                deepest = std::max(deepest, k.depth);
                size = std::min(size + k.size, sizeLimit + 1);
            }
        // The depth is tested as nodes finish, from the leaves upwards, so the walk stops at the
        // first node that stands too high above its deepest leaf.
        if (deepest + 1 > depthLimit) return past;
        known[at] = Known{deepest + 1, size};
        stack.pop_back();
    }
    Known const& k = known[node];
    return {k.depth, k.size, false};
}

// Meant to be asked before the link is made: it searches from the input for the holder, and a node
// linked to itself matches at the first step. Null means the link is acceptable, as it is for an
// empty input.
char const* shaderGraphLinkProblem(MShaderNode const* holder, MShaderNode const* input) {
    if (!input) return nullptr;
    // Does the input reach the holder?
    std::unordered_set<MShaderNode const*> seen{input};
    std::vector<MShaderNode const*> open{input};
    while (!open.empty()) {
        MShaderNode const* at = open.back();
        open.pop_back();
        if (at == holder) return textCycle;
        // Inserting into the seen set before pushing expands each node once, so this search ends
        // even if the input's own graph contains a cycle.
        for (int i = 0; i < at->heldNodeCount(); i++)
            if (MShaderNode const* in = at->heldNode(i))
                if (seen.insert(in).second) open.push_back(in);
    }
    // Both limits are one lower because the holder adds a level and a node on top: an input of
    // depth maxGraphDepth - 1 just fits. The holder's other held nodes are not part of this
    // measure.
    ShaderGraphMeasure m =
        shaderGraphMeasure(input, MShaderNode::maxGraphDepth - 1, MShaderNode::maxGraphSize - 1);
    if (m.depth > MShaderNode::maxGraphDepth - 1) return textTooDeep;
    if (m.size > MShaderNode::maxGraphSize - 1) return shaderGraphTooLargeText;
    return nullptr;
}

char const* shaderGraphProblem(MShaderNode const* node) {
    ShaderGraphMeasure m = shaderGraphMeasure(node, MShaderNode::maxGraphDepth, MShaderNode::maxGraphSize);
    // Depth is tested first, so a cyclic graph is answered here with the depth text.
    if (m.depth > MShaderNode::maxGraphDepth) return textTooDeep;
    if (m.size > MShaderNode::maxGraphSize) return shaderGraphTooLargeText;
    return nullptr;
}

// ---------------------------------------------------------------- base operations

Camera* MShaderNode::getCamera(MShaderCompileContext& ctx, MetaCamera& meta) {
    return getDummyCamera(ctx, meta);
}

Surface* MShaderNode::getBackground(MShaderCompileContext& ctx) const {
    return getBackgroundFromTexture(ctx);
}

Surface* MShaderNode::getSurfaceExtended(MShaderCompileContext& ctx, int background) const {
    return background ? getBackground(ctx) : getSurface(ctx);
}

// Acts only when the low four bits of the flags equal 2 and the stamp is out of date against this
// node's modified stamp. It then clears those four bits and keeps the rest, so 0x32 becomes 0x30.
void MShaderNode::dirtOp(DirtTraceOp& op) {
    if ((op.flags & 0xf) == 2 && op.stamp.isOutOfDate(modified)) op.flags &= ~0xfu;
}

// ---------------------------------------------------------------- default products

ToneMapper* MShaderNode::getDummyToneMapper(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<ToneMapper*>(ctx.make<ToneMapperLinear>()));
}

Camera* MShaderNode::getDummyCamera(MShaderCompileContext& ctx, MetaCamera& meta) {
    // A mirrored axis gives a negative film size; the camera keeps the sign.
    int w = int(meta.mirrorX) * meta.renderWidth;
    // With mirrorY at -1 and a height of 480, h is -480.
    int h = int(meta.mirrorY) * meta.renderHeight;
    return ctx.make<CameraPerspective>(w, h, meta.pos, meta.ori, meta.focalDistance, meta.pixelAspect);
}

Surface* MShaderNode::getDummyBackground(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Surface*>(ctx.make<BackgroundSurfaceBase>()));
}

Texture* MShaderNode::getDummyTexture(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Texture*>(ctx.make<TextureError>()));
}

Surface* MShaderNode::getDummySurface(MShaderCompileContext& ctx) const {
    // The surface needs its texture first. If that allocation yields null, no surface is built
    // around it and the result is null.
    Texture* t = ctx.make<TextureError>();
    return marked(ctx, t ? static_cast<Surface*>(ctx.make<SurfaceColored>(t)) : nullptr);
}

Blend* MShaderNode::getDummyBlend(MShaderCompileContext& ctx) const {
    return marked(ctx, static_cast<Blend*>(ctx.make<b_total>()));
}

Environment* MShaderNode::getDummyEnvironment(MShaderCompileContext& ctx) const {
    return marked(ctx, ctx.make<Environment>());
}

Surface* MShaderNode::getBackgroundFromSurface(MShaderCompileContext& ctx, Surface* s) const {
    if (!s) return nullptr;
    return ctx.make<BackgroundFromSurfaceFilter>(s);
}

// Calls the node's own virtual getTexture, so a kind that overrides only its texture gets a
// matching background. On a surface node that keeps the default texture, this emits the error
// texture and the flag is raised.
Surface* MShaderNode::getBackgroundFromTexture(MShaderCompileContext& ctx) const {
    Texture* t = getTexture(ctx);
    if (!t) return nullptr;
    return ctx.make<SurfaceBackgroundEmission>(t, ctx.backgroundSampleWeight(), 1.0f, 0.0f);
}

Texture* MShaderNode::getTextureFromBackground(MShaderCompileContext& ctx) const {
    return getDummyTexture(ctx);
}

Texture* MShaderNode::getTextureFromSurface(MShaderCompileContext& ctx) const {
    return getDummyTexture(ctx);
}

// The texture is requested from the node directly, not through the context's cache, so each
// surface compiles its own copy even when the node's texture is already cached.
Surface* MShaderNode::getSurfaceFromTexture(MShaderCompileContext& ctx) const {
    Texture* t = getTexture(ctx);
    if (!t) return nullptr;
    SurfaceLightEmission* s = ctx.make<SurfaceLightEmission>(0x8000);
    // Setup is separate from construction, so it has to be skipped when the allocation gave null.
    if (s) s->init(ctx.luminousMeshSampleWeight(), t, 1);
    return s;
}

Blend* MShaderNode::getBlendFromTexture(MShaderCompileContext& ctx) const {
    return getDummyBlend(ctx);
}

// ---------------------------------------------------------------- texture and surface nodes

ToneMapper* MTexture::getToneMapper(MShaderCompileContext& ctx) const {
    return getDummyToneMapper(ctx);
}

// A texture node used as a surface becomes a light emitter showing its texture.
Surface* MTexture::getSurface(MShaderCompileContext& ctx) const {
    return getSurfaceFromTexture(ctx);
}

Blend* MTexture::getBlend(MShaderCompileContext& ctx) const {
    return getBlendFromTexture(ctx);
}

Environment* MTexture::getEnvironment(MShaderCompileContext& ctx) const {
    return getDummyEnvironment(ctx);
}

// The default leaves the bitmap untouched and returns 0.
int MTexture::postProcess(Bitmap*, extra_buffers const*) const {
    return 0;
}

ToneMapper* MSurface::getToneMapper(MShaderCompileContext& ctx) const {
    return getDummyToneMapper(ctx);
}

// A surface node asked for a texture gives the error texture and raises flagDummyUsed, unless its
// kind overrides this.
Texture* MSurface::getTexture(MShaderCompileContext& ctx) const {
    return getTextureFromSurface(ctx);
}

Environment* MSurface::getEnvironment(MShaderCompileContext& ctx) const {
    return getDummyEnvironment(ctx);
}

int MSurface::postProcess(Bitmap*, extra_buffers const*) const {
    return 0;
}
