#include "shading/combining_nodes.h"

#include <new>
#include <vector>

#include "lights/environments.h"
#include "lightwave/dirt_trace_op.h"
#include "shading/environment.h"
#include "shading/mapping.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_corners.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"
#include "surfaces/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_side_switch.h"

// ---------------------------------------------------------------- shared surfaces

SurfaceHybrid* newSurfaceHybrid(MShaderCompileContext& ctx, SurfaceHybridPercentEntry const* entries, int n) {
    SurfaceHybrid* h = ctx.make<SurfaceHybrid>();
    auto* e = static_cast<SurfaceHybridPercentEntry*>(ctx.room(sizeof(SurfaceHybridPercentEntry) * unsigned(n > 0 ? n : 1)));
    if (!h || !e) return nullptr;
    for (int i = 0; i < n; i++)
        e[i] = entries[i];
    h->entries = e;
    h->initEntries(n);
    h->init();
    return h;
}

Surface* newSideFlipSwitch(MShaderCompileContext& ctx, Surface* front, Surface* back) {
    if (!front || !back) return nullptr;
    SurfaceSideFlipSwitch* s = ctx.make<SurfaceSideFlipSwitch>();
    if (!s) return nullptr;
    s->initEntries(2);
    s->entries[0].surface = front;
    s->entries[1].surface = back;
    s->preprocessEntry(0, front);
    s->preprocessEntry(1, back);
    return s;
}

// ---------------------------------------------------------------- inputs

MMixerBase::~MMixerBase() {
    releaseInputs();
}

bool MMixerBase::store(int i, MShaderNode* node) {
    if (i < 0 || i >= count) return false;
    if (inputs[i] == node) return true;
    if (node) node->addUse();
    MShaderNode* old = inputs[i];
    inputs[i] = node;
    if (old) old->dropUse();
    return true;
}

void MMixerBase::releaseInputs() {
    for (int i = 0; i < count; i++)
        if (MShaderNode* n = inputs[i]) {
            inputs[i] = nullptr;
            n->dropUse();
        }
}

int MMixerBase::flags(SettingsOsMesh const& settings) const {
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i]) f |= inputs[i]->flags(settings);
    return f;
}

int MMixerBase::backSideFlags() const {
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i]) f |= inputs[i]->backSideFlags();
    return f;
}

int MMixerBase::lightGroup() const {
    return count > 0 && inputs[0] ? inputs[0]->lightGroup() : 0;
}

int MMixerBase::postProcessBuffers() const {
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i]) f |= inputs[i]->postProcessBuffers();
    return f;
}

void MMixerBase::dirtOp(DirtTraceOp& op) {
    if (!(op.flags & 0xe)) return;
    if ((op.flags & 0xf) == 2) {
        // A graph shares nodes: one trace visits a node once and repeats what it found.
        if (op.stamp.counter == lastTraceStamp) {
            if (cachedOutOfDate) op.flags &= ~0xfu;
            return;
        }
        lastTraceStamp = op.stamp.counter;
    }
    for (int i = 0; i < count && (op.flags & 0xe); i++)
        if (inputs[i]) inputs[i]->dirtOp(op);
    if (((op.flags & 0xd) | 2) == 2) cachedOutOfDate = (op.flags & 0xf) == 0;
}

// ---------------------------------------------------------------- chain

MChain::MChain(int n) {
    if (n <= 0) return;
    inputs = new (std::nothrow) MShaderNode*[size_t(n)];
    if (!inputs) return;
    count = n;
    for (int i = 0; i < n; i++)
        inputs[i] = nullptr;
}

MChain::~MChain() {
    releaseInputs();
    delete[] inputs;
    inputs = nullptr;
    count = 0;
}

int MChain::setChain(int i, MShaderNode* node) {
    return store(i, node) ? 1 : 0;
}

