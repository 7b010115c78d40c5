// One photon map: photon packs filled while light is traced, the kd tree built over them on
// several threads, and the processors that walk every photon.
#include "gi/photon_map.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "core/quick_sorter.h"
#include "core/threads.h"
#include "gi/photon_data.h"
#include "gi/photon_search.h"
#include "platform/text_stream.h"
#include "render/misc_buffer.h"
#include "shapes/ray.h"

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

void PhotonProcessBoundingBox::process(Photon* p) {
    box.expand(p->position);
}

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
    : MultiAllocator<char>(32768, 32768, 8), sentinel(const_cast<Photon*>(s ? s : sharedSentinel())) {
    kdRoot = sentinel;
}

PhotonMap::~PhotonMap() {
    freePacks();
    std::free(nodeBlock);
}

void PhotonMap::freeTree() {
    cellGrid.clear();
    MultiAllocator<char>::free();
    std::free(nodeBlock);
    nodeBlock = nullptr;
}

void* PhotonMap::allocHuge(uint64_t bytes) {
    const size_t huge = size_t(1) << 21;
    void* m = nullptr;
    if (bytes > SIZE_MAX - huge || posix_memalign(&m, huge, static_cast<size_t>(bytes)) != 0) return nullptr;
    madvise(m, static_cast<size_t>(bytes), MADV_HUGEPAGE);
    return m;
}

photonpack* PhotonMap::allocPack() {
    // Opening a pack then touches a few pages instead of several hundred, and page faults are
    // what opening a pack costs.
    photonpack* p = static_cast<photonpack*>(allocHuge(sizeof(photonpack)));
    if (!p) return nullptr;
        // A pack is not a whole number of huge pages: its end lies in small pages, which marking the
        // slots would fault one at a time (some 150 faults a pack). They are made present in one call;
        // a kernel without the call faults them as before.
#ifdef MADV_POPULATE_WRITE
    const size_t huge = size_t(1) << 21, page = 4096;
    size_t const head = sizeof(photonpack) & ~(huge - 1);
    size_t const tail = (sizeof(photonpack) - head + page - 1) & ~(page - 1);
    if (tail) madvise(reinterpret_cast<char*>(p) + head, tail, MADV_POPULATE_WRITE);
#endif
    p->used = 0;
    p->next = nullptr;
    return p;
}

void photonpack::markFrom(int first) {
    for (int i = first; i < capacity; i++)
        slots[i].flags = Photon::photonFlag;
}

photonpack* PhotonMap::newPack() {
    photonpack* p = allocPack();
    if (p) p->markFrom(0);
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
    freeTree();
    kdRoot = sentinel;
    freePacks();
}

void PhotonMap::buildCells(float cellSize) {
    if (cells() || empty()) return;
    cellGrid.build(*this, cellSize); // without cells the searches walk the tree
}

void PhotonMap::startCollecting() {
    freeTree();
    kdRoot = nullptr;
    // The links of the photons held point into the freed tree (or a list, or another map): as
    // numbers they would order the photons by addresses. Number 0 keeps them in storage order.
    forEachPhoton([](Photon* p) { p->link.count = 0; });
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
            reorder(order, nullptr); // when it cannot, the tree stays as valid, only unordered
        } else {
            startCollecting(); // the next kdize builds afresh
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
    if (flags & flagPreview)
        buffer->putPhotonPreview(thread, position, rgba(power.r, power.g, power.b, 1.0f), normal);
}
