// The subsurface scattering sample cache: points over translucent objects in an octree.
#include "surfaces/sss_data.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "cext/cext_stream.h"
#include "core/threads.h"
#include "platform/text_stream.h"
#include "render/preview.h"
#include "shapes/ray.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "shapes/oct_travers.h"
#include "shapes/shape_object.h"
#include "shapes/shape.h"
#include "surfaces/surface.h"
#include "core/math_constants.h"

namespace {

// The tree is never deeper than this, whatever the settings or a file say: every level is a
// recursion of the build, the lookup and the reader.
constexpr int depthLimit = 200;
// The irradiance pass shows its progress every this many samples.
constexpr size_t progressStep = 512;
// More samples than this would take more memory than a frame should (about 64 bytes each): the
// mean free paths are too short for the objects' size.
constexpr uint64_t sampleLimit = uint64_t(1) << 25;

// A unit vector, or the zero vector left as it is.
vec normalizedOrZero(vec v) {
    // A zero vector occurs when the area-weighted normals of a cell cancel out or the cell is
    // empty; the test keeps that case from dividing by zero.
    float l = v.length2();
    return l > 0.0f ? v * (1.0f / std::sqrt(l)) : v;
}

// Inside the half-open box lower <= x < upper on every axis.
bool insideHalfOpen(Cube const& b, vec const& x) {
    // With the upper faces left out, a point on the face between two neighbouring octants lies in
    // just one of them.
    return b.lower.x <= x.x && x.x < b.upper.x && b.lower.y <= x.y && x.y < b.upper.y && b.lower.z <= x.z &&
           x.z < b.upper.z;
}

// The build needs the upper faces included: the root box is fitted to the samples, so the
// outermost ones lie exactly on it, and a half-open test would leave them without an octant.
bool insideClosed(Cube const& b, vec const& x) {
    return b.lower.x <= x.x && x.x <= b.upper.x && b.lower.y <= x.y && x.y <= b.upper.y && b.lower.z <= x.z &&
           x.z <= b.upper.z;
}

// Depth first, octants in order, leaf lists in order.
template <class F> void forEachLeaf(sss_octel* c, F const& f) {
    // The fixed order matters to the irradiance pass, which numbers the samples by this walk and
    // hands that number on as the index.
    if (!c) return;
    if (c->leaf) {
        f(c->asLeaf());
        return;
    }
    for (sss_octel* child : c->asNode()->children)
        forEachLeaf(child, f);
}

} // namespace

// ---------------------------------------------------------------- evaluation data

float sss_evldata::boundaryA(float eta) {
    // Polynomial fit of the diffuse Fresnel reflectance fdr, turned into the boundary factor A.
    // For eta = 1.3, fdr is about 0.445 and A = 1.445 / 0.555, about 2.60.
    float fdr = -1.44f / (eta * eta) + 0.71f / eta + 0.668f + 0.0636f * eta;
    return (1.0f + fdr) / (1.0f - fdr);
}

sss_evldata::sss_evldata(rgb const& sigmaS, rgb const& sigmaA, float eta, float eps, sss_dipole_set const& d)
    : realMin(d.realMin), virtualMin(d.virtualMin), epsilon(eps) {
    // Each colour channel gets its own dipole. With s = 0.99, a = 0.01 and eta = 1.3, t is 1,
    // sigmaTr = sqrt(0.03), about 0.173, zr = 1 and zv = 1 + 4 * 2.60 / 3, about 4.47. The sum t
    // must be above zero in every channel, since zr divides by it; a = 0 alone is allowed and
    // gives a sigmaTr of 0, so no exponential falloff.
    float A = boundaryA(eta);
    float s[3] = {sigmaS.r, sigmaS.g, sigmaS.b};
    float a[3] = {sigmaA.r, sigmaA.g, sigmaA.b};
    for (int c = 0; c < 3; c++) {
        float t = a[c] + s[c];
        sigmaTr[c] = std::sqrt(3.0f * a[c] * t);
        zr[c] = 1.0f / t;
        zv[c] = zr[c] + 4.0f * A * zr[c] / 3.0f;
    }
}

// ---------------------------------------------------------------- cells

sss_octnode::~sss_octnode() {
    for (sss_octel* c : children)
        delete c;
}

