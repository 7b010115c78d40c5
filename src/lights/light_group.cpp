// Picking lights in proportion to their power: the light picker and the light group.
#include "lights/light_group.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "lights/light_cache.h"
#include "shapes/sampler.h"
#include "scene/object_holder.h"

// ---------------------------------------------------------------------------------------------
// Scene and container picker

void LightPicker::free() {
    // Nothing but the table belongs to the picker; the LightInfo entries it points to stay alive.
    // Resetting both fields lets a rebuild and the destructor call this in any order, since
    // deleting null does nothing.
    delete[] table;
    table = nullptr;
    count = 0;
}

// The probability is kept in the light's entry, not in the table, and LightInfo::pathPick
// multiplies by the same number. It is a probability only once buildPicker has finished; before
// that the field holds raw power.
float LightPicker::chance(uint64_t i) const {
    return table[i].info->power;
}

Light const* LightPicker::lightAt(uint64_t i) const {
    return table[i].info->light;
}

namespace {

// The picker's table over the lights a walk yields (walk(f) calls f(LightInfo&) for each): each
// entry's power becomes its picking probability, the keys its running sum.
template <class Walk> void buildPicker(LightPicker& picker, GlobalLocalityInfo const& locality, Walk walk) {
    // Emptying the picker first means that both early returns below, no sending light or no
    // memory, leave a picker of size 0.
    picker.free();
    uint64_t n = 0;
    walk([&](LightInfo& e) {
        LightPowerInfo info{const_cast<GlobalLocalityInfo*>(&locality), nullptr, 0.0f};
        // The power sent along paths decides here, not the direct-light power: a group that only
        // gives direct light reports a negative number and so gets no entry.
        e.light->pathStartPowerInfo(info);
        e.power = info.power;
        if (info.power > 0.0f) n++;
    });
    if (n == 0) return;
    picker.table = new (std::nothrow) light_bstel[n];
    if (!picker.table) return;
    uint64_t k = 0;
    double total = 0.0;
    walk([&](LightInfo& e) {
        // The second walk has to meet the same lights as the first, which sized the table; the
        // test on k keeps the writes inside it. Written as a negation, the power test also turns
        // away NaN.
        if (!(e.power > 0.0f) || k >= n) return;
        picker.table[k++].info = &e;
        total += e.power;
    });
    picker.count = k;
    // Powers 1 and 3 give probabilities 0.25 and 0.75 and running sums 0.25 and 1, the last of
    // which is then replaced.
    double running = 0.0;
    for (uint64_t i = 0; i < picker.count; i++) {
        double p = picker.table[i].info->power / total;
        picker.table[i].info->power = static_cast<float>(p);
        running += p;
        picker.table[i].key = static_cast<float>(running);
    }
    // Rounding can leave the last sum slightly under 1; the end value lets a draw above it still
    // find the last entry.
    picker.table[picker.count - 1].key = lightPickTableEnd;
}

} // namespace

void LightPicker::globalInit(GlobalLocalityInfo const& locality, abstract_iterator& groups) {
    buildPicker(*this, locality, [&](auto f) { forEachLight(groups, f); });
}

void LightPicker::worldInit(GlobalLocalityInfo const& locality, abstract_iterator& groups) {
    buildPicker(*this, locality, [&](auto f) { forEachWorldLight(groups, f); });
}

// ---------------------------------------------------------------------------------------------
// Light groups

LightGroup* LightGroup::init(AdaptiveVarianceInfo const& s, int n) {
    settings = s;
    // The table lies directly behind the object, so the group must be created in a block of
    // allocSize(n) bytes.
    members = entries();
    count = n > 0 ? static_cast<uint64_t>(n) : 0;
    depth = 1;
    for (uint64_t i = 0; i < count; i++) {
        // Comparing with the previous member only saves a repeated nesting() call for neighbours
        // that share a light; the maximum comes out the same.
        if (!members[i].light || (i > 0 && members[i].light == members[i - 1].light)) continue;
        int n = members[i].light->nesting();
        if (n >= depth) depth = n + 1;
    }
    // The depth above is taken first, over the creator's full table, because initBst shortens it.
    // The total becomes the colour, which powerInfo reads back, so changing the colour later would
    // change the reported power.
    float total = static_cast<float>(initBst());
    flags = 1;
    words.color = rgb(total, total, total);
    return this;
}

