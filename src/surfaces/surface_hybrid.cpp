// Layered materials: entry surfaces combined by weight.
#include "surfaces/surface_hybrid.h"

#include <cfloat>
#include <utility>

#include "core/prand.h"
#include "shapes/p_ver.h"
#include "shapes/ray_root.h"
#include "shading/texture.h"
#include "shading/blend.h"
#include "surfaces/colour_ops.h"
#include "surfaces/ray_state_guard.h"
#include "surfaces/surface_filter.h"

namespace {

// The weight of each entry of the three weighted kinds.
struct PercentController {
    SurfaceHybridPercentEntry const* e;
    float weight(int i) const { return e[i].percent; }
};
struct FresnelController {
    SurfaceHybridFresnelPercentEntry const* e;
    float F;
    float weight(int i) const { return e[i].fresnelWeight * F + e[i].baseWeight; }
};
struct TransparentController {
    float d; // D.Ng
    float t;
    signed char backOpaqueOff;
    float weight(int i) const {
        if (i == 0) return t;
        return static_cast<float>(backOpaqueOff) * d > 0.0f ? 0.0f : 1.0f - t;
    }
};

inline float atMost1(float c) {
    return c < 1.0f ? c : 1.0f;
}
inline float atLeast1(float c) {
    return c > 1.0f ? c : 1.0f;
}

// Calls f(i, factor) for every entry of [0, n) whose interval holds u: the intervals follow each
// other with lengths min(c_i, 1) from 0, wrap round at 1, and an entry found is scaled by
// max(c_i, 1). The entry skip (the map entry of the colour walk) takes no interval.
template <class Ctl, class F> void walkIntervals(Ctl const& ctl, int n, int skip, float u, F f) {
    float s = 0.0f;
    for (int i = 0; i < n; i++) {
        if (i == skip) continue;
        float c = ctl.weight(i);
        float e = s + atMost1(c);
        if (s < u && u <= e) f(i, atLeast1(c));
        while (e > 1.0f) {
            e -= 1.0f;
            s = 0.0f;
            if (s < u && u <= e) f(i, atLeast1(c));
        }
        s = e;
    }
}

// A ray that gathers light for another surface at the hybrid's back takes nothing from the
// entries whose bounced light leaves only from their front, as the entry met alone gives it.
inline bool sendsNothingBack(bool gathersAtBack, Surface const* entry) {
    return gathersAtBack && entry->bouncesFrontOnly();
}

// Full-quality rays: every entry with its weight, the ray's weight lowered to min(c, 1) of its
// own for each; entries of weight 0 or less are not asked.
template <class Ctl, class Entry>
void getColEntriesPrecise(Ctl const& ctl, Entry const* e, int n, Ray const& r, rgb& out) {
    RayWeightFlagsGuard guard(r);
    out = rgb(0.0f, 0.0f, 0.0f);
    bool const back = Surface::gathersAtBack(r);
    for (int i = 0; i < n; i++) {
        float c = ctl.weight(i);
        guard.ray.weight = atMost1(c) * guard.weight;
        guard.ray.setPmAproximateCondional();
        if (!(c > 0.0f) || sendsNothingBack(back, e[i].surface)) continue;
        rgb x;
        e[i].surface->getcol(r, x);
        out = add(out, scaled(x, c));
    }
}

// The same for a sample: the channels of the entries add, their alphas multiply. With
// askZeroWeights an entry of weight 0 or less is still asked (its channels scaled to black);
// otherwise it counts as black with alpha 1.
template <class Ctl, class Entry>
void getColEntriesPrecise(Ctl const& ctl, Entry const* e, int n, Ray const& r, RgbMulti& out,
                          bool askZeroWeights) {
    RayWeightFlagsGuard guard(r);
    RgbMulti scratch;
    scratch.h = out.h;
    bool const back = Surface::gathersAtBack(r);
    for (int i = 0; i < n; i++) {
        float c = ctl.weight(i);
        guard.ray.weight = atMost1(c) * guard.weight;
        guard.ray.setPmAproximateCondional();
        RgbMulti& target = i == 0 ? out : scratch;
        if ((askZeroWeights || c > 0.0f) && !sendsNothingBack(back, e[i].surface)) {
            e[i].surface->getcol(r, target);
            target.textureFilter(rgb(c, c, c));
        } else {
            target.clearAlpha(1.0f);
        }
        if (i > 0) out.addHybrid(scratch);
    }
    if (n == 0) out.clearAlpha(1.0f);
}

// Approximate rays: one draw picks the entries whose interval holds it; the map entry is always
// asked, with its weight as factor.
template <class Ctl, class Entry>
void getColEntriesRandom(Ctl const& ctl, Entry const* e, int n, int mapEntry, Ray const& r, rgb& out) {
    out = rgb(0.0f, 0.0f, 0.0f);
    float u = rand(r.root);
    bool const back = Surface::gathersAtBack(r);
    if (mapEntry < n && !sendsNothingBack(back, e[mapEntry].surface)) {
        rgb x;
        e[mapEntry].surface->getcol(r, x);
        out = add(out, scaled(x, ctl.weight(mapEntry)));
    }
    walkIntervals(ctl, n, mapEntry, u, [&](int i, float factor) {
        if (sendsNothingBack(back, e[i].surface)) return;
        rgb x;
        e[i].surface->getcol(r, x);
        out = add(out, scaled(x, factor));
    });
}

template <class Ctl, class Entry>
void getColEntriesRandom(Ctl const& ctl, Entry const* e, int n, int mapEntry, Ray const& r, RgbMulti& out) {
    out.clear();
    float u = rand(r.root);
    RgbMulti scratch;
    scratch.h = out.h;
    bool const back = Surface::gathersAtBack(r);
    auto add = [&](int i, float factor) {
        if (sendsNothingBack(back, e[i].surface)) return;
        e[i].surface->getcol(r, scratch);
        scratch *= factor;
        out += scratch;
    };
    if (mapEntry < n) add(mapEntry, ctl.weight(mapEntry));
    walkIntervals(ctl, n, mapEntry, u, add);
}

template <class Ctl, class Entry, class C>
void getColEntries(Ctl const& ctl, Entry const* e, int n, int mapEntry, Ray const& r, C& out,
                   bool askZeroWeights) {
    if (r.weight <= 0.0f)
        getColEntriesRandom(ctl, e, n, mapEntry, r, out);
    else
        getColEntriesPrecise(ctl, e, n, r, out, askZeroWeights);
}
template <class Ctl, class Entry>
void getColEntries(Ctl const& ctl, Entry const* e, int n, int mapEntry, Ray const& r, rgb& out, bool) {
    if (r.weight <= 0.0f)
        getColEntriesRandom(ctl, e, n, mapEntry, r, out);
    else
        getColEntriesPrecise(ctl, e, n, r, out);
}

// Photons: photon-map photons go on through the entries a draw picks; other photons only
// through the caustics causes (the first m entries), drawn over the larger of their summed
// weight and the root's importance threshold, and end where the draw finds no entry.
template <class Ctl, class Entry>
void putColEntriesSwitch(Ctl const& ctl, Entry const* e, int n, int m, Ray const& r, rgb const& power) {
    if (r.flags & RAYF_PHOTON) {
        float u = rand(r.root);
        walkIntervals(ctl, n, -1, u,
                      [&](int i, float factor) { e[i].surface->putcol(r, scaled(power, factor)); });
        return;
    }
    if (m <= 0) return;
    float u = rand(r.root);
    float sum = 0.0f;
    for (int i = 0; i < m; i++)
        sum += ctl.weight(i);
    float g = sum > r.root->photonImportance ? sum : r.root->photonImportance;
    walkIntervals(ctl, m, -1, u * g,
                  [&](int i, float factor) { e[i].surface->putcol(r, scaled(power, g * factor)); });
}

bool causticsCause(Surface const* s) {
    return s && (s->usesMap(nullptr) & (USES_REFRACTION | USES_REFLECTION)) != 0;
}

// Moves the caustics causes among entries [first, n) to the front of that range, keeping their
// order; returns the index after the last one. Then finds the diffuse and map entries over all.
template <class H> int orderEntries(H& h, int first) {
    int k = first;
    for (int i = first; i < h.count; i++) {
        if (!causticsCause(h.entries[i].surface)) continue;
        if (i != k) std::swap(h.entries[i], h.entries[k]);
        k++;
    }
    for (int j = 0; j < h.count; j++)
        h.preprocessEntry(j, h.entries[j].surface);
    return k;
}

rgb textureColour(Texture const* t, RayCore const& r) {
    rgba c;
    t->getcol(&c, r);
    return c;
}

// A path vertex hit on a weighted hybrid: one entry of positive weight, drawn with the chance
// weight / total, takes the vertex and answers with its weight; the vertex's element chance
// carries the draw. Without a positive weight the hybrid itself is the element, black.
template <class Ctl, class Entry>
void pathSurfaceEntries(Ctl const& ctl, Entry const* e, int n, Surface const& self, p_ver* v) {
    float total = 0.0f;
    for (int i = 0; i < n; i++) {
        float c = ctl.weight(i);
        if (c > 0.0f) total += c;
    }
    if (!(total > 0.0f) || !(total < FLT_MAX)) {
        self.Surface::pathSurface(v);
        v->elWeight = 0.0f;
        return;
    }
    float key = rand(v->ray.root) * total;
    float running = 0.0f;
    int chosen = -1;
    for (int i = 0; i < n; i++) {
        float c = ctl.weight(i);
        if (!(c > 0.0f)) continue;
        chosen = i;
        running += c;
        if (key < running) break;
    }
    float c = ctl.weight(chosen);
    e[chosen].surface->pathSurface(v);
    v->elWeight *= c;
    v->elChance *= c / total;
}

} // namespace

