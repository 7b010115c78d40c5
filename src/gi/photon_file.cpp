// Reading and writing photon maps, with or without their kd trees, and their search filters, to
// and from the photon cache file.
#include <cmath>
#include <cstdint>
#include <memory>

#include "cext/cext_stream.h"
#include "gi/photon_data.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"

namespace {

constexpr uint64_t photonBytes = 27, nodeBytes = 5;
// Ranges nest as deep as halving a 64-bit count allows.
constexpr int maxTreeDepth = 70;

void writePhoton(cext_object* s, Photon const* p) {
    s->write(p->power.r);
    s->write(p->power.g);
    s->write(p->power.b);
    s->write(p->position.x);
    s->write(p->position.y);
    s->write(p->position.z);
    for (int i = 0; i < 3; i++)
        s->write(static_cast<char>(p->normal[i]));
}

// Photons under e, left subtree first.
template <class F> void inOrder(kdel const* e, F&& f) {
    while (e) {
        if (e->isPhoton()) {
            f(static_cast<Photon const*>(e));
            return;
        }
        kdnode const* n = static_cast<kdnode const*>(e);
        inOrder(n->left, f);
        e = n->right;
    }
}

// Leaves under e, or 0 when some node's left part is not half its range (the reader, which
// splits every range in halves, could not rebuild such a tree).
uint64_t halvedLeaves(kdel const* e) {
    if (!e) return 0;
    if (e->isPhoton()) return 1;
    kdnode const* n = static_cast<kdnode const*>(e);
    uint64_t l = halvedLeaves(n->left), r = halvedLeaves(n->right);
    if (!l || !r || l != (l + r) >> 1) return 0;
    return l + r;
}

void writeNodes(cext_object* s, kdel const* e) {
    while (e && !e->isPhoton()) {
        kdnode const* n = static_cast<kdnode const*>(e);
        s->write(static_cast<char>(n->axis()));
        s->write(n->split);
        writeNodes(s, n->left);
        e = n->right;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Maps

void PhotonMap::save(cext_object* s, char withKd) const {
    bool tree = kdRoot && !isSentinel(kdRoot) && photonCount > 0;
    s->write(static_cast<unsigned long long>(photonCount));
    s->write(static_cast<unsigned long long>(sampleCount));
    // A map still collecting has no tree: its photons go in storage order and are rebuilt.
    if (tree)
        inOrder(kdRoot, [&](Photon const* p) { writePhoton(s, p); });
    else if (photonCount > 0)
        forEachPhoton([&](Photon* p) { writePhoton(s, p); });
    bool nodes = withKd && tree && halvedLeaves(kdRoot) == photonCount;
    s->write(static_cast<char>(nodes ? 1 : 0));
    if (nodes) writeNodes(s, kdRoot);
}

bool PhotonMap::readTree(cext_object* s, Photon** p, uint64_t n, kdel** slot, int depth) {
    while (n >= 2) {
        if (depth > maxTreeDepth) return false;
        char axis = 0;
        float split = 0.0f;
        s->read(&axis);
        s->read(&split);
        if (!s->ok() || axis < 0 || axis > 2) return false;
        if (!std::isfinite(split)) {
            loadError = "a photon map's tree split is not a finite number";
            return false;
        }
        kdnode* node = allocNode(slot, axis, split);
        if (!node) return false;
        uint64_t left = n >> 1;
        if (!readTree(s, p, left, &node->left, depth + 1)) return false;
        p += left;
        n -= left;
        slot = &node->right;
        depth++;
    }
    if (n == 1) {
        p[0]->link.parent = slot;
        *slot = p[0];
    }
    return true;
}

int PhotonMap::load(cext_object* s, RenderView& view, uint64_t budget) {
    loadError = nullptr;
    unsigned long long n = 0, samples = 0;
    s->read(&n);
    s->read(&samples);
    if (!s->ok() || budget < 17) return 0;
    budget -= 16;
    // The photons must fit in what the body still holds: a count claiming more is refused
    // before anything is allocated for it.
    if (n > (budget - 1) / photonBytes) return 0;
    startCollecting();
    for (unsigned long long i = 0; i < n; i++) {
        Photon* p = allocPackPhoton();
        if (!p) {
            free();
            return 0;
        }
        vec position;
        rgb power;
        char normal[3];
        s->read(&power.r);
        s->read(&power.g);
        s->read(&power.b);
        s->read(&position.x);
        s->read(&position.y);
        s->read(&position.z);
        for (char& c : normal)
            s->read(&c);
        // One photon of no number (or an infinite one) spreads over every estimate that finds it.
        if (s->ok() &&
            !(std::isfinite(power.r) && std::isfinite(power.g) && std::isfinite(power.b) &&
              std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z))) {
            loadError = "a photon's power or place is not a finite number";
            free();
            return 0;
        }
        p->flags = Photon::photonFlag;
        p->link.count = 0; // stored in order: the tree is built from the file's order
        p->position = position;
        p->power = power;
        for (int k = 0; k < 3; k++)
            p->normal[k] = static_cast<int8_t>(normal[k]);
    }
    sampleCount = samples;
    if (n > 0) flags |= flagLoaded;
    char kd = 0;
    s->read(&kd);
    if (!s->ok()) {
        free();
        return 0;
    }
    budget -= n * photonBytes + 1;
    if (kd == 1 && n > 0) {
        if (n - 1 > budget / nodeBytes) {
            free();
            return 0;
        }
        std::unique_ptr<Photon*[]> order(new (std::nothrow) Photon*[n]);
        if (!order) {
            free();
            return 0;
        }
        uint64_t j = 0;
        forEachPhoton([&](Photon* p) { order[j++] = p; });
        kdRoot = nullptr;
        // The photons were written in leaf order, so storage order is leaf order already.
        if (!readTree(s, order.get(), n, &kdRoot, 0)) {
            free();
            return 0;
        }
    } else if (kd == 1) {
        kdRoot = sentinel;
    } else if (n > 0) {
        view.scene().pout() << "*** Rebuilding KD (" << static_cast<unsigned long>(n) << " photons)"
                            << pgtsEndLine;
        if (owner)
            owner->buildTree(this, view);
        else
            kdize(PhotonKdBuildContext());
    } else {
        kdRoot = sentinel;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Filters

void PhotonFilters::save(cext_object* s) const {
    for (PhotonSearchInfo const* f : {&caustics, &global}) {
        s->write(f->radius);
        s->write(f->maxRadius);
        s->write(f->stepFactor);
        s->write(f->jitter);
    }
    s->write(precached.radius);
    s->write(globalIndirect.radius);
    s->write(globalIndirect.maxRadius);
    s->write(globalIndirect.stepFactor);
    s->write(globalIndirect.jitter);
    s->write(precachedIndirect.radius);
    s->write(smoothPrecached.radius);
    s->write(smoothPrecachedIndirect.radius);
}

int PhotonFilters::load(cext_object* s) {
    for (PhotonSearchInfo* f : {&caustics, &global}) {
        s->read(&f->radius);
        s->read(&f->maxRadius);
        s->read(&f->stepFactor);
        s->read(&f->jitter);
    }
    s->read(&precached.radius);
    s->read(&globalIndirect.radius);
    s->read(&globalIndirect.maxRadius);
    s->read(&globalIndirect.stepFactor);
    s->read(&globalIndirect.jitter);
    s->read(&precachedIndirect.radius);
    s->read(&smoothPrecached.radius);
    s->read(&smoothPrecachedIndirect.radius);
    if (!s->ok()) return 0;
    for (PhotonSearchInfo const* f : {&caustics, &global, &globalIndirect})
        if (!std::isfinite(f->radius) || !std::isfinite(f->maxRadius) || !std::isfinite(f->stepFactor) ||
            !std::isfinite(f->jitter))
            return 0;
    for (PhotonSmallSearchInfo const* f :
         {&precached, &precachedIndirect, &smoothPrecached, &smoothPrecachedIndirect})
        if (!std::isfinite(f->radius)) return 0;
    // Sized already: the loaded maps keep these radii.
    stale = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The whole body

namespace {

// The body's map order.
PhotonMap* fileMap(PhotonData& d, int i) {
    PhotonMap* order[PhotonData::mapCount] = {&d.global,      &d.caustics,       &d.volume,
                                              &d.precomputed, &d.globalIndirect, &d.precomputedIndirect};
    return order[i];
}

} // namespace

int PhotonData::save(cext_object* s, char withKd) const {
    filters.save(s);
    PhotonData& self = const_cast<PhotonData&>(*this);
    for (int i = 0; i < mapCount; i++)
        fileMap(self, i)->save(s, withKd);
    return 1;
}

int PhotonData::load(cext_object* s, RenderView& view, uint64_t budget) {
    if (!s) return 1;
    uint64_t start = s->tell();
    loadError = nullptr;
    // Everything is read aside first: a bad body leaves the maps and filters as they were.
    PhotonFilters f(this);
    if (!f.load(s) && s->ok()) {
        loadError = "a photon search radius is not a finite number";
        return 0;
    }
    std::unique_ptr<PhotonMap> maps[mapCount];
    for (int i = 0; i < mapCount; i++) {
        uint64_t used = s->tell() - start;
        if (!s->ok() || used > budget) return 0;
        maps[i].reset(new (std::nothrow) PhotonMap(&sentinel));
        if (!maps[i]) return 0;
        maps[i]->owner = this;
        maps[i]->normalDist = settings->photonNormalDist;
        if (!maps[i]->load(s, view, budget - used)) {
            loadError = maps[i]->loadError;
            return 0;
        }
    }
    if (!s->ok() || s->tell() - start > budget) return 0;
    filters = f;
    precomputed.free();
    for (int i = 0; i < mapCount; i++) {
        PhotonMap* target = fileMap(*this, i);
        target->copy(*maps[i]);
        target->flags = maps[i]->flags;
    }
    return 1;
}
