#include "gi/photon_map.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "core/quick_sorter.h"
#include "core/threads.h"
#include "core/tree_builder.h"
#include "render/misc_buffer.h"
#include "gi/photon_data.h"
#include "gi/photon_search.h"
#include "render/ray.h"
#include "platform/text_stream.h"

namespace {

// The photon every map without a holder of its own points at while empty.
Photon const* sharedSentinel() {
    static Photon const s = [] {
        Photon p;
        std::memset(&p, 0, sizeof p);
        p.flags = Photon::photonFlag;
        return p;
    }();
    return &s;
}

// A total order on photon records by their contents (position, power, normal and flags, compared
// by their bits), so that the same photons sort the same wherever they were stored.
bool photonContentLess(Photon const* a, Photon const* b) {
    uint32_t x[6], y[6];
    std::memcpy(x, &a->position, sizeof(float) * 3);
    std::memcpy(x + 3, &a->power, sizeof(float) * 3);
    std::memcpy(y, &b->position, sizeof(float) * 3);
    std::memcpy(y + 3, &b->power, sizeof(float) * 3);
    for (int i = 0; i < 6; i++)
        if (x[i] != y[i]) return x[i] < y[i];
    for (int i = 0; i < 3; i++)
        if (a->normal[i] != b->normal[i]) return a->normal[i] < b->normal[i];
    return a->flags < b->flags;
}

struct PhotonContentSorter : QuickSorter {
    static bool less(PhotonContentSorter const*, Photon* const& a, Photon* const& b) { return photonContentLess(a, b); }
};

// Orders photon pointers by one coordinate; equal coordinates by content, so that the tree does
// not depend on where the photons were stored (photons equal in everything are interchangeable).
struct PhotonAxisSorter : QuickSorter {
    int axis;
    static bool less(PhotonAxisSorter const* s, Photon* const& a, Photon* const& b) {
        float x = a->position[s->axis], y = b->position[s->axis];
        if (x != y) return x < y;
        if (photonContentLess(a, b)) return true;
        if (photonContentLess(b, a)) return false;
        return a < b;
    }
};

// Ranges at most this long are never handed to another builder.
constexpr uint64_t builderHandOff = 512;

} // namespace

void Photon::set(vec const& p, rgb const& c, vec const* n) {
    flags = photonFlag;
    if (n) {
        normal[0] = static_cast<int8_t>(n->x * 127.0f);
        normal[1] = static_cast<int8_t>(n->y * 127.0f);
        normal[2] = static_cast<int8_t>(n->z * 127.0f);
    } else {
        normal[0] = normal[1] = normal[2] = 0;
    }
    link.parent = nullptr;
    position = p;
    power = c;
}

// ---------------------------------------------------------------------------------------------
// Processors

PhotonProcessorStats::PhotonProcessorStats()
    : sum(0, 0, 0), minimum(FLT_MAX, FLT_MAX, FLT_MAX), maximum(-FLT_MAX, -FLT_MAX, -FLT_MAX) {}

void PhotonProcessorStats::process(Photon* p) {
    rgb const& c = p->power;
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
    if (c.r < minimum.r) minimum.r = c.r;
    if (c.g < minimum.g) minimum.g = c.g;
    if (c.b < minimum.b) minimum.b = c.b;
    if (c.r > maximum.r) maximum.r = c.r;
    if (c.g > maximum.g) maximum.g = c.g;
    if (c.b > maximum.b) maximum.b = c.b;
    float mean = (c.r + c.g + c.b) / 3.0f;
    if (mean > FLT_MAX || !(mean > -FLT_MAX)) bad++;
}

PhotonProcessBoundingBox::PhotonProcessBoundingBox()
    : box(vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX)) {}

void PhotonProcessBoundingBox::process(Photon* p) { box.expand(p->position); }

void PhotonProcessLimitDr::process(Photon* p) {
    if (p->power.r > limit) p->power.r = limit;
    if (p->power.g > limit) p->power.g = limit;
    if (p->power.b > limit) p->power.b = limit;
}

void PhotonProcessScaler::process(Photon* p) {
    p->power.r *= factor;
    p->power.g *= factor;
    p->power.b *= factor;
}

void PPAccumulateNormalize::process(Photon* p) {
    float n = static_cast<float>(p->link.count);
    p->power.r /= n;
    p->power.g /= n;
    p->power.b /= n;
}

// ---------------------------------------------------------------------------------------------
// Storage

PhotonMap::PhotonMap(Photon const* s)
    : MultiAllocator<char>(32768, 32768, 8),
      sentinel(const_cast<Photon*>(s ? s : sharedSentinel())) {
    kdRoot = sentinel;
}

