// Shader nodes built from other nodes: chains, mixes, two-sided materials, filters, tone-mapping
// filters and the wireframe.
#include "shading/combining_nodes.h"

#include <new>
#include <vector>

#include "core/dirt_trace_op.h"
#include "lights/environments.h"
#include "shading/environment.h"
#include "shading/mapping.h"
#include "shading/shader_compile_context.h"
#include "shading/texture.h"
#include "shading/texture_corners.h"
#include "shading/texture_filters.h"
#include "shading/tone_mapper.h"
#include "shading/blend.h"
#include "surfaces/surface.h"
#include "surfaces/surface_emission.h"
#include "surfaces/surface_filter.h"
#include "surfaces/surface_hybrid.h"
#include "surfaces/surface_side_switch.h"

// ---------------------------------------------------------------- shared surfaces

SurfaceHybrid* newSurfaceHybrid(MShaderCompileContext& ctx, SurfaceHybridPercentEntry const* entries, int n) {
    // Copies the entries into the context's memory, so the caller's array may be a temporary one,
    // as the vector in MMix::getSurfaceExtended is. Room for at least one entry is requested, so
    // that n = 0 does not ask for an empty block.
    SurfaceHybrid* h = ctx.make<SurfaceHybrid>();
    auto* e = static_cast<SurfaceHybridPercentEntry*>(
        ctx.room(sizeof(SurfaceHybridPercentEntry) * unsigned(n > 0 ? n : 1)));
    if (!h || !e) return nullptr;
    for (int i = 0; i < n; i++)
        e[i] = entries[i];
    // The copied entries are attached before initEntries and init run, so both find them in place.
    h->entries = e;
    h->initEntries(n);
    h->init();
    return h;
}

namespace {

// Both side switches are built the same way and differ only in the Switch type. Entry 0 is the
// front and entry 1 the back, and a missing side yields null instead of a switch with a hole.
template <class Switch> Surface* newTwoSided(MShaderCompileContext& ctx, Surface* front, Surface* back) {
    if (!front || !back) return nullptr;
    Switch* s = ctx.make<Switch>();
    if (!s) return nullptr;
    // The two entries are set up before their surfaces are written, and each surface is in its
    // entry before preprocessEntry is called for it.
    s->initEntries(2);
    s->entries[0].surface = front;
    s->entries[1].surface = back;
    s->preprocessEntry(0, front);
    s->preprocessEntry(1, back);
    return s;
}

} // namespace

Surface* newSideFlipSwitch(MShaderCompileContext& ctx, Surface* front, Surface* back) {
    return newTwoSided<SurfaceSideFlipSwitch>(ctx, front, back);
}

Surface* newSideSwitch(MShaderCompileContext& ctx, Surface* front, Surface* back) {
    return newTwoSided<SurfaceSideSwitch>(ctx, front, back);
}

// ---------------------------------------------------------------- inputs

bool MMixerBase::store(int i, MShaderNode* node) {
    // A node without inputs has a count of 0 and so refuses each index, which keeps its null array
    // from being touched.
    if (i < 0 || i >= count) return false;
    inputs[i].set(node);
    return true;
}

// The union of the flags of the connected inputs. When the ShaderGraphStep tests false the walk
// ends here with 0, which adds nothing to the caller's union; skipping a repeated input loses
// nothing either, since its bits are already in.
int MMixerBase::flags(SettingsOsMesh const& settings) const {
    ShaderGraphStep step;
    if (!step) return 0;
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !repeats(i)) f |= inputs[i]->flags(settings);
    return f;
}

int MMixerBase::backSideFlags() const {
    ShaderGraphStep step;
    if (!step) return 0;
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !repeats(i)) f |= inputs[i]->backSideFlags();
    return f;
}

int MMixerBase::lightGroup() const {
    ShaderGraphStep step;
    if (!step) return 0;
    // Groups cannot be merged like flags, so the first input alone decides, and without one the
    // group is 0.
    return count > 0 && inputs[0].get() ? inputs[0]->lightGroup() : 0;
}

int MMixerBase::postProcessBuffers() const {
    ShaderGraphStep step;
    if (!step) return 0;
    int f = 0;
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !repeats(i)) f |= inputs[i]->postProcessBuffers();
    return f;
}

