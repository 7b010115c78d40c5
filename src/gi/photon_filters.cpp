// The search parameters the photon maps are read with, their stale marks, and the automatic
// sizing of the filters from a density histogram of a built map.
#include "gi/photon_filters.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/threads.h"

#include "gi/photon_data.h"
#include "gi/photon_map.h"
#include "gi/photon_search.h"
#include "gi/photon_settings.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"

// ---------------------------------------------------------------------------------------------
// Density histogram

namespace {

// The squared disc distances of the k nearest photons that pass the normal test, kept as a
// max-heap; the search reaches no further than the k-th distance (a little more, so that no
// rounding of its square root leaves a photon out).
struct NearestDiscDistances : PhotonmapSearchBase {
    float* heap = nullptr;
    int size = 0;
    int capacity = 0;

    void insert(Photon const* p) {
        if (!normalCondition(p)) return;
        float const d2 = discDistance2(p);
        if (size < capacity) {
            heap[size++] = d2;
            std::push_heap(heap, heap + size);
        } else if (d2 < heap[0]) {
            std::pop_heap(heap, heap + size);
            heap[size - 1] = d2;
            std::push_heap(heap, heap + size);
        } else {
            return;
        }
        if (size == capacity) radius = std::sqrt(heap[0]) * 1.0001f + FLT_MIN;
    }
};

// The wanted nearest distances of a block of probes, each probe's searched from scratch and
// sorted into a row of its own: what one probe finds depends on no other, so the threads share
// the probes as they come.
struct ProbeNearest : ez_runable {
    PhotonMap const* map = nullptr;
    Photon const* const* probes = nullptr;
    size_t count = 0;
    int capacity = 0;
    float* rows = nullptr; // capacity floats a probe
    int* held = nullptr;   // the distances found for each probe
    std::atomic<size_t> next{0};

    void run(int) override {
        NearestDiscDistances near;
        near.map = map;
        near.visibility = nullptr;
        near.normalDist = map->normalDist;
        near.capacity = capacity;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            Photon const* p = probes[i];
            near.q = p->position;
            near.normal =
                vec(p->normal[0] * 0.007874016f, p->normal[1] * 0.007874016f, p->normal[2] * 0.007874016f);
            near.heap = rows + i * static_cast<size_t>(capacity);
            near.size = 0;
            near.radius = FLT_MAX;
            photonKdSearchOrdered(near, map->kdRoot);
            std::sort(near.heap, near.heap + near.size);
            held[i] = near.size;
        }
    }
};

} // namespace