ToneMapper* MChain::getToneMapper(MShaderCompileContext& ctx) const {
    int active = 0, last = -1;
    for (int i = 0; i < count; i++)
        if (inputs[i] && !inputs[i]->isLinearToneMapper()) {
            active++;
            last = i;
        }
    if (active == 0) return ctx.make<ToneMapperLinear>();
    if (active == 1) return ctx.compileToneMapper(inputs[last]);
    tm_table* t = tm_table::create(ctx, active);
    if (!t) return nullptr;
    int k = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i] && !inputs[i]->isLinearToneMapper()) t->entries()[k++] = ctx.compileToneMapper(inputs[i]);
    return t;
}

bool MChain::isLinearToneMapper() const {
    for (int i = 0; i < count; i++)
        if (inputs[i] && !inputs[i]->isLinearToneMapper()) return false;
    return true;
}

Environment* MChain::getEnvironment(MShaderCompileContext& ctx) const {
    if (count == 0) return getDummyEnvironment(ctx);
    if (count == 1) {
        Environment* e = ctx.compileEnvironment(inputs[0]);
        return e ? e : getDummyEnvironment(ctx);
    }
    ev_table* t = ev_table::make(ctx, count);
    if (!t) return nullptr;
    for (int i = 0; i < count; i++)
        t->members()[i] = ctx.compileEnvironment(inputs[i]);
    return t;
}

int MChain::postProcess(Bitmap* image, extra_buffers const* buffers) const {
    for (int i = 0; i < count; i++)
        if (!inputs[i] || !inputs[i]->postProcess(image, buffers)) return 0;
    return 1;
}

// ---------------------------------------------------------------- mix

namespace {

bool isPlainWeight(rgba const& w) {
    return w.r == 1.0f && w.g == 1.0f && w.b == 1.0f && w.a == 0.0f;
}

} // namespace