// Passes a trace on to the inputs. The low four bits of op.flags carry its state: once none of the
// bits in 0xe is left there is nothing more to ask, so both the entry test and the loop stop on
// that. An input reports that it is out of date by clearing bits.
void traceInputs(MShaderNode& node, DirtTraceOp& op, typepointer<MShaderNode> const* inputs, int count) {
    if (!(op.flags & 0xe)) return;
    ShaderGraphStep step;
    if (!step) return;
    // The stamp and the cached answer serve only a trace whose low bits are exactly 2. With 3, for
    // example, the inputs are visited each time.
    if ((op.flags & 0xf) == 2) {
        // A graph shares nodes: one trace visits a node once and repeats what it found.
        if (op.stamp.counter == node.lastTraceStamp) {
            // Repeats the earlier finding by clearing the low bits, just as the inputs did on the
            // first visit; otherwise the flags stay as they came.
            if (node.cachedOutOfDate) op.flags &= ~0xfu;
            return;
        }
        node.lastTraceStamp = op.stamp.counter;
    }
    for (int i = 0; i < count && (op.flags & 0xe); i++)
        if (inputs[i].get()) inputs[i]->dirtOp(op);
    // True when bits 1, 4 and 8 are all clear, whatever bit 2 is. If a trace came in with 2 and an
    // input cleared it, the low bits are 0 and the node is recorded as out of date; if 2 is still
    // set it is recorded as current. With 3 left over, the cache is not touched.
    if (((op.flags & 0xd) | 2) == 2) node.cachedOutOfDate = (op.flags & 0xf) == 0;
}

void MMixerBase::dirtOp(DirtTraceOp& op) {
    traceInputs(*this, op, inputs, count);
}

// This helper and the five below put the default object in place of an unconnected input only. A
// null from compiling a connected input is passed on, so callers that need an object still have to
// test for it.
ToneMapper* MMixerBase::toneMapperOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.compileToneMapper(input(i)) : getDummyToneMapper(ctx);
}

Surface* MMixerBase::backgroundOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.compileBackground(input(i)) : getDummyBackground(ctx);
}

Texture* MMixerBase::textureOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.getTexture(input(i)) : getDummyTexture(ctx);
}

Surface* MMixerBase::surfaceOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.compileSurface(input(i)) : getDummySurface(ctx);
}

Blend* MMixerBase::blendOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.getBlend(input(i)) : getDummyBlend(ctx);
}

Environment* MMixerBase::environmentOf(MShaderCompileContext& ctx, int i) const {
    return input(i) ? ctx.compileEnvironment(input(i)) : getDummyEnvironment(ctx);
}

// ---------------------------------------------------------------- chain

MChain::MChain(int n) {
    if (n <= 0 || n > maxInputs) return;
    inputs = new (std::nothrow) typepointer<MShaderNode>[size_t(n)];
    // The count is raised only once the array exists, so the loops over count need no test of the
    // pointer.
    if (inputs) count = n;
}

MChain::~MChain() {
    delete[] inputs;
}

int MChain::setChain(int i, MShaderNode* node) {
    return store(i, node) ? 1 : 0;
}

// Linear inputs change nothing in a chain and are left out. None left gives a linear mapper, one
// is returned directly without a table, and more go into a table in input order: linear, A,
// linear, B becomes a table of A and B.
ToneMapper* MChain::getToneMapper(MShaderCompileContext& ctx) const {
    int active = 0, last = -1;
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !inputs[i]->isLinearToneMapper()) {
            active++;
            last = i;
        }
    if (active == 0) return ctx.make<ToneMapperLinear>();
    if (active == 1) return ctx.compileToneMapper(input(last));
    tm_table* t = tm_table::create(ctx, active);
    if (!t) return nullptr;
    int k = 0;
    // The condition must stay the same as in the counting loop above, since the table was created
    // with exactly that many entries.
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !inputs[i]->isLinearToneMapper())
            t->entries()[k++] = ctx.compileToneMapper(input(i));
    return t;
}

bool MChain::isLinearToneMapper() const {
    ShaderGraphStep step;
    // True is the neutral answer for a question put to all inputs, so a walk that ends here does
    // not make the chain count as non-linear. An empty chain is linear as well, in line with
    // getToneMapper.
    if (!step) return true;
    for (int i = 0; i < count; i++)
        if (inputs[i].get() && !repeats(i) && !inputs[i]->isLinearToneMapper()) return false;
    return true;
}