int PhotonMap::generateFilterSizeHistogram(RenderView& view, PhotonDensityHistogram* h, int samples,
                                           int wanted) const {
    h->samples.clear();
    h->sorted.clear();
    h->count = 0;
    if (!firstPack || photonCount == 0) return 1;
    uint64_t step = samples > 0 ? photonCount / static_cast<uint64_t>(samples) : photonCount;
    if (step < 1) step = 1;
    PhotonProcessBoundingBox bounds;
    forEachPhoton([&](Photon* p) { bounds.process(p); });
    Cube const& box = bounds.box;
    float R = 0.0f;
    for (int a = 0; a < 3; a++)
        R = std::max(R, box.upper[a] - box.lower[a]);
    // The start radius never goes below 2^-14 of the probe's own largest coordinate, what the
    // floats there can still tell apart. It is the probe's, not the whole map's: photons that
    // escaped along an infinite plane land arbitrarily far away and must not set the scale at
    // which the photons near the light are counted.
    auto floorAt = [](vec const& p) {
        return std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))) * 6.1035156e-05f;
    };
    if (wanted < 1) wanted = 1;
    h->samples.reserve(static_cast<size_t>(photonCount / step + 1));
    PhotonmapSearchCounting counter;
    counter.map = this;
    counter.visibility = nullptr;
    counter.normalDist = normalDist;
    // The wanted nearest distances of a probe answer every count of its growing radius below the
    // wanted one: the tree is searched once for them, and counted again only where the radius
    // holds them all (where the count may be larger). Those searches, independent of one another,
    // run on the render threads a block of probes at a time; the probes' radii, each starting
    // from the one before, follow on this thread.
    int const capacity = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wanted), photonCount));
    std::vector<Photon const*> probes;
    probes.reserve(static_cast<size_t>(photonCount / step + 1));
    {
        uint64_t index = 0;
        for (photonpack* pack = firstPack; pack; pack = pack->next)
            for (int i = 0; i < pack->used; i++, index++)
                if (index % step == 0) probes.push_back(&pack->slots[i]);
    }
    size_t const block = std::max<size_t>(1, std::min<size_t>(probes.size(), (size_t(1) << 20) / capacity));
    std::vector<float> rows(block * static_cast<size_t>(capacity));
    std::vector<int> held(block);
    Scene const& scene = view.scene();
    EasyThreadsGroup* group = scene.instance().threadGroup();
    int const threads = scene.threads();
    float start = 0.0f;
    for (size_t b0 = 0; b0 < probes.size(); b0 += block) {
        ProbeNearest work;
        work.map = this;
        work.probes = probes.data() + b0;
        work.count = std::min(block, probes.size() - b0);
        work.capacity = capacity;
        work.rows = rows.data();
        work.held = held.data();
        if (group && threads > 1 && work.count > 1 && !(owner && owner->probesOnCallingThread))
            group->start(work, static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), work.count)));
        else
            work.run(0);
        for (size_t j = 0; j < work.count; j++) {
            Photon const* p = work.probes[j];
            counter.q = p->position;
            counter.normal =
                vec(p->normal[0] * 0.007874016f, p->normal[1] * 0.007874016f, p->normal[2] * 0.007874016f);
            float const* const closest = rows.data() + j * static_cast<size_t>(capacity);
            int const found = held[j];
            // Photons within the radius: from the nearest distances while fewer than all of them
            // are in reach (then they are every photon in reach), else counted in the tree.
            auto countWithin = [&](float radius) {
                float const r2 = radius * radius;
                int k = static_cast<int>(std::upper_bound(closest, closest + found, r2) - closest);
                if (k < capacity) return k;
                counter.radius = radius;
                return counter.countRange(kdRoot);
            };
            // Only a probe at the origin, which has no scale of its own, takes one from the map
            // (above 0 whenever R is): a single photon escaped to 1e9 must not make every probe
            // start past the radius that holds its neighbours.
            float const own = floorAt(p->position);
            float const floor = own > 0.0f ? own : R * 5.9604645e-08f;
            float g = 1.2f, r = std::max(start, floor);
            int m = 0;
            // The radius grows until enough photons are in range or it spans the whole map; the
            // growth slows while few photons are found.
            bool first = true;
            do {
                r *= g;
                m = countWithin(r);
                // The previous probe's radius is only a guess for this one: when it already holds
                // every photon wanted, the density here is unknown and the probe starts again
                // from its own floor (a far probe's large radius would otherwise carry over).
                if (first && m >= wanted && r > floor * 1.2f && floor < R) {
                    first = false;
                    g = 1.2f;
                    r = floor;
                    m = 0;
                    continue;
                }
                first = false;
                if (m > 1) {
                    float t = std::min(1.0f, static_cast<float>(m) / static_cast<float>(wanted));
                    g = (1.0f - t) * 1.02f + t * 1.2f;
                }
            } while (m < wanted && r < R);
            PhotonDensitySample s;
            s.searchedRadius = r;
            s.found = m;
            // A probe that finds nothing (a photon without a normal) reports the radius it reached.
            s.estimatedRadius = m > 0 ? std::sqrt(static_cast<float>(wanted) / static_cast<float>(m)) * r : r;
            h->samples.push_back(s);
            start = m > 0 ? r / std::sqrt(static_cast<float>(m)) : 0.0f;
            view.preview.donePercent(
                static_cast<float>(static_cast<double>((b0 + j) * step) / static_cast<double>(photonCount)),
                0);
            if (!view.preview.checkKeys()) return 0;
        }
    }
    h->count = static_cast<int>(h->samples.size());
    return 1;
}