double LightGroup::initBst() {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; i++) {
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        members[i].light->powerInfo(info);
        if (!(info.power > 0.0f)) continue;
        // Compacts in place and keeps the order: kept never passes i, so no unread member is
        // overwritten. Powers 2, 0, 6 leave two members with probabilities 0.25 and 0.75.
        members[kept] = members[i];
        members[kept].probability = info.power;
        kept++;
    }
    count = kept;
    if (count == 0) return 0.0;
    double total = 0.0;
    for (uint64_t i = 0; i < count; i++)
        total += members[i].probability;
    double running = 0.0;
    for (uint64_t i = 0; i < count; i++) {
        double p = members[i].probability / total;
        members[i].probability = static_cast<float>(p);
        running += p;
        members[i].cumulative = static_cast<float>(running);
    }
    members[count - 1].cumulative = lightPickTableEnd;
    // The split of photons and paths leaves out the members that send none.
    double sent = 0.0;
    for (uint64_t i = 0; i < count; i++) {
        LightPowerInfo info{nullptr, nullptr, 0.0f};
        members[i].light->pathStartPowerInfo(info);
        // A nested group that only gives direct light reports negative power; it counts as 0 here
        // but keeps its direct-light probability.
        members[i].startProbability = info.power > 0.0f ? info.power : 0.0f;
        sent += members[i].startProbability;
    }
    startPower = static_cast<float>(sent);
    running = 0.0;
    // Marks the last member that sends anything. With start powers 3, 1, 0 the sums are 0.75, 1, 1
    // and last is 1, so members 1 and 2 get the end value and a draw of 0.9 stops on member 1. If
    // none sends, last stays at count and the closing loop does nothing.
    uint64_t last = count;
    for (uint64_t i = 0; i < count; i++) {
        double p = sent > 0.0 ? members[i].startProbability / sent : 0.0;
        members[i].startProbability = static_cast<float>(p);
        running += p;
        members[i].startCumulative = static_cast<float>(running);
        if (p > 0.0) last = i;
    }
    for (uint64_t i = last; i < count; i++)
        members[i].startCumulative = lightPickTableEnd;
    return total;
}

// Needs a group with members, which pathPick checks beforehand. With start powers 0 and 1 a draw
// of 0 stops on member 0, whose sum is 0, and the loop moves it on to member 1.
uint64_t LightGroup::pickStart(float u) const {
    uint64_t i = lightPickIndex([this](uint64_t k) { return members[k].startCumulative; }, count, u);
    // A draw that lands on a running sum may stop on a member that sends nothing.
    while (i + 1 < count && !(members[i].startProbability > 0.0f))
        i++;
    return i < count ? i : count - 1;
}

void LightGroup::powerInfo(LightPowerInfo& info) const {
    info.power = count ? words.color.r : 0.0f;
}

void LightGroup::pathStartPowerInfo(LightPowerInfo& info) const {
    // The sign carries the kind of light: a group of total power 5 whose members send nothing
    // reports -5, which light_cache::init records as direct only.
    info.power = !count ? 0.0f : startPower > 0.0f ? startPower : -words.color.r;
}

void LightGroup::free(ObjectHolder const&) {
    // The table is part of the group's own block, so there is nothing to delete, and the members'
    // lights are not freed here. With count 0 the group then gives black and starts no paths.
    members = nullptr;
    count = 0;
}