sss_octleaf::~sss_octleaf() {
    // The next pointer is read before the sample goes. The loop, rather than a recursion along the
    // list, keeps the stack flat however many samples a leaf holds.
    while (samples) {
        sss_sample* n = samples->next;
        delete samples;
        samples = n;
    }
}

// Works from the leaves up, since a node sums what its children have just computed. Positions and
// normals are weighted by area: samples of area 1 at x = 0 and area 3 at x = 4 average to x = 3.
// Flux is summed without a weight because it already is irradiance times area. A cell of no area
// keeps the zero vector as its position.
void sss_octel::count_avgs() {
    vec p(0.0f, 0.0f, 0.0f), n(0.0f, 0.0f, 0.0f);
    rgb f(0.0f, 0.0f, 0.0f);
    float a = 0.0f;
    if (leaf) {
        for (sss_sample* s = asLeaf()->samples; s; s = s->next) {
            f = rgb(f.r + s->flux.r, f.g + s->flux.g, f.b + s->flux.b);
            p += s->position * s->area;
            n += s->normal * s->area;
            a += s->area;
        }
        if (a > 0.0f) p = p * (1.0f / a);
    } else {
        for (sss_octel* c : asNode()->children) {
            if (!c) continue;
            c->count_avgs();
            f = rgb(f.r + c->flux.r, f.g + c->flux.g, f.b + c->flux.b);
            p += c->position * c->area;
            n += c->normal * c->area;
            a += c->area;
        }
        if (a != 0.0f) p = p * (1.0f / a);
    }
    position = p;
    normal = normalizedOrZero(n);
    flux = f;
    area = a;
}

void sss_octel::expand(Cube& out) const {
    if (leaf) {
        for (sss_sample const* s = asLeaf()->samples; s; s = s->next)
            out.expand(s->position);
        return;
    }
    for (sss_octel const* c : asNode()->children)
        if (c) c->expand(out);
}

// The octants must come in the order the build used, because slot k of a node stands for octant k
// of its box. Given that, the root box alone is enough to restore the boxes of the whole tree.
void sss_octel::updatecb(Cube const& b) {
    box = b;
    if (leaf) return;
    Cube octants[8];
    b.divide(octants);
    for (int k = 0; k < 8; k++)
        if (sss_octel* c = asNode()->children[k]) c->updatecb(octants[k]);
}

// Returns true when nothing is left in the cell, and the parent then deletes it. A root that
// becomes empty is not deleted here; that would be up to the caller. The test for exactly zero
// works because merging sets the area of an absorbed sample to 0 outright.
bool sss_octel::remzero() {
    if (leaf) {
        // Pointing at the link instead of the sample lets the first sample be unlinked like any
        // other, with no special case for the list head.
        sss_sample** link = &asLeaf()->samples;
        while (*link) {
            sss_sample* s = *link;
            if (s->area == 0.0f) {
                *link = s->next;
                delete s;
            } else {
                link = &s->next;
            }
        }
        return asLeaf()->samples == nullptr;
    }
    bool empty = true;
    for (sss_octel*& c : asNode()->children) {
        if (!c) continue;
        if (c->remzero()) {
            delete c;
            c = nullptr;
        } else {
            empty = false;
        }
    }
    return empty;
}

void sss_octel::addcol3(vec const& x, vec const& p, vec const& n, rgb const& flux, sss_evldata const& d,
                        rgb& out) {
    // Sums the dipole of one source at p: the real source sits at p + n * zr and the virtual one
    // at p - n * zv, with different depths per channel. A term whose distance is not above its
    // minimum (realMin * zr or virtualMin * zv) is dropped, which bounds the 1 / d^2 growth near a
    // source. The common factor 1 / (4 pi) is left out here and applied once by sss_data::getcol3.
    vec r = x - p;
    float phi[3] = {flux.r, flux.g, flux.b};
    float sum[3];
    for (int c = 0; c < 3; c++) {
        float R = 0.0f;
        float dr = (r - n * d.zr[c]).length();
        if (dr > d.realMin * d.zr[c])
            R += d.zr[c] * (d.sigmaTr[c] + 1.0f / dr) * std::exp(-d.sigmaTr[c] * dr) / (dr * dr);
        float dv = (r + n * d.zv[c]).length();
        if (dv > d.virtualMin * d.zv[c])
            R += d.zv[c] * (d.sigmaTr[c] + 1.0f / dv) * std::exp(-d.sigmaTr[c] * dv) / (dv * dv);
        sum[c] = phi[c] * R;
    }
    out = rgb(out.r + sum[0], out.g + sum[1], out.b + sum[2]);
}