MMix::MMix(int n) : MChain(n) {
    if (count == 0) return;
    weights = new (std::nothrow) rgba[size_t(count)];
    if (!weights) {
        // Without weights the node holds no inputs at all.
        delete[] inputs;
        inputs = nullptr;
        count = 0;
        return;
    }
    for (int i = 0; i < count; i++)
        weights[i] = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

MMix::~MMix() {
    delete[] weights;
}

int MMix::setChain(int i, MShaderNode* node, rgba const& w) {
    if (!store(i, node)) return 0;
    weights[i] = w;
    return 1;
}

bool MMix::active(int i) const {
    rgba const& w = weights[i];
    return inputs[i] && (w.r + w.g + w.b) * 0.333333343f > 0.0f;
}

bool MMix::isLinearToneMapper() const {
    for (int i = 0; i < count; i++)
        if (active(i) && !inputs[i]->isLinearToneMapper()) return false;
    return true;
}

ToneMapper* MMix::getToneMapper(MShaderCompileContext& ctx) const {
    bool allPlain = true;
    for (int i = 0; i < count; i++)
        allPlain = allPlain && isPlainWeight(weights[i]);
    if (allPlain) return MChain::getToneMapper(ctx);
    // A linear input at full weight changes nothing in the sum.
    auto entry = [this](int i) { return active(i) && !(inputs[i]->isLinearToneMapper() && isPlainWeight(weights[i])); };
    int n = 0;
    for (int i = 0; i < count; i++)
        if (entry(i)) n++;
    if (n == 0) return ctx.make<ToneMapperLinear>();
    tm_mix* t = tm_mix::create(ctx, n);
    if (!t) return nullptr;
    ToneMapper* linear = nullptr;
    int k = 0;
    for (int i = 0; i < count; i++) {
        if (!entry(i)) continue;
        ToneMapper* m;
        if (inputs[i]->isLinearToneMapper()) {
            if (!linear) linear = ctx.make<ToneMapperLinear>();
            m = linear;
        } else {
            m = ctx.compileToneMapper(inputs[i]);
        }
        t->entries()[k++] = tm_mix::Entry{rgb(weights[i].r, weights[i].g, weights[i].b), m};
    }
    return t;
}

Surface* MMix::getSurfaceExtended(MShaderCompileContext& ctx, int background) const {
    int n = 0;
    for (int i = 0; i < count; i++)
        if (active(i)) n++;
    if (n == 0) return ctx.make<s_black>();
    // One active input takes the same form as several: a one-entry hybrid that scales it.
    std::vector<SurfaceHybridPercentEntry> e;
    e.reserve(size_t(n));
    for (int i = 0; i < count; i++) {
        if (!active(i)) continue;
        rgba const& w = weights[i];
        Surface* s = ctx.compileSurfaceExtended(inputs[i], background);
        if (!s) return nullptr;
        if (w.r == w.g && w.g == w.b) {
            e.push_back(SurfaceHybridPercentEntry{s, (w.r + w.g + w.b) * 0.333333343f});
        } else {
            Surface* f = ctx.make<SurfaceColorFilter>(s, rgb(w.r, w.g, w.b));
            if (!f) return nullptr;
            e.push_back(SurfaceHybridPercentEntry{f, 1.0f});
        }
    }
    SurfaceHybrid* h = newSurfaceHybrid(ctx, e.data(), n);
    if (!h) return nullptr;
    return background ? getBackgroundFromSurface(ctx, h) : h;
}

// ---------------------------------------------------------------- one-input filters

MFilter::MFilter(MShaderNode* node) {
    store(0, node);
}

ToneMapper* MFilter::getToneMapper(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileToneMapper(inputs[0]) : getDummyToneMapper(ctx);
}

Surface* MFilter::getBackground(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileBackground(inputs[0]) : getDummyBackground(ctx);
}

Texture* MFilter::getTexture(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.getTexture(inputs[0]) : getDummyTexture(ctx);
}

Surface* MFilter::getSurface(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileSurface(inputs[0]) : getDummySurface(ctx);
}

Blend* MFilter::getBlend(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.getBlend(inputs[0]) : getDummyBlend(ctx);
}

Environment* MFilter::getEnvironment(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileEnvironment(inputs[0]) : getDummyEnvironment(ctx);
}

int MFilter::postProcess(Bitmap* image, extra_buffers const* buffers) const {
    return inputs[0] ? inputs[0]->postProcess(image, buffers) : 0;
}

void MFilter::getSurfaceLightInfo(MSurfaceLightInfo& info) const {
    if (inputs[0])
        inputs[0]->getSurfaceLightInfo(info);
    else
        MShaderNode::getSurfaceLightInfo(info);
}

Surface* MVisibilityFlags::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = MFilter::getSurface(ctx);
    if (!s) return nullptr;
    SurfaceVisibilityFlags* v = ctx.make<SurfaceVisibilityFlags>(s);
    if (v) v->setFromNodeBits(visibility);
    return v;
}

Surface* MVisibilityFlags::getBackground(MShaderCompileContext& ctx) const {
    return getBackgroundFromSurface(ctx, getSurface(ctx));
}

MGIDesaturate::MGIDesaturate(MShaderNode* node, float d, float m, float l)
    : MFilter(node), desaturation(d), multiplier(m), limit(l > 0.0f ? l : 3.4028235e38f) {}

Surface* MGIDesaturate::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = MFilter::getSurface(ctx);
    if (!s || (desaturation == 0.0f && multiplier == 1.0f && limit >= 3.4028235e38f)) return s;
    return ctx.make<SurfaceGiDesaturate>(s, desaturation, multiplier, limit);
}

Texture* MExtractAlpha::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = ctx.getTexture(inputs[0]);
    if (!t) return nullptr;
    if (t->usesMapping() & USES_MAPPING_ALPHA) {
        if (rangeStart != rangeStop) return ctx.make<TextureFilterAlpha>(t, rangeStart, rangeStop);
        return ctx.getConstTexture(rangeStart);
    }
    return ctx.getConstTexture(defaultAlpha);
}

// ---------------------------------------------------------------- colour filter

MFilterColor::MFilterColor(MShaderNode* node, rgb const& c) : colour(c) {
    store(0, node);
}

ToneMapper* MFilterColor::getToneMapper(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileToneMapper(inputs[0]) : getDummyToneMapper(ctx);
}

