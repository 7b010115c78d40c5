// Presampled photon lights: render objects that emit the precomputed map's irradiance on them,
// with their path-element forms and the builder that measures them.
#include "gi/photon_presampled.h"

#include <cmath>
#include <new>

#include "shapes/p_ver.h"
#include "gi/photon_data.h"
#include "gi/photon_search.h"
#include "platform/text_stream.h"
#include "shapes/ray_root.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "surfaces/surface.h"

// ---------------------------------------------------------------------------------------------
// Emission

void LightPhotonView::pathBrdf(p_ver* v) const {
    // Every early return below leaves this black, so an emitter without photon data, a positive
    // radius or a filled precomputed map emits nothing.
    v->brdf = rgb(0.0f, 0.0f, 0.0f);
    if (!photons || !(r0 > 0.0f)) return;
    PhotonMapWithMip const& base = photons->precomputed;
    if (base.empty()) return;
    vec p = v->ray.origin;
    vec n = v->ray.N;
    // The vertex the emission is seen from: the path's neighbour of this emitter vertex.
    p_ver const* other = v->next ? v->next : v->prev;
    // With no neighbour, or one at the same point, these stay zero and the search below shrinks to
    // a single disc of radius r0 around p.
    float len = 0.0f, sine = 0.0f;
    vec along(0.0f, 0.0f, 0.0f);
    if (other) {
        vec d = other->ray.origin - p;
        len = d.length();
        if (len > 0.0f) {
            float c = dot(d, other->ray.N) / len;
            // Rounding can push c slightly past 1, and the clamp keeps the square root from
            // turning into NaN.
            sine = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
            along = d - n * dot(d, n); // the offset projected onto the emitter
        }
    }
    int levels = base.mip.count();
    int level = 0;
    if (len > r0 && levels > 1) {
        // Each doubling of the distance beyond r0 moves one level coarser, up to the last: with r0
        // = 0.2 and len = 1, log2(5) is 2.3 and level 2 is used.
        level = static_cast<int>(std::log2(len / r0));
        if (level > levels - 1) level = levels - 1;
    }
    PhotonMap const* map = levels > 0 ? base.mip.level(level) : &base;
    float far = std::fmin(len, 20.0f * r0);
    // len * sine is the distance from p to the line along the neighbour's normal, so the disc
    // widens as p moves off that line, between r0 and 20 r0.
    float rho = std::fmin(std::fmax(len * sine, r0), 20.0f * r0);
    // The number of discs along the stretched footprint, 1 to 10. With r0 = 0.2, len = 1 and sine
    // = 0.3, far is 1 and rho is 0.3, so 3.43 is cut to 3 discs, spread over a segment of length
    // 2.
    int m = static_cast<int>(far / rho + 0.1f);
    m = m < 1 ? 1 : (m > 10 ? 10 : m);
    float segment = std::fmax(2.0f * far, r0);
    float a = along.length();
    PhotonmapSearchCountingColorElliptical s;
    s.map = map;
    s.q = p;
    s.normal = n;
    s.normalDist = map->normalDist;
    s.radius = rho;
    s.visibility = nullptr;
    // A neighbour straight above the emitter leaves no direction to stretch in, so a is tested
    // before dividing and one disc is searched.
    s.axisVector = a > 0.0f ? along * (segment / a) : vec(0.0f, 0.0f, 0.0f);
    s.samples = a > 0.0f ? m : 1;
    rgb c(0.0f, 0.0f, 0.0f);
    s.interpolatePrecached(&c); // already divided by the total weight when it is above 0
    v->brdf = c;
    modColor(v);
}

// ---------------------------------------------------------------------------------------------
// The presampled shape

float ShapePresampled<0>::pathPick(p_ver* v) const {
    float u[2];
    // Separate statements fix the order of the two draws, which keeps a seeded sequence
    // repeatable.
    u[0] = rand(v->ray.root);
    u[1] = rand(v->ray.root);
    return pathPick(v, u);
}

// Warps u through the distribution, lets the inner shape place the point, and multiplies both
// chances. If the inner chance is 1/4 and the density at the warped point is 2, the result is 1/2.
// pathPickChance must form the same product, or emission divided by chance is biased.
float ShapePresampled<0>::pathPick(p_ver* v, float const* u) const {
    if (dist.empty()) return inner->pathPick(v, u);
    float q[2];
    float density = dist.sample(u[0], u[1], q);
    return inner->pathPick(v, q) * density;
}

float ShapePresampled<0>::pathPickChance(p_ver const* v, float* uv) const {
    // The inner shape has to run first because it fills uv, which the density lookup then reads.
    float chance = inner->pathPickChance(v, uv);
    return dist.empty() ? chance : chance * dist.density(uv);
}

float ShapePresampled<0>::pathPickChance(p_ver const* v) const {
    float uv[2] = {0.0f, 0.0f};
    return pathPickChance(v, uv);
}

// ---------------------------------------------------------------------------------------------
// Building

PhotonPresampledLightBuilder::PhotonPresampledLightBuilder(RenderView& v, float radius)
    : PhotonGeomProcessorBase(v), r0(radius) {}