Environment* MChain::getEnvironment(MShaderCompileContext& ctx) const {
    if (count == 0) return getDummyEnvironment(ctx);
    if (count == 1) {
        Environment* e = ctx.compileEnvironment(input(0));
        return e ? e : getDummyEnvironment(ctx);
    }
    ev_table* t = ev_table::make(ctx, count);
    if (!t) return nullptr;
    // Each member keeps its input's index, and what the compile returns is stored as it is; only
    // the single-input case above falls back to the default.
    for (int i = 0; i < count; i++)
        t->members()[i] = ctx.compileEnvironment(input(i));
    return t;
}

int MChain::postProcess(Bitmap* image, extra_buffers const* buffers) const {
    ShaderGraphStep step;
    if (!step) return 0;
    // The inputs work on the same image in order, and the first one that is missing or returns 0
    // ends the chain with 0, with the work of those before it already done. Repeated inputs are
    // not skipped, because each pass may change the image again.
    for (int i = 0; i < count; i++)
        if (!inputs[i].get() || !inputs[i]->postProcess(image, buffers)) return 0;
    return 1;
}

// ---------------------------------------------------------------- mix

namespace {

// The comparison is exact and includes alpha: (1, 1, 1, 0) is plain, (1, 1, 1, 1) is not.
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
        // The null pointer keeps the MChain destructor from freeing the array a second time.
        inputs = nullptr;
        count = 0;
        return;
    }
    // Zero weights make each input inactive until setChain gives it a weight.
    for (int i = 0; i < count; i++)
        weights[i] = rgba(0.0f, 0.0f, 0.0f, 0.0f);
}

MMix::~MMix() {
    delete[] weights;
}

int MMix::setChain(int i, MShaderNode* node, rgba const& w) {
    // store checks the index, and the weights array is as long as the inputs, so the weight may be
    // written only after it has accepted.
    if (!store(i, node)) return 0;
    weights[i] = w;
    return 1;
}

bool MMix::active(int i) const {
    rgba const& w = weights[i];
    // The mean of the three colour channels decides, and alpha plays no part. Channels of opposite
    // sign can cancel: (1, -1, 0) has a mean of 0 and leaves the input inactive.
    return inputs[i].get() && (w.r + w.g + w.b) * 0.333333343f > 0.0f;
}

bool MMix::isLinearToneMapper() const {
    ShaderGraphStep step;
    if (!step) return true;
    // A repeated input may be skipped only if the one before it was active and so has been asked
    // already. If the same node stands first with weight 0 and then with weight 1, the second has
    // to be asked itself.
    for (int i = 0; i < count; i++)
        if (active(i) && !(repeats(i) && active(i - 1)) && !inputs[i]->isLinearToneMapper()) return false;
    return true;
}

ToneMapper* MMix::getToneMapper(MShaderCompileContext& ctx) const {
    bool allPlain = true;
    for (int i = 0; i < count; i++)
        allPlain = allPlain && isPlainWeight(weights[i]);
    // With plain weights throughout, the node acts as a chain and not as a weighted sum. The test
    // covers each slot, connected or not, so an empty slot still at its zero weight is enough to
    // select the sum.
    if (allPlain) return MChain::getToneMapper(ctx);
    // A linear input at full weight changes nothing in the sum.
    auto entry = [this](int i) {
        return active(i) && !(inputs[i]->isLinearToneMapper() && isPlainWeight(weights[i]));
    };
    // The same lambda counts the entries and picks them below, so the number given to
    // tm_mix::create matches the number written.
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
            // One linear mapper, made when first needed, serves all the linear inputs whose
            // weights are not plain.
            if (!linear) linear = ctx.make<ToneMapperLinear>();
            m = linear;
        } else {
            m = ctx.compileToneMapper(input(i));
        }
        t->entries()[k++] = tm_mix::Entry{rgb(weights[i].r, weights[i].g, weights[i].b), m};
    }
    return t;
}