float LightGroup::pathPick(p_ver* v) const {
    if (count == 0 || !(startPower > 0.0f)) return 0.0f;
    LightGroupMember const& m = members[pickStart(rand(v->ray.root))];
    // Weight and member are set before the member's own pick because that member may be a group
    // too: it then multiplies in its probability and replaces picked with its own choice. Shares
    // 0.5 and 0.25 leave a weight of 0.125 and the innermost light.
    v->pickWeight *= m.startProbability;
    v->picked = m.light;
    float density = m.light->pathPick(v);
    // Set after the member's pick, which may have stored itself as the element, so that the
    // outermost group ends up as the vertex's element.
    v->el = const_cast<LightGroup*>(this);
    return density * m.startProbability;
}

float LightGroup::pathPickChance(p_ver const* v) const {
    // For nested groups picked is the innermost light and the weight the product of all shares, so
    // this matches the density pathPick returned.
    return v->picked ? v->picked->pathPickChance(v) * v->pickWeight : 0.0f;
}

void LightGroup::pathBrdf(p_ver* v) const {
    if (v->picked)
        v->picked->pathBrdf(v);
    else
        v->brdf = rgb(0.0f, 0.0f, 0.0f);
}

float LightGroup::pathTraceChance(p_ver const* v) const {
    // The pick weight is left out here and in pathTrace: the choice of member is already counted
    // in the density of the start.
    return v->picked ? v->picked->pathTraceChance(v) : 0.0f;
}

float LightGroup::pathTrace(p_ver* v) const {
    return v->picked ? v->picked->pathTrace(v) : 0.0f;
}

void LightGroup::pathStartLights(float share, PathStartLights& out) const {
    out.add(this, share);
    // Shares multiply on the way down: a group with share 0.5 passes 0.1 to a member with start
    // probability 0.2. Members that send nothing are still visited, with share 0.
    for (uint64_t i = 0; i < count; i++)
        members[i].light->pathStartLights(share * members[i].startProbability, out);
}

void LightGroup::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    irradianceLightGroup(*this, settings, ray, rdf, out);
}

void LightGroupImportance::irradiance(RayCore const& ray, LightRDF const& rdf, rgb& out) const {
    // Naming LightGroup selects the instantiation at the end of the file; deduction would take the
    // derived type instead.
    irradianceLightGroupImportance<LightGroup>(*this, settings, ray, rdf, out);
}

// ---------------------------------------------------------------------------------------------
// Sampling loops

float* LightScratchBuffer::reserve(uint64_t n) {
    if (fill + n > capacity) {
        uint64_t c = capacity;
        while (c < fill + n)
            c = 2 * c + 1;
        float* d = new (std::nothrow) float[c];
        // On failure data, capacity and fill are unchanged, so the caller has nothing to give
        // back.
        if (!d) return nullptr;
        if (fill) std::memcpy(d, data, fill * sizeof(float));
        delete[] data;
        data = d;
        capacity = c;
    }
    float* p = data + fill;
    fill += n;
    return p;
}

LightScratchBuffer& LightScratchBuffer::forThread() {
    static thread_local LightScratchBuffer buffer;
    return buffer;
}

namespace {

// The ray belongs to the calling thread: its weight and flags change for the duration of the
// loop and are restored on every exit.
struct RayWeightGuard {
    explicit RayWeightGuard(RayCore const& r)
        : ray(const_cast<RayCore&>(r)), weight(r.weight), flags(r.flags) {}
    ~RayWeightGuard() {
        ray.weight = weight;
        ray.flags = flags;
    }
    RayCore& ray;
    float weight;
    uint32_t flags;
};

} // namespace

uint64_t lightImportancePick(float const* importance, float const* sums, uint64_t n, float target) {
    uint64_t i = lightPickIndex([sums](uint64_t k) { return sums[k]; }, n, target);
    // A draw of exactly 0 (or one that lands on a running sum) can stop on a member without
    // importance, whose probability 0 would divide the sample into infinity.
    while (i + 1 < n && !(importance[i] > 0.0f))
        i++;
    return i;
}