float hybridFresnelReflectance(float c, float n) {
    return b_fresnel::reflectance(c, n);
}

// ---------------------------------------------------------------- fixed weights

void SurfaceHybrid::getcol(Ray const& r, rgb& c) const {
    getColEntries(PercentController{entries}, entries, count, mapEntry, r, c, true);
}

void SurfaceHybrid::getcol(Ray const& r, RgbMulti& c) const {
    getColEntries(PercentController{entries}, entries, count, mapEntry, r, c, true);
    c.fillRay(r);
}

void SurfaceHybrid::putcol(Ray const& r, rgb const& power) const {
    putColEntriesSwitch(PercentController{entries}, entries, count, causticsCauses, r, power);
}

void SurfaceHybrid::pathSurface(p_ver* v) const {
    pathSurfaceEntries(PercentController{entries}, entries, count, *this, v);
}

void SurfaceHybrid::init() {
    if (count == 0) {
        causticsCauses = 0;
        return;
    }
    causticsCauses = static_cast<uint16_t>(orderEntries(*this, 0));
}

// ---------------------------------------------------------------- Fresnel weights

void SurfaceFresnelHybrid::getcol(Ray const& r, rgb& c) const {
    FresnelController ctl{entries, hybridFresnelReflectance(dot(r.direction, r.Ns), ior)};
    getColEntries(ctl, entries, count, mapEntry, r, c, false);
}