Texture* MFilterColor::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = inputs[0] ? ctx.getTexture(inputs[0]) : getDummyTexture(ctx);
    return t ? ctx.make<TextureFilterColor>(t, colour) : nullptr;
}

Surface* MFilterColor::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = inputs[0] ? ctx.compileSurface(inputs[0]) : getDummySurface(ctx);
    return s ? ctx.make<SurfaceColorFilter>(s, colour) : nullptr;
}

// ---------------------------------------------------------------- two sides

MTwoSide::MTwoSide(MShaderNode* front, MShaderNode* back) {
    store(0, front);
    store(1, back);
}

namespace {

// Compiles one kind of product for a two-sided node: inside a side already being compiled, that
// side's input alone; otherwise both sides, each with its side bit, and the combination.
template <class P, class Compile, class Combine>
P* twoSided(MShaderCompileContext& ctx, MShaderNode const* front, MShaderNode const* back, Compile compile,
            Combine combine) {
    if (ctx.flags & MShaderCompileContext::flagFrontSide) return compile(front);
    if (ctx.flags & MShaderCompileContext::flagBackSide) return compile(back);
    int saved = ctx.flags;
    ctx.flags = saved | MShaderCompileContext::flagFrontSide;
    P* f = compile(front);
    ctx.flags = saved;
    P* b = f;
    if (back != front) {
        ctx.flags = saved | MShaderCompileContext::flagBackSide;
        b = compile(back);
        ctx.flags = saved;
    }
    if (!f || !b) return nullptr;
    return combine(f, b);
}

} // namespace

Texture* MTwoSide::getTexture(MShaderCompileContext& ctx) const {
    return twoSided<Texture>(
        ctx, inputs[0], inputs[1],
        [&](MShaderNode const* n) { return n ? ctx.getTexture(n) : getDummyTexture(ctx); },
        [&](Texture* f, Texture* b) { return ctx.make<TextureDoubleSided>(f, b); });
}

Surface* MTwoSide::getSurface(MShaderCompileContext& ctx) const {
    return twoSided<Surface>(
        ctx, inputs[0], inputs[1],
        [&](MShaderNode const* n) { return n ? ctx.compileSurface(n) : getDummySurface(ctx); },
        [&](Surface* f, Surface* b) { return newSideFlipSwitch(ctx, f, b); });
}

Blend* MTwoSide::getBlend(MShaderCompileContext& ctx) const {
    return twoSided<Blend>(
        ctx, inputs[0], inputs[1],
        [&](MShaderNode const* n) { return n ? ctx.getBlend(n) : getDummyBlend(ctx); },
        [&](Blend* f, Blend* b) { return static_cast<Blend*>(ctx.make<b_dside>(f, b)); });
}

ToneMapper* MTwoSide::getToneMapper(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileToneMapper(inputs[0]) : getDummyToneMapper(ctx);
}

Surface* MTwoSide::getBackground(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileBackground(inputs[0]) : getDummyBackground(ctx);
}

Environment* MTwoSide::getEnvironment(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileEnvironment(inputs[0]) : getDummyEnvironment(ctx);
}

// ---------------------------------------------------------------- tone-map filter

MFilterToneMap::MFilterToneMap(MShaderNode* node, MShaderNode* toneMapper) {
    store(0, node);
    store(1, toneMapper);
}

ToneMapper* MFilterToneMap::getToneMapper(MShaderCompileContext& ctx) const {
    return inputs[0] ? ctx.compileToneMapper(inputs[0]) : getDummyToneMapper(ctx);
}

Texture* MFilterToneMap::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = inputs[0] ? ctx.getTexture(inputs[0]) : getDummyTexture(ctx);
    ToneMapper* m = inputs[1] ? ctx.compileToneMapper(inputs[1]) : getDummyToneMapper(ctx);
    if (!t || !m) return nullptr;
    return ctx.make<TextureInputToneMapper>(t, m);
}

// ---------------------------------------------------------------- wireframe

Surface* MWire::getSurface(MShaderCompileContext& ctx) const {
    return ctx.make<SurfaceWireFrame>();
}