void PhotonDensityHistogram::countStats() {
    sorted.clear();
    count = static_cast<int>(samples.size());
    if (!count) return;
    for (PhotonDensitySample const& s : samples)
        sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](PhotonDensitySample const* a, PhotonDensitySample const* b) {
                         return PhotonDensitySample::compare(a, b) < 0;
                     });
    double sum = 0.0, squares = 0.0;
    minimum = FLT_MAX;
    maximum = -FLT_MAX;
    for (PhotonDensitySample const* s : sorted) {
        double r = s->estimatedRadius;
        sum += r;
        squares += r * r;
        minimum = std::min(minimum, s->estimatedRadius);
        maximum = std::max(maximum, s->estimatedRadius);
    }
    mean = static_cast<float>(sum / count);
    variance = static_cast<float>(squares / count - (sum / count) * (sum / count));
    int m = static_cast<int>(count * 0.5);
    median = sorted[std::min(m, count - 1)]->estimatedRadius;
}

float PhotonDensityHistogram::pick(float f) const {
    int n = static_cast<int>(sorted.size());
    if (!n) return 0.0f;
    int i = static_cast<int>(static_cast<float>(n) * f);
    if (i < 0) i = 0;
    if (i > n - 1) i = n - 1;
    return sorted[i]->estimatedRadius;
}

// ---------------------------------------------------------------------------------------------
// Radii from a histogram

void PhotonSearchInfo::getAutosFromHistogram(int wanted, PhotonDensityHistogram const* h,
                                             PhotonAutoInfo const& a, char withGiveUp) {
    if (!h || !h->hasSamples()) return;
    count = wanted;
    float lo = h->pick(a.minFilterBound);
    float hi = h->pick(a.maxFilterBound);
    float k = hi > 0.0f ? (hi - lo) / hi * a.relativeStep : 0.0f;
    if (!(k > 2.0f)) {
        // Bounds this close give no room for steps: one radius, at the median.
        radius = h->median;
        maxRadius = 0.0f;
        stepFactor = 0.0f;
        jitter = 1.0f;
    } else {
        radius = lo;
        maxRadius = hi;
        double step =
            std::pow(static_cast<double>(hi) / static_cast<double>(lo), 1.0 / static_cast<double>(k));
        stepFactor = static_cast<float>(step);
        if (step < 1.0) {
            maxRadius = 0.0f;
            stepFactor = 0.0f;
        }
    }
    radius *= a.reSize;
    maxRadius *= a.reSize;
    if (withGiveUp)
        giveUpRadius = a.giveUpSearchIfZeroFound != 0.0f ? h->pick(a.giveUpSearchIfZeroFound) : FLT_MAX;
}