void SurfaceFresnelHybrid::getcol(Ray const& r, RgbMulti& c) const {
    FresnelController ctl{entries, hybridFresnelReflectance(dot(r.direction, r.Ns), ior)};
    getColEntries(ctl, entries, count, mapEntry, r, c, false);
    c.fillRay(r);
}

void SurfaceFresnelHybrid::putcol(Ray const& r, rgb const& power) const {
    FresnelController ctl{entries, hybridFresnelReflectance(dot(r.direction, r.Ns), ior)};
    putColEntriesSwitch(ctl, entries, count, causticsCauses, r, power);
}

void SurfaceFresnelHybrid::pathSurface(p_ver* v) const {
    // A traced vertex has no shading normal of its own: the smooth normal stands in.
    FresnelController ctl{entries, hybridFresnelReflectance(dot(v->ray.direction, v->ray.N), ior)};
    pathSurfaceEntries(ctl, entries, count, *this, v);
}

void SurfaceFresnelHybrid::init() {
    if (count == 0) {
        causticsCauses = 0;
        return;
    }
    causticsCauses = static_cast<uint16_t>(orderEntries(*this, 0));
}

// ---------------------------------------------------------------- transparency texture

void SurfaceTransparencyHybrid::initRedHybrid(Texture const* t, char backIsTransparent, int opaque, int) {
    transparency = t;
    backTransparent = backIsTransparent;
    opaqueCount = static_cast<uint16_t>(opaque);
    backOpaqueOff = 0;
}