PhotonMap::~PhotonMap() { freePacks(); }

photonpack* PhotonMap::newPack() {
    // Aligned to 2 MiB and offered as huge pages: opening a pack then touches a few pages instead
    // of several hundred, and page faults are what opening a pack costs.
    const size_t huge = size_t(1) << 21;
    void* m = nullptr;
    if (posix_memalign(&m, huge, sizeof(photonpack)) != 0) return nullptr;
    madvise(m, sizeof(photonpack), MADV_HUGEPAGE);
    photonpack* p = static_cast<photonpack*>(m);
    for (int i = 0; i < photonpack::capacity; i++)
        p->slots[i].flags = Photon::photonFlag;
    p->used = 0;
    p->next = nullptr;
    return p;
}

Photon* PhotonMap::allocPackPhoton() {
    if (!currentPack || currentPack->used >= photonpack::capacity) {
        photonpack* p = spares;
        if (p) {
            spares = p->next;
            p->next = nullptr;
            spareCount--;
        } else {
            p = newPack();
            if (!p) return nullptr;
        }
        if (currentPack)
            currentPack->next = p;
        else
            firstPack = p;
        currentPack = p;
    }
    photonCount++;
    return &currentPack->slots[currentPack->used++];
}

void PhotonMap::releaseSpares() {
    while (photonpack* p = spares) {
        spares = p->next;
        std::free(p);
    }
    spareCount = 0;
    sparesComing = 0;
}

void PhotonMap::freePacks() {
    releaseSpares();
    for (photonpack* p = firstPack; p;) {
        photonpack* n = p->next;
        std::free(p);
        p = n;
    }
    firstPack = currentPack = nullptr;
    photonCount = 0;
    sampleCount = 0;
}

void PhotonMap::free() {
    MultiAllocator<char>::free();
    kdRoot = sentinel;
    freePacks();
}

void PhotonMap::startCollecting() {
    MultiAllocator<char>::free();
    kdRoot = nullptr;
}

kdnode* PhotonMap::allocNode(kdel** slot, int axis, float split) {
    kdnode* n = static_cast<kdnode*>(allocAligned(sizeof(kdnode), 8));
    if (!n) return nullptr;
    n->flags = static_cast<uint8_t>(axis);
    n->split = split;
    n->left = n->right = nullptr;
    *slot = n;
    return n;
}

void PhotonMap::processPhotonTree(kdel* e, PhotonProcessor& processor) {
    while (e) {
        if (e->isPhoton()) {
            processor.process(static_cast<Photon*>(e));
            return;
        }
        kdnode* n = static_cast<kdnode*>(e);
        processPhotonTree(n->left, processor);
        e = n->right;
    }
}

void PhotonMap::applyMultiplier(float factor) {
    if (factor == 1.0f || empty()) return;
    // Every stored photon, whether or not the tree is built yet.
    PhotonProcessScaler s(factor);
    for (photonpack* pk = firstPack; pk; pk = pk->next)
        for (int i = 0; i < pk->used; i++)
            s.process(&pk->slots[i]);
}

// ---------------------------------------------------------------------------------------------
// Tree build

class PhotonMap::KdBuilderRoot : public EzTreeBuilderRoot {
public:
    KdBuilderRoot(PhotonMap& m, PhotonKdBuildContext const& c)
        : EzTreeBuilderRoot(c.group && c.threads > 1 ? c.threads : 1), map(m), context(c) {}
    EzTreeBuilder* allocBuilder(int slot, int) override;
    bool breakBuild() const override { return context.stop && context.stop(context.stopData); }

    // A zero-filled node from the map's allocator, under the builders' mutex.
    kdnode* allocKdNodeSynchronized() {
        lock();
        void* p = map.allocAligned(sizeof(kdnode), 8);
        unlock();
        if (p) std::memset(p, 0, sizeof(kdnode));
        return static_cast<kdnode*>(p);
    }

    PhotonMap& map;
    PhotonKdBuildContext const& context;
    std::atomic<bool> outOfMemory{false};
};

class PhotonMap::KdBuilder : public EzTreeBuilder, public ez_runable {
public:
    KdBuilder(KdBuilderRoot& r, int s) : owner(r), slot(s) {}

    void run() override {
        createkd(range, length, output, sortedAxis);
        owner.builderDone(slot); // deletes this builder
    }

    void createkd(Photon** p, uint64_t n, kdel** out, int sorted);

    KdBuilderRoot& owner;
    Photon** range = nullptr;
    uint64_t length = 0;
    kdel** output = nullptr;
    int sortedAxis = -1;
    int slot;
};