bool PhotonSearchInfo::processAutoPhoton(PhotonMap const& map, PhotonAutoInfo const& a, int wanted,
                                         RenderView& view) {
    PhotonDensityHistogram h;
    if (!map.generateFilterSizeHistogram(view, &h, a.samples, wanted)) return false;
    h.countStats();
    getAutosFromHistogram(wanted, &h, a, 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Automatic sizing

namespace {

void fixedSearch(PhotonSearchInfo& s, float r) {
    s.radius = r;
    s.maxRadius = 0.0f;
    s.giveUpRadius = 0.0f;
    s.jitter = 0.0f;
    s.count = 0;
}

void fromSettings(PhotonSmallSearchInfo& s, PhotonSettings const& settings) {
    s.radius = settings.precachedMinFilterSize;
    s.flags = settings.precachedSearchWord;
}

// A precached radius nobody set falls back to the middle of its global search's range.
void fallBackToGlobal(PhotonSmallSearchInfo& s, PhotonSearchInfo const& g) {
    if (s.radius != 0.0f) return;
    s.radius = g.radius < g.maxRadius ? (g.radius + g.maxRadius) * 0.5f : g.radius;
}

} // namespace

int PhotonFilters::autoGlobalPhotons(RenderView& view) {
    if (!(stale & staleGlobal)) return 1;
    PhotonSettings const& s = *owner->settings;
    PGTextStream& out = view.scene().pout();
    PhotonDensityHistogram globalHistogram, indirectHistogram;
    PhotonDensityHistogram const* reference = nullptr;
    if (s.globalAuto.samples == 0) {
        global = s.globalSearch;
        globalIndirect = s.globalSearch;
        stale &= ~staleGlobal;
    } else if (!owner->global.empty() || !owner->globalIndirect.empty()) {
        out << "*** Analysing global photon map" << pgtsEndLine;
        int wanted = s.globalSearch.count;
        struct {
            PhotonMap const* map;
            PhotonDensityHistogram* histogram;
            PhotonSearchInfo* search;
        } const passes[] = {{&owner->global, &globalHistogram, &global},
                            {&owner->globalIndirect, &indirectHistogram, &globalIndirect}};
        for (auto const& p : passes) {
            if (!p.map->generateFilterSizeHistogram(view, p.histogram, s.globalAuto.samples, wanted))
                return 0;
            p.histogram->countStats();
            p.search->getAutosFromHistogram(wanted, p.histogram, s.globalAuto, 1);
        }
        stale &= ~staleGlobal;
        out << "*** Done" << pgtsEndLine;
        reference = globalHistogram.hasSamples()
                        ? &globalHistogram
                        : (indirectHistogram.hasSamples() ? &indirectHistogram : nullptr);
    }

    if (s.gScaleCaustics > 0.0f && s.causticsAuto.samples == 0) {
        if (reference)
            fixedSearch(caustics, s.causticsFromAutoGlobalScale * reference->pick(s.gScaleCaustics));
        else
            out << "**! "
                << "Caustics"
                << " autophotons not updated (no global map autos)" << pgtsEndLine;
    }

    fromSettings(precached, s);
    fromSettings(precachedIndirect, s);
    if (s.gScalePrecached > 0.0f) {
        if (reference) {
            float r = reference->pick(s.gScalePrecached);
            if (globalHistogram.hasSamples()) precached.radius = s.precachedFromAutoGlobalScale * r;
            if (indirectHistogram.hasSamples()) precachedIndirect.radius = s.precachedFromAutoGlobalScale * r;
        } else {
            out << "**! "
                << "Precached"
                << " autophotons not updated (no global map autos)" << pgtsEndLine;
        }
    }
    fallBackToGlobal(precached, global);
    fallBackToGlobal(precachedIndirect, globalIndirect);
    smoothPrecached = precached;
    smoothPrecached.radius *= s.smoothPrecacheScale;
    smoothPrecachedIndirect = precachedIndirect;
    smoothPrecachedIndirect.radius *= s.smoothPrecacheScale;
    if (*view.scene().debug() & 0x20) {
        out << "DBG Autophotons" << pgtsEndLine;
        displayInfo(out, 0);
    }
    return 1;
}

bool PhotonFilters::analysesCaustics() const {
    return (stale & staleCaustics) && owner->settings->causticsAuto.samples != 0 && !owner->caustics.empty();
}

int PhotonFilters::autoCausticsPhotons(RenderView& view, bool said) {
    if (!(stale & staleCaustics)) return 1;
    PhotonSettings const& s = *owner->settings;
    if (s.causticsAuto.samples == 0) {
        if (!(s.gScaleCaustics > 0.0f)) caustics = s.causticsSearch;
        stale &= ~staleCaustics;
        return 1;
    }
    if (owner->caustics.empty()) return 1;
    if (!said) view.scene().pout() << "*** Analysing caustics photon map" << pgtsEndLine;
    if (!caustics.processAutoPhoton(owner->caustics, s.causticsAuto, s.causticsSearch.count, view)) return 0;
    caustics.jitter = (caustics.stepFactor - 1.0f) * 0.75f;
    stale &= ~staleCaustics;
    return 1;
}

void PhotonFilters::displayInfo(PGTextStream& out, int) const {
    PhotonSettings const& s = *owner->settings;
    auto search = [&](char const* title, PhotonSearchInfo const& f, bool automatic) {
        if (!(f.radius > 0.0f)) return;
        out << title;
        if (automatic) out << "(auto)";
        out << pgtsEndLine;
        f.showValues(out);
    };
    auto small = [&](char const* title, PhotonSmallSearchInfo const& f) {
        if (!(f.radius > 0.0f)) return;
        out << title << pgtsEndLine;
        out << "      Radius    : " << f.radius << pgtsEndLine;
    };
    search("     Global filter", global, s.globalAuto.samples != 0);
    small("     Precached filter", precached);
    search("     Caustics filter", caustics, s.causticsAuto.samples != 0);
    search("     Global indirect filter", globalIndirect, s.globalAuto.samples != 0);
    small("     Precached indirect filter", precachedIndirect);
}