void SurfaceTransparencyHybrid::pathSurface(p_ver* v) const {
    float d = dot(v->ray.direction, v->ray.Ng);
    if (backTransparent && d > 0.0f) {
        entries[0].surface->pathSurface(v);
        return;
    }
    TransparentController ctl{d, textureColour(transparency, v->ray).r, backOpaqueOff};
    pathSurfaceEntries(ctl, entries, count, *this, v);
}

void SurfaceTransparencyHybrid::init() {
    // Only the opaque entries are reordered; the transparent one stays first.
    int opaqueEnd = 1 + opaqueCount < count ? 1 + opaqueCount : count;
    uint16_t all = count;
    count = static_cast<uint16_t>(opaqueEnd);
    if (count > 1) orderEntries(*this, 1);
    count = all;
    for (int j = 0; j < count; j++)
        preprocessEntry(j, entries[j].surface);
}

void SurfaceTransparencyHybrid::getcol(Ray const& r, rgb& c) const {
    float d = dot(r.direction, r.Ng);
    if (backTransparent && d > 0.0f) {
        entries[0].surface->getcol(r, c);
        return;
    }
    TransparentController ctl{d, textureColour(transparency, r).r, backOpaqueOff};
    getColEntries(ctl, entries, count, mapEntry, r, c, false);
}

void SurfaceTransparencyHybrid::getcol(Ray const& r, RgbMulti& c) const {
    float d = dot(r.direction, r.Ng);
    if (backTransparent && d > 0.0f) {
        entries[0].surface->getcol(r, c);
    } else {
        TransparentController ctl{d, textureColour(transparency, r).r, backOpaqueOff};
        getColEntries(ctl, entries, count, mapEntry, r, c, false);
    }
    c.fillRay(r);
}

void SurfaceTransparencyHybrid::putcol(Ray const& r, rgb const& power) const {
    if (dot(r.direction, r.Ng) > 0.0f && backTransparent) {
        entries[0].surface->putcol(r, power);
        return;
    }
    float t = textureColour(transparency, r).r;
    SurfaceFilter::putColTemplate(entries[0].surface, r, rgb(t, t, t), power);
}

// ---------------------------------------------------------------- path engine

void s_mlthybrid::init(surface_desc* list, int n) {
    entries = list;
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (list[i].probability <= 0.0f) continue;
        if (i != kept) {
            list[kept].surface = list[i].surface;
            list[kept].probability = list[i].probability;
            list[kept].brdf = list[i].brdf;
        }
        kept++;
    }
    count = kept;
    if (kept == 0) return;
    double sum = 0.0;
    for (int i = 0; i < kept; i++)
        sum += static_cast<double>(list[i].probability);
    double running = 0.0;
    for (int i = 0; i < kept; i++) {
        running += static_cast<double>(list[i].probability) / sum;
        list[i].probability = static_cast<float>(running);
    }
    list[kept - 1].probability = lightPickTableEnd;
}

void s_mlthybrid::pathSurface(p_ver* v) const {
    if (count <= 0) {
        Surface::pathSurface(v);
        return;
    }
    float u = rand(v->ray.root);
    uint64_t i = lightPickIndex([this](uint64_t k) { return entries[k].probability; },
                                static_cast<uint64_t>(count), u);
    if (i >= static_cast<uint64_t>(count)) i = static_cast<uint64_t>(count) - 1;
    surface_desc const& e = entries[i];
    e.surface->pathSurface(v);
    v->elWeight *= e.brdf;
    // The chance with which this entry was chosen: its own share of the table, not the running
    // sum, so that the path's densities stay those it was made with.
    float below = i > 0 ? entries[i - 1].probability : 0.0f;
    float share = (i + 1 == static_cast<uint64_t>(count) ? 1.0f : e.probability) - below;
    v->elChance *= share;
}

int s_mlthybrid::nesting() const {
    if (knownNesting > 0) return knownNesting;
    int deepest = 0;
    for (int64_t i = 0; i < count; i++) {
        if (i > 0 && entries[i].surface == entries[i - 1].surface) continue;
        int n = entries[i].surface->nesting();
        if (n > deepest) deepest = n;
    }
    knownNesting = deepest + 1;
    return knownNesting;
}