EzTreeBuilder* PhotonMap::KdBuilderRoot::allocBuilder(int slot, int) {
    return new (std::nothrow) KdBuilder(*this, slot);
}

void PhotonMap::KdBuilder::createkd(Photon** p, uint64_t n, kdel** out, int sorted) {
    for (;;) {
        if (owner.broken() || owner.outOfMemory.load(std::memory_order_relaxed)) return;
        if (n < 2) {
            p[0]->link.parent = out;
            *out = p[0];
            return;
        }
        vec lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (uint64_t i = 0; i < n; i++) {
            vec const& q = p[i]->position;
            for (int a = 0; a < 3; a++) {
                if (q[a] < lo[a]) lo[a] = q[a];
                if (q[a] > hi[a]) hi[a] = q[a];
            }
        }
        float sx = hi.x - lo.x, sy = hi.y - lo.y, sz = hi.z - lo.z;
        int axis = sz > (sx > sy ? sx : sy) ? 2 : (sy > sx ? 1 : 0);

        uint64_t leftCount = 0;
        float split = 0.0f;
        int childSorted = -1;
        bool sortedHere = sorted == axis;
        uint64_t limit = owner.context.balanceMaxPhotons;
        if (limit > 0 && n > limit && axis != sorted) {
            double sum = 0.0;
            for (uint64_t i = 0; i < n; i++)
                sum += p[i]->position[axis];
            float m = static_cast<float>(sum / static_cast<double>(n));
            uint64_t i = 0, end = n;
            while (i < end) {
                if (p[i]->position[axis] < m) {
                    i++;
                } else {
                    Photon* t = p[i];
                    p[i] = p[--end];
                    p[end] = t;
                }
            }
            double g = std::floor(static_cast<double>(static_cast<float>(n) * owner.context.badSplitTolerance));
            double k = static_cast<double>(end);
            if (end >= 1 && k >= g && k < static_cast<double>(n) - g) {
                leftCount = end;
                split = m;
            }
            sortedHere = false;
        }
        if (leftCount == 0) {
            if (!sortedHere) {
                PhotonAxisSorter s;
                s.axis = axis;
                QuickSorter::doQuickSort(&s, p, static_cast<unsigned long>(n));
            }
            leftCount = n >> 1;
            split = p[leftCount]->position[axis];
            childSorted = axis;
        }

        kdnode* node = owner.allocKdNodeSynchronized();
        if (!node) {
            owner.outOfMemory.store(true);
            return;
        }
        node->flags = static_cast<uint8_t>(axis);
        node->split = split;
        *out = node;

        bool handed = false;
        if (leftCount > builderHandOff) {
            KdBuilder* b = static_cast<KdBuilder*>(owner.findBuilder(0));
            if (b) {
                b->range = p;
                b->length = leftCount;
                b->output = &node->left;
                b->sortedAxis = childSorted;
                handed = true;
                if (!owner.context.group->spawnNew(*b, nullptr, b->slot, 1)) b->run();
            }
        }
        if (!handed) createkd(p, leftCount, &node->left, childSorted);

        // The right part continues on this thread.
        p += leftCount;
        n -= leftCount;
        out = &node->right;
        sorted = childSorted;
    }
}

kdel* PhotonMap::kdize(PhotonKdBuildContext const& context) {
    if (kdRoot) return kdRoot;
    if (photonCount == 0) {
        MultiAllocator<char>::free();
        kdRoot = sentinel;
        return kdRoot;
    }
    Photon** order = new (std::nothrow) Photon*[photonCount];
    if (!order) {
        MultiAllocator<char>::free();
        kdRoot = sentinel;
        return nullptr;
    }
    uint64_t j = 0;
    for (photonpack* pk = firstPack; pk; pk = pk->next)
        for (int i = 0; i < pk->used; i++)
            order[j++] = &pk->slots[i];
    // Render threads store photons in the order their queues empty, which changes from run to run
    // and with the thread count; in the order of their contents, the tree and everything that
    // walks the packs (precaching every n-th photon) are the same on any number of threads.
    // (An accumulating map keeps hit counts where the order is noted.)
    if (!(flags & flagAccumulate)) putInContentOrder(order);

    bool failed;
    {
        KdBuilderRoot root(*this, context);
        if (context.group) context.group->initMainThread();
        KdBuilder* first = static_cast<KdBuilder*>(root.initBuilders());
        if (first) {
            first->range = order;
            first->length = photonCount;
            first->output = &kdRoot;
            first->sortedAxis = -1;
            first->run();
        }
        if (context.debug) *context.debug << "DBG kd build main thread done" << pgtsEndLine;
        root.waitForBuilders(nullptr);
        root.freeBuilders();
        if (context.group) context.group->exitMainThread();
        failed = !first || root.broken() || root.outOfMemory.load();
    }
    if (failed) {
        delete[] order;
        MultiAllocator<char>::free();
        kdRoot = sentinel;
        return nullptr;
    }
    if (context.optimize) {
        if (context.debug) {
            unsigned long packs = 0;
            for (photonpack* pk = firstPack; pk; pk = pk->next)
                packs++;
            *context.debug << "DBG optimizing photonmap " << packs << "/" << static_cast<unsigned long>(photonCount)
                           << pgtsEndLine;
        }
        reorder(order);
    }
    delete[] order;
    return kdRoot;
}

