// Work records that bake the precomputed photon maps onto the scene's geometry on all render
// threads, and the photon energy cache they fill.
#include "gi/photon_baker.h"

#include "gi/photon_data.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "shapes/oct_travers.h"
#include "shapes/shape.h"
#include "surfaces/surface.h"

// ---------------------------------------------------------------------------------------------
// The shared walk

PhotonGeomProcessorBase::PhotonGeomProcessorBase(RenderView& v)
    : group(v.scene().instance().threadGroup()), view(v), objects(v.scene().sh()) {
    mutex.init();
}

PhotonGeomProcessorBase::~PhotonGeomProcessorBase() = default;

void PhotonGeomProcessorBase::runAllThreads() {
    int threads = view.scene().threads();
    if (group && threads > 1)
        group->start(*this, threads);
    else
        run(0);
}

// ---------------------------------------------------------------------------------------------
// Energy caches

void bakeOrder(int n, std::vector<int>& out) {
    out.clear();
    if (n <= 0) return;
    out.reserve(static_cast<size_t>(n));
    int stride = 1;
    while (stride < n / 4)
        stride <<= 1;
    for (int i = 0; i < n; i += stride)
        out.push_back(i);
    // Each finer pass takes the cells halfway between those already sampled.
    for (int s = stride; s > 1; s >>= 1)
        for (int i = s / 2; i < n; i += s)
            out.push_back(i);
}

PhotonBaker::PhotonBaker(RenderView& v, float r1, float r2)
    : PhotonGeomProcessorBase(v), precachedRadius(r1), precachedIndirectRadius(r2) {}

namespace {

// One object handed to a thread: where its cells go and what they are sampled from.
struct BakeJob {
    ShapeObject* object = nullptr;
    EnergyRecord* record = nullptr;
    rgb* colours = nullptr;
    e_bound bound{0, 0, 0, nullptr};
    int cells = 0;
    float cellSize = 0.0f;
    PhotonMap const* map = nullptr;
    PhotonSmallSearchInfo const* search = nullptr;
};

} // namespace

void PhotonBaker::run(int thread) {
    PhotonData& data = view.scene().photonData();
    std::vector<EnergySubFace> faces;
    std::vector<int> order;
    BakeJob finished;
    for (;;) {
        BakeJob job;
        // The user's stop is asked on the first thread only, before each object it takes.
        bool stop = thread == 0 && !view.preview.checkKeys();
        mutex.lock();
        if (stop) result = -2; // interrupted: the caches are not complete
        if (finished.record) {
            // The grid becomes visible only once every cell holds its value.
            finished.record->width = finished.bound.width;
            finished.record->height = finished.bound.height;
            finished.record->colours = finished.colours;
            baked++;
            finished = BakeJob();
        }
        while (!done && result >= 0) {
            ShapeObject* o = objects.current();
            if (!o) {
                done = true;
                break;
            }
            ObjectHolder* g = objects.group();
            objects.next();
            int bits = o->shape && o->surface ? o->surface->usesMap(o) : 0;
            if (!(bits & (PhotonData::requestBaked | PhotonData::requestBakedIndirect))) continue;
            seen++;
            // A cache already there (baked before an interruption, or loaded) is kept.
            if (o->hasNrgColors()) continue;
            bool direct = (bits & PhotonData::requestBaked) != 0;
            float d = direct ? precachedRadius : precachedIndirectRadius;
            if (!(d > 0.0f)) continue;
            e_bound bound{0, 0, 0, nullptr};
            int n = o->shape->discretize(nullptr, &bound, d);
            // Too fine a grid costs more than it gives, too coarse a one says nothing.
            if (n <= 0 || n > maxCells || bound.width <= 0 || bound.height <= 0 ||
                static_cast<long long>(bound.width) * bound.height != n)
                continue;
            if (!(o->shape->countArea() > 4.0f * d * d)) continue;
            int want = direct ? PhotonData::requestBaked : PhotonData::requestBakedIndirect;
            rgb* colours = static_cast<rgb*>(g->energy.allocAligned(static_cast<size_t>(n) * sizeof(rgb), 8));
            if (!colours || !g->allocObjectExtras(o, want, nullptr) || !o->extras) {
                result = -1;
                break;
            }
            job.object = o;
            job.record = static_cast<ShapeObjectExtras*>(o->extras)->energy;
            if (!job.record) {
                result = -1;
                break;
            }
            job.colours = colours;
            job.bound = bound;
            job.cells = n;
            job.cellSize = d;
            job.map = direct ? static_cast<PhotonMap const*>(&data.precomputed) : &data.precomputedIndirect;
            job.search = direct ? &data.filters.precached : &data.filters.precachedIndirect;
            break;
        }
        mutex.unlock();
        if (!job.object) return;
        faces.resize(static_cast<size_t>(job.cells));
        job.object->shape->discretize(faces.data(), &job.bound, job.cellSize);
        bakeOrder(job.cells, order);
        for (int i : order) {
            EnergySubFace const& f = faces[static_cast<size_t>(i)];
            job.map->precachedSmoothSearch(&job.colours[i], f.centre, f.normal, *job.search);
        }
        finished = job;
    }
}

// ---------------------------------------------------------------------------------------------
// The frame's entry points

void PhotonData::updatePhotonEnergyCache(RenderView& view, float r1, float r2) {
    Scene& sc = view.scene();
    if (sc.sh().hasAllFlag(ObjectHolder::flagPhotonEnergy, 1)) return;
    sc.pout() << "*** Precomputing irradiances"
              << " (s=3 r=" << r1 << " ri=" << r2 << ")." << pgtsEndLine;
    photonNrgInit(view, r1, r2);
    cacheFlags &= ~1u;
}

int PhotonData::photonNrgInit(RenderView& view, float r1, float r2) {
    Scene& sc = view.scene();
    PhotonBaker baker(view, r1, r2);
    baker.runAllThreads();
    if ((*sc.debug() >> 8) & 4)
        sc.pout() << "DBG phbake " << static_cast<unsigned long>(baker.seen) << "/"
                  << static_cast<unsigned long>(baker.baked) << "  r=" << baker.result << pgtsEndLine;
    if (baker.result < 0) return 0;
    sc.sh().setAllFlag(ObjectHolder::flagPhotonEnergy, 1);
    return 1;
}