Surface* MMix::getSurfaceExtended(MShaderCompileContext& ctx, int background) const {
    int n = 0;
    for (int i = 0; i < count; i++)
        if (active(i)) n++;
    // With no active input the result is black, not the default surface.
    if (n == 0) return ctx.make<s_black>();
    // One active input takes the same form as several: a one-entry hybrid that scales it.
    std::vector<SurfaceHybridPercentEntry> e;
    e.reserve(size_t(n));
    for (int i = 0; i < count; i++) {
        if (!active(i)) continue;
        rgba const& w = weights[i];
        Surface* s = ctx.compileSurfaceExtended(input(i), background);
        if (!s) return nullptr;
        // Equal channels fit the entry's single share: (0.5, 0.5, 0.5) gives 0.5. A tinted weight
        // such as (1, 0.5, 0) goes into a colour filter around the surface, and the entry's share
        // is then 1 so that the weight is not applied twice.
        if (w.r == w.g && w.g == w.b) {
            e.push_back(SurfaceHybridPercentEntry{s, (w.r + w.g + w.b) * 0.333333343f});
        } else {
            Surface* f = ctx.make<SurfaceColorFilter>(s, rgb(w.r, w.g, w.b));
            if (!f) return nullptr;
            e.push_back(SurfaceHybridPercentEntry{f, 1.0f});
        }
    }
    // The vector dies with this call, which is fine because newSurfaceHybrid copies the entries.
    SurfaceHybrid* h = newSurfaceHybrid(ctx, e.data(), n);
    if (!h) return nullptr;
    // The inputs were compiled with the same background value; the finished hybrid still has to be
    // turned into a background itself.
    return background ? getBackgroundFromSurface(ctx, h) : h;
}

// ---------------------------------------------------------------- one-input filters

MFilter::MFilter(MShaderNode* node) {
    inputs[0].set(node);
}

// By default each product is the input's own, or the default one without an input. Derived filters
// override the products they change and start from these versions, which settle the missing input
// for them.
ToneMapper* MFilter::getToneMapper(MShaderCompileContext& ctx) const {
    return toneMapperOf(ctx, 0);
}

Surface* MFilter::getBackground(MShaderCompileContext& ctx) const {
    return backgroundOf(ctx, 0);
}

Texture* MFilter::getTexture(MShaderCompileContext& ctx) const {
    return textureOf(ctx, 0);
}

Surface* MFilter::getSurface(MShaderCompileContext& ctx) const {
    return surfaceOf(ctx, 0);
}

Blend* MFilter::getBlend(MShaderCompileContext& ctx) const {
    return blendOf(ctx, 0);
}

Environment* MFilter::getEnvironment(MShaderCompileContext& ctx) const {
    return environmentOf(ctx, 0);
}

int MFilter::postProcess(Bitmap* image, extra_buffers const* buffers) const {
    ShaderGraphStep step;
    if (!step) return 0;
    return inputs[0].get() ? inputs[0]->postProcess(image, buffers) : 0;
}

void MFilter::getSurfaceLightInfo(MSurfaceLightInfo& info) const {
    ShaderGraphStep step;
    // Without an input, or when the step tests false, the base class answers, so info goes to one
    // of the two in each case.
    if (step && inputs[0].get())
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
    // Built from this node's own surface, so the visibility flags hold for the background too; the
    // inherited version would pass the input's background through without them.
    return getBackgroundFromSurface(ctx, getSurface(ctx));
}

// A limit of zero or less is stored as the largest float, which stands for no limit and is the
// value getSurface compares with.
MGIDesaturate::MGIDesaturate(MShaderNode* node, float d, float m, float l)
    : MFilter(node), desaturation(d), multiplier(m), limit(l > 0.0f ? l : 3.4028235e38f) {}

Surface* MGIDesaturate::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = MFilter::getSurface(ctx);
    // With neutral settings (0, 1 and no limit) the wrapper would change nothing, so the input's
    // surface is returned directly. A null surface takes the same way out.
    if (!s || (desaturation == 0.0f && multiplier == 1.0f && limit >= 3.4028235e38f)) return s;
    return ctx.make<SurfaceGiDesaturate>(s, desaturation, multiplier, limit);
}

Texture* MExtractAlpha::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = ctx.getTexture(input(0));
    if (!t) return nullptr;
    // Only a texture that reports alpha gets the filter. If both range ends are equal, say 0.3,
    // the alpha cannot matter and a constant 0.3 does; a texture without alpha gives the constant
    // defaultAlpha.
    if (t->usesMapping() & USES_MAPPING_ALPHA) {
        if (rangeStart != rangeStop) return ctx.make<TextureFilterAlpha>(t, rangeStart, rangeStop);
        return ctx.getConstTexture(rangeStart);
    }
    return ctx.getConstTexture(defaultAlpha);
}

// ---------------------------------------------------------------- colour filter

MFilterColor::MFilterColor(MShaderNode* node, rgb const& c) : colour(c) {
    inputs[0].set(node);
}

ToneMapper* MFilterColor::getToneMapper(MShaderCompileContext& ctx) const {
    // The colour applies to textures and surfaces only; the tone mapper passes through unchanged.
    return toneMapperOf(ctx, 0);
}

Texture* MFilterColor::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = textureOf(ctx, 0);
    return t ? ctx.make<TextureFilterColor>(t, colour) : nullptr;
}