// Descends while the cell looks large from x, that is while area / distance^2 exceeds epsilon.
// With area 4 and epsilon 0.1, a cell at distance 10 is one source (4 against 10), while at
// distance 5 it is opened (4 against 2.5). A smaller epsilon visits more cells and is more exact.
// Relies on the averages of count_avgs and on valid boxes.
void sss_octel::getcol3(vec const& x, sss_evldata const& d, rgb& out) const {
    vec r = x - position;
    // A cell far enough away counts as one source; a point inside the cell always looks closer.
    if (!(area > d.epsilon * r.length2()) && !insideHalfOpen(box, x)) {
        addcol3(x, position, normal, flux, d, out);
        return;
    }
    if (leaf) {
        for (sss_sample const* s = asLeaf()->samples; s; s = s->next)
            addcol3(x, s->position, s->normal, s->flux, d, out);
        return;
    }
    for (sss_octel const* c : asNode()->children)
        if (c) c->getcol3(x, d, out);
}

// ---------------------------------------------------------------- the cache

void sss_data::free() {
    // Only one of the two usually holds data: the array exists from makeSamples or adoptSamples
    // until octrize, the tree afterwards. Deleting the root releases every cell and the samples in
    // the leaves.
    delete[] samples;
    samples = nullptr;
    sampleArrayLength = 0;
    delete root;
    root = nullptr;
    count = 0;
    loaded = false;
}

void sss_data::getcol3(vec const& x, sss_evldata const& d, rgb& out) const {
    // The result replaces out instead of adding to it, and without a tree it is black.
    rgb c(0.0f, 0.0f, 0.0f);
    if (root) root->getcol3(x, d, c);
    out = rgb(c.r * math::invFourPi, c.g * math::invFourPi, c.b * math::invFourPi);
}

void sss_data::treeSize(size_t* cells, size_t* sampleCount) const {
    size_t c = 0, s = 0;
    struct Walk {
        static void run(sss_octel const* e, size_t& c, size_t& s) {
            if (!e) return;
            c++;
            if (e->leaf) {
                for (sss_sample const* x = e->asLeaf()->samples; x; x = x->next)
                    s++;
                return;
            }
            for (sss_octel const* k : e->asNode()->children)
                run(k, c, s);
        }
    };
    Walk::run(root, c, s);
    *cells = c;
    *sampleCount = s;
}