// Each thread takes one object at a time under the mutex, measures it unlocked, then locks again
// to store the entry. It returns when the objects run out or when result has gone negative on any
// thread.
void PhotonPresampledLightBuilder::run(int thread) {
    Scene& sc = view.scene();
    misc_settings const& settings = sc.sett().misc;
    for (;;) {
        ShapeObject* o = nullptr;
        ObjectHolder* g = nullptr;
        mutex.lock();
        while (!done && result >= 0) {
            o = objects.current();
            if (!o) {
                done = true;
                break;
            }
            g = objects.group();
            // A flagged group has had its emitters built already, so the cursor skips all of it at
            // once.
            if (g->flags & ObjectHolder::flagPhotonLight) {
                objects.nextHolder();
                o = nullptr;
                continue;
            }
            // The shared cursor moves on before the lock is released, so no other thread takes the
            // same object.
            objects.next();
            int bits = o->shape && o->surface ? o->surface->usesMap(o) : 0;
            if (bits & 0x404f) {
                // The extras must exist before the measurement, since the finished entry is stored
                // in them. A failure here sets result, which stops the other threads at their next
                // turn.
                if (!g->allocObjectExtras(o, PhotonData::requestPresampled, nullptr) || !o->extras) {
                    result = -1;
                    o = nullptr;
                }
                break;
            }
            o = nullptr;
        }
        mutex.unlock();
        if (!o) return;

        // Measured with this thread's own presampler and ray root.
        LightPhotonView light;
        light.init(o->shape, rgb(1.0f, 1.0f, 1.0f), settings.fgRaysPresampled);
        light.setTexture(o->surface->surfaceDiffuseTexture());
        light.photons = &sc.photonData();
        light.r0 = r0;
        float area = o->shape->countArea();
        KdSamplerLightWithRoot sampler(nullptr, 1);
        KdSamplerLightThread* main = nullptr;
        bool pays = false;
        // A shape without area is not measured: main stays null, the mean is 0, and the object
        // still gets an entry, with power 0.
        if (area > 0.0f) {
            sampler.initLight(&light, settings.fgPresample, area, o->shape->pathPickXToY(), &g->content,
                              thread);
            main = sampler.initBuilders();
            if (main) pays = main->presampleTest(18);
            // The mean is read from the statistics, so when the test leaves no samples a uniform
            // set over the unit square supplies them.
            if (main && !main->sampleCount()) {
                main->addUniformSamples(KdOrtoSpace::unitSquare(), sampler.counts);
                main->computeStats(sampler.stats, 0, main->sampleCount());
            }
        }
        // The counts are multiplied as doubles so that a fine grid cannot overflow. With 16 by 16
        // cells and a sum of 128 the mean is 0.5, and an area of 4 then gives a power of 2.
        double cells = static_cast<double>(sampler.counts[0]) * static_cast<double>(sampler.counts[1]);
        float mean = main && cells > 0.0 ? static_cast<float>(sampler.stats.sum / cells) : 0.0f;

        // The group's arena is shared: the wrapper and its distribution are made under the lock.
        mutex.lock();
        Shape* shape = o->shape;
        if (pays) {
            void* memory = g->content.allocAligned(sizeof(ShapePresampled<0>), 8);
            if (memory) {
                ShapePresampled<0>* wrapped = new (memory) ShapePresampled<0>(o->shape);
                // The wrapper is optional: if its memory or its distribution cannot be made, the
                // entry keeps the object's own shape. o->shape itself is never replaced.
                if (sampler.buildPresampler(&wrapped->dist, 1)) shape = wrapped;
            }
        }
        void* entryMemory = g->content.allocAligned(sizeof(LightShapeGroupEntryInfo), 8);
        if (entryMemory) {
            LightShapeGroupEntryInfo* entry = new (entryMemory) LightShapeGroupEntryInfo();
            entry->shape = shape;
            entry->power = mean * area;
            static_cast<ShapeObjectExtras*>(o->extras)->lightEntry = entry;
            built = true;
        } else {
            result = -1;
        }
        mutex.unlock();
    }
}

// ---------------------------------------------------------------------------------------------
// The frame's entry points

int PhotonData::photonPresampleInit(RenderView& view, float r0) {
    // Returns 1 if at least one emitter entry was made and 2 if none was.
    PhotonPresampledLightBuilder builder(view, r0);
    builder.runAllThreads();
    return builder.built ? 1 : 2;
}

void PhotonData::updatePhotonPresampledLight(RenderView& view, float r0) {
    Scene& sc = view.scene();
    // These returns leave the groups unflagged, so a later call can still build once the setting
    // is active and the map is filled.
    if (!sc.sett().misc.fgPresampleActive() || precomputed.empty()) return;
    if (sc.sh().hasAllFlag(ObjectHolder::flagPhotonLight, 1)) return;
    PGTextStream& out = sc.pout();
    out << "*** Optimizing photon map sampling (r=" << r0 << ")." << pgtsEndLine;
    out << "     Initializing...";
    // Existing mip levels are reused. If they cannot be built, no object is measured.
    if (precomputed.mip.count() > 0 || precomputed.mip.build(view, precomputed, r0)) {
        out << "     Optimizing...";
        photonPresampleInit(view, r0);
    }
    out << pgtsEndLine;
    // Set only after the build, because run skips flagged groups, and set even when the levels
    // failed, so the attempt is not repeated on the next call.
    sc.sh().setAllFlag(ObjectHolder::flagPhotonLight, 1);
}