void PhotonMap::putInContentOrder(Photon** slots) {
    Photon** sorted = new (std::nothrow) Photon*[photonCount];
    if (!sorted) return; // the map stays valid, only in storage order
    std::memcpy(sorted, slots, sizeof(Photon*) * photonCount);
    PhotonContentSorter sorter;
    QuickSorter::doQuickSort(&sorter, sorted, static_cast<unsigned long>(photonCount));
    for (uint64_t k = 0; k < photonCount; k++)
        sorted[k]->link.count = k;
    // Cycles of swaps put the k-th photon in content order into the k-th slot.
    for (uint64_t k = 0; k < photonCount; k++) {
        for (;;) {
            uint64_t t = slots[k]->link.count;
            if (t == k) break;
            Photon tmp = *slots[k];
            *slots[k] = *slots[t];
            *slots[t] = tmp;
        }
    }
    delete[] sorted;
}

// Moves the photons inside the packs so that storage order is the tree's leaf order (the order
// of the array), then points the parents' child slots at the new addresses.
void PhotonMap::reorder(Photon** order) {
    uint64_t packCount = 0;
    for (photonpack* pk = firstPack; pk; pk = pk->next)
        packCount++;
    photonpack** packs = new (std::nothrow) photonpack*[packCount];
    kdel*** parents = new (std::nothrow) kdel**[photonCount];
    if (!packs || !parents) { // the tree stays valid, only unordered
        delete[] packs;
        delete[] parents;
        return;
    }
    // In the packs' list order, which those who walk the packs follow (not their addresses,
    // which change from run to run).
    uint64_t k = 0;
    for (photonpack* pk = firstPack; pk; pk = pk->next)
        packs[k++] = pk;
    for (uint64_t j = 0; j < photonCount; j++) {
        parents[j] = order[j]->link.parent;
        order[j]->link.count = j;
    }
    uint64_t j = 0;
    for (uint64_t i = 0; i < packCount; i++)
        for (int s = 0; s < packs[i]->used; s++)
            order[j++] = &packs[i]->slots[s];
    for (j = 0; j < photonCount; j++) {
        for (;;) {
            uint64_t t = order[j]->link.count;
            if (t == j) break;
            Photon tmp = *order[j];
            *order[j] = *order[t];
            *order[t] = tmp;
        }
    }
    for (j = 0; j < photonCount; j++) {
        order[j]->link.parent = parents[j];
        if (parents[j]) *parents[j] = order[j];
    }
    delete[] packs;
    delete[] parents;
}

namespace {

struct PackBase {
    photonpack const* pack;
    uint64_t base; // pack-order index of the pack's first photon
};

struct PackBaseSorter : QuickSorter {
    static bool less(PackBaseSorter const*, PackBase const& a, PackBase const& b) {
        return reinterpret_cast<uintptr_t>(a.pack) < reinterpret_cast<uintptr_t>(b.pack);
    }
};

// Rebuilds a source tree over the copied photons, in the same shape.
struct TreeCopier {
    PhotonMap& map;
    PackBase const* bases;
    uint64_t packCount;
    Photon** copies;
    Photon** order;
    uint64_t leaves;

    uint64_t indexOf(Photon const* p) const {
        uint64_t lo = 0, hi = packCount;
        while (hi - lo > 1) {
            uint64_t mid = (lo + hi) / 2;
            if (reinterpret_cast<uintptr_t>(bases[mid].pack) <= reinterpret_cast<uintptr_t>(p))
                lo = mid;
            else
                hi = mid;
        }
        return bases[lo].base + static_cast<uint64_t>(p - bases[lo].pack->slots);
    }