// Runs over the objects twice: first to count the sub-faces, so that one array of the exact total
// can be allocated, then to fill it. On a false return samples may still be allocated, and free()
// releases them. True with a count of 0 means that no object scatters.
bool sss_data::makeSamples(ShapeObject* const* objects, size_t n, float spacingFactor, PGTextStream* out) {
    // The spacing of an object's samples (0: the object has none) and its sub-face count there.
    auto subFaces = [&](ShapeObject const* o, float* d) {
        *d = 0.0f;
        // A spacing of 0 tells the callers that the object takes no part, which is different from
        // a translucent object that yields no sub-faces: the latter makes the whole call fail.
        if (!o || !o->shape || !o->surface) return 0;
        *d = o->surface->scatteringMfp() * spacingFactor;
        if (*d == 0.0f) return 0;
        e_bound state{};
        return o->shape->discretize(nullptr, &state, *d);
    };
    // Counting: every translucent object must yield sub-faces of its spacing.
    uint64_t total = 0;
    int largest = 0;
    for (size_t i = 0; i < n; i++) {
        float d;
        int k = subFaces(objects[i], &d);
        if (d == 0.0f) continue;
        if (k <= 0) return false;
        total += static_cast<uint64_t>(k);
        if (k > largest) largest = k;
    }
    count = total;
    if (total == 0) return true;
    if (out)
        *out << "*** Initializing subsurface scattering (" << static_cast<unsigned long>(total) << " samples)"
             << pgtsEndLine;
    if (total > sampleLimit) {
        if (out)
            *out << "!!! Too many subsurface scattering samples (at most "
                 << static_cast<unsigned long>(sampleLimit)
                 << "): mean free paths too short for the objects' size" << pgtsEndLine;
        return false;
    }
    // One buffer of the largest object's size is reused for every object.
    EnergySubFace* buffer = new (std::nothrow) EnergySubFace[static_cast<size_t>(largest)];
    samples = new (std::nothrow) sss_sample[static_cast<size_t>(total)];
    if (!buffer || !samples) {
        delete[] buffer;
        delete[] samples;
        samples = nullptr;
        return false;
    }
    size_t next = 0;
    for (size_t i = 0; i < n; i++) {
        ShapeObject* o = objects[i];
        float d;
        int k = subFaces(o, &d);
        if (d == 0.0f) continue;
        // The arrays were sized by the first pass, so the count is checked against both before
        // discretize writes into the buffer.
        if (k <= 0 || k > largest || next + static_cast<size_t>(k) > total) {
            delete[] buffer;
            return false;
        }
        e_bound state{};
        k = o->shape->discretize(buffer, &state, d);
        Surface const* face = static_cast<Surface const*>(o->surface->sssFace());
        for (int j = 0; j < k; j++) {
            sss_sample& s = samples[next++];
            s.position = buffer[j].centre;
            s.normal = buffer[j].normal;
            s.area = buffer[j].area;
            s.face = face;
            s.object = o;
            s.spacing = d;
            s.next = nullptr;
            s.flux = rgb(0.0f, 0.0f, 0.0f);
        }
    }
    delete[] buffer;
    sampleArrayLength = next;
    return true;
}

// Takes ownership of list, which must come from new[] because it is released with delete[]. The
// tree is not touched; octrize has to follow to build one from these samples.
void sss_data::adoptSamples(sss_sample* list, size_t n) {
    delete[] samples;
    samples = list;
    sampleArrayLength = n;
    count = n;
}