template <class Set>
void irradianceLightGroup(Set const& set, AdaptiveVarianceInfo const& settings, RayCore const& ray,
                          LightRDF const& rdf, rgb& out) {
    uint64_t n = set.size();
    if (n == 0) {
        out = rgb(0, 0, 0);
        return;
    }
    Sampler1dMc sampler(settings, ray);
    RayWeightGuard guard(ray);
    float w = sampler.getNoiseWeight();
    while (sampler.condition()) {
        uint64_t i = set.pick(sampler.u);
        float p = set.chance(i);
        // The ray's weight follows the sample's share but never rises above its value on entry: a
        // noise weight of 0.1 gives a factor 0.4 for p = 0.25, and 2, cut to 1, for p = 0.05. It
        // is scaled from the guard's saved weight, so factors do not pile up over the draws.
        float f = w / p;
        guard.ray.weight = (f < 1.0f ? f : 1.0f) * guard.weight;
        rgb c(0, 0, 0);
        set.lightAt(i)->irradiance(ray, rdf, c);
        // Dividing by p makes one draw stand for the whole set: lights giving 2 and 6 with
        // probabilities 0.25 and 0.75 both yield 8, their sum.
        sampler.step(rgb(c.r / p, c.g / p, c.b / p));
    }
    sampler.result(&out);
}

template <class Set>
void irradianceLightGroupImportance(Set const& set, AdaptiveVarianceInfo const& settings, RayCore const& ray,
                                    LightRDF const& rdf, rgb& out) {
    uint64_t n = set.size();
    if (n == 0) {
        out = rgb(0, 0, 0);
        return;
    }
    LightScratchBuffer& scratch = LightScratchBuffer::forThread();
    uint64_t fill = scratch.fill;
    // One reservation holds both arrays, importances first and running sums behind them.
    float* g = scratch.reserve(2 * n);
    if (!g) {
        out = rgb(0, 0, 0);
        return;
    }
    float* sums = g + n;
    float s = 0.0f;
    for (uint64_t i = 0; i < n; i++) {
        g[i] = set.lightAt(i)->importance(ray, rdf);
        s += g[i];
        sums[i] = s;
    }
    // No member is expected to contribute; going on would divide by a zero total.
    if (s == 0.0f) {
        out = rgb(0, 0, 0);
        scratch.fill = fill;
        return;
    }
    // Only the search table gets the end value; s keeps the real total, which scales the draw and
    // gives the probabilities below.
    sums[n - 1] = FLT_MAX;
    {
        Sampler1dMc sampler(settings, ray);
        RayWeightGuard guard(ray);
        float w = sampler.getNoiseWeight();
        while (sampler.condition()) {
            uint64_t i = lightImportancePick(g, sums, n, sampler.u * s);
            float p = g[i] / s;
            float f = w / p;
            guard.ray.weight = (f < 1.0f ? f : 1.0f) * guard.weight;
            rgb c(0, 0, 0);
            set.lightAt(i)->irradiance(ray, rdf, c);
            sampler.step(rgb(c.r / p, c.g / p, c.b / p));
        }
        sampler.result(&out);
    }
    scratch.fill = fill;
}

// The templates are defined in this file only and declared extern in the header, so another set
// type needs a line in both places, along with size, pick, chance and lightAt.
template void irradianceLightGroup<LightGroup>(LightGroup const&, AdaptiveVarianceInfo const&, RayCore const&,
                                               LightRDF const&, rgb&);
template void irradianceLightGroup<LightPicker>(LightPicker const&, AdaptiveVarianceInfo const&,
                                                RayCore const&, LightRDF const&, rgb&);
template void irradianceLightGroupImportance<LightGroup>(LightGroup const&, AdaptiveVarianceInfo const&,
                                                         RayCore const&, LightRDF const&, rgb&);
template void irradianceLightGroupImportance<LightPicker>(LightPicker const&, AdaptiveVarianceInfo const&,
                                                          RayCore const&, LightRDF const&, rgb&);