    bool copy(kdel const* e, kdel** slot) {
        while (e) {
            if (e->isPhoton()) {
                Photon* d = copies[indexOf(static_cast<Photon const*>(e))];
                d->link.parent = slot;
                *slot = d;
                order[leaves++] = d;
                return true;
            }
            kdnode const* n = static_cast<kdnode const*>(e);
            kdnode* c = static_cast<kdnode*>(map.allocAligned(sizeof(kdnode), 8));
            if (!c) return false;
            c->flags = n->flags;
            c->split = n->split;
            c->left = c->right = nullptr;
            *slot = c;
            if (!copy(n->left, &c->left)) return false;
            e = n->right;
            slot = &c->right;
        }
        return true;
    }
};

} // namespace

void PhotonMap::copy(PhotonMap const& source) {
    free();
    uint64_t packCount = 0;
    for (photonpack* pk = source.firstPack; pk; pk = pk->next)
        packCount++;
    if (packCount == 0) return;
    PackBase* bases = new (std::nothrow) PackBase[packCount];
    Photon** copies = new (std::nothrow) Photon*[source.photonCount];
    bool ok = bases && copies;
    uint64_t k = 0, j = 0;
    for (photonpack* pk = source.firstPack; ok && pk; pk = pk->next) {
        bases[k++] = PackBase{pk, j};
        for (int i = 0; i < pk->used; i++) {
            Photon* d = allocPackPhoton();
            if (!d) {
                ok = false;
                break;
            }
            *d = pk->slots[i];
            copies[j++] = d;
        }
    }
    if (!ok) { // out of memory: leave an empty map rather than half a copy
        delete[] bases;
        delete[] copies;
        free();
        return;
    }
    sampleCount = source.sampleCount;
    kdel const* from = source.kdRoot;
    if (from && from != source.sentinel) {
        PackBaseSorter sorter;
        QuickSorter::doQuickSort(&sorter, bases, static_cast<unsigned long>(packCount));
        Photon** order = new (std::nothrow) Photon*[photonCount];
        TreeCopier c{*this, bases, packCount, copies, order, 0};
        if (order && c.copy(from, &kdRoot) && c.leaves == photonCount) {
            reorder(order);
        } else {
            MultiAllocator<char>::free();
            kdRoot = nullptr; // collecting: the next kdize builds afresh
        }
        delete[] order;
    } else {
        kdRoot = from == source.sentinel ? sentinel : nullptr;
    }
    delete[] bases;
    delete[] copies;
}

bool PhotonMap::dynamicKdAdd(Photon* photon, float cellSize, Cube const& box) {
    Cube b(box);
    float half = cellSize * 0.5f;
    // A cell size that is not a positive number would halve the cells until float precision
    // stops them shrinking, and a cell that no longer shrinks would be split for ever: then the
    // photon goes into the cell at the root's first level, and the descent also stops where a
    // round of splits left the cell as wide as before. Both depend only on the cell, so every
    // photon of that cell stops at the same slot.
    if (!(half > 0.0f)) half = FLT_MAX;
    kdel** slot = &kdRoot;
    if (*slot == sentinel) *slot = nullptr;
    float width = FLT_MAX;
    do {
        width = b.upper.x - b.lower.x;
        for (int a = 0; a < 3; a++) {
            kdnode* node = static_cast<kdnode*>(*slot);
            if (!node && !(node = allocNode(slot, a, (b.lower[a] + b.upper[a]) * 0.5f))) return false;
            if (node->split > photon->position[a]) {
                b.upper[a] = node->split;
                slot = &node->left;
            } else {
                b.lower[a] = node->split;
                slot = &node->right;
            }
        }
    } while (b.upper.x - b.lower.x > half && b.upper.x - b.lower.x < width);
    photon->link.next = static_cast<Photon*>(*slot);
    *slot = photon;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Storing hits

void PhotonMap::storePhoton(RaySmall const& ray, vec const& position, rgb const& power, float radius,
                            vec const* normal, float) {
    MiscBuffer* buffer = owner ? owner->photonBuffer : nullptr;
    if (!buffer) return;
    int thread = ray.root ? ray.root->threadNumber : 0;
    if (flags & flagAccumulate) {
        // Only photons facing the same way within the disc of the radius take the hit.
        if (!normal || !kdRoot || isSentinel(kdRoot)) return;
        KdKNNSearch<1> s;
        s.init(this, position, *normal, radius);
        s.search(kdRoot);
        if (s.found != 1) return;
        buffer->putPhotonAccumulate(thread, this, const_cast<Photon*>(s.element[0]), power);
    } else {
        Photon p;
        p.set(position, power, normal);
        buffer->addPhoton(thread, this, p);
    }
    if (flags & flagPreview) buffer->putPhotonPreview(thread, position, rgba(power.r, power.g, power.b, 1.0f), normal);
}