sss_octel* sss_data::build(sss_sample** list, size_t n, Cube const& b, sss_octel* parent, int depth,
                           sss_settings const& s) {
    // Splits a cell while it holds at least samplesPerLeaf samples: with a setting of 4, four
    // samples are split and three make a leaf. The depth bound is what ends the recursion for
    // samples at the same position, which no split can separate.
    int maxLevel = s.maxLevel < depthLimit ? s.maxLevel : depthLimit;
    if (n >= static_cast<size_t>(s.samplesPerLeaf > 0 ? s.samplesPerLeaf : 0) && depth <= maxLevel && n > 0) {
        auto* node = new (std::nothrow) sss_octnode;
        if (!node) return nullptr;
        node->box = b;
        node->parent = parent;
        Cube octants[8];
        b.divide(octants);
        size_t start = 0;
        for (int k = 0; k < 8 && start < n; k++) {
            // Take the samples of this octant to the front, keeping the order on both sides.
            size_t taken = 0, left = 0;
            // Writing to list[start + taken] cannot overwrite an unread entry, since taken never
            // runs ahead of i. If a and c of the list a, b, c lie in the octant, the list becomes
            // a, c, b and the next octant starts at b. A sample on a shared face goes to the first
            // octant that accepts it.
            for (size_t i = start; i < n; i++) {
                if (insideClosed(octants[k], list[i]->position))
                    list[start + taken++] = list[i];
                else
                    scratch[left++] = list[i];
            }
            for (size_t i = 0; i < left; i++)
                list[start + taken + i] = scratch[i];
            if (taken == 0) continue;
            // The recursion uses the same scratch array. That works because everything set aside
            // in it has already been copied back to the list.
            node->children[k] = build(list + start, taken, octants[k], node, depth + 1, s);
            start += taken;
        }
        return node;
    }
    if (n == 0) return nullptr;
    auto* leaf = new (std::nothrow) sss_octleaf;
    if (!leaf) return nullptr;
    leaf->box = b;
    leaf->parent = parent;
    sss_sample** tail = &leaf->samples;
    for (size_t i = 0; i < n; i++) {
        // Leaves own copies, linked in list order, so octrize can delete the sample array once the
        // tree stands.
        auto* copy = new (std::nothrow) sss_sample(*list[i]);
        if (!copy) break;
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return leaf;
}

// Turns the sample array into the tree and uses the array up; a second call needs new samples
// first. When the lists cannot be allocated it returns false with the array still in place.
bool sss_data::octrize(sss_settings const& s, PGTextStream* out) {
    if (out) *out << "*** Building SSS octree" << pgtsEndLine;
    delete root;
    root = nullptr;
    size_t n = sampleArrayLength;
    sss_sample** list = new (std::nothrow) sss_sample*[n ? n : 1];
    scratch = new (std::nothrow) sss_sample*[n ? n : 1];
    if (!list || !scratch) {
        delete[] list;
        delete[] scratch;
        scratch = nullptr;
        return false;
    }
    for (size_t i = 0; i < n; i++)
        list[i] = &samples[i];
    box = n ? Cube(samples[0].position) : Cube(vec(0.0f, 0.0f, 0.0f));
    for (size_t i = 1; i < n; i++)
        box.expand(samples[i].position);
    root = build(list, n, box, nullptr, 0, s);
    delete[] list;
    delete[] scratch;
    scratch = nullptr;
    delete[] samples;
    samples = nullptr;
    sampleArrayLength = 0;
    if (out) *out << "*** Reducing samples" << pgtsEndLine;
    if (root) {
        // The order is fixed: zerocloset climbs by the cell areas that count_avgs fills in, and
        // remzero then deletes the samples whose area the merging has set to 0.
        root->count_avgs();
        zerocloset();
        root->remzero();
    }
    return true;
}

// Thins out samples that lie closer together than a quarter of their spacing. The sample visited
// first takes over the area of its neighbours and keeps its own position and normal, so the total
// area is preserved. Absorbed samples are only marked with area 0, because the loops are still
// walking the lists they hang in.
void sss_data::zerocloset() {
    forEachLeaf(root, [this](sss_octleaf* home) {
        for (sss_sample* s = home->samples; s; s = s->next) {
            if (s->area == 0.0f) continue;
            float a = s->spacing / 4.0f;
            // Climbs from the sample's leaf to the first cell with more area than a * a and
            // searches only below it. For a spacing of 2, a is 0.5 and the cell needs an area
            // above 0.25. The areas are those from before the merging; if no cell has enough, the
            // root is searched.
            sss_octel* top = home;
            while (top && !(top->area > a * a))
                top = top->parent;
            if (!top) top = root;
            Cube reach(s->position - vec(a, a, a), s->position + vec(a, a, a));
            struct Search {
                sss_sample* s;
                float a;
                Cube const& reach;
                void run(sss_octel* c) const {
                    if (c->leaf) {
                        for (sss_sample* t = c->asLeaf()->samples; t; t = t->next) {
                            if (t == s || t->area == 0.0f) continue;
                            if (!((t->position - s->position).length() < a)) continue;
                            // Normals more than about 72 degrees apart (cosine 0.3) do not merge,
                            // which keeps the two sides of a thin wall separate. Spacings can be
                            // compared exactly because all samples of an object carry the same
                            // stored value.
                            if (!(dot(t->normal, s->normal) > 0.3f) || t->spacing != s->spacing) continue;
                            s->area += t->area;
                            t->area = 0.0f;
                        }
                        return;
                    }
                    for (sss_octel* k : c->asNode()->children) {
                        if (!k) continue;
                        Cube const& b = k->box;
                        if (b.lower.x <= reach.upper.x && b.upper.x >= reach.lower.x &&
                            b.lower.y <= reach.upper.y && b.upper.y >= reach.lower.y &&
                            b.lower.z <= reach.upper.z && b.upper.z >= reach.lower.z)
                            run(k);
                    }
                }
            };
            Search{s, a, reach}.run(top);
        }
    });
}

namespace {

// Hands out the samples of the irradiance pass in blocks to the threads that ask.
class IrradianceWork : public ez_runable {
public:
    IrradianceWork(sss_sample** l, size_t n, sss_irradiance_source& s, Preview* p)
        : list(l), count(n), source(s), preview(p) {}

    // Each fetch_add claims the next 64 indices, so no sample is given to two threads and its flux
    // needs no lock. With 100 samples the claims are 0 to 63, then 64 to 99, and a claim starting
    // at 128 ends the thread. Relaxed order is enough for handing out distinct numbers.
    void run(int thread) override {
        for (;;) {
            if (stopped.load(std::memory_order_relaxed)) return;
            size_t first = next.fetch_add(block, std::memory_order_relaxed);
            if (first >= count) return;
            size_t last = first + block < count ? first + block : count;
            for (size_t i = first; i < last; i++) {
                sss_sample& s = *list[i];
                rgb e(0.0f, 0.0f, 0.0f);
                source.irradiance(s, thread, i, e);
                s.flux = rgb(e.r * s.area, e.g * s.area, e.b * s.area);
            }
            // Progress is shown when this block crosses a multiple of progressStep: going from 448
            // to 512 moves the quotient from 0 to 1. A multiple crossed by another thread's block
            // is not shown.
            size_t doneBefore = done.fetch_add(last - first, std::memory_order_relaxed);
            // The preview belongs to the thread that started the pass.
            if (thread == 0 && preview &&
                (doneBefore + (last - first)) / progressStep != doneBefore / progressStep)
                preview->donePercent(
                    static_cast<float>(doneBefore + (last - first)) / static_cast<float>(count), 0);
            // The thread that started the pass listens for a stop between its blocks; the others
            // see the flag at their next block.
            if (thread == 0 && preview && !preview->checkKeys())
                stopped.store(true, std::memory_order_relaxed);
        }
    }

    static constexpr size_t block = 64;
    sss_sample** list;
    size_t count;
    sss_irradiance_source& source;
    Preview* preview;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> stopped{false};
};

} // namespace

// Fills in the flux of every sample in the tree. False means the pass was stopped: some samples
// then have no light and the averages are not updated, so the tree must not be used for lookups.
bool sss_data::sample(sss_irradiance_source& source, EasyThreadsGroup* group, int threads, Preview* preview) {
    if (!root) return true;
    bool stopped = false;
    passRunning = true;
    size_t cells = 0, n = 0;
    treeSize(&cells, &n);
    sss_sample** list = new (std::nothrow) sss_sample*[n ? n : 1];
    if (list) {
        size_t k = 0;
        forEachLeaf(root, [&](sss_octleaf* l) {
            for (sss_sample* s = l->samples; s; s = s->next)
                list[k++] = s;
        });
        // The flat list gives the threads random access by index, which the linked leaf lists
        // cannot.
        IrradianceWork work(list, n, source, preview);
        if (group && threads > 1)
            group->start(work, threads);
        else
            work.run(0);
        delete[] list;
        stopped = work.stopped.load();
    } else {
        // Without room for the list the pass runs here, sample after sample.
        size_t i = 0;
        // The counter i follows the same walk as the list would, so each sample gets the same
        // index, and with it the same random seed, on either path.
        forEachLeaf(root, [&](sss_octleaf* l) {
            for (sss_sample* s = l->samples; s; s = s->next) {
                rgb e(0.0f, 0.0f, 0.0f);
                source.irradiance(*s, 0, i++, e);
                s->flux = rgb(e.r * s->area, e.g * s->area, e.b * s->area);
            }
        });
    }
    passRunning = false;
    if (stopped) return false;
    if (preview) preview->donePercent(1.0f, 0);
    // The averages from octrize date from before this pass changed the fluxes, so they are
    // computed again; lookups read the flux of whole cells.
    root->count_avgs();
    root->remzero();
    return true;
}

namespace {

// The light arriving at a sample through its face's inner surface: each thread traces with a ray
// of its own, its random stream seeded from the sample, so that the result does not depend on
// which thread took the sample.
class SceneIrradiance : public sss_irradiance_source {
public:
    explicit SceneIrradiance(Scene const& s) : scene(s) {}

    // All pointers are cleared and n is set before the first ray is made, so that the destructor
    // can clean up after a failure halfway.
    bool prepare(int threads) {
        rays = new (std::nothrow) RayWithRoot*[static_cast<size_t>(threads)];
        if (!rays) return false;
        n = threads;
        for (int t = 0; t < threads; t++)
            rays[t] = nullptr;
        for (int t = 0; t < threads; t++) {
            rays[t] = new (std::nothrow) RayWithRoot(scene, t);
            if (!rays[t]) return false;
        }
        return true;
    }
    ~SceneIrradiance() {
        for (int t = 0; t < n; t++)
            delete rays[t];
        delete[] rays;
    }

    void irradiance(sss_sample const& s, int thread, size_t index, rgb& out) override {
        // Without a face, out stays as the caller set it, which is black in both loops of the
        // pass.
        if (!s.face) return;
        RayWithRoot& r = *rays[thread];
        // The index is split into its low 16 bits and the rest to serve as two coordinates: 70000
        // becomes 4464 and 1. The ray is reused for many samples, so the seed, the recursion count
        // and the hit fields are set anew for each.
        r.ownRoot.deferSeed(ThreadInfo::pixelSeed(scene.randomSeed(), static_cast<int>(index & 0xFFFF),
                                                  static_cast<int>(index >> 16), 0x10000));
        r.ownRoot.recurse = 0;
        // The sample seen from straight above: a hit at its position with its normal.
        r.origin = s.position + s.normal;
        // Nothing is traced to find the surface: one unit along -normal from the origin leads back
        // to the sample position, which matches dist and hitPoint below.
        r.direction = -s.normal;
        r.dist = 1.0f;
        r.hitPoint = s.position;
        r.Ng = r.N = r.Ns = s.normal;
        r.bump = 0.0f;
        r.obj = s.object;
        r.hitShape = s.object ? s.object->shape : nullptr;
        r.leaf = nullptr;
        r.weight = 1.0f;
        r.flags = RAYF_NEW_RAY | RAYF_OWN_ROOT;
        r.minDist = 0.0f;
        r.lightInstance = nullptr;
        r.u = r.v = 0.0f;
        s.face->prepareHit(&r);
        s.face->getcol(r, out);
    }

    Scene const& scene;
    RayWithRoot** rays = nullptr;
    int n = 0;
};

} // namespace

// Returns 1 when the render can go on, with a tree or with no translucent object at all, and 0
// after a failure or a stop, in which case the cache has been emptied. The steps depend on each
// other: makeSamples, octrize, then sample.
int sss_data::scattering_init(RenderView& v, ShapeObject* const* objects, size_t n, sss_settings const& s) {
    if (root) {
        // A tree read from a file serves this frame; the next render builds its own.
        loaded = false;
        return 1;
    }
    PGTextStream& out = v.pout();
    if (!makeSamples(objects, n, s.spacingFactor, &out)) {
        free();
        return 0;
    }
    if (count == 0) return 1;
    if (!octrize(s, &out)) {
        free();
        return 0;
    }
    // The number of samples made (merging does not lower it).
    out << "*** Computing irradiances (" << static_cast<unsigned long>(count) << ")" << pgtsEndLine;
    Scene& scene = v.scene();
    int threads = scene.threads() > 0 ? scene.threads() : 1;
    SceneIrradiance source(scene);
    if (!source.prepare(threads)) {
        free();
        return 0;
    }
    view = &v;
    bool const sampled = sample(source, scene.instance().threadGroup(), threads, v.pre());
    view = nullptr;
    if (!sampled) {
        // An interrupted pass leaves samples without light: no tree for the render.
        free();
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- file

namespace {

// Depth-first format of one tag byte per cell: 2 is a leaf, 1 a node followed by its eight
// octants, 0 an empty octant. In a leaf, each sample is a 1 and ten floats, and a 0 ends the list.
// A node with one sample in octant 0 is written as 1, 2, 1, ten floats, 0 and then seven zeros.
// Boxes and averages are not written, as the loader derives them.
void writeCell(cext_object* s, sss_octel const* c) {
    if (c->leaf) {
        s->write(static_cast<char>(2));
        for (sss_sample const* x = c->asLeaf()->samples; x; x = x->next) {
            s->write(static_cast<char>(1));
            float v[10] = {x->flux.r,     x->flux.g,   x->flux.b,   x->position.x, x->position.y,
                           x->position.z, x->normal.x, x->normal.y, x->normal.z,   x->area};
            for (float f : v)
                s->write(f);
        }
        s->write(static_cast<char>(0));
        return;
    }
    s->write(static_cast<char>(1));
    for (sss_octel const* k : c->asNode()->children) {
        if (k)
            writeCell(s, k);
        else
            s->write(static_cast<char>(0));
    }
}

// A cell of the given tag and everything below it; null for an empty octant or a failed read.
sss_octel* readCell(cext_object* s, char tag, sss_octel* parent, int depth, bool& failed) {
    // After a failure the part read so far is still returned, linked to its parent, so that
    // deleting the topmost cell releases all of it.
    if (tag == 2) {
        auto* leaf = new (std::nothrow) sss_octleaf;
        if (!leaf) {
            failed = true;
            return nullptr;
        }
        leaf->parent = parent;
        sss_sample** tail = &leaf->samples;
        for (;;) {
            char more = 0;
            s->read(&more);
            if (!s->ok()) {
                failed = true;
                return leaf;
            }
            if (more == 0) return leaf;
            float v[10];
            // The order of the ten values must match writeCell: flux, position, normal, area.
            for (float& f : v)
                s->read(&f);
            if (!s->ok()) {
                failed = true;
                return leaf;
            }
            auto* x = new (std::nothrow) sss_sample{};
            if (!x) {
                failed = true;
                return leaf;
            }
            x->flux = rgb(v[0], v[1], v[2]);
            x->position = vec(v[3], v[4], v[5]);
            x->normal = vec(v[6], v[7], v[8]);
            x->area = v[9];
            *tail = x;
            tail = &x->next;
        }
    }
    // Tag 0 ends up here as an empty octant; so does an unknown tag, without being reported as a
    // failure.
    if (tag != 1) return nullptr;
    // The nesting comes from the file, so it is bounded here before it can exhaust the stack.
    if (depth >= depthLimit) {
        failed = true;
        return nullptr;
    }
    auto* node = new (std::nothrow) sss_octnode;
    if (!node) {
        failed = true;
        return nullptr;
    }
    node->parent = parent;
    for (sss_octel*& k : node->children) {
        char childTag = 0;
        s->read(&childTag);
        if (!s->ok()) {
            failed = true;
            return node;
        }
        // The child is stored before failed is looked at; otherwise a partly read child would
        // belong to no one and leak.
        k = readCell(s, childTag, node, depth + 1, failed);
        if (failed) return node;
    }
    return node;
}

} // namespace

int sss_data::scattering_save(cext_object* s, char flag) const {
    // The single 0 keeps the stream readable: the loader takes it as no tree present and succeeds
    // without changing the cache.
    if (!flag || !root) {
        s->write(static_cast<char>(0));
        return s->ok() ? 1 : 0;
    }
    s->write(static_cast<char>(1));
    for (int a = 0; a < 3; a++) {
        s->write(box.lower[a]);
        s->write(box.upper[a]);
    }
    writeCell(s, root);
    return s->ok() ? 1 : 0;
}

// Returns 1 also when there is nothing to load, and 0 only for a failed read. The new tree is
// built on the side, so a failed read leaves the existing cache as it was.
int sss_data::scattering_load(cext_object* s) {
    if (!s) return 1;
    char present = 0;
    s->read(&present);
    if (!s->ok()) return 0;
    if (present != 1) return 1;
    Cube b;
    for (int a = 0; a < 3; a++) {
        s->read(&b.lower[a]);
        s->read(&b.upper[a]);
    }
    char tag = 0;
    s->read(&tag);
    if (!s->ok()) return 0;
    bool failed = false;
    sss_octel* tree = readCell(s, tag, nullptr, 0, failed);
    if (failed || !s->ok()) {
        delete tree;
        return 0;
    }
    if (!tree) return 1;
    // Must come before the assignments below, because it deletes the old root and resets loaded
    // and count.
    free();
    root = tree;
    loaded = true;
    box = b;
    // Gives every cell its box from the root box, without which lookups could not tell whether a
    // point lies inside a cell. The averages are rebuilt from the samples in the same way.
    root->updatecb(b);
    root->count_avgs();
    size_t cells = 0, n = 0;
    treeSize(&cells, &n);
    count = n;
    return 1;
}
