// The Metropolis light transport engine: the start-up phase over light and camera subpaths, and
// the per-thread Markov chains that mutate paths and splat their contributions into the image.
#include "gi/mlt_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "bitmap/bitmap_types.h"
#include "lights/light_group.h"
#include "platform/text_stream.h"
#include "sampling/camera.h"
#include "sampling/image_filterer.h"
#include "sampling/sampler_view.h"
#include "scene/object_holder.h"
#include "surfaces/surface.h"

namespace {

float channelMean(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// A vertex record ready to be placed: no links, no element, the thread's root.
void resetVertex(p_ver* v, RayRoot* root) {
    v->ray = RayCore{};
    v->ray.flags = p_ver::freshRayFlags;
    v->ray.root = root;
    v->ray.weight = 1.0f;
    v->next = v->prev = nullptr;
    v->el = nullptr;
    v->geom = 0.0f;
    v->chanceFwd = v->chanceBwd = 0.0f;
    v->flags = 0;
    v->brdf = rgb(0.0f, 0.0f, 0.0f);
    v->chance = 0.0f;
    v->elChance = v->elWeight = 1.0f;
    v->picked = nullptr;
    v->pickWeight = 1.0f;
    v->groupEntry = 0;
    v->lightPick = 1.0f;
    v->cutAway = false;
    v->atInfinity = false;
    v->ownTime = -1.0f;
}

// The response of the first vertex of a light path: the light's emission toward its neighbour.
void evaluateHead(p_ver* v) {
    if (!v || v->prev || !v->next) return;
    if (v->el->pathFlags() & (PATHF_EMITTER | PATHF_CAMERA)) return;
    v->count_brdf();
}

void clearImage(BitmapFloatRGB& image) {
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            image.at(x, y) = rgb(0.0f, 0.0f, 0.0f);
}

void writePercent(PGTextStream& out, char const* text, unsigned long i, unsigned long n, long& last) {
    long p = static_cast<long>(static_cast<unsigned long long>(i) * 100ull / n);
    if (p == last) return;
    last = p;
    out << text << static_cast<int>(p) << "%" << pgtsFlush;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Engine life cycle

mlt_engine::mlt_engine(int maxLen, int threadCount_)
    : maxLength(maxLen < 2 ? 2 : maxLen), threadCount(threadCount_ < 1 ? 1 : threadCount_) {}

bool mlt_engine::init(mlt_host* h) {
    host = h;
    image = h->image;
    h->out() << "*** MLT initializing" << pgtsEndLine;
    mutex.init();
    splatter = new (std::nothrow) ImageFiltersRGBAGray(h->filter);
    if (!splatter || !splatter->ok()) return false;
    muts_init();
    if (image) clearImage(*image);
    collectStartShares();
    threads = new (std::nothrow) mlt_thread*[threadCount];
    if (!threads) return false;
    for (int i = 0; i < threadCount; i++)
        threads[i] = nullptr;
    for (int i = 0; i < threadCount; i++) {
        threads[i] = new (std::nothrow) mlt_thread(this);
        if (!threads[i]) return false;
        h->initRoot(threads[i]->root, i);
    }
    return true;
}

void mlt_engine::collectStartShares() {
    startShares.clear();
    LightPicker const* picker = host ? host->lights : nullptr;
    if (!picker) return;
    struct Collect : PathStartLights {
        std::vector<std::pair<Light const*, float>>* list;
        void add(Light const* light, float share) override { list->emplace_back(light, share); }
    } collect;
    collect.list = &startShares;
    for (uint64_t i = 0; i < picker->count; i++)
        picker->lightAt(i)->pathStartLights(picker->chance(i), collect);
    // One entry a light, its shares summed (a light may be reached through several).
    std::sort(startShares.begin(), startShares.end());
    size_t kept = 0;
    for (size_t i = 0; i < startShares.size(); i++) {
        if (kept > 0 && startShares[kept - 1].first == startShares[i].first)
            startShares[kept - 1].second += startShares[i].second;
        else
            startShares[kept++] = startShares[i];
    }
    startShares.resize(kept);
}

float mlt_engine::pathStartShare(Light const* light) const {
    if (!light) return 0.0f;
    auto at =
        std::lower_bound(startShares.begin(), startShares.end(), light,
                         [](std::pair<Light const*, float> const& e, Light const* l) { return e.first < l; });
    return at != startShares.end() && at->first == light ? at->second : 0.0f;
}

void mlt_engine::freeSubpaths(path_leninfo& table) {
    if (table.paths) {
        for (int i = 0; i < table.count; i++)
            table.paths[i].freepvc();
        delete[] table.paths;
    }
    table.paths = nullptr;
    table.count = 0;
}

void mlt_engine::freeStores() {
    delete[] stores;
    stores = nullptr;
    currentStore = nullptr;
    delete storedArena;
    storedArena = nullptr;
}

void mlt_engine::free() {
    if (threads) {
        for (int i = 0; i < threadCount; i++)
            delete threads[i];
        delete[] threads;
        threads = nullptr;
    }
    freeStores();
    freeSubpaths(lightPaths);
    freeSubpaths(cameraPaths);
    delete bootstrapArena;
    bootstrapArena = nullptr;
    currentArena = nullptr;
    delete splatter;
    splatter = nullptr;
    delete[] deletionLengths.entries;
    deletionLengths.entries = nullptr;
    deletionLengths.count = 0;
    delete[] lengthChanges.entries;
    lengthChanges.entries = nullptr;
    lengthChanges.count = 0;
}

mlt_thread::~mlt_thread() {
    if (chains)
        for (unsigned long i = 0; i < chainCount; i++)
            chains[i].freepvc();
    delete[] chains;
    delete[] pool;
    delete[] order;
    delete[] positions.entries;
}

uint64_t mlt_engine::maxInitialPaths(int maxLength) {
    uint64_t L = static_cast<uint64_t>(maxLength < 2 ? 2 : maxLength);
    return (uint64_t(2) << 30) / (L * L * sizeof(p_ver));
}

int mlt_engine::mlt(mlt_host& host, int maxLength, int threadCount) {
    if (maxLength > longestPath) {
        host.out() << "**! The path engine makes paths of at most " << longestPath << " vertices"
                   << pgtsEndLine;
        maxLength = longestPath;
    }
    mlt_engine engine(maxLength, threadCount);
    uint64_t n = host.initialPaths;
    uint64_t limit = maxInitialPaths(engine.maxLength);
    if (n > limit) {
        host.out() << "!!! The initial path count of the path engine must be at most "
                   << static_cast<double>(limit) << " for paths of " << engine.maxLength << " vertices"
                   << pgtsEndLine;
        return 0;
    }
    if (!engine.init(&host)) {
        host.out() << "!!! Not enough memory for the path engine" << pgtsEndLine;
        return 0;
    }
    engine.biPathTrace(static_cast<unsigned long>(n), 0);
    if (!engine.startupStopped()) engine.metropolis();
    return 1;
}

vec2d mlt_engine::filmPosition(p_ver const* v) const {
    cam_pix c;
    host->camera->pos2pix(v->next ? v->seenFrom(v->next->ray.origin) : v->ray.origin, &c);
    if (!(c.weight > 0.0f)) return vec2d(-1.0f, -1.0f);
    return vec2d(c.x, c.y);
}

bool mlt_engine::startCameraVertex(p_ver* v, RayRoot* root) const {
    v->ray.root = root;
    v->prev = v->next = nullptr;
    v->elChance = v->elWeight = 1.0f;
    v->el = nullptr;
    v->atInfinity = false;
    v->ownTime = -1.0f;
    v->picked = nullptr;
    v->pickWeight = 1.0f;
    v->groupEntry = 0;
    v->lightPick = 1.0f;
    v->cutAway = false;
    Camera const* cam = host ? host->camera : nullptr;
    if (!cam) return false;
    v->chance = cam->pathPick(v);
    return v->el != nullptr && v->chance > 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Start-up phase

bool mlt_engine::goOn(unsigned long i) {
    if (!stopped && (i & 31) == 0 && !host->checkKeys()) stopped = true;
    return !stopped;
}

void mlt_engine::generate_lo_paths(unsigned long n, RayRoot& root) {
    LightPicker const* picker = host->lights;
    if (!picker || !picker->count || n == 0) return;
    // Zeroed: a stop (or a full arena) leaves the paths after it untraced, and they are freed
    // with the rest.
    lightPaths.paths = new (std::nothrow) path[n]();
    if (!lightPaths.paths) return;
    lightPaths.count = static_cast<int>(n);
    lightPaths.owner = this;
    PGTextStream& out = host->out();
    long last = -1;
    for (unsigned long i = 0; i < n && goOn(i); i++) {
        writePercent(out, "*** Light tracing. Done ", i, n, last);
        path& p = lightPaths.paths[i];
        p = path{&root, this, nullptr, nullptr, nullptr};
        p_ver* v = currentArena->alloc();
        if (!v) break;
        resetVertex(v, &root);
        p.start_light(*picker, v);
        if (!(v->chance > 0.0f) || !v->el) {
            p.head = p.tail = nullptr;
            continue;
        }
        int count = 1;
        while (count < maxLength) {
            p_ver* t = p.tail;
            float chance = t->el->pathTrace(t);
            if (!(chance > 0.0f)) break;
            p_ver* nv = currentArena->alloc();
            if (!nv) break;
            resetVertex(nv, &root);
            if (!p.trace(t->ray.origin, t->ray.direction, chance, nv, t, true)) break;
            int f = nv->el->pathFlags();
            if (f & PATHF_EMITTER) break;
            t->next = nv;
            nv->prev = t;
            p.tail = nv;
            count++;
            if (f & PATHF_CAMERA) break;
        }
    }
}

void mlt_engine::generate_co_paths(unsigned long n, RayRoot& root) {
    if (!host->camera || n == 0) return;
    cameraPaths.paths = new (std::nothrow) path[n]();
    if (!cameraPaths.paths) return;
    cameraPaths.count = static_cast<int>(n);
    cameraPaths.owner = this;
    PGTextStream& out = host->out();
    long last = -1;
    for (unsigned long i = 0; i < n && goOn(i); i++) {
        writePercent(out, "*** Camera tracing. Done ", i, n, last);
        path& p = cameraPaths.paths[i];
        p = path{&root, this, nullptr, nullptr, nullptr};
        p_ver* v = currentArena->alloc();
        if (!v) break;
        resetVertex(v, &root);
        if (!startCameraVertex(v, &root)) continue;
        p.head = p.tail = v;
        int count = 1;
        while (count < maxLength) {
            p_ver* h = p.head;
            float chance = h->el->pathTrace(h);
            if (!(chance > 0.0f)) break;
            p_ver* nv = currentArena->alloc();
            if (!nv) break;
            resetVertex(nv, &root);
            if (!p.trace(h->ray.origin, h->ray.direction, chance, nv, h, false)) break;
            int f = nv->el->pathFlags();
            if (f & PATHF_CAMERA) break;
            nv->next = h;
            h->prev = nv;
            p.head = nv;
            count++;
            if (f & PATHF_EMITTER) break;
        }
    }
}

void mlt_engine::allocklens() {
    delete[] stores;
    stores = new (std::nothrow) store[maxLength];
}

bool mlt_engine::random_path_link(RayRoot& root, int s, int t, p_ver** xl, p_ver** xc, path** lightPath,
                                  path** cameraPath) {
    auto choose = [&](path_leninfo& table) -> path* {
        if (table.count <= 0) return nullptr;
        int i = static_cast<int>(static_cast<float>(table.count) * rand(&root));
        if (i >= table.count) i = table.count - 1;
        return &table.paths[i];
    };
    if (s > 0) {
        path* lp = choose(lightPaths);
        if (!lp || !lp->index) return false;
        if (t == 0) {
            if (lp->index->count != s || !lp->index->closed) return false;
            *xl = lp->head;
            *xc = lp->tail;
            *lightPath = *cameraPath = lp;
            return true;
        }
        if (lp->index->usable < s) return false;
        *xl = lp->index->items[s - 1];
        path* cp = choose(cameraPaths);
        if (!cp || !cp->index || cp->index->usable < t) return false;
        *xc = cp->index->items[cp->index->count - t];
        *lightPath = lp;
        *cameraPath = cp;
        return true;
    }
    path* cp = choose(cameraPaths);
    if (!cp || !cp->index) return false;
    if (cp->index->count != t || !cp->index->closed) return false;
    *xl = cp->head;
    *xc = cp->tail;
    *lightPath = *cameraPath = cp;
    return true;
}

double mlt_engine::splitShare(p_ver* const* order, int count, int s) {
    double sum = 0.0, mine = 0.0;
    for (int j = 0; j <= count; j++) {
        p_ver const* a = j > 0 ? order[j - 1] : nullptr;
        p_ver const* b = j < count ? order[j] : nullptr;
        if (a && b && !((a->flags & PATHF_CONNECTABLE) && (b->flags & PATHF_CONNECTABLE))) continue;
        double w = 1.0;
        for (int i = 0; i < j && w > 0.0; i++)
            w *= order[i]->chanceFwd;
        for (int i = j; i < count && w > 0.0; i++)
            w *= order[i]->chanceBwd;
        if (!(w > 0.0) || !std::isfinite(w)) continue;
        sum += w;
        if (j == s) mine = w;
    }
    return sum > 0.0 && std::isfinite(sum) ? mine / sum : 0.0;
}

void mlt_engine::add_bi_path(RayRoot& root, int s, int t, mlt_bi_sample& sample) {
    p_ver* xl = nullptr;
    p_ver* xc = nullptr;
    path* lp = nullptr;
    path* cp = nullptr;
    if (!random_path_link(root, s, t, &xl, &xc, &lp, &cp)) return;
    bool connect = s > 0 && t > 0;
    // What the connection changes, restored at the end.
    p_ver savedL{}, savedC{};
    p_ver* head;
    p_ver* tail;
    if (connect) {
        int lf = xl->pathFlags(), cf = xc->el->pathFlags();
        if (!(lf & PATHF_CONNECTABLE) || !(cf & PATHF_CONNECTABLE)) return;
        if ((cf & PATHF_CAMERA) && !xl->seenByEye(lf)) return;
        savedL = *xl;
        savedC = *xc;
        xl->next = xc;
        xc->prev = xl;
        head = lp->head;
        tail = cp->tail;
    } else {
        head = (s > 0 ? lp : cp)->head;
        tail = (s > 0 ? lp : cp)->tail;
    }
    auto restore = [&]() {
        if (!connect) return;
        *xl = savedL;
        *xc = savedC;
    };
    if (connect) {
        // The light-side end is pointed at its new neighbour first: its response is the one
        // along the join (a one-sided emitter sends nothing out of its back, a spot nothing
        // outside its cone), not along the way its subpath was traced.
        float d = xl->aim();
        xl->count_brdf();
        xc->count_brdf();
        rgb both(xl->brdf.r * xc->brdf.r, xl->brdf.g * xc->brdf.g, xl->brdf.b * xc->brdf.b);
        if (!(channelMean(both) > 0.0f) || !xl->isVisible(xc)) {
            restore();
            return;
        }
        xl->count_geom(d);
    }
    p_ver* order[longestPath];
    int L = 0;
    rgb product(1.0f, 1.0f, 1.0f);
    double g = 1.0, chances = 1.0;
    for (p_ver* v = head; v && L < longestPath; v = v->next) {
        order[L++] = v;
        product.r *= v->brdf.r;
        product.g *= v->brdf.g;
        product.b *= v->brdf.b;
        if (v != tail) g *= v->geom;
        chances *= v->chance;
        if (v == tail) break;
    }
    double f = g * channelMean(product);
    if (L == s + t && f > 0.0 && chances > 0.0) {
        // Every split of the sample may make this path, each with its own density; each counts
        // it with its share of their sum, so that together they count it once. Counting it
        // through one split alone (the first in the sample's order able to make it) leaves
        // it to that split however unlikely it is to make it there: for a light far away (the
        // sun), light subpaths all but never reach the scene, and the samples whose first
        // split traced from the light lost their direct light, a quarter of the picture.
        for (int i = 0; i < L; i++)
            order[i]->count_cache();
        double share = splitShare(order, L, s);
        float scale = static_cast<float>(g / chances * share);
        rgb value(product.r * scale, product.g * scale, product.b * scale);
        double w = channelMean(value);
        if (w > 0.0 && std::isfinite(value.r) && std::isfinite(value.g) && std::isfinite(value.b)) {
            summedValue[0] += value.r;
            summedValue[1] += value.g;
            summedValue[2] += value.b;
            // The sample keeps one of its paths, each with the chance of its share of the values.
            sample.total += w;
            if (sample.vertices && static_cast<double>(rand(&root)) * sample.total < w) {
                for (int i = 0; i < L; i++) {
                    p_ver& c = sample.vertices[i];
                    c.copyFrom(*order[i]);
                    c.ray.root = &root;
                    c.prev = i > 0 ? &sample.vertices[i - 1] : nullptr;
                    c.next = i + 1 < L ? &sample.vertices[i + 1] : nullptr;
                }
                sample.count = L;
            }
            if (tail->prev && image) {
                cam_pix c;
                host->camera->pos2pix(tail->prev->seenFrom(tail->ray.origin), &c);
                if (c.weight > 0.0f && c.x > 0.0f && c.y > 0.0f)
                    splatter->addRgb(*image, vec2d(c.x, c.y), value);
            }
        }
    }
    restore();
}

void mlt_engine::add_bi_method(RayRoot& root, int s, int t, mlt_bi_sample& sample) {
    sample.count = 0;
    sample.total = 0.0;
    currentStore->attempts++;
    int L = s + t;
    add_bi_path(root, s, t, sample);
    for (int j = 0; j <= L; j++) {
        if (j == s) continue;
        add_bi_path(root, j, L - j, sample);
    }
    // The path kept stands for all the sample found: it is stored with their summed value.
    if (sample.count <= 0 || !(sample.total > 0.0) || !std::isfinite(sample.total)) return;
    path* stored = currentStore->paths.alloc();
    if (!stored) return;
    *stored = path{&root, this, nullptr, nullptr, nullptr};
    path src{&root, this, nullptr, &sample.vertices[0], &sample.vertices[sample.count - 1]};
    stored->copy(&src);
    currentStore->list.push_back(stored);
    currentStore->weights.push_back(static_cast<float>(sample.total));
    currentStore->count++;
}

void mlt_engine::add_bi_methods(RayRoot& root, unsigned long n, int k, mlt_bi_sample& sample) {
    int L = k + 2;
    currentStore = &stores[k];
    PGTextStream& out = host->out();
    long last = -1;
    for (unsigned long i = 0; i < n && goOn(i); i++) {
        long p = static_cast<long>(static_cast<unsigned long long>(i) * 100ull / n);
        if (p != last) {
            last = p;
            out << "     " << L << " | Done " << static_cast<int>(p) << "%" << pgtsFlush;
        }
        int s = static_cast<int>(i % static_cast<unsigned long>(L + 1));
        add_bi_method(root, s, L - s, sample);
    }
    if (stopped) return;
    // A sample keeps one of the paths its splits found (drawn by value, stored with their summed
    // value), so the store holds one path for each sample that carried light, and the line counts
    // those samples.
    unsigned long stored = currentStore->count;
    out << "     " << L << " | " << static_cast<double>(stored) << "/" << static_cast<double>(n)
        << " samples carried light ("
        << static_cast<int>(static_cast<unsigned long long>(stored) * 100ull / n) << "%)" << pgtsEndLine;
}

void mlt_engine::biPathTrace(unsigned long n, int threadIndex) {
    PGTextStream& out = host->out();
    sampleCount = n;
    RayRoot root;
    host->initRoot(root, threadIndex);
    root.init();
    bootstrapArena = new (std::nothrow) p_ver_arena;
    storedArena = new (std::nothrow) p_ver_arena;
    if (!bootstrapArena || !storedArena || n == 0) {
        brightness = 0.0f;
        return;
    }
    // A stop ends the start-up where it is: the image keeps the paths joined so far, scaled as
    // they were shown, and nothing is mutated.
    float const shownScale = image ? static_cast<float>(image->width()) *
                                         static_cast<float>(image->height()) / static_cast<float>(n)
                                   : 0.0f;
    auto endStopped = [&]() {
        freeSubpaths(lightPaths);
        freeSubpaths(cameraPaths);
        delete bootstrapArena;
        bootstrapArena = nullptr;
        brightness = 0.0f;
        if (!image) return;
        for (int y = 0; y < image->height(); y++)
            for (int x = 0; x < image->width(); x++) {
                rgb& c = image->at(x, y);
                c = rgb(c.r * shownScale, c.g * shownScale, c.b * shownScale);
            }
        host->show(*image, 1.0f);
    };
    currentArena = bootstrapArena;
    generate_lo_paths(n, root);
    if (stopped) return endStopped();
    out << "*** Light tracing. Caching.  " << pgtsFlush;
    for (int i = 0; i < lightPaths.count; i++)
        lightPaths.paths[i].createpvc();
    out << "*** Light tracing. Finishing." << pgtsFlush;
    lightPaths.count_brdf_G();
    // A light path's first vertex carries the light's emission toward the path.
    for (int i = 0; i < lightPaths.count; i++)
        evaluateHead(lightPaths.paths[i].head);
    lightPaths.displaystats("Light ", out);

    generate_co_paths(n, root);
    if (stopped) return endStopped();
    out << "*** Camera tracing. Caching." << pgtsFlush;
    for (int i = 0; i < cameraPaths.count; i++)
        cameraPaths.paths[i].createpvc();
    out << "*** Camera tracing. Finishing." << pgtsFlush;
    cameraPaths.count_brdf_G();
    cameraPaths.displaystats("Camera", out);

    currentArena = storedArena;
    allocklens();
    mlt_bi_sample sample;
    std::vector<p_ver> kept(static_cast<size_t>(maxLength));
    for (p_ver& v : kept)
        resetVertex(&v, &root);
    sample.vertices = kept.data();
    if (stores) {
        out << "    len | Generating initial paths" << pgtsEndLine;
        out << "    ----+-------------------------------" << pgtsEndLine;
        summedValue[0] = summedValue[1] = summedValue[2] = 0.0f;
        for (int k = 0; k <= maxLength - 2; k++) {
            add_bi_methods(root, n, k, sample);
            if (stopped) return endStopped();
            if (image) host->show(*image, shownScale);
        }
        out << "    ----+-------------------------------" << pgtsEndLine;
    }
    brightness = (summedValue[0] + summedValue[1] + summedValue[2]) / 3.0f / static_cast<float>(n);
    freeSubpaths(lightPaths);
    freeSubpaths(cameraPaths);
    delete bootstrapArena;
    bootstrapArena = nullptr;
    out << "*** Average brightness = " << brightness << pgtsEndLine;
}

// ---------------------------------------------------------------------------------------------
// Mutation phase

bool mlt_engine::mlt_bipath_cursor::first() {
    position = 0;
    current = count ? seeds[0] : nullptr;
    return current != nullptr;
}

void mlt_engine::mlt_bipath_cursor::advance() {
    if (!count) return;
    if (++position >= count) position = 0;
    current = seeds[position];
}

std::vector<size_t> mltSeedOrder(std::vector<double> const& cumulative, unsigned long n) {
    std::vector<size_t> order;
    if (cumulative.empty() || n == 0) return order;
    double sum = cumulative.back();
    std::vector<size_t> strata;
    strata.reserve(n);
    size_t at = 0;
    for (unsigned long c = 0; c < n; c++) {
        double key = (static_cast<double>(c) + 0.5) / static_cast<double>(n) * sum;
        while (at + 1 < cumulative.size() && cumulative[at] <= key)
            at++;
        strata.push_back(at);
    }
    // The strata run in the order of the stores, shortest paths first. Handed out in that order,
    // the first thread got the short, bright paths and the last one the long, dim ones; but each
    // thread's share of the image is the share of the mutations it makes, and a thread of cheap
    // short paths makes more: the bright paths outweighed the dim ones, and at a few hundred
    // mutations a pixel a fifth of the indirect light was missing. The partial last round over a
    // thread's chains favoured its first chains the same way. Visited in the order of their
    // bit-reversed numbers, the strata spread every block of consecutive chains over all of them.
    unsigned bits = 0;
    while ((static_cast<unsigned long>(1) << bits) < n)
        bits++;
    order.reserve(n);
    for (unsigned long i = 0; i < (static_cast<unsigned long>(1) << bits); i++) {
        unsigned long r = 0;
        for (unsigned b = 0; b < bits; b++)
            if (i & (static_cast<unsigned long>(1) << b))
                r |= static_cast<unsigned long>(1) << (bits - 1 - b);
        if (r < n) order.push_back(strata[r]);
    }
    return order;
}

std::vector<path*> mlt_engine::chooseSeeds(unsigned long n) const {
    // The stored paths are spread by how they were made (every length has its own store, every
    // pixel its camera paths), not by what they carry. Chains that started from them one each
    // would stay near where they started for many mutations and show that spread: glass, whose
    // paths change their pixel only when a long run is remade, came out several times too bright.
    // Start paths drawn in proportion to their values (one stratified draw per chain) are already
    // spread as the chains' paths are meant to be.
    std::vector<path*> all;
    std::vector<double> cumulative;
    double sum = 0.0;
    for (int k = 0; stores && k < maxLength; k++)
        for (unsigned long i = 0; i < stores[k].count; i++) {
            double w = stores[k].weights[i];
            if (!(w > 0.0) || !std::isfinite(w)) continue;
            sum += w;
            all.push_back(stores[k].list[i]);
            cumulative.push_back(sum);
        }
    std::vector<size_t> order = mltSeedOrder(cumulative, n);
    std::vector<path*> seeds;
    seeds.reserve(order.size());
    for (size_t i : order)
        seeds.push_back(all[i]);
    return seeds;
}

bool mlt_thread::initMlt(mlt_engine::mlt_bipath_cursor& cursor, unsigned long m) {
    int const L = engine->maxLength;
    chainCount = m;
    positions.entries = new (std::nothrow) drv_disc_entry<int>[L + 1];
    positions.count = L + 1;
    order = new (std::nothrow) p_ver*[2 * static_cast<size_t>(L)];
    pool = new (std::nothrow) p_ver[(m + 2) * static_cast<size_t>(L)];
    chains = new (std::nothrow) path_ext[m];
    if (!positions.entries || !order || !pool || !chains) return false;
    for (unsigned long i = 0; i < (m + 2) * static_cast<unsigned long>(L); i++)
        resetVertex(&pool[i], &root);
    for (unsigned long c = 0; c < m; c++) {
        path_ext& p = chains[c];
        p.root = &root;
        p.owner = engine;
        p.index = nullptr;
        p.block = pool + (c + 2) * static_cast<size_t>(L);
        p.head = p.tail = nullptr;
        p.count = 0;
        p_ver* prev = nullptr;
        for (p_ver const* s = cursor.current->head; s && p.count < L; s = s->next) {
            p_ver* v = &p.block[p.count++];
            v->copyFrom(*s);
            v->ray.root = &root;
            v->prev = prev;
            v->next = nullptr;
            if (prev)
                prev->next = v;
            else
                p.head = v;
            prev = v;
        }
        p.tail = prev;
        rgb c3(1.0f, 1.0f, 1.0f);
        float g = 1.0f;
        for (p_ver* v = p.head; v; v = v->next) {
            c3.r *= v->brdf.r;
            c3.g *= v->brdf.g;
            c3.b *= v->brdf.b;
            if (v->next) g *= v->geom;
        }
        c3 = rgb(c3.r * g, c3.g * g, c3.b * g);
        float mean = channelMean(c3);
        p.colour = mean > 0.0f ? rgb(c3.r / mean, c3.g / mean, c3.b / mean) : rgb(0.0f, 0.0f, 0.0f);
        p.pixel = p.tail && p.tail->prev ? engine->filmPosition(p.tail->prev) : vec2d(-1.0f, -1.0f);
        for (p_ver* v = p.head; v; v = v->next)
            v->count_cache();
        p.pending = 0.0f;
        cursor.advance();
    }
    return true;
}

namespace {

class mlt_mutation_starter_impl : public ez_runable {
public:
    explicit mlt_mutation_starter_impl(mlt_engine& e) : engine(e) {}
    void run(int i) override {
        if (i < engine.threadsUsed()) engine.threadRecord(i)->run(i);
    }
    // Chains never wait for one another, but only thread 0 decides when to stop: run on the
    // threads there are.
    bool fewerThreads(int available) override {
        (void)available;
        return true;
    }
    mlt_engine& engine;
};

} // namespace

void mlt_thread::run(int index) {
    buffer.empty();
    mlt_engine& e = *engine;
    mlt_host& h = *e.host;
    WorkerUpkeepScope upkeep(h, index);
    // Only thread 0 refreshes the screen, and it alone reads and grows the interval.
    int refreshCountdown = index == 0 ? e.refreshInterval : 0;
    int keyCountdown = 0;
    double pixels = static_cast<double>(e.image ? e.image->width() : 1) *
                    static_cast<double>(e.image ? e.image->height() : 1);
    int budget = h.mutationBudget;
    while (e.running.load(std::memory_order_relaxed)) {
        upkeep.poll();
        path_ext* p = &chains[nextChain];
        if (++nextChain >= chainCount) nextChain = 0;
        bool accepted = mut_bidirectional(p);
        buffer.mutations++;
        if (accepted) buffer.accepted++;
        if (index != 0) continue;
        if (keyCountdown <= 0) {
            keyCountdown = 1000;
            if (!h.checkKeys()) {
                e.running.store(0, std::memory_order_relaxed);
            } else if (budget != 0) {
                double progress = budget > 0 ? static_cast<double>(e.mutationCount()) / (budget * pixels)
                                             : static_cast<double>(e.acceptedCount()) /
                                                   (-static_cast<double>(budget) * pixels);
                if (progress >= 1.0) e.running.store(0, std::memory_order_relaxed);
            }
        } else {
            keyCountdown--;
        }
        if (refreshCountdown == 0) {
            e.screen_refresh();
            refreshCountdown = e.refreshInterval;
        } else {
            refreshCountdown--;
        }
    }
    // The weight each chain's current path collected since it last moved goes out too: the image
    // is scaled by the number of mutations, every one of which gave away a weight of 1.
    for (unsigned long c = 0; c < chainCount; c++) {
        path_ext& p = chains[c];
        if (p.pending > 0.0f)
            buffer.addsample(p.pixel,
                             rgb(p.colour.r * p.pending, p.colour.g * p.pending, p.colour.b * p.pending));
        p.pending = 0.0f;
    }
    e.addstatssamples_safe(buffer, 1);
    buffer.empty();
}

int mlt_engine::metropolis() {
    PGTextStream& out = host->out();
    unsigned long total = 0;
    if (stores)
        for (int k = 0; k < maxLength; k++)
            total += stores[k].count;
    if (total == 0 || !image) {
        out << "**! Image is completly black or" << pgtsEndLine;
        out << "    there is not enough initial samples" << pgtsEndLine;
        return 0;
    }
    unsigned long perThread =
        (total + static_cast<unsigned long>(threadCount) - 1) / static_cast<unsigned long>(threadCount);
    std::vector<path*> seeds = chooseSeeds(perThread * static_cast<unsigned long>(threadCount));
    mlt_bipath_cursor cursor{seeds.data(), static_cast<unsigned long>(seeds.size()), 0, nullptr};
    if (!cursor.first()) {
        out << "**! Image is completly black or" << pgtsEndLine;
        out << "    there is not enough initial samples" << pgtsEndLine;
        return 0;
    }
    for (int i = 0; i < threadCount; i++)
        if (!threads[i]->initMlt(cursor, perThread)) {
            out << "!!! Not enough memory for the path engine's chains" << pgtsEndLine;
            return 0;
        }
    freeStores();
    out << "*** Mutating " << static_cast<double>(total) << " paths." << pgtsEndLine;
    clearImage(*image);
    acceptedCount_.store(0);
    mutationCount_.store(0);
    running.store(1);
    mlt_mutation_starter_impl starter(*this);
    if (host->group && threadCount > 1)
        host->group->start(starter, threadCount);
    else
        threads[0]->run(0);
    running.store(0);

    image->equalize_filter(*splatter->holder);
    float w = static_cast<float>(image->width()), hgt = static_cast<float>(image->height());
    uint64_t m = mutationCount();
    float scale = m ? w * hgt * brightness / static_cast<float>(m) : 0.0f;
    for (int y = 0; y < image->height(); y++)
        for (int x = 0; x < image->width(); x++) {
            rgb& c = image->at(x, y);
            c.r *= scale;
            c.g *= scale;
            c.b *= scale;
        }
    host->show(*image, 1.0f);
    double pixels = static_cast<double>(w) * static_cast<double>(hgt);
    out << "*** Final stats: " << static_cast<double>(acceptedCount()) / pixels << "/"
        << static_cast<double>(m) / pixels << " (efficiency = "
        << static_cast<int>(m ? static_cast<double>(acceptedCount()) / (static_cast<double>(m) * 0.01) : 0.0)
        << "%)" << pgtsEndLine;
    return 1;
}

void mlt_engine::screen_refresh() {
    mutex.lock();
    long grown = static_cast<long>(refreshInterval) +
                 static_cast<long>(static_cast<float>(refreshInterval) * refreshGrowth);
    refreshInterval = grown < refreshMax ? static_cast<int>(grown) : refreshMax;
    uint64_t m = mutationCount();
    if (m && image) {
        double pixels = static_cast<double>(image->width()) * static_cast<double>(image->height());
        host->show(*image, static_cast<float>(pixels * brightness / static_cast<double>(m)));
        PGTextStream& out = host->out();
        out << "*** Mut stats: "
            << static_cast<double>(static_cast<uint64_t>(static_cast<double>(acceptedCount()) / pixels))
            << "/" << static_cast<double>(static_cast<uint64_t>(static_cast<double>(m) / pixels))
            << " (eff=" << static_cast<double>(acceptedCount()) / (static_cast<double>(m) * 0.01) << "%)";
        int budget = host->mutationBudget;
        if (budget != 0) {
            double progress =
                budget > 0 ? static_cast<double>(m) / (budget * pixels)
                           : static_cast<double>(acceptedCount()) / (-static_cast<double>(budget) * pixels);
            out << " Done " << static_cast<int>(progress * 100.0) << "%";
        }
        out << pgtsFlush;
    }
    mutex.unlock();
}

// ---------------------------------------------------------------------------------------------
// Sample buffers

void mlt_engine::mlt_sample_buffer::addsample(vec2d const& pixel, rgb const& colour) {
    if (used >= capacity) {
        owner->engine->addstatssamples_safe(*this, 1);
        empty();
    } else if (countdown <= 0) {
        if (owner->engine->addstatssamples_safe(*this, 0))
            empty();
        else
            countdown = tryPeriod;
    }
    int before = used;
    entries[used].pixel = pixel;
    entries[used].colour = colour;
    used++;
    if (before >= tryThreshold) countdown--;
}

bool mlt_engine::addstatssamples_safe(mlt_sample_buffer const& b, char wait) {
    if (wait)
        mutex.lock();
    else if (!mutex.trylock())
        return false;
    if (image && splatter)
        for (int i = 0; i < b.used; i++) {
            mlt_sample_buffer::entry const& e = b.entries[i];
            if (e.pixel.x > 0.0f && e.pixel.y > 0.0f) splatter->addRgb(*image, e.pixel, e.colour);
        }
    mutationCount_.fetch_add(b.mutations, std::memory_order_relaxed);
    acceptedCount_.fetch_add(b.accepted, std::memory_order_relaxed);
    mutex.unlock();
    return true;
}