Surface* MFilterColor::getSurface(MShaderCompileContext& ctx) const {
    Surface* s = surfaceOf(ctx, 0);
    return s ? ctx.make<SurfaceColorFilter>(s, colour) : nullptr;
}

// ---------------------------------------------------------------- two sides

MTwoSide::MTwoSide(MShaderNode* front, MShaderNode* back) {
    inputs[0].set(front);
    inputs[1].set(back);
}

namespace {

// Compiles one kind of product for a two-sided node: inside a side already being compiled, that
// side's input alone; otherwise both sides, each with its side bit, and the combination.
template <class P, class Compile, class Combine>
P* twoSided(MShaderCompileContext& ctx, MShaderNode const* front, MShaderNode const* back, Compile compile,
            Combine combine) {
    // An enclosing two-sided node has already chosen the side, so a nested one follows it and
    // builds no switch of its own.
    if (ctx.flags & MShaderCompileContext::flagFrontSide) return compile(0);
    if (ctx.flags & MShaderCompileContext::flagBackSide) return compile(1);
    int saved = ctx.flags;
    ctx.flags = saved | MShaderCompileContext::flagFrontSide;
    P* f = compile(0);
    // The flags are restored before the back is compiled. If the front bit stayed set, nested
    // two-sided nodes would pick their front input for the back as well, because that bit is
    // tested first.
    ctx.flags = saved;
    // If one node serves both sides it is compiled once, under the front bit, and combine receives
    // the same product twice.
    P* b = f;
    if (back != front) {
        ctx.flags = saved | MShaderCompileContext::flagBackSide;
        b = compile(1);
        ctx.flags = saved;
    }
    if (!f || !b) return nullptr;
    return combine(f, b);
}

} // namespace

Texture* MTwoSide::getTexture(MShaderCompileContext& ctx) const {
    return twoSided<Texture>(
        ctx, input(0), input(1), [&](int i) { return textureOf(ctx, i); },
        [&](Texture* f, Texture* b) { return ctx.make<TextureDoubleSided>(f, b); });
}

Surface* MTwoSide::getSurface(MShaderCompileContext& ctx) const {
    // Surfaces use the flipping switch; newSideSwitch takes the same arguments but builds the
    // other type.
    return twoSided<Surface>(
        ctx, input(0), input(1), [&](int i) { return surfaceOf(ctx, i); },
        [&](Surface* f, Surface* b) { return newSideFlipSwitch(ctx, f, b); });
}

Blend* MTwoSide::getBlend(MShaderCompileContext& ctx) const {
    return twoSided<Blend>(
        ctx, input(0), input(1), [&](int i) { return blendOf(ctx, i); },
        [&](Blend* f, Blend* b) { return static_cast<Blend*>(ctx.make<b_dside>(f, b)); });
}

ToneMapper* MTwoSide::getToneMapper(MShaderCompileContext& ctx) const {
    // Tone mapper, background and environment are not split by side: the front input supplies all
    // three, and the back input is not consulted.
    return toneMapperOf(ctx, 0);
}

Surface* MTwoSide::getBackground(MShaderCompileContext& ctx) const {
    return backgroundOf(ctx, 0);
}

Environment* MTwoSide::getEnvironment(MShaderCompileContext& ctx) const {
    return environmentOf(ctx, 0);
}

// ---------------------------------------------------------------- tone-map filter

MFilterToneMap::MFilterToneMap(MShaderNode* node, MShaderNode* toneMapper) {
    inputs[0].set(node);
    inputs[1].set(toneMapper);
}

ToneMapper* MFilterToneMap::getToneMapper(MShaderCompileContext& ctx) const {
    // The node's own tone mapper is that of the filtered input; the second input's mapper is used
    // only inside getTexture.
    return toneMapperOf(ctx, 0);
}

Texture* MFilterToneMap::getTexture(MShaderCompileContext& ctx) const {
    Texture* t = textureOf(ctx, 0);
    ToneMapper* m = toneMapperOf(ctx, 1);
    // Unconnected inputs have been replaced by defaults at this point, so a null means that one of
    // the two could not be made.
    if (!t || !m) return nullptr;
    return ctx.make<TextureInputToneMapper>(t, m);
}

// ---------------------------------------------------------------- wireframe

Surface* MWire::getSurface(MShaderCompileContext& ctx) const {
    // No input is compiled; the surface is made without arguments.
    return ctx.make<SurfaceWireFrame>();
}
